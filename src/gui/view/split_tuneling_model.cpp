#include "gui/view/split_tuneling_model.h"

#include <QDebug>

SplitTunelingModel::SplitTunelingModel(QObject* parent) : QAbstractListModel(parent) {}

int SplitTunelingModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : items_.size();
}

QVariant SplitTunelingModel::data(const QModelIndex& index, int role) const {
    qDebug() << "AppsModel::data";
    if (!index.isValid() || index.row() < 0 || index.row() >= items_.size()) return {};
    const AppItem& item = items_.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return item.display;
        case IconRole:
            return item.icon;
        default:
            return {};
    }
}

QHash<int, QByteArray> SplitTunelingModel::roleNames() const {
    return {{Qt::DisplayRole, "display"}, {IconRole, "icon"}};
}

QVector<int> SplitTunelingModel::roles() const {
    return {Qt::DisplayRole, IconRole};
}

QString SplitTunelingModel::fullPath(const AppItem& item) {
    if (item.path.isEmpty()) return {};
    return QStringLiteral("%1/%2").arg(item.path, item.display);
}

bool SplitTunelingModel::contains(const AppItem& item) const {
    const bool isWeb = item.path.isEmpty();
    const QString key = isWeb ? item.display : fullPath(item);
    for (const AppItem& row : items_) {
        if (row.path.isEmpty() != isWeb) continue;
        if ((isWeb ? row.display : fullPath(row)) == key) return true;
    }
    return false;
}

void SplitTunelingModel::addApp(const AppItem& item) {
    if (contains(item)) {
        qWarning() << "App is exist, didn't added to model";
        return;
    }
    const int row = items_.size();
    beginInsertRows(QModelIndex(), row, row);
    items_.append(item);
    endInsertRows();
    qDebug() << "Add item. Model rowCount" << items_.size();
}

bool SplitTunelingModel::findItem(const QString& display) const {
    for (const AppItem& row : items_) {
        if (row.display == display) return true;
    }
    return false;
}

void SplitTunelingModel::removeApp(int index) {
    if (index < 0 || index >= items_.size()) return;
    beginRemoveRows(QModelIndex(), index, index);
    items_.removeAt(index);
    endRemoveRows();
}

void SplitTunelingModel::removeAppByPath(const QString& path) {
    for (int row = 0; row < items_.size(); ++row) {
        if (items_.at(row).path == path) {
            removeApp(row);
            return;
        }
    }
}

QList<AppItem> SplitTunelingModel::getApps() const {
    return items_;
}

AppItem SplitTunelingModel::getItem(int index) const {
    if (index < 0 || index >= items_.size()) return {};
    return items_.at(index);
}

void SplitTunelingModel::clear() {
    beginResetModel();
    items_.clear();
    endResetModel();
}

void SplitTunelingModel::update() {
    qDebug() << "Model update!";
    if (items_.isEmpty()) return;
    emit dataChanged(index(0), index(items_.size() - 1), roles());
}

QAbstractItemModel* SplitTunelingModel::model() {
    return this;
}
