// Prints what the standard-path getters answer in this process's environment.
#include <cstdio>
#include <string>

#include "common/global/standard_paths.h"
#include "logger/log_helper.h"

namespace {
void printLine(const log_capture::Line& line) {
    std::printf("log=%d %s\n", line.level, line.text.c_str());
}
}  // namespace

int main() {
    log_capture::setHook(&printLine);
    const std::string user = global::StandardPaths_mac::loggedInUserName().toStdString();
    const std::string home = global::StandardPaths::homeLocation().toStdString();
    const std::string documents = global::StandardPaths::documentsLocation().toStdString();
    std::printf("console=%s\nhome=%s\ndocuments=%s\n", user.c_str(), home.c_str(), documents.c_str());
    return 0;
}
