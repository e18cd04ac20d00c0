#include "directory.h"

#include <fstream>
#include <sstream>

#include "table.h"

namespace fakemac {

namespace {
const char* const kDirectory = "directory";

std::string first(const Attributes& a, std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
        auto it = a.find(k);
        if (it != a.end() && !it->second.empty()) return it->second.front();
    }
    return {};
}

std::string leaf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// Rewrites the lines of one database file that belong to `names`.
void replaceEntries(const std::string& file, const std::map<std::string, std::string>& entries) {
    std::ifstream in(file);
    std::string line, kept;
    while (std::getline(in, line)) {
        const std::string name = line.substr(0, line.find(':'));
        if (!entries.count(name)) kept += line + "\n";
    }
    in.close();
    for (const auto& [name, entry] : entries) kept += entry + "\n";
    std::ofstream(file, std::ios::trunc) << kept;
}
}  // namespace

Directory directory() {
    Directory dir;
    for (const Row& row : readTable(kDirectory)) {
        if (row.size() < 2) continue;
        Attributes& a = dir[row[0]];
        if (row[1].empty()) continue;  // a record without attributes
        a[row[1]].assign(row.begin() + 2, row.end());
    }
    return dir;
}

void saveDirectory(const Directory& dir) {
    std::vector<Row> rows;
    std::map<std::string, std::string> users, groups;
    for (const auto& [path, attrs] : dir) {
        rows.push_back({path, ""});
        for (const auto& [key, values] : attrs) {
            Row row{path, key};
            row.insert(row.end(), values.begin(), values.end());
            rows.push_back(row);
        }
        const std::string name = leaf(path);
        if (path.rfind("/Users/", 0) == 0) {
            const std::string uid = first(attrs, {"UniqueID", "uid"});
            if (uid.empty()) continue;
            const std::string gid = first(attrs, {"PrimaryGroupID", "gid"});
            std::string home = first(attrs, {"NFSHomeDirectory"});
            if (home.empty()) home = "/var/empty";
            std::string shell = first(attrs, {"UserShell", "shell"});
            if (shell.empty()) shell = "/bin/false";
            users[name] = name + ":x:" + uid + ":" + (gid.empty() ? "20" : gid) + ":" + first(attrs, {"RealName"}) +
                          ":" + home + ":" + shell;
        } else if (path.rfind("/Groups/", 0) == 0) {
            const std::string gid = first(attrs, {"PrimaryGroupID", "gid"});
            if (gid.empty()) continue;
            std::string members;
            auto it = attrs.find("GroupMembership");
            if (it != attrs.end()) {
                for (const auto& m : it->second) members += (members.empty() ? "" : ",") + m;
            }
            groups[name] = name + ":x:" + gid + ":" + members;
        }
    }
    writeTable(kDirectory, rows);
    replaceEntries("/etc/passwd", users);
    replaceEntries("/etc/group", groups);
}

}  // namespace fakemac
