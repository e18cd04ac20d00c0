// The service's endpoints by their own host names, inside the sandbox: the
// names point at the tests' HTTPS peer through the sandbox's /etc/hosts.
// Token operations, configuration, the update manifest and the probes.
#include <gtest/gtest.h>

#include <QProcess>
#include <QSignalSpy>

#include <memory>

#include "test_limits.h"
#include "api_test_support.h"
#include "app_build_settings.h"
#include "https_peer.h"
#include "memory_settings.h"
#include "server_api.h"

using testpeer::HttpsPeer;
using vpn::OperationType;
using vpn::ServerApi;

namespace {

const QString kApiHost = QString::fromLatin1(vpn::build::kApiHost);
const QString kCdnHost = QString::fromLatin1(vpn::build::kCdnHost);

class Service : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qgetenv("KESTRAVA_SANDBOX"), "1") << "runs only in the sandbox";
        apitest::app();
        certs_ = apitest::dir("certs-service");
        ASSERT_TRUE(testpeer::ensureCerts(certs_, {kApiHost, kCdnHost}));
        testpeer::trustTestCa(certs_ + "/ca.pem");
        ASSERT_TRUE(testpeer::pointHostsAt({kApiHost, kCdnHost}, "127.0.0.1"));
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        peer_ = std::make_unique<HttpsPeer>(apitest::dir(QStringLiteral("service-") + info->name()), certs_);
    }

    bool start(testpeer::PeerCert cert = testpeer::PeerCert::Good) {
        testpeer::PeerOptions options;
        options.httpsPort = 443;
        options.cert = cert;
        return peer_->start(options);
    }

    QStringList paths() const {
        QStringList out;
        for (const auto& r : peer_->requests()) {
            out << r.method + ' ' + r.path;
        }
        return out;
    }

    QString certs_;
    MemorySettings settings_;
    std::unique_ptr<HttpsPeer> peer_;
};

QJsonObject body(const char* text) {
    return QJsonObject{{"body", text}};
}

TEST_F(Service, TokenRefreshSequence) {
    ASSERT_TRUE(start());
    const QDateTime old = QDateTime::currentDateTime().addSecs(-400);
    struct Case {
        const char* name;
        QString token;
        QDateTime modified;
        const char* refresh;
        const char* check;
        QStringList sent;
        QString tokenAfter;
        QStringList emitted;
    };
    const Case cases[] = {
        {"empty token", "", old, "", "", {}, "", {}},
        {"fresh token", "t", QDateTime::currentDateTime().addSecs(-10), "", "", {}, "t", {}},
        {"refreshed", "t", old, R"({"data":{"token":"t2"}})", "", {"GET /token/refresh"}, "t2", {"t2"}},
        {"refresh fails, still valid",
         "t",
         old,
         R"({"message":"later"})",
         R"({"data":{"is_valid":true}})",
         {"GET /token/refresh", "POST /token/check"},
         "t",
         {}},
        {"refresh fails, invalid",
         "t",
         old,
         R"({"data":{}})",
         R"({"data":{"is_valid":false}})",
         {"GET /token/refresh", "POST /token/check"},
         "",
         {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer_->clearLog();
        peer_->route("/token/refresh", body(c.refresh));
        peer_->route("/token/check", body(c.check));
        ServerApi api(settings_, false);
        api.setToken(c.token, c.modified);
        QSignalSpy spy(&api, &ServerApi::tokenRefreshed);
        api.refreshTokenIfNeed();
        EXPECT_EQ(paths(), c.sent);
        EXPECT_EQ(api.getToken(), c.tokenAfter);
        QStringList emitted;
        for (const auto& args : spy) {
            emitted << args.at(0).toString();
        }
        EXPECT_EQ(emitted, c.emitted);
        for (const auto& r : peer_->requests()) {
            EXPECT_EQ(r.header("Authorization"), "Bearer " + c.token);
            EXPECT_EQ(r.header("Host"), kApiHost);
        }
    }
}

TEST_F(Service, TokenCheckAndRefreshReplies) {
    ASSERT_TRUE(start());
    struct Check {
        const char* reply;
        bool valid;
    };
    for (const Check& c :
         {Check{R"({"data":{"is_valid":false}})", false}, Check{R"({"status_code":401,"message":"expired"})", false},
          Check{R"({"status_code":500,"message":"oops"})", true}, Check{"", true}, Check{"garbage", true},
          Check{R"({"data":{"is_valid":true}})", true}, Check{R"({"data":{"is_valid":"no"}})", true},
          Check{R"({"data":{}})", true}}) {
        SCOPED_TRACE(c.reply);
        peer_->route("/token/check", body(c.reply));
        ServerApi api(settings_, false);
        api.setToken("t");
        EXPECT_EQ(api.checkToken(), c.valid);
    }
    ASSERT_EQ(peer_->requests().last().method, "POST");
    EXPECT_EQ(peer_->requests().last().body, "{\n}\n");

    struct Refresh {
        const char* reply;
        bool stored;
        const char* token;
    };
    for (const Refresh& c :
         {Refresh{R"({"data":{"token":"abc"}})", true, "abc"}, Refresh{R"({"data":{"token":""}})", true, ""},
          Refresh{R"({"data":{}})", false, "old"}, Refresh{R"({"error":"no","data":{"token":"x"}})", false, "old"},
          Refresh{"", false, "old"}}) {
        SCOPED_TRACE(c.reply);
        peer_->route("/token/refresh", body(c.reply));
        ServerApi api(settings_, false);
        api.setToken("old");
        QSignalSpy spy(&api, &ServerApi::tokenRefreshed);
        EXPECT_EQ(api.refreshToken(), c.stored);
        EXPECT_EQ(api.getToken(), c.token);
        EXPECT_EQ(spy.count(), c.stored ? 1 : 0);
    }
}

TEST_F(Service, UnauthorisedAnswerClearsOnlyAnExpiredToken) {
    peer_->route("/private", QJsonObject{{"status", 401}, {"body", R"({"status_code":401,"message":"no"})"}});
    ASSERT_TRUE(start());
    struct Case {
        const char* token;
        const char* check;
        const char* tokenAfter;
        int requests;
    };
    for (const Case& c : {Case{"t", R"({"data":{"is_valid":false}})", "", 2},
                          Case{"t", R"({"data":{"is_valid":true}})", "t", 2}, Case{"", "", "", 1}}) {
        SCOPED_TRACE(c.check);
        peer_->clearLog();
        peer_->route("/token/check", body(c.check));
        ServerApi api(settings_, false);
        api.setToken(c.token);
        api.makeRequestAndSend(api.serviceUrl("/private", {}, false), OperationType::Get, {}, true, true);
        EXPECT_EQ(api.getToken(), c.tokenAfter);
        EXPECT_EQ(peer_->requests().size(), c.requests);
    }
}

TEST_F(Service, AppConfigAndLinksOnTheApiHost) {
    peer_->route(
        "/app/config",
        body(R"({"data":{"trustpilot_url":"https://r.example","feedback_url":"https://f.example","ad_per_day":2}})"));
    const QByteArray link = "ss://" + QByteArray("chacha20-ietf-poly1305:pw").toBase64() + "@vpn.example:443";
    peer_->route("/links/mine", QJsonObject{{"body", QString::fromLatin1(link)}});
    ASSERT_TRUE(start());
    ServerApi api(settings_, false);
    api.setToken("tok");

    struct Locale {
        const char* locale;
        const char* header;  // nullptr: none
    };
    for (const Locale& l : {Locale{"", nullptr}, Locale{"ru_RU", "ru_ru"}, Locale{"en", "en"}}) {
        SCOPED_TRACE(l.locale);
        peer_->clearLog();
        const auto config = api.receiveAppConfig(l.locale);
        EXPECT_EQ(config.status, 0);
        EXPECT_EQ(config.feedbackUrl, "https://f.example");
        EXPECT_EQ(config.trustpilotUrl, "https://r.example");
        EXPECT_EQ(config.adPerDay, 2);
        EXPECT_EQ(config.adShowsDelay, -1);
        ASSERT_EQ(peer_->requests().size(), 1);
        const auto r = peer_->requests().first();
        EXPECT_EQ(r.path, "/app/config");
        EXPECT_EQ(r.header("Authorization"), "Bearer tok");
        EXPECT_EQ(r.hasHeader("x-locale"), l.header != nullptr);
        if (l.header != nullptr) {
            EXPECT_EQ(r.header("x-locale"), l.header);
        }
    }

    // An address on the API host carries the token.
    peer_->clearLog();
    const auto result = api.getSSConnect(QStringLiteral("https://%1/links/mine").arg(kApiHost));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.address, "vpn.example");
    ASSERT_EQ(peer_->requests().size(), 1);
    EXPECT_EQ(peer_->requests().first().header("Authorization"), "Bearer tok");

    // The content-delivery host is another host: no token.
    peer_->clearLog();
    EXPECT_EQ(api.getSSConnect(QStringLiteral("https://%1/links/mine").arg(kCdnHost)).status, 0);
    ASSERT_EQ(peer_->requests().size(), 1);
    EXPECT_FALSE(peer_->requests().first().hasHeader("Authorization"));
}

TEST_F(Service, UpdateManifest) {
    // Made with the openssl program and the key of this build's keys file.
    const QByteArray key = apitest::buildKey("manifest_key");
    ASSERT_EQ(key.size(), 44);
    const QByteArray other = QByteArray(32, 'z').toBase64();
    const QByteArray good =
        R"({"data":{"windows":{"cdn":{"version":"9"}},"macos":{"cdn":{"version":"1.0.40","version_int":10040,"url":"https://d.example/k.dmg"}}}})";
    struct Case {
        const char* name;
        QByteArray reply;
        QVector<int> status;  // either of these
        int versionInt;
    };
    const QVector<Case> cases = {
        {"good", apitest::manifest(good, key), {0}, 10040},
        {"version_int as text",
         apitest::manifest(R"({"data":{"macos":{"cdn":{"version":"1","version_int":"10040","url":"u"}}}})", key),
         {0},
         0},
        {"no macos", apitest::manifest(R"({"data":{"windows":{"cdn":{}}}})", key), {8}, 0},
        {"no cdn", apitest::manifest(R"({"data":{"macos":{"store":{}}}})", key), {8}, 0},
        {"no data", apitest::manifest(R"({"status":"ok"})", key), {8}, 0},
        {"another key", apitest::manifest(good, other), {1, 4}, 0},
        {"flipped cipher byte", apitest::manifest(good, key, true), {1, 4}, 0},
        {"envelope 429", R"({"status_code":429,"payload":"e30="})", {1}, 0},
        {"not json", "<html>busy</html>", {1}, 0},
        {"plain text not json", apitest::manifest("not json", key), {4}, 0},
    };
    QJsonArray rules;
    for (const auto& c : cases) {
        rules.append(QJsonObject{{"body", QString::fromLatin1(c.reply)}});
    }
    peer_->route("/update/kestrava/v1/versions.json", rules);
    ASSERT_TRUE(start());
    ServerApi api(settings_, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = api.receiveLastVersion();
        EXPECT_TRUE(c.status.contains(r.status)) << r.status;
        EXPECT_EQ(r.version_int, c.versionInt);
    }
    const auto reqs = peer_->requests();
    ASSERT_EQ(reqs.size(), cases.size());
    for (const auto& r : reqs) {
        EXPECT_EQ(r.header("Host"), kCdnHost);
        EXPECT_FALSE(r.hasHeader("Authorization"));
    }

    peer_->route("/update/kestrava/v1/versions.json", QJsonObject{{"body", QString::fromLatin1(cases[0].reply)}});
    const auto r = api.receiveLastVersion();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.version, "1.0.40");
    EXPECT_EQ(r.url, "https://d.example/k.dmg");
}

TEST_F(Service, HandshakeCheck) {
    peer_->route("/connection/ssl/check", body("{}"));
    ServerApi api(settings_, false);
    for (const auto cert :
         {testpeer::PeerCert::Untrusted, testpeer::PeerCert::Expired, testpeer::PeerCert::WrongName}) {
        SCOPED_TRACE(static_cast<int>(cert));
        ASSERT_TRUE(start(cert));
        EXPECT_TRUE(api.checkHasSslHandshakeError());
        EXPECT_TRUE(peer_->requests().isEmpty());
    }
    ASSERT_TRUE(start());
    EXPECT_FALSE(api.checkHasSslHandshakeError());
    ASSERT_EQ(peer_->requests().size(), 1);
    const auto r = peer_->requests().first();
    EXPECT_EQ(r.path, "/connection/ssl/check");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_FALSE(r.hasHeader("Authorization"));
    EXPECT_FALSE(r.hasHeader("x-platform-key"));
}

TEST_F(Service, PlainHttpProbeAndServiceStatus) {
    const QString probe = QString::fromLatin1(vpn::build::kProbeAddress);
    ASSERT_EQ(QProcess::execute("ip", {"addr", "add", probe + "/32", "dev", "lo0"}), 0);
    ServerApi api(settings_, false);
    EXPECT_FALSE(api.isBlockedDueTorrents());  // nothing listens

    HttpsPeer probePeer(apitest::dir("service-probe"), certs_);
    testpeer::PeerOptions options;
    options.bind = probe;
    options.httpPort = 80;
    ASSERT_TRUE(probePeer.start(options));
    probePeer.route("/null.txt", QJsonArray{QJsonObject{{"redirect", "http://blocked.example/"}}, body("")});
    EXPECT_TRUE(api.isBlockedDueTorrents());
    EXPECT_FALSE(api.isBlockedDueTorrents());
    const auto reqs = probePeer.requests();
    ASSERT_EQ(reqs.size(), 2);
    EXPECT_EQ(reqs.first().listener, "http");
    EXPECT_EQ(reqs.first().path, "/null.txt");

    peer_->route("/health", QJsonArray{body(R"({"service":"Ok"})"), body(R"({"service":"ok","error":"down"})"),
                                       body(R"({"service":"maintenance"})")});
    ASSERT_TRUE(start());
    const QUrl health(QStringLiteral("https://%1/health").arg(kApiHost));
    EXPECT_TRUE(api.isServiceOk(health));
    EXPECT_FALSE(api.isServiceOk(health));
    EXPECT_FALSE(api.isServiceOk(health));
}

TEST_F(Service, StatusFileProbes) {
    ServerApi api(settings_, false);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(api.isThereInternet(2));  // nothing listens
    EXPECT_LT(t.elapsed(), test_limits::scaled(10000));

    peer_->route("/status.json", QJsonArray{QJsonObject{{"silence", true}}, body(""), body("{}")});
    ASSERT_TRUE(start());
    t.restart();
    EXPECT_FALSE(api.isThereInternet(2));  // a silent peer
    EXPECT_GE(t.elapsed(), 1900);
    EXPECT_LT(t.elapsed(), test_limits::scaled(10000));
    EXPECT_FALSE(api.isThereInternet(2));  // an empty body
    EXPECT_TRUE(api.isThereInternet(2));

    // Answers only on the third attempt: the attempts are a second or more apart.
    peer_->route("/status.json", QJsonArray{body(""), body(""), body("{}")});
    ASSERT_TRUE(start());  // a fresh peer starts its answers from the first
    t.restart();
    EXPECT_TRUE(api.waitForInternetStarted(20));
    EXPECT_GE(t.elapsed(), 2000);
    EXPECT_EQ(paths(), QStringList({"GET /status.json", "GET /status.json", "GET /status.json"}));
    EXPECT_FALSE(peer_->requests().first().hasHeader("Authorization"));
}

}  // namespace
