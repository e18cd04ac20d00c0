#include "utils/tool_runner.h"

#include <QProcess>

#include "logger/logger.h"

namespace tool_runner {

QString execCmd(const QString& program, const QStringList& args, const QString& input, bool mergeStderr, int boundMs) {
    QProcess process;
    process.setProcessChannelMode(mergeStderr ? QProcess::MergedChannels : QProcess::SeparateChannels);
    if (!mergeStderr) process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, args);
    if (!process.waitForStarted(boundMs)) return {};
    if (!input.isEmpty()) {
        QByteArray bytes = input.toUtf8();
        if (!bytes.endsWith('\n')) bytes.append('\n');
        process.write(bytes);
    }
    process.closeWriteChannel();
    if (!process.waitForFinished(boundMs)) {
        LOG->warn("execCmd: '{}' did not end within {} ms, killed", program.toStdString(), boundMs);
        process.kill();
        process.waitForFinished(-1);
        return {};
    }
    QByteArray out = process.readAllStandardOutput();
    const int nul = out.indexOf('\0');
    if (nul >= 0) out.truncate(nul);
    const QString result = QString::fromUtf8(out);
    LOG->debug("execCmd: command '{}', result: '{}'", (QStringList{program} + args).join(' ').toStdString(),
               result.toStdString());
    return result;
}

}  // namespace tool_runner
