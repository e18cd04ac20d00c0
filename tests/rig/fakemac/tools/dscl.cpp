// dscl(1) on the local node ".": create, read, list, append and delete
// records and attributes.
#include <pwd.h>

#include <algorithm>
#include <iostream>

#include "state/directory.h"
#include "tools/tools.h"

namespace fakemac {

namespace {

int dsError(int code, const char* name, int exitCode) {
    std::cerr << "<dscl_cmd> DS Error: " << code << " (" << name << ")\n";
    return exitCode;
}

int permissionError() {
    std::cerr << "<main> attribute status: eDSPermissionError\n";
    return dsError(-14120, "eDSPermissionError", 40);
}

int recordNotFound() {
    return dsError(-14136, "eDSRecordNotFound", 56);
}

int usage() {
    std::cerr << "Usage: dscl [options] [<datasource> [<command>]]\n";
    return 64;
}

bool validPath(const std::string& path) {
    return path.rfind("/Users/", 0) == 0 || path.rfind("/Groups/", 0) == 0;
}

bool hasBlank(const std::string& v) {
    return v.find_first_of(" \t\n") != std::string::npos;
}

void printAttribute(const std::string& key, const std::vector<std::string>& values) {
    const bool multiLine = std::any_of(values.begin(), values.end(), hasBlank);
    std::cout << key << ":";
    for (const auto& v : values) std::cout << (multiLine ? "\n " : " ") << v;
    std::cout << "\n";
}

// Records of the node: dscl's own plus the accounts the system already has.
std::vector<std::string> recordNames(const Directory& dir, const std::string& folder) {
    std::vector<std::string> names;
    if (folder == "/Users") {
        setpwent();
        while (passwd* p = getpwent()) names.push_back(p->pw_name);
        endpwent();
    }
    for (const auto& entry : dir) {
        const std::string& path = entry.first;
        if (path.rfind(folder + "/", 0) == 0) names.push_back(path.substr(folder.size() + 1));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

int create(Directory& dir, const Args& rest) {
    if (rest.empty() || !validPath(rest[0])) return usage();
    if (!runningAsRoot()) return permissionError();
    Attributes& record = dir[rest[0]];
    if (rest.size() >= 2) record[rest[1]].assign(rest.begin() + 2, rest.end());
    saveDirectory(dir);
    return 0;
}

int append(Directory& dir, const Args& rest) {
    if (rest.size() < 3 || !validPath(rest[0])) return usage();
    if (!runningAsRoot()) return permissionError();
    auto it = dir.find(rest[0]);
    if (it == dir.end()) return recordNotFound();
    auto& values = it->second[rest[1]];
    values.insert(values.end(), rest.begin() + 2, rest.end());
    saveDirectory(dir);
    return 0;
}

int remove(Directory& dir, const Args& rest) {
    if (rest.empty() || !validPath(rest[0])) return usage();
    if (!runningAsRoot()) return permissionError();
    auto it = dir.find(rest[0]);
    if (it == dir.end()) return recordNotFound();
    if (rest.size() == 1) {
        dir.erase(it);
    } else if (rest.size() == 2) {
        it->second.erase(rest[1]);
    } else {
        auto& values = it->second[rest[1]];
        for (size_t i = 2; i < rest.size(); ++i)
            values.erase(std::remove(values.begin(), values.end(), rest[i]), values.end());
    }
    saveDirectory(dir);
    return 0;
}

int read(const Directory& dir, const Args& rest) {
    if (rest.empty()) return usage();
    auto it = dir.find(rest[0]);
    if (it == dir.end()) return recordNotFound();
    const Attributes& attrs = it->second;
    if (rest.size() == 1) {
        for (const auto& [key, values] : attrs) printAttribute(key, values);
        printAttribute("RecordName", {rest[0].substr(rest[0].rfind('/') + 1)});
        return 0;
    }
    for (size_t i = 1; i < rest.size(); ++i) {
        auto a = attrs.find(rest[i]);
        if (a == attrs.end()) {
            std::cout << "No such key: " << rest[i] << "\n";
            continue;
        }
        printAttribute(a->first, a->second);
    }
    return 0;
}

int list(const Directory& dir, const Args& rest) {
    if (rest.empty() || (rest[0] != "/Users" && rest[0] != "/Groups")) return usage();
    for (const auto& name : recordNames(dir, rest[0])) {
        std::cout << name;
        if (rest.size() > 1) {
            auto it = dir.find(rest[0] + "/" + name);
            if (it != dir.end()) {
                auto a = it->second.find(rest[1]);
                if (a != it->second.end()) {
                    for (const auto& v : a->second) std::cout << " " << v;
                }
            }
        }
        std::cout << "\n";
    }
    return 0;
}

}  // namespace

int dsclTool(const Args& args) {
    if (args.size() < 2) return usage();
    if (args[0] != "." && args[0] != "/Local/Default") return dsError(-14009, "eDSUnknownNodeName", 72);
    const std::string& command = args[1];
    const Args rest(args.begin() + 2, args.end());
    Directory dir = directory();
    if (command == "-create") return create(dir, rest);
    if (command == "-append") return append(dir, rest);
    if (command == "-delete") return remove(dir, rest);
    if (command == "-read") return read(dir, rest);
    if (command == "-list") return list(dir, rest);
    return usage();
}

}  // namespace fakemac
