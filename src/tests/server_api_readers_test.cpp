// The service API's parts that need no peer: reply readers, the manifest's
// layers, host choice, the website table, the loader stamp and the printers.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>

#include "aes_cbc.h"
#include "api_loader.h"
#include "api_switcher.h"
#include "api_test_support.h"
#include "app_build_settings.h"
#include "memory_settings.h"
#include "pretty_print.h"
#include "server_api.h"

using vpn::ServerApi;

namespace {

class Readers : public ::testing::Test {
protected:
    void SetUp() override { apitest::app(); }
};

TEST_F(Readers, StatusOfAReply) {
    struct Case {
        QByteArray body;
        bool ok;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"", false, 1, "Fail"},
        {"not json", false, 4, "not json"},
        {QByteArray("<html>\0tail", 11), false, 4, "<html>"},
        {R"({"status_code":429})", false, 6, ""},
        {R"({"message":"busy"})", false, 1, "busy"},
        {R"({"message":"busy","error":"broken"})", false, 1, "broken"},
        {R"({"status_code":401,"message":"who"})", false, 7, "who"},
        {R"({"status_code":500})", true, 0, ""},
        {R"({"data":{}})", true, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        RequestResult r;
        QJsonDocument doc;
        bool ok = ServerApi::tryParseJson(c.body, doc, r);
        if (ok) {
            ok = ServerApi::parseResponseStatus(doc.object(), r);
        }
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, QString::fromUtf8(c.message));
    }
}

TEST_F(Readers, AppConfig) {
    struct Case {
        const char* body;
        int status;
        int adPerDay;
        int adShowsDelay;
    };
    const Case cases[] = {
        {R"({"data":{"trustpilot_url":"https://t.example","feedback_url":"https://f.example","ad_per_day":3,"ad_shows_delay":60}})",
         0, 3, 60},
        {R"({"data":{"feedback_url":"https://f.example"}})", 0, -1, -1},
        {R"({"data":{"ad_per_day":null,"ad_shows_delay":5}})", 0, -1, 5},
        {R"({"data":{}})", 4, -1, -1},
        {R"({"status_code":429})", 6, -1, -1},
        {"", 1, -1, -1},
        {"[", 4, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto r = ServerApi::tryParseAppConfig(c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.adPerDay, c.adPerDay);
        EXPECT_EQ(r.adShowsDelay, c.adShowsDelay);
    }
    const auto full = ServerApi::tryParseAppConfig(cases[0].body);
    EXPECT_EQ(full.trustpilotUrl, "https://t.example");
    EXPECT_EQ(full.feedbackUrl, "https://f.example");
}

TEST_F(Readers, IpInformationAndServiceStatus) {
    const auto ip = ServerApi::processReceiveIpDataNewVersion(
        R"({"ip":"10.1.2.3","country_code":"DE","country_name":"Germany","city":"Berlin"})");
    EXPECT_EQ(ip.status, 0);
    EXPECT_TRUE(ip.hasIp);
    EXPECT_EQ(ip.ip, "10.1.2.3");
    EXPECT_EQ(ip.countryCode, "de");
    EXPECT_EQ(ip.city, "Berlin");
    EXPECT_EQ(ServerApi::processReceiveIpDataNewVersion(R"({"error":"no"})").status, 1);
    EXPECT_FALSE(ServerApi::processReceiveIpDataNewVersion("").hasIp);

    struct Case {
        const char* body;
        bool up;
    };
    const Case cases[] = {
        {R"({"service":"ok"})", true},
        {R"({"service":"OK"})", true},
        {R"({"service":"ok","error":"down"})", false},
        {R"({"service":"degraded"})", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto s = ServerApi::tryParseServiceIsOk(c.body);
        EXPECT_EQ(s.isOk && s.status == 0, c.up);
    }

    MemorySettings settings;
    ServerApi api(settings, false);
    const auto fixed = api.receiveIp();
    EXPECT_EQ(fixed.status, 0);
    EXPECT_EQ(fixed.ip, "127.0.0.1");
    EXPECT_EQ(fixed.countryCode, "qwe");
}

// The manifest's layers, decrypted with the build's key.
TEST_F(Readers, ManifestLayers) {
    const QByteArray key(vpn::build::kManifestKey);
    const QByteArray otherKey = QByteArray(32, 'k').toBase64();
    const QByteArray good =
        R"({"data":{"macos":{"cdn":{"version":"1.2.3","version_int":10203,"url":"https://d.example/k.dmg"}}}})";
    struct Case {
        const char* name;
        QByteArray body;
        int status;  // of decodeCryptedData; -1: 1, or (rarely) bytes that are not JSON
    };
    const Case cases[] = {
        {"good", apitest::manifest(good, key), 0},
        {"another key", apitest::manifest(good, otherKey), -1},
        {"flipped cipher byte", apitest::manifest(good, key, true), -1},
        {"envelope 429", R"({"status_code":429,"payload":""})", 6},
        {"envelope not json", "<html></html>", 4},
        {"no payload", R"({"other":1})", 4},
        {"empty", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = ServerApi::decodeCryptedData(c.body, 1);
        if (c.status < 0) {
            // A wrong key almost always breaks the padding; when it does not,
            // the plain text is garbage.
            EXPECT_TRUE(d.status == 1 ? d.data.isEmpty() : QJsonDocument::fromJson(d.data).isNull());
        } else {
            EXPECT_EQ(d.status, c.status);
            EXPECT_EQ(d.data.isEmpty(), c.status != 0);
        }
    }
    // The decrypted manifest names the download; no message repeats it.
    static QString logged;
    logged.clear();
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { logged += text + '\n'; });
    EXPECT_EQ(ServerApi::decodeCryptedData(cases[0].body, 1).data, good);
    qInstallMessageHandler(previous);
    EXPECT_FALSE(logged.contains(QLatin1String("d.example"))) << logged.toStdString();
}

TEST_F(Readers, AesMatchesOpenssl) {
    const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const QByteArray iv(16, '\x07');
    for (const QByteArray& plain : {QByteArray(), QByteArray("x"), QByteArray(16, 'a'), QByteArray(33, 'b')}) {
        const QByteArray cipher = apitest::opensslEncrypt(plain, key, iv);
        EXPECT_EQ(vpn::aes::encrypt256Cbc(plain, key, iv), cipher);
        EXPECT_EQ(vpn::aes::decrypt256Cbc(cipher, key, iv), plain);
    }
    EXPECT_TRUE(vpn::aes::decrypt256Cbc(QByteArray(15, 'x'), key, iv).isEmpty());
    EXPECT_TRUE(vpn::aes::encrypt256Cbc("x", key.left(16), iv).isEmpty());
}

QString md5(const QString& host) {
    return QString::fromLatin1(QCryptographicHash::hash(host.toUtf8(), QCryptographicHash::Md5).toHex());
}

int draws = 0;
void countDraws(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (text.startsWith(QLatin1String("pickRandomApi"))) {
        ++draws;
    }
}

TEST_F(Readers, HostChoice) {
    const QString apiHost = QString::fromLatin1(vpn::build::kApiHost);
    {
        // A fresh store draws once and keeps the backup host.
        MemorySettings settings;
        vpn::ApiSwitcher switcher(settings);
        draws = 0;
        const auto previous = qInstallMessageHandler(countDraws);
        EXPECT_EQ(switcher.getApi(false), "https://" + apiHost);
        EXPECT_EQ(switcher.getApi(false), "https://" + apiHost);
        vpn::ApiSwitcher again(settings);
        EXPECT_EQ(again.getApi(false), "https://" + apiHost);
        qInstallMessageHandler(previous);
        EXPECT_EQ(draws, 1);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(settings.apiKey).hasMatch());
        EXPECT_EQ(settings.apiKey, md5(apiHost));
    }
    const auto b64 = [](const char* host) { return QString::fromLatin1(QByteArray(host).toBase64()); };
    {
        // A key of no listed host is replaced; a saved one is found again.
        MemorySettings settings;
        settings.apiKey = md5(QStringLiteral("gone.example"));
        vpn::ApiSwitcher switcher(settings, {}, {b64("one.example"), b64("two.example")}, b64("https://alt.example"));
        const QString url = switcher.getApi(false);
        EXPECT_TRUE(url == "https://one.example" || url == "https://two.example") << url.toStdString();
        EXPECT_EQ(settings.apiKey, md5(url.mid(8)));
        settings.apiKey = md5(QStringLiteral("two.example"));
        vpn::ApiSwitcher saved(settings, {}, {b64("one.example"), b64("two.example")}, {});
        EXPECT_EQ(saved.getApi(false), "https://two.example");
    }
    {
        // No hosts: nothing picked, nothing saved, no failure.
        MemorySettings settings;
        vpn::ApiSwitcher switcher(settings, {}, {}, {});
        EXPECT_EQ(switcher.getApi(false), "https://");
        EXPECT_TRUE(settings.apiKey.isEmpty());
        EXPECT_EQ(settings.writes, 0);
    }
    // The alternative host loses every scheme.
    struct Alt {
        const char* text;
        const char* url;
    };
    for (const Alt& a :
         {Alt{"alt.example", "https://alt.example"}, Alt{"https://alt.example", "https://alt.example"},
          Alt{"http://alt.example", "https://alt.example"}, Alt{"https://http://alt.example", "https://alt.example"}}) {
        MemorySettings settings;
        vpn::ApiSwitcher switcher(settings, {}, {}, b64(a.text));
        EXPECT_EQ(switcher.getApi(true), a.url);
    }
    MemorySettings settings;
    ServerApi api(settings, false);
    EXPECT_EQ(api.serviceUrl("/app/config", {}, false), "https://" + apiHost + "/app/config");
    EXPECT_EQ(api.serviceUrl("/app/config", "a b", false), "https://" + apiHost + "/app/config?scope=a b");
    EXPECT_EQ(vpn::ApiSwitcher::base64_decode(b64("host\0tail")), "host");
}

TEST_F(Readers, WebsiteTable) {
    struct Case {
        const char* location;
        bool listed;
        const char* website;
        const char* field;
    };
    const Case cases[] = {
        {"RU", true, vpn::build::kWebsiteRuHost, "url_ru"},
        {"sa", true, vpn::build::kWebsiteArHost, "url_ar"},
        {"", false, vpn::build::kWebsiteHost, "url"},
        {"de", false, vpn::build::kWebsiteHost, "url"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        MemorySettings settings;
        settings.firstRunLocation = QString::fromLatin1(c.location);
        vpn::WebSiteSwitcher sites(settings);
        EXPECT_EQ(sites.isInList(), c.listed);
        EXPECT_EQ(sites.getUrl(), QString::fromLatin1(c.website));
        EXPECT_EQ(sites.getAdUrlApiFieldName(), QString::fromLatin1(c.field));
    }
}

TEST_F(Readers, LoaderStamp) {
    MemorySettings settings;
    ServerApi api(settings, false);
    auto& loader = api.loader();
    int loaded = 0;
    QObject::connect(&loader, &vpn::ApiLoader::loaded, [&] { ++loaded; });
    loader.onTimeOut();
    loader.onTimeOut();  // within 300 s: nothing
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(settings.writes, 1);
    ASSERT_FALSE(settings.tgStamp.isEmpty());
    const QDateTime stored = loader.getLastUpdated();

    // The next loader reads the same second back, in local time.
    vpn::ApiLoader next(api, settings);
    EXPECT_EQ(next.getLastUpdated().toSecsSinceEpoch(), stored.toSecsSinceEpoch());
    EXPECT_EQ(next.getLastUpdated().timeSpec(), Qt::LocalTime);
    next.onTimeOut();
    EXPECT_EQ(settings.writes, 1);

    // A stamp from the future, or one that does not decrypt, is ignored.
    for (const QString& stamp :
         {vpn::ApiLoader::encodeStamp(QDateTime::currentDateTime().addDays(1)), QStringLiteral("bm90IGEgc3RhbXA=")}) {
        settings.tgStamp = stamp;
        vpn::ApiLoader ignored(api, settings);
        EXPECT_FALSE(ignored.getLastUpdated().isValid());
    }
}

TEST_F(Readers, LoaderStartsAndStopsOnItsThread) {
    MemorySettings settings;
    ServerApi api(settings, false);
    vpn::ApiLoader loader(api, settings);
    loader.start();
    EXPECT_EQ(settings.writes, 1);
    loader.start();
    loader.stop();
    EXPECT_EQ(settings.writes, 1);
}

TEST_F(Readers, CloneNeedsASharedOwner) {
    MemorySettings settings;
    ServerApi plain(settings, false);
    EXPECT_EQ(plain.clone(), nullptr);
    auto owned = std::make_shared<ServerApi>(settings, false);
    EXPECT_EQ(owned->clone().get(), static_cast<IServerApi*>(owned.get()));
}

TEST(Printers, Table) {
    const QString empty = QStringLiteral("<< Empty JSON >>");
    EXPECT_EQ(prettyPrint::prettyPrintJsonQt(QString()), empty);
    EXPECT_EQ(prettyPrint::prettyPrintJsonQt(QStringLiteral(" \n\t")), empty);
    EXPECT_EQ(prettyPrint::prettyPrintJsonQt(QByteArray()), empty);
    EXPECT_EQ(prettyPrint::prettyPrintJsonQt(QByteArray("  ")), empty);
    EXPECT_EQ(prettyPrint::prettyPrintJsonQt(QStringLiteral(R"({"a":1})")), "{\n    \"a\": 1\n}\n");
    EXPECT_EQ(prettyPrint::prettyPrintJsonQt(QByteArray("[1,2]")), "[\n    1,\n    2\n]\n");
    EXPECT_EQ(prettyPrint::prettyPrintJsonQt(std::string(R"({"a":"ü"})")),
              QString::fromUtf8("{\n    \"a\": \"ü\"\n}\n"));
    EXPECT_EQ(prettyPrint::prettyPrintJsonQt(QJsonValue(5)), QString());
    EXPECT_EQ(prettyPrint::prettyPrintJsonQt(QJsonValue(QStringLiteral("x"))), QString());
    EXPECT_EQ(prettyPrint::prettyPrintJsonQt(QStringLiteral("not json")), QString());
    EXPECT_EQ(prettyPrint::prettyPrintJsonQt(QByteArray("not json")), QString());
    EXPECT_EQ(prettyPrint::prettyPrintJsonQt(QJsonValue(QJsonObject{{"b", true}})), "{\n    \"b\": true\n}\n");
    EXPECT_EQ(prettyPrint::prettyPrintJsonQt(QJsonObject{}), "{\n}\n");
    EXPECT_EQ(prettyPrintJson(QJsonDocument(QJsonArray{1})), std::string("[\n    1\n]\n"));
}

}  // namespace
