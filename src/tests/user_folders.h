// The user's folders of a client test, all under the build tree.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>

#include "platform/darwin/user_store.h"

namespace apptest {

// HOME, the XDG data and config folders and the keychain stand-in's store
// point into one temporary folder (TMPDIR is in the build tree); made once.
inline const QString& userBase() {
    static const QString dir = [] {
        static QTemporaryDir tmp;
        const QByteArray home = QFile::encodeName(tmp.path());
        setenv("HOME", home.constData(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").constData(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").constData(), 1);
        darwin::user_store::test::setFolder(tmp.path() + "/stores");
        return tmp.path();
    }();
    return dir;
}

}  // namespace apptest
