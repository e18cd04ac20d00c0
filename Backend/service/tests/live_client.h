#pragma once

#include <sys/types.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

#include <algorithm>
#include <optional>

#include "daemon_fixture.h"
#include "test_limits.h"

// A signed client driven one line at a time, its lines read as they come;
// with a user, run as that user.
class LiveClient {
public:
    explicit LiveClient(std::optional<uid_t> user = std::nullopt) {
        if (user) {
            process_.start("setpriv", DaemonFixture::signedClientAs(*user));
        } else {
            process_.start(KESTRAVA_CLIENT_SIGNED, {DaemonFixture::kSocket});
        }
        process_.waitForStarted(test_limits::scaled(30000));
    }
    ~LiveClient() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(test_limits::scaled(60000))) process_.kill();
    }
    void say(const QString& lines) { process_.write(lines.toUtf8()); }
    // Waits until the client has taken all that was said.
    void flush() {
        while (process_.bytesToWrite() > 0 && process_.waitForBytesWritten(test_limits::scaled(30000))) {
        }
    }
    // Ends the client at once, whatever it waits for; its connections close.
    void kill() {
        process_.kill();
        process_.waitForFinished(test_limits::scaled(60000));
    }
    // The next line, if one came within ms.
    std::optional<QString> line(int ms) {
        QDeadlineTimer deadline(ms);
        for (;;) {
            if (process_.canReadLine()) return QString::fromUtf8(process_.readLine()).trimmed();
            if (process_.state() != QProcess::Running) return std::nullopt;
            process_.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)));
            if (!process_.canReadLine() && deadline.hasExpired()) return std::nullopt;
        }
    }

private:
    QProcess process_;
};
