#pragma once

#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "platform/darwin/system_proxy.h"

// Property-list values of the system into Qt variants.
namespace pMacHelpers {

QVariant toQVariant(const darwin::PlistValue& value);
QVariantMap toQVariantMap(const darwin::PlistValue* dictionary);
QVariantList toQVariantList(const darwin::PlistValue* array);

}  // namespace pMacHelpers
