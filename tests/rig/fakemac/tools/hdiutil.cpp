// hdiutil(1) over squashfs images, which stand in for read-only disk images:
//   attach [-nobrowse] [-readonly] [-noverify] [-noautoopen] [-quiet] IMAGE
//     unpacks the image with unsquashfs into a fresh /Volumes/<image name>
//     (" 1", " 2"... when taken), read-only and the caller's, and prints the
//     device lines with the mount point last. An image holding a device node,
//     a set-id bit or a link that leads out of the volume is refused, and
//     leaves nothing behind, as does anything that is not an image.
//   detach [-force] [-quiet] MOUNT_POINT|DEVICE
//     removes the volume's tree.
//   info -plist
//     every attached image as a property list: "images", each with its
//     "image-path" and "system-entities" ("dev-entry", "mount-point").
// Attached volumes are kept in the state table "volumes"
// (mount point, device, image, owner's uid).
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

#include "state/table.h"
#include "tools/tools.h"

namespace fs = std::filesystem;

namespace fakemac {

namespace {

const char kVolumes[] = "/Volumes";
const char kTable[] = "volumes";
const int kFirstDisk = 4;  // disk0 to disk3 are the Mac's own

int usage() {
    std::cerr << "Usage: hdiutil <verb> <options>\n"
                 "<verb> is one of the following:\n"
                 "attach\ndetach\ninfo\n";
    return 1;
}

int failed(const std::string& verb, const std::string& why) {
    std::cerr << "hdiutil: " << verb << " failed - " << why << "\n";
    return 1;
}

// Runs a program with an argument vector; its standard output is returned in
// out (when given), its standard error is dropped.
int run(const std::vector<std::string>& args, std::string* out = nullptr) {
    int pipeFds[2] = {-1, -1};
    if (out && pipe2(pipeFds, O_CLOEXEC) != 0) return 127;
    const pid_t pid = fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out ? pipeFds[1] : null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (out) {
        ::close(pipeFds[1]);
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            out->append(buffer, static_cast<size_t>(n));
        }
        ::close(pipeFds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A whole squashfs image: its magic, and at least the bytes its superblock
// says it uses (a cut-off download is no image).
bool isSquashfs(const std::string& image) {
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char superblock[96] = {};
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              ::read(fd, superblock, sizeof superblock) == static_cast<ssize_t>(sizeof superblock) &&
              std::memcmp(superblock, "hsqs", 4) == 0;
    ::close(fd);
    if (!ok) return false;
    uint64_t bytesUsed = 0;
    for (int i = 7; i >= 0; --i) bytesUsed = bytesUsed << 8 | superblock[40 + i];
    return bytesUsed <= static_cast<uint64_t>(st.st_size);
}

// The image's listing ("ls -l" lines) shows device nodes and set-id bits
// before anything is unpacked; the unpacked tree is checked again.
bool listingAllowed(const std::string& listing) {
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 10 || std::string("-dlcbps").find(line[0]) == std::string::npos) continue;
        if (line[0] == 'c' || line[0] == 'b') return false;
        if (line[3] == 's' || line[3] == 'S' || line[6] == 's' || line[6] == 'S') return false;
    }
    return true;
}

// Whether a link, as the kernel resolves it from the volume's top, stays in.
bool linkStaysInside(int rootFd, const std::string& relative, const std::string& target) {
    if (target.empty() || target[0] == '/') return false;
    int depth = 0;
    std::istringstream parents(relative);
    std::vector<std::string> parts;
    for (std::string part; std::getline(parents, part, '/');) parts.push_back(part);
    depth = static_cast<int>(parts.size()) - 1;
    std::istringstream steps(target);
    for (std::string step; std::getline(steps, step, '/');) {
        if (step == "..") {
            if (--depth < 0) return false;
        } else if (!step.empty() && step != ".") {
            ++depth;
        }
    }
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how));
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno == ENOENT || errno == ENOTDIR;
}

// Refuses device nodes, set-id bits and links leaving the tree; gives the
// tree to the caller, as a Mac ignores owners on a disk image.
bool treeAllowed(const fs::path& root) {
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (rootFd < 0) return false;
    bool ok = true;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; ok && !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) {
            ok = false;
            break;
        }
        const std::string relative = it->path().lexically_relative(root).string();
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || (st.st_mode & (S_ISUID | S_ISGID))) ok = false;
        if (ok && S_ISLNK(st.st_mode))
            ok = linkStaysInside(rootFd, relative, fs::read_symlink(it->path(), ec).string());
        if (ok && ::lchown(it->path().c_str(), getuid(), getgid()) != 0) ok = false;
    }
    struct stat top {};
    ok = ok && !ec && ::fstat(rootFd, &top) == 0 && (top.st_mode & (S_ISUID | S_ISGID)) == 0 &&
         ::fchown(rootFd, getuid(), getgid()) == 0;
    ::close(rootFd);
    return ok;
}

// Every file and folder loses its write bits (links have none of their own).
void makeReadOnly(const fs::path& root, bool includingRoot) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
            ::chmod(it->path().c_str(), st.st_mode & 07555);
    }
    struct stat st {};
    if (includingRoot && ::lstat(root.c_str(), &st) == 0) ::chmod(root.c_str(), st.st_mode & 07555);
}

// Gives write bits back so that the tree can be removed.
void removeTree(const fs::path& root) {
    std::error_code ec;
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(root.c_str(), (st.st_mode & 07777) | S_IRWXU);
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                ::chmod(it->path().c_str(), (st.st_mode & 07777) | S_IRWXU);
        }
    }
    fs::remove_all(root, ec);
}

std::string volumeName(const std::string& image) {
    std::string name = fs::path(image).filename().string();
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    if (name.empty() || name == "." || name == "..") name = "Untitled";
    return name;
}

std::string pad(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

int attach(const Args& args) {
    std::string image;
    bool quiet = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-nobrowse" || a == "-readonly" || a == "-noverify" || a == "-noautoopen") continue;
        if (a == "-quiet") {
            quiet = true;
        } else if (!a.empty() && a[0] == '-') {
            return failed("attach", "unknown option " + a);
        } else if (image.empty()) {
            image = a;
        } else {
            return usage();
        }
    }
    if (image.empty()) return usage();
    struct stat st {};
    if (::stat(image.c_str(), &st) != 0) return failed("attach", "No such file or directory");
    std::string listing;
    if (!isSquashfs(image) || run({"/usr/bin/unsquashfs", "-lls", image}, &listing) != 0)
        return failed("attach", "image not recognized");
    if (!listingAllowed(listing)) return failed("attach", "Operation not permitted");

    ::mkdir(kVolumes, 01777);
    char stagingName[] = "/Volumes/.hdiutil-XXXXXX";
    if (!::mkdtemp(stagingName)) return failed("attach", std::strerror(errno));
    const fs::path staging = stagingName;
    const fs::path tree = staging / "volume";
    const int unpacked = run(
        {"/usr/bin/unsquashfs", "-no-progress", "-quiet", "-no-xattrs", "-d", tree.string(), image});
    if (unpacked != 0) {
        removeTree(staging);
        return failed("attach", "image not recognized");
    }
    if (!treeAllowed(tree)) {
        removeTree(staging);
        return failed("attach", "Operation not permitted");
    }
    makeReadOnly(tree, false);

    // The first free name is taken by making it, so two attaches never share one.
    const std::string base = std::string(kVolumes) + "/" + volumeName(image);
    std::string mountPoint;
    for (int n = 0; n < 1000 && mountPoint.empty(); ++n) {
        const std::string candidate = n == 0 ? base : base + " " + std::to_string(n);
        if (::mkdir(candidate.c_str(), 0700) == 0)
            mountPoint = candidate;
        else if (errno != EEXIST)
            break;
    }
    if (mountPoint.empty() || ::rename(tree.c_str(), mountPoint.c_str()) != 0) {
        if (!mountPoint.empty()) ::rmdir(mountPoint.c_str());
        removeTree(staging);
        return failed("attach", "Resource busy");
    }
    ::rmdir(staging.c_str());
    makeReadOnly(mountPoint, true);

    int disk = kFirstDisk;
    {
        StateLock lock;
        std::vector<Row> rows = readTable(kTable);
        std::set<std::string> used;
        for (const Row& row : rows)
            if (row.size() > 1) used.insert(row[1]);
        while (used.count("/dev/disk" + std::to_string(disk))) ++disk;
        rows.push_back(
            {mountPoint, "/dev/disk" + std::to_string(disk), fs::absolute(image).string(), std::to_string(getuid())});
        writeTable(kTable, rows);
    }
    if (!quiet) {
        const std::string device = "/dev/disk" + std::to_string(disk);
        std::cout << pad(device, 20) << "\t" << pad("GUID_partition_scheme", 31) << "\t\n"
                  << pad(device + "s1", 20) << "\t" << pad("Apple_HFS", 31) << "\t" << mountPoint << "\n";
    }
    return 0;
}

int detach(const Args& args) {
    std::string target;
    bool quiet = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-force") continue;
        if (a == "-quiet") {
            quiet = true;
        } else if (!a.empty() && a[0] == '-') {
            return failed("detach", "unknown option " + a);
        } else if (target.empty()) {
            target = a;
        } else {
            return usage();
        }
    }
    if (target.empty()) return usage();
    while (target.size() > 1 && target.back() == '/') target.pop_back();

    Row volume;
    {
        StateLock lock;
        std::vector<Row> rows = readTable(kTable);
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const Row& row) {
            return row.size() == 4 && (row[0] == target || row[1] == target || row[1] + "s1" == target);
        });
        if (found == rows.end()) return failed("detach", "No such file or directory");
        if (getuid() != 0 && (*found)[3] != std::to_string(getuid())) return failed("detach", "Permission denied");
        volume = *found;
        rows.erase(found);
        writeTable(kTable, rows);
    }
    removeTree(volume[0]);
    if (!quiet) std::cout << "\"" << fs::path(volume[1]).filename().string() << "\" ejected.\n";
    return 0;
}

std::string xmlText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

int info(const Args& args) {
    if (args.size() != 2 || args[1] != "-plist") return failed("info", "only -plist is known here");
    std::vector<Row> rows;
    {
        StateLock lock;
        rows = readTable(kTable);
    }
    std::cout << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                 "<plist version=\"1.0\">\n<dict>\n\t<key>framework</key>\n\t<string>671.100.2</string>\n"
                 "\t<key>images</key>\n\t<array>\n";
    for (const Row& row : rows) {
        if (row.size() != 4) continue;
        std::cout << "\t\t<dict>\n\t\t\t<key>image-path</key>\n\t\t\t<string>" << xmlText(row[2])
                  << "</string>\n\t\t\t<key>system-entities</key>\n\t\t\t<array>\n\t\t\t\t<dict>\n"
                  << "\t\t\t\t\t<key>dev-entry</key>\n\t\t\t\t\t<string>" << xmlText(row[1]) << "s1</string>\n"
                  << "\t\t\t\t\t<key>mount-point</key>\n\t\t\t\t\t<string>" << xmlText(row[0]) << "</string>\n"
                  << "\t\t\t\t</dict>\n\t\t\t</array>\n\t\t</dict>\n";
    }
    std::cout << "\t</array>\n</dict>\n</plist>\n";
    return 0;
}

}  // namespace

int hdiutilTool(const Args& args) {
    if (args.empty()) return usage();
    if (args[0] == "attach") return attach(args);
    if (args[0] == "detach") return detach(args);
    if (args[0] == "info") return info(args);
    return usage();
}

}  // namespace fakemac
