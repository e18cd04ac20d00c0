#include "proxy/p_mac_helpers.h"

namespace pMacHelpers {

QVariant toQVariant(const darwin::PlistValue& value) {
    using K = darwin::PlistValue::Kind;
    switch (value.kind) {
        // Converted whole, whatever the script.
        case K::String:
            return value.text;
        case K::Number:
            return QVariant(static_cast<qlonglong>(value.number));
        case K::Real:
            return value.real;
        case K::Boolean:
            return value.number != 0;
        case K::Data:
            return value.data;
        case K::Array:
            return toQVariantList(&value);
        case K::Dictionary:
            return toQVariantMap(&value);
    }
    return {};
}

QVariantMap toQVariantMap(const darwin::PlistValue* dictionary) {
    QVariantMap map;
    if (!dictionary) return map;
    for (const auto& entry : dictionary->entries) map.insert(entry.first, toQVariant(entry.second));
    return map;
}

QVariantList toQVariantList(const darwin::PlistValue* array) {
    QVariantList list;
    if (!array) return list;
    for (const auto& item : array->items) list.append(toQVariant(item));
    return list;
}

}  // namespace pMacHelpers
