// script(1), the form `script [-q] file [command ...]`: runs the command.
// Placeholder: no terminal is put between the command and its caller.
#include <unistd.h>

#include <iostream>

#include "tools/tools.h"

namespace fakemac {

int scriptTool(const Args& args) {
    size_t i = 0;
    for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
        if (args[i] == "-t" || args[i] == "-T") ++i;
    }
    if (i >= args.size()) {
        std::cerr << "usage: script [-aeFkqr] [-t time] [file [command ...]]\n";
        return 1;
    }
    ++i;  // the typescript file
    std::vector<std::string> command(args.begin() + static_cast<long>(i), args.end());
    if (command.empty()) command.push_back("/bin/sh");
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::cout.flush();
    execvp(argv[0], argv.data());
    std::cerr << "script: " << command[0] << ": No such file or directory\n";
    return 1;
}

}  // namespace fakemac
