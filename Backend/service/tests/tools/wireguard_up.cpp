// Brings a WireGuard tunnel up the way the daemon does and stays until it is
// killed: a daemon that dies mid-tunnel.
//   wireguard_up APPLICATION_DIR CONFIG_FILE
#include <unistd.h>

#include <QFile>

#include <cstdio>

#include "commands/process_command.h"
#include "commands/user_folders.h"
#include "common/platform/darwin/private_temp.h"
#include "protocols/wireguard/wireguard_connection.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    user_folders::setApplicationDir(ProcessCommand::currentSender().uid, argv[1]);
    if (!darwin::claimPrivateFolder(darwin::kHelperPrivateFolder)) return 2;
    QFile file(argv[2]);
    if (!file.open(QIODevice::ReadOnly)) return 2;
    const auto answer = WireguardConnection::getInstance().connecting(QString::fromUtf8(file.readAll()));
    std::printf("up %d\n", answer.executed);
    std::fflush(stdout);
    for (;;) ::pause();
}
