// The profile list: rows, roles, ordering and rename.
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "gui/view/vpn_files_model.h"

using vpn::VPNFilesModel;
using vpn::VpnServerNodeItem;
using Type = protocol::VpnProtocolType;

namespace {

VpnServerNodeItem* node(const QString& name, const QString& path, Type type = Type::OpenVpnUdp) {
    auto* item = new VpnServerNodeItem(nullptr);
    item->setFileName(name);
    item->setFilePath(path);
    item->setProtocolType(type);
    return item;
}

QStringList names(const VPNFilesModel& model) {
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.data(model.index(row, 0), VpnServerNodeItem::FileName).toString();
    return out;
}

}  // namespace

TEST(ProfileModel, RolesAndData) {
    VPNFilesModel model;
    const QHash<int, QByteArray> roles = model.roleNames();
    EXPECT_EQ(roles.value(257), "filePath");
    EXPECT_EQ(roles.value(258), "fileName");
    EXPECT_FALSE(roles.contains(259));
    EXPECT_EQ(roles.value(260), "fileType");
    EXPECT_EQ(roles.value(261), "connectionStatus");
    EXPECT_EQ(roles.value(262), "enableRole");

    const QModelIndex index = model.insert(node("Office", "/p/Office.OpenVpnUdp"));
    EXPECT_EQ(index.row(), 0);
    EXPECT_EQ(model.columnCount(), 0);
    EXPECT_EQ(model.data(index, 257).toString(), "/p/Office.OpenVpnUdp");
    EXPECT_EQ(model.data(index, 258).toString(), "Office");
    EXPECT_EQ(model.data(index, 261).toString(), "NotActive");
    EXPECT_TRUE(model.data(index, 262).toBool());
    EXPECT_FALSE(model.data(index, 259).isValid());
    EXPECT_FALSE(model.parent(index).isValid());
    EXPECT_EQ(model.flags(index), Qt::ItemIsSelectable | Qt::ItemIsEnabled);

    // Type display names; Auto and the XOR values show none.
    const std::vector<std::pair<Type, QVariant>> types = {{Type::Undefined, "Undefined"},
                                                          {Type::OpenVpnTcp, "OpenVPN TCP"},
                                                          {Type::OpenVpnUdp, "OpenVPN UDP"},
                                                          {Type::Wireguard, "Wireguard"},
                                                          {Type::Shadowsocks, "Shadowsocks"},
                                                          {Type::IKEv2, "IKEv2"},
                                                          {Type::XRay, "XRay"},
                                                          {Type::Auto, QVariant()},
                                                          {Type::XorOpenVpnUdp, QVariant()},
                                                          {static_cast<Type>(12), QVariant()}};
    for (const auto& [type, shown] : types) {
        model.root()->childRow(0)->setProtocolType(type);
        EXPECT_EQ(model.data(index, 260), shown) << static_cast<int>(type);
    }

    // Status: names for 0..3, empty otherwise; setData signals the role.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const std::vector<std::pair<int, QString>> statuses = {
        {0, "Activating"}, {1, "Active"}, {2, "NotActive"}, {3, "IsNotActive"}, {5, ""}};
    for (const auto& [status, name] : statuses) {
        EXPECT_TRUE(model.setData(index, status, 261));
        EXPECT_EQ(model.data(index, 261).toString(), name);
    }
    EXPECT_EQ(changed.count(), 5);
    EXPECT_FALSE(model.setData(index, false, 262));
    EXPECT_FALSE(model.data(index, 262).toBool());
    EXPECT_FALSE(model.setData(index, "x", 257));
    EXPECT_EQ(changed.count(), 7);  // emitted whatever the node answered

    // Invalid indexes.
    EXPECT_FALSE(model.data(QModelIndex(), 257).isValid());
    EXPECT_FALSE(model.setData(QModelIndex(), 1, 261));
    EXPECT_FALSE(model.update(QModelIndex(), 0, 261));
    EXPECT_FALSE(model.remove(QModelIndex()));
    EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);
    EXPECT_FALSE(model.index(1, 0).isValid());
}

TEST(ProfileModel, RowOrderLookupAndRemoval) {
    VPNFilesModel model;
    model.insert(node("A", "/p/A.OpenVpnUdp"));
    model.insert(node("B", "/p/B.OpenVpnUdp"));
    model.insert(node("C", "/p/C.XRay", Type::XRay));
    EXPECT_EQ(names(model), (QStringList{"C", "B", "A"}));  // newest first

    // Activating moves the row to the top, where it stays.
    EXPECT_TRUE(model.update(model.index(2, 0), vpn::Activating, 261));
    EXPECT_EQ(names(model), (QStringList{"A", "C", "B"}));
    VpnServerNodeItem* a = model.findChild_toFileName("/p/A.OpenVpnUdp");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->modelIndex().row(), 0);
    model.update(a->modelIndex(), vpn::NotActive, 261);
    model.update(model.index(2, 0), vpn::Active, 261);
    EXPECT_EQ(names(model), (QStringList{"A", "C", "B"}));

    // Every other card.
    model.updateExceptCurrent(a->modelIndex(), false, 262);
    EXPECT_TRUE(model.data(model.index(0, 0), 262).toBool());
    EXPECT_FALSE(model.data(model.index(1, 0), 262).toBool());
    EXPECT_FALSE(model.data(model.index(2, 0), 262).toBool());

    EXPECT_EQ(model.findChild_toFileName("/p/a.OpenVpnUdp"), nullptr);  // exact case
    EXPECT_TRUE(model.nameMatchingCheck("B"));
    EXPECT_FALSE(model.nameMatchingCheck("b"));

    EXPECT_TRUE(model.remove(model.index(1, 0)));
    EXPECT_EQ(names(model), (QStringList{"A", "B"}));
    EXPECT_EQ(model.findChild_toFileName("/p/C.XRay"), nullptr);
    EXPECT_EQ(model.root()->childRow(1)->childNumber(), 1);
}

TEST(ProfileModel, RenameKeepsRowAndRefusesBadNames) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Office.OpenVpnUdp");
    for (const QString& p : {path, dir.filePath("Taken.OpenVpnUdp")}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    VPNFilesModel model;
    model.insert(node("Office", path));
    model.insert(node("Other", dir.filePath("Other.OpenVpnUdp")));

    for (const QString bad : {"", "a b", "a.b", "../x", "a/b", "a\\b", "x:y", "Taken"}) {
        EXPECT_FALSE(model.setData(model.index(1, 0), bad, 258)) << bad.toStdString();
        EXPECT_TRUE(QFile::exists(path));
    }
    EXPECT_FALSE(model.setData(model.index(0, 0), "New", 258));  // its file does not exist

    EXPECT_TRUE(model.setData(model.index(1, 0), "Home_2-b", 258));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(QFile::exists(dir.filePath("Home_2-b.OpenVpnUdp")));
    EXPECT_EQ(names(model), (QStringList{"Other", "Home_2-b"}));
    EXPECT_EQ(model.data(model.index(1, 0), 257).toString(), dir.filePath("Home_2-b.OpenVpnUdp"));
    EXPECT_TRUE(model.setData(model.index(1, 0), "Home_2-b", 258));  // same name
}
