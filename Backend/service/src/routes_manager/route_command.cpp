#include "route_command.h"

#include "common/utils/utils_mac.h"
#include "logger/logger.h"
#include "split_tunneling/item_check.h"

namespace routecmd {

namespace {
void run(const std::string& program, const std::vector<std::string>& args, std::string* output) {
    std::string line = program;
    for (const std::string& a : args) line += " " + a;
    LOG->debug("execute: {}", line);
    MacUtils::executeCommand(program, args, output, true);
}
}  // namespace

bool valid(std::initializer_list<Checked> items) {
    for (const Checked& item : items) {
        const bool ok = item.kind == Kind::Address   ? itemcheck::isIpv4Address(item.text)
                        : item.kind == Kind::Network ? itemcheck::isIpv4Network(item.text)
                                                     : itemcheck::isInterfaceName(item.text);
        if (!ok) {
            LOG->warn("Refusing route argument: {}", item.text);
            return false;
        }
    }
    return true;
}

void runRoute(const std::vector<std::string>& args) {
    run("route", args, nullptr);
}

std::string routingTable() {
    std::string output;
    run("netstat", {"-rn"}, &output);
    return output;
}

}  // namespace routecmd
