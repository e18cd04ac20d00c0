#pragma once

#include <QString>
#include <QStringList>

// Runs a system tool with an argument vector and, where given, a text on its
// standard input, and answers its standard output as UTF-8. The GUI thread
// waits for it, so a tool that has not ended within the bound is killed and
// its output counts as empty; so does a tool that cannot be started.
namespace tool_runner {

constexpr int kDefaultBoundMs = 10000;

QString execCmd(const QString& program, const QStringList& args, const QString& input = {}, bool mergeStderr = false,
                int boundMs = kDefaultBoundMs);

}  // namespace tool_runner
