#pragma once

// A signed test driver (the engine's, the network environment's) as a child
// process run as an unprivileged user: commands go in one a line, its lines
// come back with their times.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

#include <utility>

#include "test_limits.h"

namespace engine_test {

constexpr const char* kUser = "kestrava-user";
constexpr int kUid = 4242;

// The driver, fed one command a line; its output collected line by line.
class Driver {
public:
    explicit Driver(QString program) : program_(std::move(program)) {}
    ~Driver() { stop(); }
    bool start(const QStringList& args) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start("setpriv", QStringList{"--reuid", QString::number(kUid), "--regid", QString::number(kUid),
                                              "--clear-groups", "--", program_} +
                                      args);
        return process_.waitForStarted(test_limits::scaled(10000));
    }
    // Ends the driver; a sanitizer report or a crash in it fails the test.
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.write("quit\n");
        process_.closeWriteChannel();
        // Quitting undoes the firewall, routes and DNS: many tool runs, slow on a busy machine.
        if (!process_.waitForFinished(test_limits::scaled(120000)))
            process_.kill(), process_.waitForFinished(test_limits::scaled(5000));
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process_.exitCode(), 0);
    }
    // For the next start (the default: the test's own).
    void setEnvironment(const QProcessEnvironment& env) { process_.setProcessEnvironment(env); }
    QProcess& process() { return process_; }
    void send(const QString& command) { process_.write((command + "\n").toUtf8()); }
    // Waits for a line whose text (after the time) starts with prefix; its time, or -1.
    long waitFor(const QString& prefix, int ms = 90000) {
        QDeadlineTimer deadline(test_limits::scaled(ms));
        for (;;) {
            for (int i = seen_; i < lines_.size(); ++i) {
                const QString text = lines_[i].section(' ', 1);
                if (text.startsWith(prefix)) {
                    seen_ = i + 1;
                    return lines_[i].section(' ', 0, 0).toLong();
                }
            }
            if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) return -1;
            process_.waitForReadyRead(100);
            while (process_.canReadLine()) lines_ << QString::fromUtf8(process_.readLine()).trimmed();
        }
    }
    // Sends a command (none when empty) and answers the text of the first new
    // line that starts with prefix, or "(none)".
    QString ask(const QString& command, const QString& prefix, int ms = 90000) {
        if (!command.isEmpty()) send(command);
        if (waitFor(prefix, ms) < 0) return "(none)";
        return lines_[seen_ - 1].section(' ', 1);
    }
    // Every line so far with prefix, from the start.
    QStringList all(const QString& prefix) {
        while (process_.canReadLine()) lines_ << QString::fromUtf8(process_.readLine()).trimmed();
        QStringList found;
        for (const QString& line : lines_)
            if (line.section(' ', 1).startsWith(prefix)) found << line.section(' ', 1);
        return found;
    }
    QString transcript() const { return lines_.join('\n'); }
    // Reads on for a while, to see that nothing more comes.
    void drain(int ms) {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            process_.waitForReadyRead(50);
            while (process_.canReadLine()) lines_ << QString::fromUtf8(process_.readLine()).trimmed();
        }
    }

private:
    QString program_;
    QProcess process_;
    QStringList lines_;
    int seen_ = 0;
};

}  // namespace engine_test
