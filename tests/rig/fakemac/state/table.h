#pragma once

#include <string>
#include <vector>

// The fake Mac keeps each kind of state as a small text table: one record per
// line, fields separated by tabs, with \\, \t, \n and \r escaped.
namespace fakemac {

using Row = std::vector<std::string>;

std::string escapeField(const std::string& text);
std::string unescapeField(const std::string& text);
std::string formatRow(const Row& row);
Row parseRow(const std::string& line);

// True only inside the sandbox: its root is an overlay and the sandbox left its
// mark in the state folder. Nothing here writes anywhere else.
bool insideSandbox();

// The state folder inside the sandbox, and a file in it.
const std::string& stateDir();
std::string statePath(const std::string& name);

// Whole-table reads and atomic rewrites; a missing table reads as empty.
std::vector<Row> readTable(const std::string& name);
void writeTable(const std::string& name, const std::vector<Row>& rows);
void appendRow(const std::string& name, const Row& row);

// Serialises every tool run of the sandbox (held for the run's life).
class StateLock {
public:
    StateLock();
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace fakemac
