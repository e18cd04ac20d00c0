#include "gui/view/vpn_files_model.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "common/utils/enum_name.h"

namespace vpn {

bool isValidProfileName(const QString& name) {
    static const QString refused = QStringLiteral(".,;:?!@#$%^&*()+=~`<>{}[]\"'|\\/");
    if (name.isEmpty()) return false;
    for (const QChar c : name) {
        if (c.isSpace() || refused.contains(c) || c.category() == QChar::Other_Control) return false;
    }
    return true;
}

bool isCarriedCredential(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
    // A lone surrogate would reach the file as "?".
    const QByteArray bytes = text.toUtf8();
    return bytes.size() <= kMaxCredentialBytes && QString::fromUtf8(bytes) == text;
}

QString protocolTypeName(protocol::VpnProtocolType type) {
    const std::string_view n = enum_name::name(type);
    return QString::fromLatin1(n.data(), static_cast<int>(n.size()));
}

QString statusRoleName(int status) {
    switch (status) {
        case Activating:
            return QStringLiteral("Activating");
        case Active:
            return QStringLiteral("Active");
        case NotActive:
            return QStringLiteral("NotActive");
        case IsNotActive:
            return QStringLiteral("IsNotActive");
        default:
            return {};
    }
}

QString protocolDisplayName(protocol::VpnProtocolType type) {
    using T = protocol::VpnProtocolType;
    switch (type) {
        case T::Undefined:
            return QStringLiteral("Undefined");
        case T::OpenVpnTcp:
            return QStringLiteral("OpenVPN TCP");
        case T::OpenVpnUdp:
            return QStringLiteral("OpenVPN UDP");
        case T::Wireguard:
            return QStringLiteral("Wireguard");
        case T::Shadowsocks:
            return QStringLiteral("Shadowsocks");
        case T::IKEv2:
            return QStringLiteral("IKEv2");
        case T::XRay:
            return QStringLiteral("XRay");
        default:
            return {};
    }
}

VpnServerNodeItem::VpnServerNodeItem(VpnServerNodeItem* parent) : QObject(parent), parent_(parent) {}

VpnServerNodeItem::~VpnServerNodeItem() {
    removeAll();
}

VpnServerNodeItem* VpnServerNodeItem::childRow(int row) {
    if (row < 0 || row >= static_cast<int>(children_.size())) return nullptr;
    return children_[static_cast<size_t>(row)];
}

int VpnServerNodeItem::rowCount() const {
    return static_cast<int>(children_.size());
}
std::vector<VpnServerNodeItem*>& VpnServerNodeItem::childs() {
    return children_;
}
VpnServerNodeItem* VpnServerNodeItem::root() const {
    return parent_;
}
void VpnServerNodeItem::parent(VpnServerNodeItem* parent) {
    parent_ = parent;
}
QStringList& VpnServerNodeItem::value() {
    return values_;
}
QModelIndex VpnServerNodeItem::modelIndex() const {
    return modelIndex_;
}
void VpnServerNodeItem::modelIndex(const QModelIndex& index) {
    modelIndex_ = index;
}

int VpnServerNodeItem::childNumber() const {
    if (!parent_) return 0;
    const auto& siblings = parent_->children_;
    for (size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i]->modelIndex_.internalPointer() == modelIndex_.internalPointer()) return static_cast<int>(i);
    }
    return 0;
}

bool VpnServerNodeItem::insert(VpnServerNodeItem* item, int row) {
    item->parent_ = this;
    row = std::clamp(row, 0, rowCount());
    children_.insert(children_.begin() + row, item);
    return false;
}

bool VpnServerNodeItem::removeIndex(const QModelIndex& index) {
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        if ((*it)->modelIndex_.internalPointer() == index.internalPointer()) {
            VpnServerNodeItem* node = *it;
            children_.erase(it);
            removeAll(node);
            return true;
        }
    }
    return false;
}

bool VpnServerNodeItem::removeAll() {
    std::vector<VpnServerNodeItem*> nodes;
    nodes.swap(children_);
    for (VpnServerNodeItem* node : nodes) removeAll(node);
    return true;
}

void VpnServerNodeItem::removeAll(VpnServerNodeItem* node) {
    if (!node) return;
    node->setParent(nullptr);  // the node goes now, not with its QObject parent
    delete node;               // its destructor takes its subtree
}

QVariant VpnServerNodeItem::data(const QModelIndex&, int role) const {
    switch (role) {
        case FilePath:
            return filePath_;
        case FileName: {
            const int dot = fileName_.lastIndexOf('.');
            return dot < 0 ? fileName_ : fileName_.left(dot);
        }
        case FileType: {
            const QString name = protocolDisplayName(protocolType_);
            return name.isNull() ? QVariant() : QVariant(name);
        }
        case ConnectionStatus:
            return statusRoleName(status_);
        case EnableRole:
            return enabled_;
        default:
            return {};
    }
}

bool VpnServerNodeItem::setData(const QModelIndex&, const QVariant& value, int role) {
    switch (role) {
        case FileName:
            return updateFileName(value.toString());
        case ConnectionStatus:
            status_ = value.toInt();
            return true;
        case EnableRole:
            enabled_ = value.toBool();
            return enabled_;
        default:
            return false;
    }
}

bool VpnServerNodeItem::updateFileName(const QString& name) {
    const QFileInfo current(filePath_);
    if (!current.exists()) return false;
    if (!isValidProfileName(name)) return false;
    const QString newPath =
        QStringLiteral("%1/%2.%3").arg(current.absolutePath(), name, protocolTypeName(protocolType_));
    if (newPath == filePath_) return true;
    if (QFileInfo::exists(newPath) || !QFile::rename(filePath_, newPath)) return false;
    filePath_ = newPath;
    fileName_ = name;
    return true;
}

VPNFilesModel::VPNFilesModel(QObject* parent) : QAbstractItemModel(parent), root_(new VpnServerNodeItem(nullptr)) {}

VPNFilesModel::~VPNFilesModel() {
    VpnServerNodeItem::removeAll(root_);
}

QModelIndex VPNFilesModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid()) return {};
    VpnServerNodeItem* node = root_->childRow(row);
    return node ? createIndex(row, column, node) : QModelIndex();
}

QModelIndex VPNFilesModel::parent(const QModelIndex&) const {
    return {};
}

int VPNFilesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : root_->rowCount();
}

int VPNFilesModel::columnCount(const QModelIndex&) const {
    return 0;
}

QVariant VPNFilesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    return static_cast<VpnServerNodeItem*>(index.internalPointer())->data(index, role);
}

Qt::ItemFlags VPNFilesModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

bool VPNFilesModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid()) return false;
    const bool answer = static_cast<VpnServerNodeItem*>(index.internalPointer())->setData(index, value, role);
    // A rename moves the file too: a card that kept the old path would act on
    // a file that is gone.
    if (role == VpnServerNodeItem::FileName)
        emit dataChanged(index, index, {role, VpnServerNodeItem::FilePath});
    else
        emit dataChanged(index, index, {role});
    return answer;
}

QHash<int, QByteArray> VPNFilesModel::roleNames() const {
    return {{VpnServerNodeItem::FilePath, "filePath"},
            {VpnServerNodeItem::FileName, "fileName"},
            {VpnServerNodeItem::FileType, "fileType"},
            {VpnServerNodeItem::ConnectionStatus, "connectionStatus"},
            {VpnServerNodeItem::EnableRole, "enableRole"}};
}

VpnServerNodeItem* VPNFilesModel::root() {
    return root_;
}

VpnServerNodeItem* VPNFilesModel::child(const QModelIndex& index) const {
    if (!index.isValid()) return root_;
    return static_cast<VpnServerNodeItem*>(index.internalPointer());
}

VpnServerNodeItem* VPNFilesModel::child(int row, int column, const QModelIndex& parent) const {
    return child(index(row, column, parent));
}

QModelIndex VPNFilesModel::insert(VpnServerNodeItem* item, const QModelIndex&) {
    insertRows(item, 0, 1, QModelIndex());
    return item->modelIndex();
}

bool VPNFilesModel::insertRows(VpnServerNodeItem* item, int row, int, const QModelIndex& parent) {
    VpnServerNodeItem* node = child(parent);
    beginResetModel();
    const bool answer = node->insert(item, row);
    endResetModel();
    updateAllModelIndex();
    return answer;
}

bool VPNFilesModel::insertRow(VpnServerNodeItem* item, int row, const QModelIndex& parent) {
    return insertRows(item, row, 1, parent);
}

bool VPNFilesModel::remove(const QModelIndex& index) {
    if (!index.isValid()) return false;
    beginResetModel();
    const bool found = root_->removeIndex(index);
    endResetModel();
    updateAllModelIndex();
    return found;
}

bool VPNFilesModel::removeRow(const QModelIndex& index) {
    if (!index.isValid()) return false;
    VpnServerNodeItem* node = static_cast<VpnServerNodeItem*>(index.internalPointer());
    VpnServerNodeItem* parentNode = node->root() ? node->root() : root_;
    beginResetModel();
    const bool found = parentNode->removeIndex(index);
    endResetModel();
    updateAllModelIndex();
    return found;
}

bool VPNFilesModel::removeRows(const QModelIndex& index) {
    return removeRow(index);
}

bool VPNFilesModel::removeAll(const QModelIndex& index) {
    VpnServerNodeItem* node = child(index);
    while (node->rowCount() > 0) {
        VpnServerNodeItem* first = node->childRow(0);
        beginResetModel();
        node->removeIndex(first->modelIndex());
        endResetModel();
    }
    updateAllModelIndex();
    return true;
}

bool VPNFilesModel::update(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid()) return false;
    const bool answer = setData(index, value, role);
    if (role == VpnServerNodeItem::ConnectionStatus && value.toInt() == Activating) moveToFirstAndBack(index, value);
    return answer;
}

void VPNFilesModel::updateExceptCurrent(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid()) return;
    for (VpnServerNodeItem* node : root_->childs()) {
        const QModelIndex other = node->modelIndex();
        if (other != index) setData(other, value, role);
    }
}

bool VPNFilesModel::moveToFirstAndBack(const QModelIndex& index, const QVariant& status) {
    const int row = index.row();
    if (!index.isValid() || row <= 0 || row >= root_->rowCount()) return false;
    auto& rows = root_->childs();
    beginResetModel();
    VpnServerNodeItem* node = rows[static_cast<size_t>(row)];
    rows.erase(rows.begin() + row);
    rows.insert(rows.begin(), node);
    endResetModel();
    updateAllModelIndex();
    const int s = status.toInt();
    return s != NotActive && s != IsNotActive;
}

void VPNFilesModel::updateAllModelIndex() {
    auto& rows = root_->childs();
    for (size_t i = 0; i < rows.size(); ++i) rows[i]->modelIndex(createIndex(static_cast<int>(i), 0, rows[i]));
}

VpnServerNodeItem* VPNFilesModel::findChild_toFileName(const QString& path) const {
    for (VpnServerNodeItem* node : root_->childs()) {
        if (node->filePath() == path) return node;
    }
    return nullptr;
}

bool VPNFilesModel::nameMatchingCheck(const QString& name) const {
    for (VpnServerNodeItem* node : root_->childs()) {
        if (node->fileName() == name) return true;
    }
    return false;
}

}  // namespace vpn
