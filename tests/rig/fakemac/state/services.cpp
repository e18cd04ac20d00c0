#include "services.h"

#include <sstream>

#include "table.h"

namespace fakemac {

namespace {
const char* const kServices = "services";

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

std::string join(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& w : list) out += (out.empty() ? "" : " ") + w;
    return out;
}
}  // namespace

std::vector<Service> services() {
    std::vector<Service> list;
    for (const Row& row : readTable(kServices)) {
        if (row.size() < 7) continue;
        Service s;
        s.name = row[0];
        s.device = row[1];
        s.hardwarePort = row[2];
        s.enabled = row[3] == "1";
        s.dns = words(row[4]);
        s.search = words(row[5]);
        s.id = row[6];
        if (row.size() >= 11) {
            s.ipv6 = row[7];
            s.ipv6Address = row[8];
            s.ipv6Prefix = row[9];
            s.ipv6Router = row[10];
        }
        list.push_back(s);
    }
    return list;
}

void saveServices(const std::vector<Service>& list) {
    std::vector<Row> rows;
    for (const Service& s : list) {
        rows.push_back({s.name, s.device, s.hardwarePort, s.enabled ? "1" : "0", join(s.dns), join(s.search), s.id,
                        s.ipv6, s.ipv6Address, s.ipv6Prefix, s.ipv6Router});
    }
    writeTable(kServices, rows);
}

std::optional<Service> findService(const std::string& name) {
    for (const Service& s : services()) {
        if (s.name == name) return s;
    }
    return std::nullopt;
}

}  // namespace fakemac
