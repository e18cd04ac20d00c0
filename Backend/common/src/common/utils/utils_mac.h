#pragma once

#include <string>
#include <vector>

// The daemon's system-command runner and small macOS queries.
class MacUtils {
public:
    // Runs program (a name found through PATH, or a path) with exactly these
    // arguments, no shell, and waits for it. When output is given it receives
    // every standard-output line followed by "\n", then, with includeError,
    // every standard-error line the same way. Returns the wait status: 0 only
    // when the program ran and exited with code 0.
    static int executeCommand(const std::string& program, const std::vector<std::string>& args,
                              std::string* output = nullptr, bool includeError = false);
    // The whole standard output of command (program and its arguments); empty
    // when it cannot be started.
    static std::string execCmd(const std::vector<std::string>& command);
    // The hidden user and group "zorvikvpn" the VPN tools run under.
    static void createZorvikVPNUserAndGroup();
    static bool isOsVersionIsCatalina_or_greater();
    // The console user's short name; ok tells whether there is one.
    static std::string getLoggedInUserName(bool& ok);
    static bool isFileExists(const std::string& path);
};
