// The request layer against the tests' HTTPS peer on loopback, addressed by
// 127.0.0.1: headers, reply status, time-out, certificates, redirects, reply
// size, nested requests, and which addresses an access-link fetch may reach.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <memory>
#ifdef __SANITIZE_ADDRESS__
// From the sanitizer runtime (its header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "api_test_support.h"
#include "app_build_settings.h"
#include "https_peer.h"
#include "memory_settings.h"
#include "server_api.h"

using testpeer::HttpsPeer;
using vpn::OperationType;
using vpn::ServerApi;

namespace {

// Bytes the heap holds now (freed blocks that the sanitizer keeps aside do
// not count).
qint64 heapBytes() {
#ifdef __SANITIZE_ADDRESS__
    return static_cast<qint64>(__sanitizer_get_current_allocated_bytes());
#else
    const auto info = mallinfo2();
    return static_cast<qint64>(info.uordblks + info.hblkhd);
#endif
}

class Requests : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        apitest::app();
        ASSERT_TRUE(testpeer::ensureCerts(apitest::dir("certs-loopback"), {}));
        testpeer::trustTestCa(apitest::dir("certs-loopback") + "/ca.pem");
    }

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        peer_ = std::make_unique<HttpsPeer>(apitest::dir(QStringLiteral("peer-") + info->name()),
                                            apitest::dir("certs-loopback"));
    }

    bool start(testpeer::PeerCert cert = testpeer::PeerCert::Good, bool plain = false) {
        testpeer::PeerOptions options;
        options.cert = cert;
        options.httpPort = plain ? 0 : -1;
        return peer_->start(options);
    }

    QString url(const QString& target) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(peer_->httpsPort()).arg(target);
    }

    MemorySettings settings_;
    std::unique_ptr<HttpsPeer> peer_;
};

TEST_F(Requests, Headers) {
    peer_->route("/h", QJsonObject{{"body", "{}"}});
    peer_->route("/offers/h", QJsonObject{{"body", "{}"}});
    ASSERT_TRUE(start());
    struct Case {
        const char* name;
        const char* location;
        const char* target;
        bool useToken;
        QMap<QString, QString> extra;
        const char* platform;
        const char* website;  // nullptr: no header
    };
    const Case cases[] = {
        {"plain", "", "/h", false, {}, "macos", nullptr},
        {"unlisted location", "de", "/h", false, {}, "macos", nullptr},
        {"ru", "RU", "/h", true, {}, "macos", vpn::build::kWebsiteRuHost},
        {"sa", "sa", "/h", false, {}, "macos", vpn::build::kWebsiteArHost},
        {"offer", "", "/offers/h", false, {}, "ios", nullptr},
        {"extra", "", "/h", false, {{"x-locale", "ru_ru"}, {"x-empty", ""}}, "macos", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer_->clearLog();
        settings_.firstRunLocation = QString::fromLatin1(c.location);
        ServerApi api(settings_, false);
        EXPECT_EQ(api.makeRequestAndSend(url(c.target), OperationType::Get, {}, c.useToken, true, c.extra), "{}");
        const auto reqs = peer_->requests();
        ASSERT_EQ(reqs.size(), 1);
        const auto& r = reqs.first();
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.header("User-Agent"), "Kestrava/1.0.32.6 (macos; Qt)");
        EXPECT_EQ(r.header("Accept"), "application/json");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header("x-platform-key"), c.platform);
        EXPECT_EQ(r.hasHeader("x-website"), c.website != nullptr);
        if (c.website != nullptr) {
            EXPECT_EQ(r.header("x-website"), c.website);
        }
        // An empty token still sends the scheme word alone.
        EXPECT_EQ(r.hasHeader("Authorization"), c.useToken);
        if (c.useToken) {
            EXPECT_EQ(r.header("Authorization"), "Bearer ");
        }
        EXPECT_EQ(r.header("x-locale"), c.extra.value("x-locale"));
        EXPECT_FALSE(r.hasHeader("x-empty"));
    }

    ServerApi api(settings_, false);
    api.setToken("t0k");
    peer_->clearLog();
    api.makeRequestAndSend(url("/h"), OperationType::Post, {}, true, true);
    ASSERT_EQ(peer_->requests().size(), 1);
    EXPECT_EQ(peer_->requests().first().method, "POST");
    EXPECT_EQ(peer_->requests().first().body, "{\n}\n");
    EXPECT_EQ(peer_->requests().first().header("Authorization"), "Bearer t0k");
}

TEST_F(Requests, HttpStatusDoesNotEndTheRead) {
    struct Case {
        int http;
        const char* body;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {200, R"({"data":{}})", 0, ""},
        {200, "", 1, "Fail"},
        {404, R"({"message":"nope"})", 1, "nope"},
        {401, R"({"status_code":401,"message":"who"})", 7, "who"},
        {429, R"({"status_code":429})", 6, ""},
        {500, R"({"status_code":500})", 0, ""},
        {502, "<html>bad gateway</html>", 4, "<html>bad gateway</html>"},
    };
    QJsonArray rules;
    for (const auto& c : cases) {
        rules.append(QJsonObject{{"status", c.http}, {"body", c.body}});
    }
    peer_->route("/s", rules);
    ASSERT_TRUE(start());
    ServerApi api(settings_, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.http);
        const QByteArray body = api.makeRequestAndSend(url("/s"), OperationType::Get, {}, false, true);
        EXPECT_EQ(body, QByteArray(c.body));
        RequestResult r;
        QJsonDocument doc;
        if (ServerApi::tryParseJson(body, doc, r)) {
            ServerApi::parseResponseStatus(doc.object(), r);
        }
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
    }
}

TEST_F(Requests, SilentPeerTimesOut) {
    peer_->route("/quiet", QJsonObject{{"silence", true}});
    ASSERT_TRUE(start());
    ServerApi api(settings_, false);
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(api.makeRequestAndSend(url("/quiet"), OperationType::Get, {}, false, true).isEmpty());
    // A coarse timer may fire up to 5 % early.
    EXPECT_GE(t.elapsed(), ServerApi::kRequestTimeoutMs * 95 / 100);
    EXPECT_EQ(api.getLastNetError(), QNetworkReply::TimeoutError);
}

TEST_F(Requests, BadCertificatesFailTheHandshake) {
    peer_->route("/h", QJsonObject{{"body", "{}"}});
    for (const auto cert :
         {testpeer::PeerCert::Untrusted, testpeer::PeerCert::Expired, testpeer::PeerCert::WrongName}) {
        SCOPED_TRACE(static_cast<int>(cert));
        ASSERT_TRUE(start(cert));
        ServerApi api(settings_, false);
        EXPECT_TRUE(api.makeRequestAndSend(url("/h"), OperationType::Get, {}, true, true).isEmpty());
        EXPECT_EQ(api.getLastNetError(), QNetworkReply::SslHandshakeFailedError);
        EXPECT_TRUE(peer_->requests().isEmpty());
    }
    ASSERT_TRUE(start());
    ServerApi api(settings_, false);
    EXPECT_EQ(api.makeRequestAndSend(url("/h"), OperationType::Get, {}, false, true), "{}");
    EXPECT_EQ(api.getLastNetError(), QNetworkReply::NoError);
}

TEST_F(Requests, RedirectIsNotFollowed) {
    ASSERT_TRUE(start(testpeer::PeerCert::Good, true));
    peer_->route("/moved", QJsonObject{{"redirect", QStringLiteral("http://127.0.0.1:%1/plain").arg(peer_->httpPort())},
                                       {"body", "moved"}});
    peer_->route("/plain", QJsonObject{{"body", "{}"}});
    ServerApi api(settings_, false);
    api.makeRequestAndSend(url("/moved"), OperationType::Get, {}, true, true);
    const auto reqs = peer_->requests();
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_EQ(reqs.first().listener, "https");
}

TEST_F(Requests, OversizedReplyIsRefused) {
    const qint64 size = 96 * 1024 * 1024;
    peer_->route("/announced", QJsonObject{{"body_size", size}});
    peer_->route("/streamed", QJsonObject{{"body_size", size}, {"no_length", true}});
    peer_->route("/limit", QJsonObject{{"body_size", ServerApi::kMaxReplyBytes}, {"no_length", true}});
    ASSERT_TRUE(start());
    ServerApi api(settings_, false);
    for (const char* target : {"/announced", "/streamed"}) {
        SCOPED_TRACE(target);
        const qint64 before = heapBytes();
        qint64 peak = before;
        QTimer sample;
        QObject::connect(&sample, &QTimer::timeout, [&] { peak = std::max(peak, heapBytes()); });
        sample.start(1);
        EXPECT_TRUE(api.makeRequestAndSend(url(target), OperationType::Get, {}, false, true).isEmpty());
        sample.stop();
        EXPECT_LT(peak - before, size / 4);
        // The peer could not send it all: the transfer was cut off.
        QJsonObject sent;
        for (int i = 0; i < 3000 && sent.isEmpty(); ++i) {
            for (const auto& e : peer_->events("sent")) {
                if (e.value("target").toString() == target) sent = e;
            }
            QThread::msleep(10);
        }
        EXPECT_FALSE(sent.value("complete").toBool(true));
        EXPECT_LT(sent.value("bytes").toDouble(), size / 2);
    }
    EXPECT_EQ(api.makeRequestAndSend(url("/limit"), OperationType::Get, {}, false, true).size(),
              ServerApi::kMaxReplyBytes);
}

TEST_F(Requests, RequestInsideAnotherWaitCompletesFirst) {
    peer_->route("/slow", QJsonObject{{"body", "slow"}, {"delay", 1.5}});
    peer_->route("/fast", QJsonObject{{"body", "fast"}});
    ASSERT_TRUE(start());
    ServerApi api(settings_, false);
    QStringList order;
    // Starts once the slow request waits: its peer has logged it.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (peer_->requests().isEmpty()) {
            return;
        }
        poll.stop();
        order << QString::fromUtf8(api.makeRequestAndSend(url("/fast"), OperationType::Get, {}, false, true));
    });
    poll.start();
    order << QString::fromUtf8(api.makeRequestAndSend(url("/slow"), OperationType::Get, {}, false, true));
    EXPECT_EQ(order, QStringList({"fast", "slow"}));
}

TEST_F(Requests, LinkFetchReachesOnlyHttpsAndKeepsTheTokenHome) {
    const QByteArray link = "ss://" + QByteArray("aes-256-gcm:secret").toBase64() + "@vpn.example:8388#home";
    peer_->route("/link", QJsonObject{{"body", QString::fromLatin1(link)}});
    peer_->route("/page", QJsonObject{{"body", "<html></html>"}});
    ASSERT_TRUE(start(testpeer::PeerCert::Good, true));
    ServerApi api(settings_, false);
    api.setToken("secret-token");

    // Anything but https is refused before a byte is sent.
    for (const QString& refused :
         {QStringLiteral("http://127.0.0.1:%1/link").arg(peer_->httpPort()), QStringLiteral("file:///etc/hosts"),
          QStringLiteral("SS://127.0.0.1:%1/link").arg(peer_->httpPort()), QStringLiteral("https:///link")}) {
        SCOPED_TRACE(refused.toStdString());
        EXPECT_EQ(api.getSSConnect(refused).status, 8);
    }
    EXPECT_TRUE(peer_->requests().isEmpty());

    // Another host than the API's gets no token.
    const auto fetched = api.getSSConnect(url("/link"));
    EXPECT_EQ(fetched.status, 0);
    EXPECT_EQ(fetched.address, "vpn.example");
    EXPECT_EQ(fetched.serverPort, 8388);
    EXPECT_EQ(api.getSSConnect(url("/page")).status, 8);
    const auto reqs = peer_->requests();
    ASSERT_EQ(reqs.size(), 2);
    for (const auto& r : reqs) {
        EXPECT_FALSE(r.hasHeader("Authorization"));
    }
}

}  // namespace
