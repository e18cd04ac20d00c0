#pragma once

#include <QString>

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <mutex>
#include <string>

#include "common/ipc/cmd_answer.h"
#include "common/ipc/tunnel_records.h"

// What the runners share: the path of a packaged tool, the checked copy of
// it that runs, and the root-only files that hand a tool its configuration.
namespace tool_launch {

// resourcesDir joined with executableName; empty when the folder is not an
// absolute path or the name is not a plain file name (so a request cannot
// point a runner at another program of the package, or outside it).
std::string toolPath(const std::string& resourcesDir, const std::string& executableName);

// Where the daemon keeps the copies of the tools it runs: kCopyFolderName in
// its private folder. Empty when there is no private folder.
inline constexpr const char* kCopyFolderName = "bin";
std::string copyFolder();

// Copies resourcesDir/name and its signature into copyFolder() as role,
// checks the copy's signature and answers the copy's path. The originals are
// read as files a request names: with the sender's rights, through no link,
// regular files only, nothing else opened. Empty, with the reason in error,
// when the name is no plain file name, an original cannot be read so, is too
// large, the signature fails or was made for another program than role (its
// signing identifier), or a folder above the copy may be written by anyone
// but root. The copy is what runs: a tool swapped in the package's folder
// after the check never does, and a signed program never runs in another's
// role.
std::string verifiedCopy(const std::string& resourcesDir, const std::string& name, const std::string& role,
                         std::string& error);

// A refused start: nothing ran, and error says why.
ServiceCommunication::CmdAnswer refused(const std::string& error);
// Why a start went no further after it ended the user's running connection.
inline constexpr const char* kDroppedWhileEnding = "Dropped: the client went away while its running connection ended";

// A tracked command's state: executed 1 while its process runs; its output
// so far (or its final text, after which it is forgotten) in log.
ServiceCommunication::CmdAnswer commandStatus(const ServiceCommunication::CmdGetStatus& request);

// Stops a command the runner started: executed 1 when it was still tracked,
// its output in log. waitForEnd: how long to wait for its process to end;
// ended tells whether it has (or was no longer tracked).
ServiceCommunication::CmdAnswer removeCommand(uint32_t cmdId,
                                              std::chrono::milliseconds waitForEnd = std::chrono::milliseconds(0),
                                              bool* ended = nullptr);
// The same, with SIGKILL after grace (0: at once) in place of the runner's.
ServiceCommunication::CmdAnswer removeCommand(uint32_t cmdId, std::chrono::milliseconds waitForEnd, bool* ended,
                                              std::chrono::milliseconds grace);

// Whether a process of the command has a tunnel device open. A command whose
// processes cannot all be read counts as holding one.
bool holdsTunnel(uint32_t cmdId);

// A configuration file with credentials in the daemon's private temporary
// folder: created exclusively with mode 0600 (a file left from before is
// removed first) and removed once the command it was written for stops or
// its process ends. With a tool folder, the file is the tool account's, in
// that folder made afresh (tool_folder.h), for a tool that runs as the account.
// Safe to use from the service thread and from tool-end notices.
class ConfigFile {
public:
    explicit ConfigFile(const QString& fileName, const std::string& toolFolder = std::string());
    ~ConfigFile();
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    QString path() const;
    // False when the file could not be created or written whole.
    bool write(const QByteArray& bytes);
    // The command that reads the file; its end removes the file.
    void setOwner(uint32_t cmdId);
    void removeIfOwner(uint32_t cmdId);
    // True when a file was there.
    bool remove();

private:
    bool removeLocked();
    QString pathLocked() const;

    const QString fileName_;
    const std::string toolFolder_;
    mutable QString path_;
    mutable std::mutex mutex_;
    uint32_t owner_ = 0;
    boost::signals2::scoped_connection finished_;
};

}  // namespace tool_launch
