#include "utils_mac.h"

#include <sys/stat.h>

#include <cmath>

#include "common/platform/darwin/app_kit_version.h"
#include "common/platform/darwin/console_user.h"
#include "common/utils/child_pipes.h"
#include "logger/logger.h"

namespace {

const char* const kAccount = "zorvikvpn";
const char* const kGroupRecord = "/Groups/zorvikvpn";
const char* const kUserRecord = "/Users/zorvikvpn";

void appendLines(const std::string& text, std::string& receiver) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        receiver.append(text, start, end - start);
        receiver += '\n';
        start = end + 1;
    }
}

void dscl(const std::vector<std::string>& args) {
    std::vector<std::string> full{".", "-create"};
    full.insert(full.end(), args.begin(), args.end());
    MacUtils::executeCommand("dscl", full, nullptr, true);
}

}  // namespace

int MacUtils::executeCommand(const std::string& program, const std::vector<std::string>& args, std::string* output,
                             bool includeError) {
    if (output) output->clear();
    const ChildOutput result = runChild(program, args);
    if (output) {
        appendLines(result.out, *output);
        if (includeError) appendLines(result.err, *output);
    }
    return result.waitStatus;
}

std::string MacUtils::execCmd(const std::vector<std::string>& command) {
    if (command.empty()) return {};
    const ChildOutput result = runChild(command.front(), {command.begin() + 1, command.end()});
    return result.started ? result.out : std::string();
}

void MacUtils::createZorvikVPNUserAndGroup() {
    if (executeCommand("id", {kAccount}, nullptr, true) == 0) {
        dscl({kUserRecord, "IsHidden", "1"});
        return;
    }
    dscl({kGroupRecord});
    dscl({kGroupRecord, "gid", "518"});
    dscl({kGroupRecord, "passwd", "*"});
    dscl({kGroupRecord, "GroupMembership", kAccount});
    dscl({kGroupRecord, "RealName", "ZorvikVPN Apps Group"});
    dscl({kUserRecord, "IsHidden", "1"});
    dscl({kUserRecord, "gid", "518"});
    dscl({kUserRecord, "uid", "1639"});
    dscl({kUserRecord, "passwd", "*"});
    dscl({kUserRecord, "RealName", "ZorvikVPN Apps User"});
    dscl({kUserRecord, "UserShell", "/bin/false"});
}

bool MacUtils::isOsVersionIsCatalina_or_greater() {
    return std::floor(darwin::appKitVersionNumber()) >= 1800;
}

std::string MacUtils::getLoggedInUserName(bool& ok) {
    ok = false;
    const auto name = darwin::consoleUserName();
    if (!name) {
        LOG->warn("Failed to get console user");
        return {};
    }
    if (name->size() > 255) {
        LOG->warn("Failed to convert CFString to C string");
        return {};
    }
    LOG->debug("Logged-in user: {}", *name);
    ok = true;
    return *name;
}

bool MacUtils::isFileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}
