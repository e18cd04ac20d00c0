// Drives the helper installation as the client does, for tests and for a
// person: staged signed as Contents/MacOS/Kestrava of the test package
// bundle-test/Kestrava.app. Runs its argument words in order and prints one
// line per word:
//   install     "install true|false"    (ManagerUtils::installHelper)
//   uninstall   "uninstall true|false"  (ManagerUtils::uninstallHelper, freeing the authorization)
//   check       "check true|false"      (all four checks run: job file, process, version, digest)
//   version     "version MAJOR.MINOR.PATCH" (0.0.0 when the versions differ or nothing is installed)
//   hash        "hash true|false"       (installed and packaged helper have the same digest)
//   link        "link Connected", or the link's state if it was not up within
//               60 s, scaled by KESTRAVA_TEST_TIME_SCALE (InitializeHelper brings it up, retrying meanwhile)
//   path        "path true|false"       (applicationPath with this package's Contents/MacOS)
//   openvpn F   "openvpn RESULT CMDID"  (executeOpenVPN with profile file F, UDP)
//   wait S      "wait S"                (runs the event loop for S seconds)
//   await L S   "await true|false"      (runs the event loop until the line L
//               has been printed, at most S seconds)
// The link words play the service manager's part: queued receivers that print
// every signal of the link as it arrives ("initializeHelper STATE",
// "failedConnectToHelper", "crashConnectVPN CMDID EXITCODE PROTOCOL"), and the
// start-up loop started again after failedConnectToHelper.
// Exit code 0 when every word ran, 2 on a word it does not know or whose
// argument is missing or unusable. The words run inside the Qt event loop; a
// word's handler takes its arguments from the front of the queue.
// A test build also writes each log statement to standard error as
// "log LEVEL TEXT".
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMetaType>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/global/application_paths.h"
#include "common/utils/enum_name.h"
#include "helper/helper_mac.h"
#include "helper/initialize_helper.h"
#include "logger/logger.h"
#include "test_limits.h"
#include "utils/manager_utils.h"

namespace {

#ifdef KESTRAVA_TEST_HOOKS
void logToStandardError(const log_capture::Line& line) {
    std::fprintf(stderr, "log %d %s\n", line.level, line.text.c_str());
}
#endif

const char* flag(bool value) {
    return value ? "true" : "false";
}

template <typename E>
QString nameOf(E value) {
    return QString::fromStdString(std::string(enum_name::name(value)));
}

QStringList g_printed;

void printLine(const QString& line) {
    g_printed << line;
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Runs the event loop until done() holds or ms have passed; whether it holds.
bool spinUntil(const std::function<bool()>& done, qint64 ms) {
    if (done()) return true;
    QEventLoop loop;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done() || elapsed.elapsed() >= ms) loop.quit();
    });
    tick.start(10);
    loop.exec();
    return done();
}

// The link to the daemon with the service manager's part played around it.
class Link : public QObject {
public:
    Link() {
        qRegisterMetaType<vpn::HelperState>("vpn::HelperState");
        qRegisterMetaType<ServiceCommunication::CmdAnswer>("ServiceCommunication::CmdAnswer");
        connect(
            &helper, &IHelper::initializeHelper, this,
            [this](vpn::HelperState state) {
                if (state == vpn::HelperState::Connected) upSeen = true;
                printLine("initializeHelper " + nameOf(state));
            },
            Qt::QueuedConnection);
        connect(
            &helper, &IHelper::failedConnectToHelper, this,
            [this] {
                printLine("failedConnectToHelper");
                loop.start();
            },
            Qt::QueuedConnection);
        connect(
            &helper, &IHelper::crashConnectVPN, this,
            [](ServiceCommunication::CmdAnswer answer) {
                printLine(QString("crashConnectVPN %1 %2 %3")
                              .arg(answer.cmdId)
                              .arg(static_cast<int>(answer.exitCode))
                              .arg(nameOf(answer.protocol)));
            },
            Qt::QueuedConnection);
    }

    Helper_mac helper;
    InitializeHelper loop{nullptr, &helper};  // declared after the link: it stops the link as it goes
    bool started = false;
    bool upSeen = false;  // an initializeHelper(Connected) arrived since the last link word
};

std::unique_ptr<Link> g_link;

Link& theLink() {
    if (!g_link) g_link = std::make_unique<Link>();
    return *g_link;
}

QString linkUp() {
    Link& link = theLink();
    link.upSeen = false;
    if (link.helper.currentState() == vpn::HelperState::Connected) return "Connected";
    // Later attempts are the failure receiver's, as in the service manager.
    if (!link.started) {
        link.started = true;
        link.loop.start();
    }
    if (spinUntil([&link] { return link.upSeen; }, test_limits::scaled(60000))) return "Connected";
    return nameOf(link.helper.currentState());
}

// A word takes its arguments from the front of the queue and answers the text
// after its name, or nothing when its argument is missing or unusable.
using Handler = std::function<std::optional<QString>(QStringList& arguments)>;

const std::map<QString, Handler>& words() {
    static const std::map<QString, Handler> table{
        {"install", [](QStringList&) { return QString(flag(utils::ManagerUtils::installHelper())); }},
        {"uninstall", [](QStringList&) { return QString(flag(utils::ManagerUtils::uninstallHelper(true))); }},
        {"check",
         [](QStringList&) {
             ServiceCommunication::CmdServiceVersion version;
             // Each check runs, whatever the one before found.
             const bool plist = utils::ManagerUtils::isDemonPlistExist();
             const bool loaded = utils::ManagerUtils::isDemonLoad();
             const bool current = utils::ManagerUtils::checkVersionHelper(version);
             const bool same = utils::ManagerUtils::checkHelperHash();
             return QString(flag(plist && loaded && current && same));
         }},
        {"version",
         [](QStringList&) {
             ServiceCommunication::CmdServiceVersion version;
             utils::ManagerUtils::checkVersionHelper(version);
             return QString("%1.%2.%3").arg(version.major).arg(version.minor).arg(version.patch);
         }},
        {"hash", [](QStringList&) { return QString(flag(utils::ManagerUtils::checkHelperHash())); }},
        {"link", [](QStringList&) { return linkUp(); }},
        {"path",
         [](QStringList&) {
             return QString(flag(theLink().helper.applicationPath(global::ApplicationPaths::applicationDir())));
         }},
        {"openvpn",
         [](QStringList& arguments) -> std::optional<QString> {
             if (arguments.isEmpty()) return std::nullopt;
             QFile file(arguments.takeFirst());
             if (!file.open(QIODevice::ReadOnly)) {
                 std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
                 return std::nullopt;
             }
             uint32_t cmdId = 0;
             const auto result = theLink().helper.executeOpenVPN(QString::fromUtf8(file.readAll()), "", "",
                                                                 protocol::VpnProtocolType::OpenVpnUdp, cmdId);
             return QString("%1 %2").arg(nameOf(result)).arg(cmdId);
         }},
        {"wait",
         [](QStringList& arguments) -> std::optional<QString> {
             bool number = false;
             const int seconds = arguments.isEmpty() ? -1 : arguments.takeFirst().toInt(&number);
             if (!number || seconds < 0) return std::nullopt;
             spinUntil([] { return false; }, seconds * qint64(1000));
             return QString::number(seconds);
         }},
        {"await",
         [](QStringList& arguments) -> std::optional<QString> {
             bool number = false;
             const QString line = arguments.value(0);
             const int seconds = arguments.size() < 2 ? -1 : arguments[1].toInt(&number);
             if (!number || seconds < 0) return std::nullopt;
             arguments = arguments.mid(2);
             return QString(flag(spinUntil([&line] { return g_printed.contains(line); }, seconds * qint64(1000))));
         }},
    };
    return table;
}

// Runs the words one after the other; the exit code.
int runWords(QStringList queue) {
    while (!queue.isEmpty()) {
        const QString word = queue.takeFirst();
        const auto handler = words().find(word);
        if (handler == words().end()) {
            QStringList known;
            for (const auto& entry : words()) known << entry.first;
            std::fprintf(stderr, "unknown word: %s (words: %s)\n", qPrintable(word), qPrintable(known.join(' ')));
            return 2;
        }
        const std::optional<QString> answer = handler->second(queue);
        if (!answer) {
            std::fprintf(stderr, "%s: missing or unusable argument\n", qPrintable(word));
            return 2;
        }
        printLine(word + " " + *answer);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef KESTRAVA_TEST_HOOKS
    log_capture::setHook(&logToStandardError);
#endif
    QCoreApplication application(argc, argv);
    // As the service manager does: the tools lie beside Contents/MacOS.
    global::ApplicationPaths::setPath(QCoreApplication::applicationDirPath());
    // The words run inside the event loop, as the client's calls do.
    QTimer::singleShot(0, &application, [&application] { application.exit(runWords(application.arguments().mid(1))); });
    const int code = application.exec();
    g_link.reset();  // the link's worker ends before the application does
    return code;
}
