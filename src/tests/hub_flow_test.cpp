// The hub's connection flow and reachability probes, in the sandbox: the
// engine's states as the profile list and the tray show them, and the
// service's status file over real HTTPS on loopback with a CA of the test's.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "test_limits.h"
#include "user_folders.h"
#include "app_build_settings.h"
#include "app_logic.h"
#include "common/global/application_paths.h"
#include "gui/ui_message/ui_message.h"
#include "helper/helper_mac.h"
#include "platform/darwin/keychain.h"
#include "platform/darwin/user_store.h"
#include "settings.h"
#include "state/table.h"
#include "tls_trust.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

using P = protocol::VpnProtocolType;

const QString& base() {
    return apptest::userBase();
}

QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "app_hub_flow_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* instance = [] {
        base();
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    return *instance;
}

// The installed daemon counts as present; the link itself never comes up.
class InstalledLink : public Helper_mac {
public:
    using Helper_mac::Helper_mac;
    bool checkHelper() override { return true; }
};

// The catalogue texts these tests read.
class Catalogue : public QTranslator {
public:
    QString translate(const char*, const char* source, const char*, int) const override {
        if (qstrcmp(source, "label.msg.fail_conn_proto") == 0)
            return QStringLiteral("Failed to connect using protocol %1, file %2!");
        if (qstrcmp(source, "label.msg.helper_refused") == 0)
            return QStringLiteral("The VPN service refused the connection: %1");
        return {};
    }
    bool isEmpty() const override { return false; }
};

const char kProfile[] =
    "client\ndev tun\nproto udp\nremote vpn.example.net 1194\nresolv-retry infinite\n"
    "cipher AES-256-GCM\nauth-user-pass\n<ca>\n-----BEGIN CERTIFICATE-----\nMIIBfzCCASWg\n"
    "-----END CERTIFICATE-----\n</ca>\n<cert>\nMIIBazCCARGg\n</cert>\n<key>\nMIGHAgEAMBMG\n</key>\n";

QString write(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(content);
    return path;
}

template <typename Pred>
bool waitFor(Pred done, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > test_limits::scaled(ms)) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

class HubFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // An installation attempt runs the system's tools: only ever here.
        ASSERT_TRUE(fakemac::insideSandbox()) << "runs only inside the sandbox";
        app();
        QCoreApplication::installTranslator(&catalogue_);
        vpn::ServiceManager::setHelperFactory_test(
            [](QObject* parent) { return std::shared_ptr<IHelper>(std::make_shared<InstalledLink>(parent)); });
        UIMessage::setBoxHook_test([this](int, const QString&, const QString& text) {
            boxes_ << text;
            return answer_;
        });
        QDir(global::ApplicationSettingPaths::configsDir()).removeRecursively();
        darwin::keychain::test::reset();
        logic_ = std::make_unique<vpn::AppLogic>(nullptr, nullptr);
        // The link never comes up here: a connect need not sit out its wait.
        logic_->setHelperLinkWait_test(0);
        ASSERT_FALSE(logic_->isUpdateModel());
        const QString picked = write(base() + "/picked/Office.ovpn", kProfile);
        ASSERT_FALSE(logic_->copyConfigFile(QUrl::fromLocalFile(picked), "Office", "alice", "s3cret"));
        ASSERT_FALSE(logic_->copyConfigFile(QUrl::fromLocalFile(picked), "Home"));
        path_ = global::ApplicationSettingPaths::configsDir() + "/Office.OpenVpnUdp";
        item_ = logic_->filesModel().findChild_toFileName(path_);
        ASSERT_NE(item_, nullptr);
    }
    void TearDown() override {
        logic_.reset();
        UIMessage::setBoxHook_test({});
        vpn::ServiceManager::setHelperFactory_test({});
        QCoreApplication::removeTranslator(&catalogue_);
    }
    vpn::ServiceManager& engine() { return logic_->serviceManager(); }
    // Each state reaches the hub queued, as from the engine.
    void settle() { QCoreApplication::processEvents(); }
    int status() const { return item_ ? item_->status() : -1; }
    QString passFile() const { return QFileInfo(path_).absolutePath() + "/.Office.OpenVpnUdp.pass"; }
    // A connect request the engine refuses (the link is down); the hub's
    // reaction to the refusal (an installation attempt) is answered too.
    void requestConnect() {
        logic_->connectToVpn(path_);
        ASSERT_TRUE(waitFor([this] { return boxes_.contains(QObject::tr("warning.service_install_error")); }));
        boxes_.clear();
    }

    struct Failure {
        std::function<void()> emitState;
        QString box;
    };
    // Each failure ends an attempt with one box, the row not active and no profile current.
    void expectBoxes(const std::vector<Failure>& failures) {
        for (const Failure& f : failures) {
            requestConnect();
            emit engine().connectionConnecting(P::OpenVpnUdp);
            settle();
            ASSERT_EQ(status(), vpn::Activating);
            f.emitState();
            settle();
            EXPECT_EQ(boxes_, QStringList{f.box});
            EXPECT_EQ(status(), vpn::NotActive);
            EXPECT_EQ(logic_->currentItem(), nullptr);
            boxes_.clear();
        }
    }
    // An OpenVPN attempt's result: the error, with the daemon's reason when it refused the start.
    static ClientCommunication::ProtocolResult openvpn(vpn::protocols::OpenVPNError error,
                                                       const std::string& reason = {}) {
        ClientCommunication::ProtocolResult result;
        result.protocol = P::OpenVpnUdp;
        result.error = vpn::ErrorEnums(error, reason);
        return result;
    }

    Catalogue catalogue_;
    QStringList boxes_;
    UIMessage::UserResponse answer_ = UIMessage::OK;
    std::unique_ptr<vpn::AppLogic> logic_;
    QString path_;
    QPointer<vpn::VpnServerNodeItem> item_;
};

}  // namespace

TEST_F(HubFlow, EngineStatesMoveTheRowAndTheTrayAndEndTheCurrentItem) {
    QSignalSpy tray(logic_.get(), &vpn::AppLogic::setTrayState);
    requestConnect();
    EXPECT_EQ(logic_->currentItem(), item_);
    // Refused: no state will come, so the credentials file is gone at once.
    EXPECT_FALSE(QFileInfo::exists(passFile()));
    EXPECT_EQ(vpn::Settings::getInstance().getLastConnectionPath(), path_);

    struct Step {
        std::function<void()> emitState;
        int status;
        const char* tray;
        bool othersEnabled;
        bool stillCurrent;
    };
    ClientCommunication::ProtocolResult ok;
    ok.protocol = P::OpenVpnUdp;
    const std::vector<Step> steps = {
        {[&] { emit engine().connectionConnecting(P::OpenVpnUdp); }, vpn::Activating, "IN_CONNECTING", false, true},
        {[&] { emit engine().connectionConnected(ok, {}, false); }, vpn::Active, "IN_CONNECTED", true, true},
        {[&] { emit engine().connectionDisconnecting(P::OpenVpnUdp); }, vpn::IsNotActive, "IN_DISCONNECTING", false,
         true},
        {[&] { emit engine().connectionDisconnected(P::OpenVpnUdp); }, vpn::NotActive, "IN_DISCONNECTED", true, false},
    };
    vpn::VpnServerNodeItem* other = logic_->filesModel().findChild_toFileName(
        global::ApplicationSettingPaths::configsDir() + "/Home.OpenVpnUdp");
    ASSERT_NE(other, nullptr);
    for (const Step& step : steps) {
        tray.clear();
        step.emitState();
        settle();
        EXPECT_EQ(status(), step.status) << step.tray;
        ASSERT_EQ(tray.count(), 1) << step.tray;
        EXPECT_EQ(tray.at(0).at(0).toString(), step.tray);
        EXPECT_EQ(other->enabled(), step.othersEnabled) << step.tray;
        EXPECT_EQ(logic_->currentItem() != nullptr, step.stillCurrent) << step.tray;
    }
    EXPECT_TRUE(boxes_.isEmpty());

    // With no profile current a state only logs.
    tray.clear();
    emit engine().connectionConnecting(P::OpenVpnUdp);
    settle();
    EXPECT_EQ(tray.count(), 0);
    EXPECT_EQ(status(), vpn::NotActive);
}

TEST_F(HubFlow, FailuresShowOneBoxNamingProtocolAndProfile) {
    ClientCommunication::ProtocolResult tcp;
    tcp.protocol = P::OpenVpnTcp;
    // The daemon's reason goes into the box as one plain, bounded line.
    const auto refused = [](P protocol, const std::string& reason) {
        ClientCommunication::ProtocolResult result;
        result.protocol = protocol;
        result.error = protocol == P::XRay
                           ? vpn::ErrorEnums(vpn::protocols::XrayError::HELPER_REFUSED_START, reason)
                           : vpn::ErrorEnums(vpn::protocols::OpenVPNError::HELPER_REFUSED_START, reason);
        return result;
    };
    const std::string hostile = "<b>held</b>\r\n\u202e<a href=\"x\">line</a>\t\x01 two " + std::string(400, 'x');
    const QString kept = "<b>held</b> <a href=\"x\">line</a> two ";
    const QString shown = kept + QString(300 - kept.size(), 'x') + QChar(0x2026);
    const std::vector<Failure> cases = {
        {[&] { emit engine().connectionReconnecting(P::OpenVpnUdp); },
         "Failed to connect using protocol OpenVPN UDP, file Office!"},
        {[&] {
             emit engine().connectionError({tcp, ClientCommunication::ProtocolResult{}}, false);
         },
         "Failed to connect using protocol OpenVPN TCP, file Office!"},
        {[&] { emit engine().connectionError({}, false); }, "Failed to connect using protocol Undefined, file Office!"},
        {[&] { emit engine().connectionError({refused(P::OpenVpnUdp, "another user's connection is active")}, false); },
         "Failed to connect using protocol OpenVPN UDP, file Office!\n"
         "The VPN service refused the connection: another user's connection is active"},
        {[&] {
             emit engine().connectionError({tcp, refused(P::OpenVpnUdp,
                                                         "OpenVPN profile refused: line 9: <cert> has no "
                                                         "end tag")},
                                           true);
         },
         "Failed to connect using protocol OpenVPN TCP, file Office!\n"
         "The VPN service refused the connection: OpenVPN profile refused: line 9: <cert> has no end tag"},
        {[&] { emit engine().connectionError({refused(P::XRay, hostile)}, false); },
         "Failed to connect using protocol XRay, file Office!\nThe VPN service refused the connection: " + shown},
        {[&] { emit engine().connectionCrash(P::XRay, vpn::ErrorEnums(vpn::Process::PROCESS_CRASH)); },
         "Failed to connect using protocol XRay, file Office!"},
    };
    expectBoxes(cases);
}

// Boxes that say what to do next: check the credentials, remove a line the
// daemon refuses (one the daemon's reason names as not allowed), and a
// profile that asks for a one-time code, which nothing here can ask for.
TEST_F(HubFlow, FailureBoxesSayWhatToDoNext) {
    using E = vpn::protocols::OpenVPNError;
    const QString failed = "Failed to connect using protocol OpenVPN UDP, file Office!\n";
    const QString refused = "The VPN service refused the connection: OpenVPN profile refused: ";
    const QString removeLine =
        "\nRemove that line from the profile, or ask the server's administrator for a profile without it.";
    const auto error = [&](E value, const std::string& reason = {}) {
        return [this, value, reason] { emit engine().connectionError({openvpn(value, reason)}, false); };
    };
    expectBoxes({
        {error(E::AUTH_ERROR), failed + "The server refused the user name or password. Check them on the profile's "
                                        "Edit Profile page, then connect again."},
        {error(E::STATIC_CHALLENGE),
         failed + "The profile asks for a one-time code at each connect, which this application cannot ask for."},
        {error(E::HELPER_REFUSED_START,
               "OpenVPN profile refused: directive \"route-up\" is not allowed: it would run a program as root"),
         failed + refused + "directive \"route-up\" is not allowed: it would run a program as root" + removeLine},
        {error(E::HELPER_REFUSED_START,
               "OpenVPN profile refused: openvpn refuses directive \"block-outside-dns\" on this system: it is for "
               "Windows only"),
         failed + refused + "openvpn refuses directive \"block-outside-dns\" on this system: it is for Windows only" +
             removeLine},
        {error(E::HELPER_REFUSED_START, "OpenVPN profile refused: <script> is not allowed as a block"),
         failed + refused + "<script> is not allowed as a block" + removeLine},
        // The server openvpn was on, what went wrong there and whom to ask.
        {error(E::ROUTE, "route\t203.0.113.5:1194\tUDP\t10.99.0.0/24 via 10.77.0.1"),
         failed + "The server 203.0.113.5:1194 (UDP) sent a route this computer could not add: 10.99.0.0/24 via "
                  "10.77.0.1. Ask the server's administrator to correct that route on the server."},
        {error(E::SERVER_REFUSED,
               "refused\t203.0.113.5:1194\tUDP\tData channel cipher negotiation failed (no shared cipher)"),
         failed + "The server 203.0.113.5:1194 (UDP) refused the connection for the reason below. Ask the server's "
                  "administrator to change the server's settings or the profile.\nServer: Data channel cipher "
                  "negotiation failed (no shared cipher)"},
        {error(E::SERVER_REFUSED, "refused\t203.0.113.5:1194\tUDP"),
         failed + "The server 203.0.113.5:1194 (UDP) refused the connection without giving a reason. Ask the "
                  "server's administrator whether this profile may connect."},
        {error(E::PROTOCOL, "compression\t203.0.113.5:1194\tUDP\tBad LZO decompression header byte: 96"),
         failed + "The data from the server 203.0.113.5:1194 (UDP) could not be read: the profile's compression "
                  "differs from the server's. Ask the server's administrator for a profile with the server's "
                  "compression settings.\nOpenVPN: Bad LZO decompression header byte: 96"},
        // openvpn ended as its up step, the DNS script, failed: not its own line.
        {error(E::OPENVPN_ENDED,
               "WARNING: Failed running command (--up/--down): external program exited with error status: 1"),
         failed + "This computer's DNS settings for the VPN could not be made: the system's network settings did "
                  "not answer in time. Connect again; if it fails again, restart the computer."},
    });
}

TEST_F(HubFlow, TheCurrentItemStaysForAReconnectAndCannotBeRemoved) {
    requestConnect();
    logic_->disconnectToVpn(false);
    emit engine().connectionDisconnected(P::OpenVpnUdp);
    settle();
    EXPECT_EQ(logic_->currentItem(), item_);
    EXPECT_EQ(status(), vpn::NotActive);

    answer_ = UIMessage::YES;
    boxes_.clear();
    EXPECT_FALSE(logic_->removeFile(path_));
    EXPECT_TRUE(QFileInfo::exists(path_));
    EXPECT_EQ(boxes_, (QStringList{QObject::tr("label.msg.del_conn"), QObject::tr("warning.remove.connected")}));
    EXPECT_EQ(logic_->currentItem(), item_);

    // A row gone by other means leaves no dangling current item.
    logic_->filesModel().remove(item_->modelIndex());
    EXPECT_EQ(item_, nullptr);
    EXPECT_EQ(logic_->currentItem(), nullptr);
    emit engine().connectionConnected(ClientCommunication::ProtocolResult{}, {}, false);
    settle();
    logic_->reconnectToVpn();  // nothing current: returns at once
}

namespace {

// openssl with its arguments; true on success.
bool openssl(const QStringList& args, const QString& dir) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("openssl", args);
    return p.waitForFinished(test_limits::scaled(60000)) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class Reachability : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakemac::insideSandbox()) << "writes the sandbox's hosts file";
        app();
        dir_ = tmp_.path();
        const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        ASSERT_TRUE(openssl(QStringList{"req", "-x509"} + ec +
                                QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                                            "/CN=Kestrava Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                                            "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                            dir_));
        ASSERT_TRUE(openssl(QStringList{"req"} + ec +
                                QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj",
                                            QString("/CN=%1").arg(vpn::build::kCdnHost)},
                            dir_));
        write(dir_ + "/ext.cnf", QString("subjectAltName=DNS:%1\n").arg(vpn::build::kCdnHost).toUtf8());
        ASSERT_TRUE(openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                             "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf"},
                            dir_));
        // The sandbox's own hosts file: the service's host is this loopback server.
        QFile hosts("/etc/hosts");
        ASSERT_TRUE(hosts.open(QIODevice::Append));
        hosts.write(QString("127.0.0.1 %1\n").arg(vpn::build::kCdnHost).toUtf8());
        hosts.close();
        QDir().mkpath(dir_ + "/www");
        qputenv(vpn::kExtraCaVariable, QFile::encodeName(dir_ + "/ca.pem"));
    }
    void TearDown() override {
        if (server_.state() != QProcess::NotRunning) {
            server_.kill();
            server_.waitForFinished();
        }
    }
    void serve(const QByteArray& status) { write(dir_ + "/www/status.json", status); }
    void startServer() {
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start("python3", {STATUS_SERVER_PY, "443", dir_ + "/server.pem", dir_ + "/server.key", dir_ + "/www"});
        ASSERT_TRUE(server_.waitForReadyRead(test_limits::scaled(30000)));
        ASSERT_TRUE(server_.readLine().startsWith("ready"));
    }

    QTemporaryDir tmp_;
    QString dir_;
    QProcess server_;
    vpn::ServerApi api_{vpn::Settings::getInstance(), false};
};

}  // namespace

TEST_F(Reachability, StatusFileAnswersOnlyOverATrustedConnectionWithABody) {
    serve("{\"status\":\"ok\"}");
    startServer();
    const QByteArray extraCa = qgetenv(vpn::kExtraCaVariable);
    qunsetenv(vpn::kExtraCaVariable);
    EXPECT_FALSE(api_.isThereInternet(10));  // the test CA is not trusted
    // The first request after the variable is set trusts its file, and reads
    // nothing more: the system's store is left to OpenSSL's loading on demand.
    qputenv(vpn::kExtraCaVariable, extraCa);
    EXPECT_TRUE(api_.isThereInternet(10));
    EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates(), QSslCertificate::fromPath(extraCa));
    EXPECT_EQ(vpn::trustExtraCa(), 0);  // already trusted
    serve("");
    EXPECT_FALSE(api_.isThereInternet(10));
    server_.kill();
    server_.waitForFinished();
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(api_.isThereInternet(2));
    EXPECT_LT(t.elapsed(), test_limits::scaled(10000));
}

TEST_F(Reachability, TheSystemStoreStaysTrustedBesideTheExtraCa) {
    // The server's CA joins the sandbox's system store, found by its subject
    // hash as OpenSSL looks it up; the variable names another CA.
    QProcess hash;
    hash.start("openssl", {"x509", "-hash", "-noout", "-in", dir_ + "/ca.pem"});
    ASSERT_TRUE(hash.waitForFinished(test_limits::scaled(60000)));
    const QString name = QString::fromLatin1(hash.readAllStandardOutput().trimmed()) + ".0";
    ASSERT_EQ(name.size(), 10);
    ASSERT_TRUE(QFile::copy(dir_ + "/ca.pem", "/etc/ssl/certs/" + name));
    ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                         "-keyout", "other.key", "-out", "other.pem", "-days", "2", "-subj", "/CN=Other Test CA"},
                        dir_));
    qputenv(vpn::kExtraCaVariable, QFile::encodeName(dir_ + "/other.pem"));
    serve("{\"status\":\"ok\"}");
    startServer();
    EXPECT_EQ(vpn::trustExtraCa(), 1);
    EXPECT_TRUE(api_.isThereInternet(10));
    EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates(),
              QSslCertificate::fromPath(dir_ + "/other.pem"));
}

QStringList g_finishedTwice;

TEST_F(Reachability, WaitingForTheNetworkRetriesUntilItAnswers) {
    // A refused connection finishes its reply once, without Qt's complaint.
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& m) {
            if (m.contains(QLatin1String("must only be called once"))) g_finishedTwice << m;
        });
    vpn::trustExtraCa();
    serve("{}");
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(api_.waitForInternetStarted(0));  // one attempt, then a whole second
    EXPECT_GE(t.elapsed(), 1000);

    // The server comes up while the client waits.
    QTimer::singleShot(2500, [this] { startServer(); });
    t.restart();
    EXPECT_TRUE(api_.waitForInternetStarted(20));
    EXPECT_GE(t.elapsed(), 2500);
    QByteArray log = server_.readAll();
    while (!log.contains("request") && server_.waitForReadyRead(test_limits::scaled(10000))) log += server_.readAll();
    EXPECT_EQ(log.count("request /status.json"), 1);
    qInstallMessageHandler(previous);
    EXPECT_EQ(g_finishedTwice, QStringList());
}

TEST_F(Reachability, StartUpReconnectsTheLastProfileOnlyWhenAllowedAndOnline) {
    vpn::trustExtraCa();
    serve("{}");
    startServer();
    vpn::ServiceManager::setHelperFactory_test(
        [](QObject* parent) { return std::shared_ptr<IHelper>(std::make_shared<InstalledLink>(parent)); });
    QStringList boxes;
    UIMessage::setBoxHook_test([&boxes](int, const QString&, const QString& text) {
        boxes << text;
        return UIMessage::OK;
    });
    QDir(global::ApplicationSettingPaths::configsDir()).removeRecursively();
    vpn::AppLogic logic(nullptr, nullptr);
    logic.setHelperLinkWait_test(0);
    ASSERT_FALSE(logic.isUpdateModel());
    ASSERT_FALSE(logic.copyConfigFile(QUrl::fromLocalFile(write(dir_ + "/Office.ovpn", kProfile)), "Office"));
    const QString stored = global::ApplicationSettingPaths::configsDir() + "/Office.OpenVpnUdp";
    vpn::Settings& settings = vpn::Settings::getInstance();

    struct Case {
        bool launch;
        bool autoConnect;
        QString path;
        bool online;
        QString box;  // the connect request is refused with the installation's box
    };
    const std::vector<Case> cases = {
        {true, true, stored, true, "warning.service_install_error"},
        {true, true, stored + ".gone", true, "message.warning.reconnect"},
        {true, false, stored, true, ""},
        {false, true, stored, true, ""},
        {true, true, stored, false, ""},
    };
    for (const Case& c : cases) {
        settings.setLaunchApp(c.launch);
        settings.setAutoConnection(c.autoConnect);
        settings.setLastConnectionPath(c.path);
        serve(c.online ? "{}" : "");
        boxes.clear();
        logic.doLastConnection();
        if (!c.box.isEmpty()) {
            ASSERT_TRUE(waitFor([&] { return !boxes.isEmpty(); })) << c.path.toStdString();
        }
        QCoreApplication::processEvents();
        // The hub's boxes are in the language it chose.
        EXPECT_EQ(boxes, c.box.isEmpty() ? QStringList() : QStringList{QObject::tr(c.box.toUtf8().constData())})
            << c.launch << c.autoConnect << c.online;
        emit logic.serviceManager().connectionDisconnected(P::OpenVpnUdp);  // forget any current profile
        QCoreApplication::processEvents();
    }
    UIMessage::setBoxHook_test({});
    vpn::ServiceManager::setHelperFactory_test({});
}
