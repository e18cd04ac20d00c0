#pragma once

#include <QAbstractItemModel>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

#include "common/global/shared_types.h"
#include "connection_manager/connection_records.h"

namespace vpn {

// A profile's connection status as its card shows it.
enum StatusRole { Activating = 0, Active = 1, NotActive = 2, IsNotActive = 3 };
// Its name ("Activating"), as the card and the log show it; empty for any other value.
QString statusRoleName(int status);

// Profile names follow the profile page's field rule: not empty, no blank and
// none of the punctuation the page refuses, so a name can never leave the
// profile folder or clash with the type suffix.
bool isValidProfileName(const QString& name);

// The most a user name or a password may hold, in UTF-8 bytes: the daemon
// reads each line of the credentials it hands to openvpn up to this bound.
inline constexpr int kMaxCredentialBytes = 254;

// Whether a user name or password reaches openvpn as typed: any text but one
// with a control character (a line break would add a line to the two-line
// credentials file, and openvpn drops the others) or over the bound.
bool isCarriedCredential(const QString& text);

// The stored file's suffix for a protocol ("OpenVpnUdp"); empty for a value
// without a name.
QString protocolTypeName(protocol::VpnProtocolType type);

// The protocol as a profile card shows it ("OpenVPN UDP").
QString protocolDisplayName(protocol::VpnProtocolType type);

// One profile row (the root node holds the rows).
class VpnServerNodeItem : public QObject {
    Q_OBJECT
public:
    enum Roles { FilePath = 257, FileName = 258, FileType = 260, ConnectionStatus = 261, EnableRole = 262 };

    explicit VpnServerNodeItem(VpnServerNodeItem* parent);
    ~VpnServerNodeItem() override;

    VpnServerNodeItem* childRow(int row);
    int rowCount() const;
    std::vector<VpnServerNodeItem*>& childs();
    VpnServerNodeItem* root() const;
    void parent(VpnServerNodeItem* parent);
    QStringList& value();

    QModelIndex modelIndex() const;
    void modelIndex(const QModelIndex& index);
    int childNumber() const;

    bool insert(VpnServerNodeItem* item, int row);
    bool removeIndex(const QModelIndex& index);
    bool removeAll();
    static void removeAll(VpnServerNodeItem* node);

    QVariant data(const QModelIndex& index, int role) const;
    virtual bool setData(const QModelIndex& index, const QVariant& value, int role);
    bool updateFileName(const QString& name);

    protocol::VpnProtocolType protocolType() const { return protocolType_; }
    void setProtocolType(protocol::VpnProtocolType type) { protocolType_ = type; }
    const QString& filePath() const { return filePath_; }
    void setFilePath(const QString& path) { filePath_ = path; }
    const QString& fileName() const { return fileName_; }
    void setFileName(const QString& name) { fileName_ = name; }
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    int status() const { return status_; }
    void setStatus(int status) { status_ = status; }
    VpnServerInformation& serverInfo() { return serverInfo_; }
    const VpnServerInformation& serverInfo() const { return serverInfo_; }

private:
    QStringList values_;
    std::vector<VpnServerNodeItem*> children_;
    VpnServerNodeItem* parent_;
    QModelIndex modelIndex_;
    protocol::VpnProtocolType protocolType_ = protocol::VpnProtocolType::Undefined;
    QString filePath_;
    QString fileName_;
    bool enabled_ = true;
    int status_ = NotActive;
    VpnServerInformation serverInfo_;
};

// The user's profiles as a flat list for the profile page.
class VPNFilesModel : public QAbstractItemModel {
public:
    explicit VPNFilesModel(QObject* parent = nullptr);
    ~VPNFilesModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    VpnServerNodeItem* root();
    VpnServerNodeItem* child(const QModelIndex& index) const;
    VpnServerNodeItem* child(int row, int column, const QModelIndex& parent) const;

    QModelIndex insert(VpnServerNodeItem* item, const QModelIndex& parent = QModelIndex());
    bool insertRows(VpnServerNodeItem* item, int row, int count, const QModelIndex& parent);
    bool insertRow(VpnServerNodeItem* item, int row, const QModelIndex& parent);
    bool remove(const QModelIndex& index);
    bool removeRow(const QModelIndex& index);
    bool removeRows(const QModelIndex& index);
    bool removeAll(const QModelIndex& index);
    bool update(const QModelIndex& index, const QVariant& value, int role);
    void updateExceptCurrent(const QModelIndex& index, const QVariant& value, int role);
    bool moveToFirstAndBack(const QModelIndex& index, const QVariant& status);
    void updateAllModelIndex();
    VpnServerNodeItem* findChild_toFileName(const QString& path) const;
    bool nameMatchingCheck(const QString& name) const;

private:
    VpnServerNodeItem* root_;
};

}  // namespace vpn
