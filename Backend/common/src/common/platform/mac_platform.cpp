// Command runners and route commands of MacPlatform.
#include "mac_platform.h"

#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <boost/asio/io_context.hpp>
#include <boost/process.hpp>
#include <future>
#include <system_error>
#include <string>
#include <vector>

#include "common/utils/network/network_parse.h"
#include "common/platform/darwin/tool_account.h"
#include "logger/logger.h"

namespace utils_test {

namespace {

namespace bp = boost::process;

// Every line followed by "\n", also a last line without one.
QString asLines(const std::string& bytes) {
    QString text;
    const QStringList lines = QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size())).split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        if (i == lines.size() - 1 && lines[i].isEmpty()) break;
        text += lines[i] + "\n";
    }
    return text;
}

const QStringList kRouteTexts = {"must be root to alter routing table",
                                 "bad address",
                                 "File exists",
                                 "not in table",
                                 "Network is unreachable",
                                 "add host",
                                 "delete host",
                                 "add net",
                                 "delete net"};

}  // namespace

QMap<QString, QString> MacPlatform::serviceDns_;
QMap<QString, QString> MacPlatform::serviceDnsSearch_;
QMap<QString, QString> MacPlatform::searchDomainsHeld_;

MacPlatform::ProcessResult MacPlatform::refusedArgument(const QString& text) {
    LOG->warn("Refused argument: {}", text.toStdString());
    ProcessResult result;
    result.outConsoleError = "Refused argument: " + text;
    return result;
}

bool MacPlatform::isSafeAddressArgument(const QString& text) {
    if (text.startsWith('-')) return false;
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control) return false;
    }
    return true;
}

bool MacPlatform::isSafeNameArgument(const QString& text) {
    if (text.trimmed().isEmpty() || text.startsWith('-')) return false;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    }
    return true;
}

QStringList MacPlatform::splitCommandLine(const QString& commandLine) {
    QStringList words;
    QString word;
    bool quoted = false, inWord = false;
    for (const QChar c : commandLine) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord) words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words << word;
    return words;
}

MacPlatform::ProcessResult MacPlatform::runCMD_posix(const QString& commandLine) {
    return runCMD_posix(splitCommandLine(commandLine));
}

MacPlatform::ProcessResult MacPlatform::runCMD_posix(const QStringList& command) {
    return runWith(command, false);
}

MacPlatform::ProcessResult MacPlatform::runTool(const QStringList& command) {
    return runWith(command, true);
}

namespace {

bp::environment toolEnvironmentBlock() {
    bp::environment environment;
    for (const std::string& entry : darwin::toolEnvironment()) {
        const size_t equals = entry.find('=');
        environment[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    return environment;
}

}  // namespace

MacPlatform::ProcessResult MacPlatform::runWith(const QStringList& command, bool toolEnvironment) {
    LOG->debug("Start running cmd command...");
    LOG->debug("command: {}", command.join(' ').toStdString());
    ProcessResult result;
    try {
        if (command.isEmpty()) throw std::invalid_argument("no program given");
        const std::string program = command.front().toStdString();
        const boost::filesystem::path exe = program.find('/') == std::string::npos ? bp::search_path(program)
                                                                                   : boost::filesystem::path(program);
        if (exe.empty()) throw std::system_error(ENOENT, std::system_category(), "cannot find " + program);
        std::vector<std::string> args;
        for (int i = 1; i < command.size(); ++i) args.push_back(command[i].toStdString());
        boost::asio::io_context io;
        std::future<std::string> out, err;
        bp::child child = toolEnvironment ? bp::child(exe, bp::args(args), bp::std_in<bp::null, bp::std_out> out,
                                                      bp::std_err > err, io, toolEnvironmentBlock())
                                          : bp::child(exe, bp::args(args), bp::std_in<bp::null, bp::std_out> out,
                                                      bp::std_err > err, io);
        io.run();
        child.wait();
        const int status = child.exit_code();
        result.outConsoleOutput = asLines(out.get());
        const QString error = asLines(err.get());
        if (status == 0) {
            result.exitCode = 0;
            result.outConsoleError = error;
        } else {
            result.outConsoleError = "Command exited with code: " + QString::number(status) + error;
        }
    } catch (const std::exception& e) {
        result.exitCode = 3;
        result.outConsoleOutput.clear();
        result.outConsoleError = QString("Exception: ") + e.what();
    }
    LOG->debug("outConsoleOutput: {}", result.outConsoleOutput.toStdString());
    LOG->debug("outConsoleError: {}", result.outConsoleError.toStdString());
    return result;
}

MacPlatform::ProcessResult MacPlatform::runCMD(const QStringList& command) {
    LOG->debug(" Running cmd command: {}", command.join(' ').toStdString());
    ProcessResult result;
    if (command.isEmpty()) return result;
    QProcess process;
    process.start(command.front(), command.mid(1));
    const bool ended = process.waitForStarted(4000) && process.waitForFinished(4000);
    if (!ended) {
        process.kill();
        process.waitForFinished(-1);
    } else {
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? 0 : 3;
    }
    auto chop = [](QString text) {
        if (text.endsWith('\n')) text.chop(1);
        return text;
    };
    result.outConsoleOutput = chop(QString::fromUtf8(process.readAllStandardOutput()));
    result.outConsoleError = chop(QString::fromUtf8(process.readAllStandardError()));
    LOG->debug("Standard Output: {}", result.outConsoleOutput.toStdString());
    LOG->debug("Standard Error: {}", result.outConsoleError.toStdString());
    return result;
}

QString MacPlatform::routeType(RouteType type) {
    return type == Host ? "host" : "net";
}

MacPlatform::ProcessResult MacPlatform::routeAdd(const QString& destination, const QString& gateway, RouteType type) {
    LOG->debug("RouterMac::routeAdd: {}, {}", destination.toStdString(), gateway.toStdString());
    if (!isSafeAddressArgument(destination)) return refusedArgument(destination);
    if (!isSafeAddressArgument(gateway)) return refusedArgument(gateway);
    return runCMD_posix(QStringList{"route", "add", "-" + routeType(type), destination, gateway});
}

MacPlatform::ProcessResult MacPlatform::routeDelete(const QString& destination, const QString& gateway,
                                                    RouteType type) {
    LOG->debug("RouterMac::routeDelete: {}, {}", destination.toStdString(), gateway.toStdString());
    if (destination.isEmpty() || gateway.isEmpty()) return {};
    if (!isSafeAddressArgument(destination)) return refusedArgument(destination);
    if (!isSafeAddressArgument(gateway)) return refusedArgument(gateway);
    return runCMD_posix(QStringList{"route", "delete", "-" + routeType(type), destination, gateway});
}

MacPlatform::RouteCode MacPlatform::routeFindCode(const QString& output) {
    LOG->debug("Route find code: {}", output.toStdString());
    for (int i = 0; i < kRouteTexts.size(); ++i) {
        if (output.contains(kRouteTexts[i], Qt::CaseSensitive)) return static_cast<RouteCode>(i + 1);
    }
    return NoCode;
}

bool MacPlatform::checkIPv4Format(const QString& text) {
    if (text.isEmpty() || text.count('.') != 3) return false;
    static const QRegularExpression dotted("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$");
    QHostAddress address;
    return dotted.match(text).hasMatch() && address.setAddress(text) &&
           address.protocol() == QAbstractSocket::IPv4Protocol;
}

MacPlatform::NetStat MacPlatform::findRoute(const QString& destination, const QString&) {
    const ProcessResult netstat = runCMD_posix(QStringList{"netstat", "-nr", "-f", "inet"});
    if (netstat.exitCode != 0) {
        LOG->error("Failed to run netstat: {}", netstat.outConsoleError.toStdString());
        return {};
    }
    LOG->debug("netstat output: {}", netstat.outConsoleOutput.toStdString());
    // "default" is the machine's own default route, never an interface
    // default that another VPN put ahead of it.
    const auto row = network_parse::findRoute(netstat.outConsoleOutput, destination);
    if (!row) {
        LOG->warn("No matching route found for destination: {}", destination.toStdString());
        return {};
    }
    NetStat found{row->destination, row->gateway, row->netif};
    LOG->debug("find route: outDestination {}, outGatewayIp: {}, outInterfaceName: {}",
               found.outDestination.toStdString(), found.outGatewayIp.toStdString(),
               found.outInterfaceName.toStdString());
    return found;
}

}  // namespace utils_test
