#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <string>
#include <utility>
#include <variant>

#include "common/ipc/archive_text.h"
#include "common/ipc/checked_reader.h"
#include "common/ipc/cmd_answer.h"
#include "common/ipc/framing.h"
#include "common/ipc/request_loader.h"
#include "test_limits.h"

// The real daemon binary, started inside the test's sandbox, and the test
// client programs that talk to it over the real socket.
class DaemonFixture : public ::testing::Test {
public:
    // Payload text as the test client reads it (C escapes, spaces as "\s").
    template <class Record>
    static QString payload(const Record& record) {
        QString out;
        for (const QChar c : QString::fromStdString(ServiceCommunication::toArchiveText(record))) {
            if (c == '\\')
                out += "\\\\";
            else if (c == ' ')
                out += "\\s";
            else if (c == '\n')
                out += "\\n";
            else
                out += c;
        }
        return out;
    }

    // The payload text of a default record of the command's kind ("-": none).
    static QString defaultPayload(uint32_t id) {
        return defaultPayload(ServiceCommunication::commandRecord(id).kind,
                              std::make_index_sequence<ServiceCommunication::kRecordKinds>{});
    }

    static constexpr const char* kSocket = "/var/run/K7ZQ2WXB5D.Kestrava.helper";

    // An ordinary user of the sandbox (kvuser<uid>), made once.
    static void makeUser(uid_t uid) {
        const QString name = QString("kvuser%1").arg(uid);
        ASSERT_EQ(QProcess::execute("sh",
                                    {"-c",
                                     QString("id %1 >/dev/null 2>&1 || useradd -M -u %2 -U %1").arg(name).arg(uid)}),
                  0);
    }
    // The arguments that start the signed client as that user.
    static QStringList signedClientAs(uid_t uid) {
        const QString id = QString::number(uid);
        return {"--reuid", id, "--regid", id, "--clear-groups", "--", KESTRAVA_CLIENT_SIGNED, kSocket};
    }

protected:
    static constexpr const char* kLogFile = "/tmp/daemon-test.log";

    void TearDown() override {
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.kill();
            daemon_.waitForFinished(test_limits::scaled(5000));
        }
    }

    // Starts the daemon and waits until it listens.
    void startDaemon() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KESTRAVA_TEST_LOG", "1");
        daemon_.setProcessEnvironment(env);
        daemon_.setStandardErrorFile(kLogFile);
        daemon_.start(KESTRAVA_DAEMON, QStringList());
        ASSERT_TRUE(daemon_.waitForStarted(test_limits::scaled(10000)));
        QDeadlineTimer deadline(test_limits::scaled(60000));  // generous: the suite runs many sandboxes at once
        struct stat st {};
        while (!deadline.hasExpired()) {
            // The daemon opens the socket to every user just after binding it.
            if (::stat(kSocket, &st) == 0 && S_ISSOCK(st.st_mode) && (st.st_mode & 0777) == 0777) return;
            QThread::msleep(20);
        }
        FAIL() << "the daemon never listened; its output:\n" << daemonLog().toStdString();
    }

    // What the daemon would have logged (a test build writes it to stderr).
    static QString daemonLog() {
        QFile file(kLogFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    int countLogLines(const QString& text) {
        return daemonLog().count("\n" + text + "\n") + (daemonLog().startsWith(text + "\n") ? 1 : 0);
    }

    // Runs a client program with a script; answers the lines it printed.
    static QStringList runClient(const QString& program, const QString& script) {
        QProcess client;
        client.start(program, {kSocket});
        client.write(script.toUtf8());
        client.closeWriteChannel();
        EXPECT_TRUE(client.waitForFinished(test_limits::scaled(60000)));
        return QString::fromUtf8(client.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }
    static QStringList runSignedClient(const QString& script) { return runClient(KESTRAVA_CLIENT_SIGNED, script); }


    // The answer record of an "answer N TEXT" line.
    static ServiceCommunication::CmdAnswer parseAnswer(const QString& line, std::string* rawText = nullptr) {
        const std::string text = unescape(line.section(' ', 2).toStdString());
        if (rawText) *rawText = text;
        return ServiceCommunication::loadRecord<ServiceCommunication::CmdAnswer>(text);
    }

    static std::string unescape(const std::string& escaped) {
        std::string out;
        for (size_t i = 0; i < escaped.size(); ++i) {
            if (escaped[i] != '\\') {
                out += escaped[i];
            } else if (escaped[i + 1] == 's') {
                out += ' ', ++i;
            } else if (escaped[i + 1] == 'n') {
                out += '\n', ++i;
            } else if (escaped[i + 1] == 'x') {
                out += static_cast<char>(std::stoi(escaped.substr(i + 2, 2), nullptr, 16)), i += 3;
            } else {
                out += escaped[++i];
            }
        }
        return out;
    }

    static QString hex(const std::string& bytes) {
        return QString::fromLatin1(QByteArray::fromStdString(bytes).toHex());
    }

    QProcess daemon_;

private:
    template <size_t... I>
    static QString defaultPayload(size_t kind, std::index_sequence<I...>) {
        QString text = "-";
        auto one = [&](auto index) {
            constexpr size_t i = decltype(index)::value;
            if constexpr (i > 0) {
                if (kind == i) text = payload(std::variant_alternative_t<i, ServiceCommunication::RequestRecord>{});
            }
        };
        (one(std::integral_constant<size_t, I>{}), ...);
        return text;
    }
};
