#pragma once

#include <QString>

#include <optional>
#include <string>

// What an Xray configuration may ask of the tool, which the user chooses:
// listeners only on loopback and unprivileged ports, no Unix or domain
// socket, no field that names a file or folder (certificates, keys, geo
// files, logs), no API, statistics, metrics or reverse-proxy service.
// Names are read as xray reads them, whatever their letter case; a key that
// repeats another of its object, in any case, is refused, and so is a field
// name with a character outside ASCII (keys that are data, such as DNS hosts
// or HTTP header names, may have any).
namespace xray_config {

// Why xray must not run this configuration, naming the field as the
// configuration spells it ("inbounds[0].listen: ..."); nothing when it may run.
std::optional<std::string> refusal(const QString& configText);

}  // namespace xray_config
