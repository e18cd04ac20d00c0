#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/darwin/process_identity.h"

// What the daemon has started and changed, kept on disk so that a daemon
// that died can be followed by one that undoes it. Text, one entry a line;
// read strictly: anything out of form refuses the whole record.
namespace recovery {

struct Tool {
    std::string key;  // "cmd:ID" for the process runner's commands, "wg:PID" for wireguard-go
    darwin::ProcessIdentity identity;
};

// Settings of one network service as they were before a connection.
struct ServiceDns {
    QString service;
    QStringList servers;  // {"Empty"}: none of its own; empty: not changed
    QStringList search;   // the same for the search domains
};

struct Dns {
    std::string owner;  // "openvpn", "xray", ...; written back last recorded first
    std::vector<ServiceDns> services;
};

struct Route {
    bool host = false;
    QString destination;
    QString gateway;
    bool operator==(const Route& other) const {
        return host == other.host && destination == other.destination && gateway == other.gateway;
    }
};

struct Device {
    std::string owner;
    std::string name;
};

struct StateRecord {
    std::string boot;  // darwin::bootSession() when written
    std::vector<Tool> tools;
    std::vector<Dns> dns;
    std::vector<Route> routes;
    std::vector<Device> devices;

    bool empty() const { return tools.empty() && dns.empty() && routes.empty() && devices.empty(); }
};

// A record of at most this size is read, with at most so many services in
// one DNS entry and items in one list.
inline constexpr size_t kMaxRecordBytes = 256 * 1024;
inline constexpr size_t kMaxServices = 64;
inline constexpr int kMaxListItems = 32;

std::string toText(const StateRecord& record);
// Empty, with the reason in error, for a text out of form.
std::optional<StateRecord> fromText(const std::string& text, std::string& error);

// The root-only folder the record lives in: made with mode 0700, refused
// when it is a link, not a folder or not root's, or when a folder above it
// could be changed by an ordinary user.
bool prepareFolder(const std::string& folder, std::string& error);

// Reads folder/name: nothing when there is none; refused (error set) when
// it is a link, not a regular file, not root's, writable by group or
// others, larger than kMaxRecordBytes or out of form.
std::optional<StateRecord> readRecord(const std::string& folder, const std::string& name, std::string& error);

// Writes the record whole (a file beside it, flushed to disk, renamed over
// it, the folder flushed); an empty record removes the file.
bool writeRecord(const std::string& folder, const std::string& name, const StateRecord& record, std::string& error);

}  // namespace recovery
