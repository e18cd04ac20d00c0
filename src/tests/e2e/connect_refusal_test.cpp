// The real client program as an ordinary user in the sandbox, under a virtual
// X display, against the real daemon that launchd runs: Connect is clicked
// through X on a profile the daemon refuses (an inline block without its end
// tag, which the import leaves for openvpn's reader to judge), and the
// failure box names the daemon's reason, in English and in Russian; a
// profile that needs credentials and has none says where to enter them, one
// made for a TAP device says to ask for a TUN profile, others say what to do
// next (a profile asking for a one-time code, a line the daemon refuses), and
// one whose servers are all dead names each of them and what came of it.
#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>

#include <memory>

#include "display_test_support.h"
#include "hub_rig.h"
#include "https_peer.h"
#include "test_limits.h"

namespace {

const QString kUser = "kvrefused";
constexpr int kUid = 4245;
const QString kDir = "/tmp/connect-refusal";

// A profile whose <cert> block runs to the end of the file: the client takes
// it, the daemon's reader does not.
const char kProfile[] =
    "client\ndev tun\nproto udp\nremote 198.51.100.1 1194\nnobind\ncipher AES-256-GCM\n"
    "<ca>\n-----BEGIN CERTIFICATE-----\nMIIBfzCCASWg\n-----END CERTIFICATE-----\n</ca>\n"
    "<cert>\nMIIBazCCARGg\n<key>\nMIGHAgEAMBMG\n</key>\n";

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "client_connect_refusal_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

bool sh(const QString& line) {
    return QProcess::execute("/bin/sh", {"-c", line}) == 0;
}

class ConnectRefusal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qgetenv("KESTRAVA_SANDBOX"), "1") << "runs the client program: only in the sandbox";
        app();
        ASSERT_TRUE(sh(QString("rm -rf '%1' && mkdir -p -m 755 '%1'").arg(kDir)));
        ASSERT_TRUE(hub_rig::addUser(kUser, kUid));
        ASSERT_TRUE(hub_rig::copyPackage(KESTRAVA_TEST_BUNDLE));

        // The content host's status file, which the client asks for at start.
        ASSERT_TRUE(testpeer::ensureCerts(kDir + "/certs", {KESTRAVA_CDN_HOST}));
        ASSERT_TRUE(testpeer::pointHostsAt({KESTRAVA_CDN_HOST}, "127.0.0.1"));
        status_ = std::make_unique<testpeer::HttpsPeer>(kDir + "/status", kDir + "/certs");
        status_->route("/status.json", QJsonObject{{"status", 200}, {"body", "{\"status\":\"ok\"}"}});
        testpeer::HttpsPeer::Options options;
        options.httpsPort = 443;
        ASSERT_TRUE(status_->start(options));

        // The profile imported through the real hub with a user name and
        // password, as the import page does.
        ASSERT_NO_FATAL_FAILURE(importOnly("Refused", kProfile, " alice s3cret"));
    }

    // The user's only profile, imported through the real hub; credentials:
    // " USER PASS" or nothing.
    void importOnly(const QString& name, const QString& text, const QString& credentials) {
        ASSERT_TRUE(sh(QString("rm -rf '%1/.local/share/Kestrava/configs'").arg(hub_rig::home(kUser))));
        const QString profile = hub_rig::home(kUser) + "/" + name + ".ovpn";
        ASSERT_TRUE(tunnel_rig::writeText(profile, text));
        ASSERT_TRUE(tunnel_rig::run("chown", {kUser + ":" + kUser, profile}));
        ASSERT_TRUE(hub_rig::placeClient(KESTRAVA_HUB_DRIVER));
        hub_rig::UserProgram hub(kUid);
        ASSERT_TRUE(hub.start(hub_rig::kClient, hub_rig::userEnvironment(kUser, status_->caPem())));
        ASSERT_FALSE(hub.until("pid ").isEmpty());
        ASSERT_TRUE(hub.command("import " + profile + " " + name + credentials));
        ASSERT_FALSE(hub.until("import ok").isEmpty()) << "the client's own check refused the profile";
        ASSERT_TRUE(hub.quit());
        ASSERT_TRUE(hub_rig::placeClient(QString(KESTRAVA_BUNDLE) + "/Contents/MacOS/Kestrava"));
    }

    void TearDown() override {
        stopClient();
        status_.reset();
    }

    // The program, its display and all they started: one process group.
    void stopClient() {
        if (!client_ || client_->state() == QProcess::NotRunning) return;
        ::kill(-static_cast<pid_t>(client_->processId()), SIGKILL);
        client_->waitForFinished();
    }

    // The installed program as the user under a virtual X display that lets
    // any local client in (the user and the test's xdotool), its display's
    // name written to a file first; every box is printed and shown.
    void startClient(const QString& locale) {
        QProcessEnvironment env = hub_rig::userEnvironment(kUser, status_->caPem());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("LANG", locale);
        env.insert("KESTRAVA_TEST_ITEM_POSITIONS", "YES,OK,profile_button,messageText");
        env.insert("KESTRAVA_TEST_ITEM_PICTURES", kDir + "/pictures");
        env.insert("KESTRAVA_TEST_BOX_ANSWERS", "");
        env.insert("KESTRAVA_TEST_BOXES_SHOWN", "-1,0,1,2,3,4");
        env.insert("KESTRAVA_TEST_LOG", "1");
        output_.clear();
        client_ = std::make_unique<QProcess>();
        displaytest::startOnOwnDisplay(*client_, env, kUser, kDir + "/display", hub_rig::kClient);
        ASSERT_TRUE(client_->waitForStarted());
    }

    // Reads the program's output until done says it holds or ms pass.
    template <typename Done>
    bool readUntil(Done done, int ms = 120000) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            output_ += client_->readAll();
            if (done()) return true;
            if (t.elapsed() > test_limits::scaled(ms) || client_->state() == QProcess::NotRunning) return false;
            client_->waitForReadyRead(200);
        }
    }

    // The latest place reported for the item after output position from;
    // waits up to ms for one.
    QRect item(const QString& name, int from = 0, int ms = 120000) {
        const QRegularExpression re(QString("^item %1 (\\d+) (\\d+) (\\d+) (\\d+)$").arg(name),
                                    QRegularExpression::MultilineOption);
        QRect latest;
        readUntil(
            [&] {
                for (auto it = re.globalMatch(QString::fromUtf8(output_.mid(from))); it.hasNext();) {
                    const auto m = it.next();
                    latest = QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                                   m.captured(4).toInt());
                }
                return latest.isValid();
            },
            ms);
        return latest;
    }

    bool gone(const QString& name) {
        return readUntil([&] {
            const int shown = output_.lastIndexOf("item " + name.toUtf8() + " ");
            return shown >= 0 && output_.indexOf("gone " + name.toUtf8() + "\n", shown) >= 0;
        });
    }

    // What the program printed, and the end of each log in the user's home.
    std::string printed() const {
        QProcess p;
        p.start("/bin/sh", {"-c", QString("find '%1' -name '*.log' -exec tail -n 80 {} +").arg(hub_rig::home(kUser))});
        p.waitForFinished(test_limits::scaled(10000));
        return (output_ + '\n' + p.readAllStandardOutput()).toStdString();
    }

    QString display() const {
        QFile f(kDir + "/display");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    }

    // Points at the item as a person would, following it while its window
    // settles, and clicks it.
    bool click(const QString& name, int from = 0, int ms = 120000) {
        QRect over = item(name, from, ms);
        for (QRect seen; over.isValid() && seen != over;) {
            seen = over;
            const QPoint c = over.center();
            if (!displaytest::runOnDisplay("xdotool",
                                           {"mousemove", "--sync", QString::number(c.x()), QString::number(c.y())},
                                           display()))
                return false;
            over = item(name, from, 500);
        }
        return over.isValid() && displaytest::runOnDisplay("xdotool", {"click", "1"}, display());
    }

    // The screen as X shows it.
    QImage screen() { return displaytest::pictureOnDisplay("-root", display(), kDir + "/screen.xwd"); }

    // A first start in the locale's language, the helper installed on the
    // first; Connect clicked: the box's lines as the program gave them, its
    // text checked on the screen and the screen saved as shot; OK closes it.
    void connectAndReadBox(const char* locale, const QString& shot, bool& installed, QStringList& lines) {
        // A first start each time: the language comes from the locale, not
        // from the last run's settings.
        ASSERT_TRUE(sh(QString("rm -rf '%1/pictures' '%2/.config/Kestrava' && mkdir -m 1777 '%1/pictures'")
                           .arg(kDir, hub_rig::home(kUser))));
        ASSERT_NO_FATAL_FAILURE(startClient(locale));
        if (!installed) {
            // The first start finds no helper: YES installs it, OK closes the word that it is.
            ASSERT_TRUE(click("YES")) << output_.toStdString();
            ASSERT_TRUE(gone("YES")) << output_.toStdString();
            ASSERT_TRUE(click("OK", 0, 300000)) << output_.toStdString();
            ASSERT_TRUE(gone("OK")) << output_.toStdString();
            installed = true;
        }
        const int before = output_.size();
        ASSERT_TRUE(click("profile_button")) << output_.toStdString();

        // The box's text as the program gave it, then its window's.
        const QRegularExpression box("box 1 Kestrava: (.*) \\(shown\\)\n",
                                     QRegularExpression::DotMatchesEverythingOption |
                                         QRegularExpression::InvertedGreedinessOption);
        QRegularExpressionMatch told;
        ASSERT_TRUE(readUntil([&] { return (told = box.match(QString::fromUtf8(output_.mid(before)))).hasMatch(); }))
            << output_.toStdString();
        lines = told.captured(1).split('\n');

        // The screen shows that text where the box is, once the box has drawn.
        const int shownAt = output_.indexOf("box 1 Kestrava: ", before);
        const QRect text = item("messageText", shownAt);
        ASSERT_TRUE(text.isValid()) << output_.toStdString();
        QImage reference;
        ASSERT_TRUE(reference.load(kDir + "/pictures/messageText.png"));
        ASSERT_EQ(reference.size(), text.size());
        QImage picture;
        double shown = 0;
        readUntil([&] {
            picture = screen();
            shown = picture.isNull() ? 0 : displaytest::inkShown(reference, picture, text.topLeft());
            return shown >= 0.9;
        });
        ASSERT_FALSE(picture.isNull()) << output_.toStdString();
        QDir().mkpath(KESTRAVA_SCREENSHOT_DIR);
        EXPECT_TRUE(picture.save(QString(KESTRAVA_SCREENSHOT_DIR "/%1.png").arg(shot)));
        EXPECT_GE(shown, 0.9) << "the box's text is not on the screen";

        // OK closes it; the card is back to Connect.
        ASSERT_TRUE(click("OK", shownAt)) << output_.toStdString();
        EXPECT_TRUE(gone("OK")) << output_.toStdString();
        stopClient();
    }

    // Connect in each language: the box holds just that language's lines,
    // the screen saved as shot-en and shot-ru.
    void expectBoxes(const QString& shot, const QStringList& english, const QStringList& russian) {
        const std::pair<const char*, QStringList> languages[] = {{"en_US.UTF-8", english}, {"ru_RU.UTF-8", russian}};
        for (const auto& [locale, text] : languages) {
            SCOPED_TRACE(locale);
            QStringList lines;
            ASSERT_NO_FATAL_FAILURE(
                connectAndReadBox(locale, QString("%1-%2").arg(shot, QString(locale).left(2)), installed_, lines));
            EXPECT_EQ(lines, text) << printed();
        }
    }

    QByteArray output_;
    bool installed_ = false;  // the helper, by the first start of the test
    std::unique_ptr<testpeer::HttpsPeer> status_;
    std::unique_ptr<QProcess> client_;
};

TEST_F(ConnectRefusal, TheFailureBoxGivesTheDaemonsReasonInEachLanguage) {
    struct Language {
        const char* name;
        const char* locale;
        QString failed;   // the box's own line
        QString refused;  // the line before the daemon's words
    };
    const Language languages[] = {
        {"eng", "en_US.UTF-8", "Failed to connect using protocol OpenVPN UDP, file Refused!",
         "The VPN service refused the connection: "},
        {"rus", "ru_RU.UTF-8", "Не удалось подключиться по протоколу OpenVPN UDP, файл Refused!",
         "Служба VPN отклонила подключение: "},
    };
    const QRegularExpression reason("^OpenVPN profile refused: line \\d+: <cert> has no end tag$");
    bool installed = false;
    for (const Language& language : languages) {
        SCOPED_TRACE(language.name);
        QStringList lines;
        ASSERT_NO_FATAL_FAILURE(
            connectAndReadBox(language.locale, QString("connect-refused-%1").arg(language.name), installed, lines));
        ASSERT_EQ(lines.size(), 2) << printed();
        EXPECT_EQ(lines[0], language.failed);
        EXPECT_TRUE(lines[1].startsWith(language.refused)) << lines[1].toStdString();
        EXPECT_TRUE(reason.match(lines[1].mid(language.refused.size())).hasMatch()) << lines[1].toStdString();
    }
}

// A profile that asks for a user name and password, with none stored: its
// box says so and where to enter them, in each language.
TEST_F(ConnectRefusal, TheCredentialsBoxSaysWhereToEnterThem) {
    ASSERT_TRUE(tunnel_rig::makePki(kDir + "/pki"));
    ASSERT_NO_FATAL_FAILURE(
        importOnly("Office", tunnel_rig::readText(hub_rig::writeProfile(kDir + "/pki", kUser, "office")), ""));
    expectBoxes("credentials-needed",
                {"The profile Office needs a user name and password. Enter them on the profile's Edit Profile page, "
                 "then connect again."},
                {"Для профиля Office нужны имя пользователя и пароль. Введите их на странице "
                 "«Редактировать профиль» и подключитесь снова."});
}

// A profile made for a TAP device: its box says this system connects
// through TUN devices only and what to ask for, in each language.
TEST_F(ConnectRefusal, TheTapBoxSaysToAskForATunProfile) {
    ASSERT_TRUE(tunnel_rig::makePki(kDir + "/pki"));
    const QString profile = tunnel_rig::readText(hub_rig::writeProfile(kDir + "/pki", kUser, "nas"));
    ASSERT_NO_FATAL_FAILURE(importOnly("Nas", QString(profile).replace("dev tun\n", "dev tap\n"), " alice s3cret"));
    expectBoxes("tap-profile",
                {"The profile Nas is made for a TAP device. This system connects through TUN devices only: ask "
                 "the server's administrator for a TUN profile."},
                {"Профиль Nas рассчитан на устройство TAP. Эта система подключается только через "
                 "устройства TUN: попросите у администратора сервера профиль для TUN."});
}

// Boxes that say what to do next: a profile that asks for a one-time code
// (refused before the start), and one with a line the daemon refuses.
TEST_F(ConnectRefusal, TheBoxesSayWhatToDoNext) {
    ASSERT_TRUE(tunnel_rig::makePki(kDir + "/pki"));
    const auto profile = [](const QString& line) {
        return tunnel_rig::readText(hub_rig::writeProfile(kDir + "/pki", kUser, "office", line));
    };
    struct Case {
        const char* shot;
        QString profile;
        QStringList english, russian;  // the lines after the box's first
    };
    const Case cases[] = {
        {"one-time-code",
         profile("static-challenge \"Enter OTP\" 1"),
         {"The profile asks for a one-time code at each connect, which this application cannot ask for."},
         {"Профиль при каждом подключении запрашивает одноразовый код, который это приложение не может запросить."}},
        {"refused-line",
         profile("route-up /etc/openvpn/route-up.sh"),
         {"The VPN service refused the connection: OpenVPN profile refused: directive \"route-up\" is not allowed: it "
          "would run a program as root",
          "Remove that line from the profile, or ask the server's administrator for a profile without it."},
         {"Служба VPN отклонила подключение: OpenVPN profile refused: directive \"route-up\" is not allowed: it would "
          "run a program as root",
          "Удалите эту строку из профиля или попросите у администратора сервера профиль без неё."}},
        // A lone IPv6 server, and no IPv6 in the sandbox: openvpn's own reason, the server named.
        {"lone-server-no-route",
         QString(profile({})).replace(QRegularExpression("\nremote \\S+ 1194\n"), "\nremote 2001:db8:5::5 1194 udp6\n"),
         {"This computer's network has no route to the server [2001:db8:5::5]:1194 (UDP). Check the internet "
          "connection; if the server's address is IPv6 and this network has no IPv6, ask the server's administrator "
          "for an IPv4 address."},
         {"Из сети этого компьютера нет маршрута к серверу [2001:db8:5::5]:1194 (UDP). Проверьте подключение к "
          "интернету; если у сервера адрес IPv6, а в этой сети нет IPv6, попросите у администратора сервера адрес "
          "IPv4."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        ASSERT_NO_FATAL_FAILURE(importOnly("Office", c.profile, " alice s3cret"));
        ASSERT_NO_FATAL_FAILURE(
            expectBoxes(c.shot, QStringList{"Failed to connect using protocol OpenVPN UDP, file Office!"} + c.english,
                        QStringList{"Не удалось подключиться по протоколу OpenVPN UDP, файл Office!"} + c.russian));
    }
}

// A profile whose servers are all dead: a closed TCP port and a name that
// does not resolve and holds markup. The box names each, the name as plain
// text, in each language.
TEST_F(ConnectRefusal, TheAllDeadBoxNamesEachServer) {
    ASSERT_TRUE(tunnel_rig::makePki(kDir + "/pki"));
    const QString profile = tunnel_rig::readText(hub_rig::writeProfile(kDir + "/pki", kUser, "dead"));
    const QRegularExpressionMatch remote = QRegularExpression("^remote (\\S+) 1194\n", QRegularExpression::MultilineOption)
                                               .match(profile);
    ASSERT_TRUE(remote.hasMatch());
    const QString host = remote.captured(1);
    const QString markup = "<b>x</b>.invalid";
    ASSERT_NO_FATAL_FAILURE(importOnly(
        "Dead",
        QString(profile).replace(remote.captured(0), QString("remote %1 1195 tcp\nremote %2 1194 udp\n").arg(host, markup)),
        " alice s3cret"));
    const struct {
        const char* locale;
        QStringList lines;
    } languages[] = {
        {"en_US.UTF-8",
         {"Failed to connect using protocol OpenVPN TCP, file Dead!",
          QString("No server of the profile could be reached: %1:1195 (TCP) — connection refused; %2:1194 (UDP) — "
                  "server name not found. Check the internet connection; if it works, ask the server's administrator "
                  "whether the VPN server is running.")
              .arg(host, markup)}},
        {"ru_RU.UTF-8",
         {QStringLiteral("Не удалось подключиться по протоколу OpenVPN TCP, файл Dead!"),
          QStringLiteral("Не удалось связаться ни с одним сервером профиля: %1:1195 (TCP) — подключение отклонено; "
                         "%2:1194 (UDP) — имя сервера не найдено. Проверьте подключение к интернету; если оно "
                         "работает, спросите администратора, запущен ли VPN-сервер.")
              .arg(host, markup)}},
    };
    bool installed = false;
    for (const auto& language : languages) {
        SCOPED_TRACE(language.locale);
        QStringList lines;
        ASSERT_NO_FATAL_FAILURE(connectAndReadBox(
            language.locale, QString("all-servers-dead-%1").arg(QString(language.locale).left(2)), installed, lines));
        EXPECT_EQ(lines.join('\n').toStdString(), language.lines.join('\n').toStdString()) << printed();
    }
}

}  // namespace
