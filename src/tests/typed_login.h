#pragma once

#include <QString>

// A login as people have them: a dot, "+" and "@" in the user name; blanks,
// quotes, a backslash, punctuation and letters outside ASCII in the password.
// The import page's test types it, the end-to-end test connects with it.
namespace typed_login {

inline const QString kUser = QStringLiteral("jane.doe+vpn@corp.example");
inline const QString kPassword = QString::fromUtf8("P@ss w0rd \"x\" 'y' \\z ,.;:?!#$%&*()+=~`<>{}[]| Grüße Привет");

}  // namespace typed_login
