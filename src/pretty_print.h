#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <string>

// Indented JSON text for log lines.
namespace prettyPrint {

QString prettyPrintJsonQt(const QJsonObject& object);
QString prettyPrintJsonQt(const QJsonDocument& document);
// An object or array; any other value gives an empty text.
QString prettyPrintJsonQt(const QJsonValue& value);
// "<< Empty JSON >>" for blank text; text that is not JSON gives an empty text.
QString prettyPrintJsonQt(const QString& text);
QString prettyPrintJsonQt(const QByteArray& bytes);
QString prettyPrintJsonQt(const std::string& text);

}  // namespace prettyPrint

std::string prettyPrintJson(const QJsonObject& object);
std::string prettyPrintJson(const QJsonDocument& document);
std::string prettyPrintJson(const QJsonValue& value);
std::string prettyPrintJson(const QString& text);
std::string prettyPrintJson(const QByteArray& bytes);
std::string prettyPrintJson(const std::string& text);
