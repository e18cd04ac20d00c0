#pragma once

#include <QByteArray>
#include <QString>

// Files only their owner may read, in the user's data folder: where the
// keychain and the VPN preferences stand-ins keep their state.
namespace darwin::user_store {

QString folder();
// The whole file, or empty when it does not exist or cannot be read.
QByteArray read(const QString& name);
// Replaces the file at once (a private temporary, then a rename); mode 0600.
bool write(const QString& name, const QByteArray& content);

#ifdef KESTRAVA_TEST_HOOKS
namespace test {
// Keeps the stores in this folder instead; empty undoes it.
void setFolder(const QString& path);
}  // namespace test
#endif

}  // namespace darwin::user_store
