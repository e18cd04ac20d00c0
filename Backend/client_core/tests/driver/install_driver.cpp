// Drives the helper installation as the client does, for tests and for a
// person: staged signed as Contents/MacOS/Kestrava of the test package
// bundle-test/Kestrava.app. Runs its argument words in order and prints one
// line per word:
//   install     "install true|false"    (ManagerUtils::installHelper)
//   uninstall   "uninstall true|false"  (ManagerUtils::uninstallHelper, freeing the authorization)
//   check       "check true|false"      (all four checks run: job file, process, version, digest)
//   version     "version MAJOR.MINOR.PATCH" (0.0.0 when the versions differ or nothing is installed)
//   hash        "hash true|false"       (installed and packaged helper have the same digest)
// Exit code 0 when every word ran, 2 on a word it does not know. The words
// run inside the Qt event loop; a word's handler takes its arguments from the
// front of the queue.
// A test build also writes each log statement to standard error as
// "log LEVEL TEXT".
#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <map>

#include "logger/logger.h"
#include "utils/manager_utils.h"

namespace {

#ifdef KESTRAVA_TEST_HOOKS
void logToStandardError(const log_capture::Line& line) {
    std::fprintf(stderr, "log %d %s\n", line.level, line.text.c_str());
}
#endif

const char* flag(bool value) { return value ? "true" : "false"; }

// A word takes its arguments from the front of the queue and answers the text
// after its name.
using Handler = std::function<QString(QStringList& arguments)>;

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
        const QString answer = handler->second(queue);
        std::printf("%s %s\n", qPrintable(word), qPrintable(answer));
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef KESTRAVA_TEST_HOOKS
    log_capture::setHook(&logToStandardError);
#endif
    QCoreApplication application(argc, argv);
    // The words run inside the event loop, as the client's calls do.
    QTimer::singleShot(0, &application, [&application] { application.exit(runWords(application.arguments().mid(1))); });
    return application.exec();
}
