#pragma once

#include <string>
#include <vector>

// One function per fake tool; each prints what the macOS tool prints and
// returns its exit code. Adding a tool: a file here, a line in main.cpp's
// table and a line in tools.list.
namespace fakemac {

using Args = std::vector<std::string>;

int routeTool(const Args& args);
int netstatTool(const Args& args);
int ifconfigTool(const Args& args);
int networksetupTool(const Args& args);
int scutilTool(const Args& args);
int dsclTool(const Args& args);
int launchctlTool(const Args& args);
int pingTool(const Args& args);
int scriptTool(const Args& args);
int pfctlTool(const Args& args);
int hdiutilTool(const Args& args);
int dittoTool(const Args& args);

// `fakemac init|journal`: the rig's own commands.
int adminTool(const Args& args);

bool runningAsRoot();

}  // namespace fakemac
