// Drives the client's real hub (vpn::AppLogic with a QML engine that loads
// no file) against the real daemon, as the screens would. Staged signed as a
// package's Contents/MacOS/Kestrava so the daemon serves it.
//
// Reads one command a line on standard input:
//   start                          startProgram (link, helper check, last connection)
//   import FILE NAME [USER PASS]   copyConfigFile (USER and PASS percent-decoded)
//   link NAME URL                  saveAccessKey
//   connect NAME                   connectToVpn with the row's file path
//   disconnect [keep]              disconnectToVpn (false with "keep")
//   reconnect                      reconnectToVpn
//   wasconnected                   the VPN manager's was-connected flag set, as before sleep
//   willsleep                      the system's notice that it goes to sleep, as the application gets it
//   exit                           the window's Quit: its question, then the program's end ("exit N"
//                                  in place of the process's end)
//   set KEY VALUE                  a preference: launch (the login item), autoconnect, split, splitmode (0/1), urls (a,b),
//                                  last (a row's name: its file as the last connection)
//   rows                           "row NAME TYPE STATUS ENABLED" for each row, then "rows N"
//   answer OK|YES|NO|CANCEL        how later boxes are answered (OK, as without a window, at first)
//   watch                          starts timing the GUI thread's stalls (test builds)
//   stall                          "stall N": the longest in ms since watch, which it ends
//   quit
// and prints, with the ms since the last command: "tray TEXT" for each tray
// state, "status NAME ROLE" for each row status (an Activating row also shows
// its credentials file: "pass=0600" or "pass=none"), "box KIND TITLE | TEXT"
// for each box (its line breaks as "\n"), "logerror TEXT" for each log line at
// error level or above (with KESTRAVA_TEST_LOG set, "log LEVEL TEXT" for every
// log line too), and "<command> done" when a command has returned. At start it
// prints "profiles FOLDER" and "pid PID"; "link STATE" follows the helper link.
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>

#include <cerrno>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app_logic.h"
#include "common/global/application_paths.h"
#include "common/utils/enum_name.h"
#include "gui/main_window/main_window.h"
#include "gui/ui_message/ui_message.h"
#include "gui/view/vpn_files_model.h"
#include "kestrava_application.h"
#include "logger/log_helper.h"
#include "service_manager/service_manager.h"
#include "settings.h"
#include "vpn_manager.h"
#ifdef KESTRAVA_TEST_HOOKS
#include "start_probe.h"
#endif

namespace {

std::mutex g_out;
QElapsedTimer g_since;

void say(const QString& line) {
    std::lock_guard<std::mutex> lock(g_out);
    std::cout << (g_since.isValid() ? g_since.elapsed() : 0) << " " << line.toStdString() << std::endl;
}

QString boolText(bool b) {
    return b ? "true" : "false";
}

// The mode of the credentials file beside a stored profile, or "none".
QString passMode(const QString& profilePath) {
    const QFileInfo info(profilePath);
    struct stat st {};
    if (::lstat(QString("%1/.%2.pass").arg(info.absolutePath(), info.fileName()).toUtf8().constData(), &st) != 0)
        return "none";
    return QString::number(st.st_mode & 07777, 8).rightJustified(4, '0');
}

bool g_sayAll = false;

void sayErrors(const log_capture::Line& line) {
    if (g_sayAll) say(QString("log %1 ").arg(line.level) + QString::fromStdString(line.text));
    if (line.level >= 4) say("logerror " + QString::fromStdString(line.text));  // spdlog's err and above
}

vpn::VpnServerNodeItem* rowNamed(vpn::VPNFilesModel& model, const QString& name) {
    for (vpn::VpnServerNodeItem* item : model.root()->childs())
        if (item->fileName() == name) return item;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    KestravaApplication app(argc, argv);
    if (app.runningApp()) {
        say("already running");
        return 1;
    }
    g_since.start();
    g_sayAll = !qEnvironmentVariableIsEmpty("KESTRAVA_TEST_LOG");
    log_capture::setHook(&sayErrors);

    UIMessage::UserResponse answer = UIMessage::OK;
    UIMessage::setBoxHook_test([&answer](int kind, const QString& title, const QString& text) {
        say(QString("box %1 %2 | %3").arg(kind).arg(title, QString(text).replace('\n', "\\n")));
        return answer;
    });

#ifdef KESTRAVA_TEST_HOOKS
    MainWindow::setExitHook_test([](int code) { say(QString("exit %1").arg(code)); });
#endif
    QQmlApplicationEngine engine;
    vpn::AppLogic hub(&engine, nullptr);
    vpn::VPNFilesModel* model = &hub.filesModel();
    if (hub.isUpdateModel()) {
        say("no profile folder");
        return 1;
    }
    QObject::connect(&hub.serviceManager(), &vpn::ServiceManager::initHelperFinished, [](vpn::HelperState s) {
        say("link " + QString::fromStdString(std::string(enum_name::name(s))));
    });
    QObject::connect(&hub, &vpn::AppLogic::setTrayState, [](const QString& state) { say("tray " + state); });
    QObject::connect(model, &QAbstractItemModel::dataChanged,
                     [model](const QModelIndex& from, const QModelIndex& to, const QVector<int>& roles) {
                         if (!roles.isEmpty() && !roles.contains(vpn::VpnServerNodeItem::ConnectionStatus)) return;
                         for (int row = from.row(); row <= to.row(); ++row) {
                             vpn::VpnServerNodeItem* item = model->child(model->index(row, 0));
                             if (!item) continue;
                             QString line = QString("status %1 %2").arg(item->fileName()).arg(item->status());
                             if (item->status() == vpn::Activating) line += " pass=" + passMode(item->filePath());
                             say(line);
                         }
                     });
    say("profiles " + global::ApplicationSettingPaths::configsDir());
    say(QString("pid %1").arg(::getpid()));

#ifdef KESTRAVA_TEST_HOOKS
    std::unique_ptr<vpn::GuiWatchdog> watchdog;
#endif
    auto run = [&](const QString& command) {
        const QStringList words = command.split(' ', Qt::SkipEmptyParts);
        const QString verb = words.value(0);
        g_since.start();
        if (verb == "start") {
            hub.startProgram();
        } else if (verb == "import") {
            const bool failed = hub.copyConfigFile(QUrl::fromLocalFile(words.value(1)), words.value(2),
                                                   QUrl::fromPercentEncoding(words.value(3).toUtf8()),
                                                   QUrl::fromPercentEncoding(words.value(4).toUtf8()));
            say("import " + QString(failed ? "failed" : "ok"));
        } else if (verb == "link") {
            say("link " + QString(hub.saveAccessKey(words.value(2), words.value(1)) ? "failed" : "ok"));
        } else if (verb == "connect") {
            vpn::VpnServerNodeItem* item = rowNamed(*model, words.value(1));
            hub.connectToVpn(item ? item->filePath() : words.value(1));
        } else if (verb == "disconnect") {
            hub.disconnectToVpn(words.value(1) != "keep");
        } else if (verb == "reconnect") {
            hub.reconnectToVpn();
        } else if (verb == "wasconnected") {
            hub.vpnManager().setLastConnected(true);
        } else if (verb == "willsleep") {
            emit app.systemWillEnterSleep();
        } else if (verb == "exit") {
            hub.mainWindowBackEnd().onExitFromProgram();
        } else if (verb == "set") {
            vpn::Settings& s = vpn::Settings::getInstance();
            const QString key = words.value(1), value = words.value(2);
            // The settings page's own switches: "open at login" is the login item.
            QObject* page = engine.rootContext()->contextProperty("cppSettingsDialog").value<QObject*>();
            if (key == "launch" && page)
                QMetaObject::invokeMethod(page, "launchAppCheckbox", Q_ARG(bool, value == "true"));
            else if (key == "autoconnect" && page)
                QMetaObject::invokeMethod(page, "setConnectionOnStart", Q_ARG(bool, value == "true"));
            else if (key == "split")
                s.setStIsOn(value == "true");
            else if (key == "splitmode")
                s.setStMode(static_cast<vpn::SplitTunnelingMode>(value.toInt()));
            else if (key == "urls")
                s.setSplitTunnelUrls(value.split(',', Qt::SkipEmptyParts));
            else if (key == "last")
                s.setLastConnectionPath(rowNamed(*model, value) ? rowNamed(*model, value)->filePath() : value);
            else
                return say("unknown preference " + key);
        } else if (verb == "rows") {
            for (vpn::VpnServerNodeItem* item : model->root()->childs())
                say(QString("row %1 %2 %3 %4")
                        .arg(item->fileName(), vpn::protocolTypeName(item->protocolType()))
                        .arg(item->status())
                        .arg(boolText(item->enabled())));
            say(QString("rows %1").arg(model->root()->childs().size()));
        } else if (verb == "answer") {
            const QString word = words.value(1).toUpper();
            answer = word == "YES"      ? UIMessage::YES
                     : word == "NO"     ? UIMessage::NO
                     : word == "CANCEL" ? UIMessage::CANCEL
                                        : UIMessage::OK;
#ifdef KESTRAVA_TEST_HOOKS
        } else if (verb == "watch") {
            watchdog = std::make_unique<vpn::GuiWatchdog>(&app);
        } else if (verb == "stall") {
            if (!watchdog) return say("unknown command stall: no watch");
            say(QString("stall %1").arg(watchdog->finish()));
            watchdog.reset();
#endif
        } else {
            return say("unknown command " + verb);
        }
        say(verb + " done");
    };

    // Ends after "quit" or at the end of the input, having posted the quit:
    // nothing it posts can outlive the application.
    // Plain reads: a stdio read would hold stdin's lock while it waits, and
    // the fatal-signal report's fflush(nullptr) waits for every stream's.
    std::thread input([&] {
        std::string pending;
        char buffer[4096];
        bool quit = false;
        while (!quit) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            for (size_t end; !quit && (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                quit = line == "quit";
                if (!quit)
                    QMetaObject::invokeMethod(
                        &app, [&run, line] { run(QString::fromStdString(line)); }, Qt::QueuedConnection);
            }
        }
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    const int code = app.exec();
    input.join();
    app.release();
    return code;
}
