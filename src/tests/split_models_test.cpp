// The split-tunnel lists and the application picker's list.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <functional>
#include <vector>

#include "gui/controller/split_browse_app_controller.h"
#include "gui/view/split_browse_app_model.h"
#include "gui/view/split_tuneling_model.h"

namespace {

// Every change signal a model sends, in order, as "name first-last [roles]".
class Recorder {
public:
    explicit Recorder(QAbstractItemModel& model) {
        QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeInserted,
                         [this](const QModelIndex&, int f, int l) { add("aboutToInsert", f, l); });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex&, int f, int l) { add("inserted", f, l); });
        QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved,
                         [this](const QModelIndex&, int f, int l) { add("aboutToRemove", f, l); });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [this](const QModelIndex&, int f, int l) { add("removed", f, l); });
        QObject::connect(&model, &QAbstractItemModel::modelAboutToBeReset, [this] { log << "aboutToReset"; });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { log << "reset"; });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& a, const QModelIndex& b, const QVector<int>& roles) {
                             QStringList r;
                             for (int role : roles) r << QString::number(role);
                             add("changed", a.row(), b.row(), " [" + r.join(",") + "]");
                         });
    }
    QStringList log;

private:
    void add(const char* what, int first, int last, const QString& extra = {}) {
        log << QStringLiteral("%1 %2-%3%4").arg(what).arg(first).arg(last).arg(extra);
    }
};

const AppItem kTerminal{"terminal", "/Applications/Tools", "file:///icons/terminal.png"};
const AppItem kEditor{"editor", "/Applications/Tools", "file:///icons/editor.png"};
const AppItem kWeb{"example.com", "", ""};

QStringList displays(const SplitTunelingModel& model) {
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) out << model.data(model.index(row), Qt::DisplayRole).toString();
    return out;
}

// Captures warnings while alive.
class Warnings {
public:
    Warnings() { previous_ = qInstallMessageHandler(&Warnings::handle); }
    ~Warnings() { qInstallMessageHandler(previous_); }
    static QStringList& list() {
        static QStringList l;
        return l;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg) list() << text;
    }
    QtMessageHandler previous_;
};

TEST(SplitTunelingModel, RolesAndData) {
    SplitTunelingModel model;
    EXPECT_EQ(model.roleNames(), (QHash<int, QByteArray>{{0, "display"}, {256, "icon"}}));
    EXPECT_EQ(model.roles(), (QVector<int>{0, 256}));
    model.addApp(kTerminal);
    model.addApp(kWeb);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0), 0).toString(), "terminal");
    EXPECT_EQ(model.data(model.index(0), 256).toString(), "file:///icons/terminal.png");
    EXPECT_EQ(model.data(model.index(1), 0).toString(), "example.com");
    EXPECT_EQ(model.data(model.index(1), 256).toString(), "");
    EXPECT_FALSE(model.data(model.index(0), Qt::UserRole + 1).isValid());
    EXPECT_FALSE(model.data(model.index(0), Qt::DecorationRole).isValid());
    EXPECT_FALSE(model.data(model.index(2), 0).isValid());
    EXPECT_EQ(model.model(), &model);
    EXPECT_EQ(model.property("allServersModel").value<QAbstractItemModel*>(), &model);

    EXPECT_EQ(model.getItem(1), kWeb);
    EXPECT_EQ(model.getItem(-1), AppItem{});
    EXPECT_EQ(model.getItem(2), AppItem{});
    EXPECT_EQ(model.getApps(), (QList<AppItem>{kTerminal, kWeb}));
    EXPECT_EQ(SplitTunelingModel::fullPath(kTerminal), "/Applications/Tools/terminal");
    EXPECT_EQ(SplitTunelingModel::fullPath(kWeb), "");

    // An exact, case-sensitive comparison with the display text.
    EXPECT_TRUE(model.findItem("example.com"));
    EXPECT_FALSE(model.findItem("Example.com"));
    EXPECT_FALSE(model.findItem("example"));
    EXPECT_FALSE(model.findItem("/Applications/Tools"));
}

// A web row is known by its domain, an application row by its full path, so
// two applications of one folder are both listed.
TEST(SplitTunelingModel, AddRefusesOnlyWhatIsListed) {
    struct Case {
        const char* what;
        AppItem item;
        bool added;
    };
    const std::vector<Case> cases = {
        {"a second application of the same folder", kEditor, true},
        {"the same application again", kTerminal, false},
        {"the same application with another icon",
         {"terminal", "/Applications/Tools", "qrc:/pics/desktop-icon.svg"},
         false},
        {"the same name in another folder", {"terminal", "/Applications", ""}, true},
        {"the same domain again", kWeb, false},
        {"a domain that differs in case", {"Example.com", "", ""}, true},
        {"a domain equal to an application's name", {"terminal", "", ""}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SplitTunelingModel model;
        model.addApp(kTerminal);
        model.addApp(kWeb);
        Recorder recorder(model);
        Warnings warnings;
        Warnings::list().clear();
        model.addApp(c.item);
        EXPECT_EQ(model.rowCount(), c.added ? 3 : 2);
        if (c.added) {
            EXPECT_EQ(recorder.log, (QStringList{"aboutToInsert 2-2", "inserted 2-2"}));
            EXPECT_EQ(model.getItem(2), c.item);
            EXPECT_TRUE(Warnings::list().isEmpty());
        } else {
            EXPECT_TRUE(recorder.log.isEmpty());
            EXPECT_EQ(Warnings::list(), QStringList{"App is exist, didn't added to model"});
        }
    }
}

TEST(SplitTunelingModel, SignalTable) {
    struct Case {
        const char* what;
        std::function<void(SplitTunelingModel&)> act;
        QStringList sent;
        QStringList rows;
    };
    const std::vector<Case> cases = {
        {"add",
         [](SplitTunelingModel& m) {
             m.addApp({"b.org", "", ""});
         },
         {"aboutToInsert 3-3", "inserted 3-3"},
         {"terminal", "editor", "example.com", "b.org"}},
        {"remove the middle row",
         [](SplitTunelingModel& m) { m.removeApp(1); },
         {"aboutToRemove 1-1", "removed 1-1"},
         {"terminal", "example.com"}},
        {"remove -1", [](SplitTunelingModel& m) { m.removeApp(-1); }, {}, {"terminal", "editor", "example.com"}},
        {"remove count", [](SplitTunelingModel& m) { m.removeApp(3); }, {}, {"terminal", "editor", "example.com"}},
        {"remove by a folder: the first row in it",
         [](SplitTunelingModel& m) { m.removeAppByPath("/Applications/Tools"); },
         {"aboutToRemove 0-0", "removed 0-0"},
         {"editor", "example.com"}},
        {"remove by an unknown path",
         [](SplitTunelingModel& m) { m.removeAppByPath("/nowhere"); },
         {},
         {"terminal", "editor", "example.com"}},
        {"remove by a full path: paths are folders",
         [](SplitTunelingModel& m) { m.removeAppByPath("/Applications/Tools/terminal"); },
         {},
         {"terminal", "editor", "example.com"}},
        {"clear", [](SplitTunelingModel& m) { m.clear(); }, {"aboutToReset", "reset"}, {}},
        {"update",
         [](SplitTunelingModel& m) { m.update(); },
         {"changed 0-2 [0,256]"},
         {"terminal", "editor", "example.com"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SplitTunelingModel model;
        model.addApp(kTerminal);
        model.addApp(kEditor);
        model.addApp(kWeb);
        Recorder recorder(model);
        c.act(model);
        EXPECT_EQ(recorder.log, c.sent);
        EXPECT_EQ(displays(model), c.rows);
    }

    SplitTunelingModel empty;
    Recorder recorder(empty);
    empty.update();
    empty.removeAppByPath("");
    EXPECT_TRUE(recorder.log.isEmpty());
}

TEST(SplitBrowseAppModel, RolesAndChecks) {
    SplitBrowseAppModel model;
    EXPECT_EQ(model.roleNames(),
              (QHash<int, QByteArray>{{257, "name"}, {258, "image"}, {259, "path"}, {260, "checked"}}));
    model.addApp("Terminal", "/Applications/Terminal.app", "file:///t.png", false);
    model.addApp("Editor", "/Applications/Editor.app", "file:///e.png", true);
    model.addApp("Mail", "/Applications/Mail.app", "", true);
    EXPECT_EQ(model.rowCount(), 3);
    const QModelIndex first = model.index(0);
    EXPECT_EQ(model.data(first, 257).toString(), "Terminal");
    EXPECT_EQ(model.data(first, 258).toString(), "file:///t.png");
    EXPECT_EQ(model.data(first, 259).toString(), "/Applications/Terminal.app");
    EXPECT_EQ(model.data(first, 260).toBool(), false);
    EXPECT_FALSE(model.data(first, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(3), 257).isValid());

    QStringList checked;
    for (const ApplicationInfo& app : model.getCheckedApps()) checked << app.name;
    EXPECT_EQ(checked, (QStringList{"Editor", "Mail"}));
}

TEST(SplitBrowseAppModel, SignalTable) {
    struct Case {
        const char* what;
        std::function<void(SplitBrowseAppModel&)> act;
        QStringList sent;
        QString checked;  // the rows' flags afterwards
        QStringList warnings;
    };
    const std::vector<Case> cases = {
        {"check a row", [](SplitBrowseAppModel& m) { m.setChecked(0, true); }, {"changed 0-0 [260]"}, "110", {}},
        {"the stored value", [](SplitBrowseAppModel& m) { m.setChecked(1, true); }, {}, "010", {}},
        {"index -1",
         [](SplitBrowseAppModel& m) { m.setChecked(-1, true); },
         {},
         "010",
         {"setChecked: index out of range -1"}},
        {"index count",
         [](SplitBrowseAppModel& m) { m.setChecked(3, true); },
         {},
         "010",
         {"setChecked: index out of range 3"}},
        {"uncheck all", [](SplitBrowseAppModel& m) { m.uncheckedAll(); }, {"changed 0-2 [260]"}, "000", {}},
        {"check by name and path",
         [](SplitBrowseAppModel& m) {
             m.checkedAll({"Mail", "/Applications/Mail.app", "", true});
         },
         {"changed 2-2 [260]"},
         "011",
         {}},
        {"check by name in another case",
         [](SplitBrowseAppModel& m) {
             m.checkedAll({"mail", "/Applications/Mail.app", "", true});
         },
         {},
         "010",
         {"checkedAll: Application not found - \"mail\" \"/Applications/Mail.app\""}},
        {"append",
         [](SplitBrowseAppModel& m) { m.addApp("New", "/Applications/New.app", "", true); },
         {"aboutToInsert 3-3", "inserted 3-3"},
         "0101",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SplitBrowseAppModel model;
        model.addApp("Terminal", "/Applications/Terminal.app", "", false);
        model.addApp("Editor", "/Applications/Editor.app", "", true);
        model.addApp("Mail", "/Applications/Mail.app", "", false);
        Recorder recorder(model);
        Warnings warnings;
        Warnings::list().clear();
        c.act(model);
        EXPECT_EQ(recorder.log, c.sent);
        QString flags;
        for (int row = 0; row < model.rowCount(); ++row)
            flags += model.data(model.index(row), 260).toBool() ? "1" : "0";
        EXPECT_EQ(flags, c.checked);
        EXPECT_EQ(Warnings::list(), c.warnings);
    }

    SplitBrowseAppModel empty;
    Recorder recorder(empty);
    empty.uncheckedAll();
    EXPECT_TRUE(recorder.log.isEmpty());
}

TEST(SplitBrowseAppController, ListsNothing) {
    SplitBrowseAppController controller;
    EXPECT_TRUE(controller.getInstalledApps().isEmpty());
    EXPECT_TRUE(controller.getAppPaths().isEmpty());
}

}  // namespace
