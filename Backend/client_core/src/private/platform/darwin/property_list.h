#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

// XML property lists (CFPropertyList): dict as QVariantMap, array as
// QVariantList, string as QString, integer as qlonglong, real as double,
// true/false as bool, data as QByteArray.
namespace darwin {

// Nothing when the text is not one well-formed property list.
std::optional<QVariant> readPropertyList(const QByteArray& xml);
QByteArray writePropertyList(const QVariant& value);

}  // namespace darwin
