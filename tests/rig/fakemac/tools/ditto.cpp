// ditto(1), copying form only: `ditto [options] src ... dst`. It takes the
// options the macOS manual lists and no others, so a caller that passes one a
// Mac's ditto lacks fails here too; the archive forms are refused as not
// simulated. The copy itself is Debian's cp.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "tools/tools.h"

namespace fakemac {

namespace {

// Options of the copying form that change nothing this stand-in keeps, or
// only what it prints.
const std::set<std::string> kCopyFlags = {"-v",
                                          "-V",
                                          "-X",
                                          "--rsrc",
                                          "--norsrc",
                                          "--extattr",
                                          "--noextattr",
                                          "--qtn",
                                          "--noqtn",
                                          "--acl",
                                          "--noacl",
                                          "--nocache",
                                          "--hfsCompression",
                                          "--nohfsCompression",
                                          "--preserveHFSCompression",
                                          "--nopreserveHFSCompression",
                                          "--persistRootless",
                                          "--nopersistRootless"};
// ditto's other options: archives, thinning, bill of materials.
const std::set<std::string> kOtherFlags = {"-c", "-x", "-z", "-j", "-k", "--keepParent", "--sequesterRsrc"};
const std::set<std::string> kOtherWithValue = {"--arch", "--bom", "--zlibCompressionLevel", "--password"};

int usage() {
    std::cerr << "Usage: ditto [ <options> ] src [ ... src ] dst\n"
                 "    <options> are any of:\n"
                 "    -h                         print full usage\n"
                 "    -v                         print a line of status for each source copied\n"
                 "    -V                         print a line of status for every file copied\n"
                 "    -X                         do not descend into directories with a different device ID\n";
    return 1;
}

int copy(const std::string& from, const std::string& to, bool keepAttributes) {
    const pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        // Links given as arguments are followed, none inside; a folder's
        // contents merge into the destination folder.
        std::vector<std::string> args{"/bin/cp", "-R", "-P", "-H", "-T"};
        args.push_back(keepAttributes ? "--preserve=all" : "--preserve=mode,ownership,timestamps,links");
        args.insert(args.end(), {"--", from, to});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int dittoTool(const Args& args) {
    std::vector<std::string> paths;
    bool keepAttributes = true, optionsEnded = false;
    for (const std::string& a : args) {
        if (optionsEnded || !paths.empty() || a.empty() || a[0] != '-' || a == "-") {
            paths.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a == "-h" || a == "--help") return usage();
        if (kCopyFlags.count(a)) {
            if (a == "--noextattr" || a == "--noacl" || a == "--norsrc") keepAttributes = false;
            continue;
        }
        if (kOtherFlags.count(a) || kOtherWithValue.count(a)) {
            std::cerr << "ditto: " << a << " is not simulated in this sandbox\n";
            return 1;
        }
        std::cerr << "ditto: unrecognized option `" << a << "'\n";
        return usage();
    }
    if (paths.size() < 2) return usage();
    const std::string destination = paths.back();
    paths.pop_back();
    if (paths.size() > 1 && !isFolder(destination) && ::mkdir(destination.c_str(), 0755) != 0) {
        std::cerr << "ditto: " << destination << ": cannot create the destination folder\n";
        return 1;
    }
    for (const std::string& source : paths) {
        // A file copied into an existing folder keeps its name there.
        std::string target = destination;
        if (!isFolder(source) && isFolder(destination)) target += "/" + source.substr(source.rfind('/') + 1);
        if (copy(source, target, keepAttributes) != 0) {
            std::cerr << "ditto: " << source << ": copy failed\n";
            return 1;
        }
    }
    return 0;
}

}  // namespace fakemac
