#pragma once

#include <string>

// The daemon's system-command runner and small macOS queries.
class MacUtils {
public:
    // The console user's short name; ok tells whether there is one.
    static std::string getLoggedInUserName(bool& ok);
    static bool isFileExists(const std::string& path);
};
