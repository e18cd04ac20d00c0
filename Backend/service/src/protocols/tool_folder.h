#pragma once

#include <QByteArray>

#include <optional>
#include <string>

#include "common/platform/darwin/tool_account.h"

// The folder a tool that runs as the tool account gets: "<private folder>/
// <name>", made afresh for each start (what an earlier run left is removed),
// filled while only root may enter it, then handed to the account, which may
// write nowhere else, nor read another start's folder. The private folder
// above lets the account's group pass and nobody else.
namespace tool_folder {

std::string path(const std::string& name);

// Makes the folder afresh holding fileName (mode 0600) with bytes, both the
// account's. False, with the reason in error, when there is no account or
// private folder, the kernel cannot confine the tool, or a step failed;
// nothing of the folder is left then.
bool prepare(const std::string& name, const std::string& fileName, const QByteArray& bytes, std::string& error);

// How a tool of that folder runs: as the account, reading and writing in the
// folder, reading and running the checked copies of the tools
// (tool_launch::copyFolder()) and the system's programs. Nothing when there
// is no account or private folder.
std::optional<darwin::Confinement> confinement(const std::string& name);

}  // namespace tool_folder
