#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

// The system proxy configuration, as CFNetworkCopySystemProxySettings hands
// it over: a dictionary of property-list values.
namespace darwin {

struct PlistValue {
    enum class Kind { String, Number, Real, Boolean, Data, Array, Dictionary };
    Kind kind = Kind::String;
    QString text;                               // String
    qint64 number = 0;                          // Number, Boolean
    double real = 0;                            // Real
    QByteArray data;                            // Data
    QList<PlistValue> items;                    // Array
    QList<QPair<QString, PlistValue>> entries;  // Dictionary, in listed order
};

// Null when the system has no proxy configuration.
std::unique_ptr<PlistValue> copySystemProxySettings();

// The reading of `scutil --proxy` output, apart for tests; null when it holds
// no dictionary.
std::unique_ptr<PlistValue> parseScutilDictionary(const QString& output);

}  // namespace darwin
