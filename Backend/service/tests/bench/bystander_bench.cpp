// Another user's answer times while one user's long requests run, against
// the real daemon in the sandbox. Each row is long work of one user (or of
// several at once): the script her signed client runs (see test_client.cpp).
// Meanwhile a bystander, another user, sends CHECK_FIREWALL_STATE and
// START_OPENVPN one after the other, each after the last one's answer, until
// every answer of hers came, and again while her clean-up (her client's
// end) runs. Prints two table rows each: how long hers took, then her
// clean-up; how many answers the bystander got meanwhile, their median and
// the slowest.
// A benchmark, not a test; run it inside the sandbox:
//   tests/rig/sandboxed-test BUILD/tests/rig/fakemac/fakemac BUILD
//     BUILD/Backend/service/tests/bystander_bench (one line)
// To measure other long work, add a row to rows() below.
#include <unistd.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "../daemon_fixture.h"
#include "../live_client.h"
#include "../pf_work.h"
#include "common/ipc/network_records.h"
#include "common/ipc/tunnel_records.h"

using namespace ServiceCommunication;

namespace {

constexpr int kSilenceMs = 1800000;

using pf_work::ruleset;
using pf_work::table;

// SET_FIREWALL_RULES written on links 1..links at once, their answers read as they come.
QString pfOnLinks(int links, const std::string& rules, const char* anchor = "", const char* tableName = "") {
    const QString frame = pf_work::setRulesFrame(rules, anchor, tableName);
    QString script;
    for (int link = 1; link <= links; ++link) script += QString("connect\nwrite %1 %2\n").arg(link).arg(frame);
    for (int link = 1; link <= links; ++link) script += QString("read %1 %2\n").arg(link).arg(kSilenceMs);
    return script;
}

struct Row {
    const char* name;
    int users;    // each runs the script, all at once
    int answers;  // lines each user's script prints, one a connection it opens
    std::function<QString()> script;
};

std::vector<Row> rows() {
    const size_t kLarge = static_cast<size_t>(kMaxPayloadSize) - 4096;
    return {
        {"pf: a 4 MiB whole ruleset", 1, 1, [=] { return pfOnLinks(1, ruleset(kLarge)); }},
        {"pf: a 4 MiB anchor text", 1, 1, [=] { return pfOnLinks(1, ruleset(kLarge), "zorvikvpn_vpn_traffic"); }},
        {"pf: a table of 40000 addresses", 1, 1, [] { return pfOnLinks(1, table(40000), "", "zorvikvpn_ips"); }},
        {"pf: four links at once, 1 MiB whole rulesets", 1, 4, [] { return pfOnLinks(4, ruleset(1 << 20)); }},
        {"pf: 20 users at once, 1 MiB whole rulesets", 20, 1, [] { return pfOnLinks(1, ruleset(1 << 20)); }},
    };
}

}  // namespace

class Bystander : public DaemonFixture {};

TEST_F(Bystander, AnswerTimesWhileLongWorkRuns) {
    startDaemon();
    const uid_t kBystander = 5300;
    makeUser(kBystander);
    LiveClient bystander(kBystander);
    bystander.say("connect\n");
    const QString check = "send 1 38 " + payload(CmdCheckFirewallState{}) + "\n";
    CmdStartOpenVPN start;
    // No such bundle: a start that goes through (pf nobody's) starts nothing.
    start.resourcesDir = "/Applications/Nowhere.app/Contents/Resources";
    start.executableName = "openvpn";
    start.configText = "client\ndev tun\nremote 203.0.113.5 1194\n";
    const QString startRequest = "send 1 6 " + payload(start) + "\n";
    std::printf(
        "| long work | answered after | bystander's answers meanwhile | median | slowest |\n|---|---|---|---|---|\n");
    // The bystander's requests one after another until done() holds, asked
    // every quarter second (reading the daemon's log takes a while).
    const auto meanwhile = [&](const std::function<bool()>& done) {
        std::vector<qint64> times;
        QElapsedTimer asked;
        asked.start();
        while (asked.elapsed() < 250 || (asked.restart(), !done())) {
            for (const QString& sent : {check, startRequest}) {
                QElapsedTimer round;
                round.start();
                bystander.say(sent);
                const std::optional<QString> line = bystander.line(kSilenceMs);
                if (!line || !line->startsWith("answer 1 ")) return times;
                times.push_back(round.elapsed());
            }
        }
        return times;
    };
    const auto print = [](const QString& name, qint64 took, std::vector<qint64> times) {
        std::sort(times.begin(), times.end());
        std::printf("| %s | %lld ms | %zu | %lld ms | %lld ms |\n", name.toUtf8().constData(),
                    static_cast<long long>(took), times.size(),
                    static_cast<long long>(times.empty() ? 0 : times[times.size() / 2]),
                    static_cast<long long>(times.empty() ? 0 : times.back()));
        std::fflush(stdout);
    };
    const char* finished = "log 1 Finish disconnecting from client app";
    uid_t next = 5301;
    for (const Row& row : rows()) {
        std::vector<std::unique_ptr<LiveClient>> users;
        for (int i = 0; i < row.users; ++i) {
            makeUser(next);
            users.push_back(std::make_unique<LiveClient>(next++));
        }
        std::vector<QString> scripts;
        for (int i = 0; i < row.users; ++i) scripts.push_back(row.script());
        QElapsedTimer took;
        took.start();
        for (size_t i = 0; i < users.size(); ++i) users[i]->say(scripts[i]);
        int left = row.users * row.answers;
        const std::vector<qint64> during = meanwhile([&] {
            for (auto& user : users)
                while (user->line(0)) --left;
            return left <= 0 || took.elapsed() > kSilenceMs;
        });
        print(row.name, took.elapsed(), during);
        // Their ends: each connection's, and each user's clean-up (pf given back).
        const int ends = countLogLines(finished) + row.users * (row.answers + 1);
        took.restart();
        users.clear();
        const std::vector<qint64> cleanUp = meanwhile([&] { return countLogLines(finished) >= ends; });
        print(QString(row.name) + ", then the clean-up", took.elapsed(), cleanUp);
    }
}
