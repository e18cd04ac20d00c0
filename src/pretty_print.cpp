#include "pretty_print.h"

#include <QJsonArray>

namespace prettyPrint {

namespace {

const QString kEmpty = QStringLiteral("<< Empty JSON >>");

}  // namespace

QString prettyPrintJsonQt(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

QString prettyPrintJsonQt(const QJsonDocument& document) {
    return QString::fromUtf8(document.toJson(QJsonDocument::Indented));
}

QString prettyPrintJsonQt(const QJsonValue& value) {
    if (value.isObject()) {
        return prettyPrintJsonQt(QJsonDocument(value.toObject()));
    }
    if (value.isArray()) {
        return prettyPrintJsonQt(QJsonDocument(value.toArray()));
    }
    return {};
}

QString prettyPrintJsonQt(const QString& text) {
    if (text.trimmed().isEmpty()) {
        return kEmpty;
    }
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        // Printed as a string value, which has no document form.
        return prettyPrintJsonQt(QJsonValue(text));
    }
    return prettyPrintJsonQt(document);
}

QString prettyPrintJsonQt(const QByteArray& bytes) {
    if (bytes.trimmed().isEmpty()) {
        return kEmpty;
    }
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        return prettyPrintJsonQt(QString::fromUtf8(bytes));
    }
    return prettyPrintJsonQt(document);
}

QString prettyPrintJsonQt(const std::string& text) {
    return prettyPrintJsonQt(QString::fromStdString(text));
}

}  // namespace prettyPrint

std::string prettyPrintJson(const QJsonObject& object) {
    return prettyPrint::prettyPrintJsonQt(object).toStdString();
}
std::string prettyPrintJson(const QJsonDocument& document) {
    return prettyPrint::prettyPrintJsonQt(document).toStdString();
}
std::string prettyPrintJson(const QJsonValue& value) {
    return prettyPrint::prettyPrintJsonQt(value).toStdString();
}
std::string prettyPrintJson(const QString& text) {
    return prettyPrint::prettyPrintJsonQt(text).toStdString();
}
std::string prettyPrintJson(const QByteArray& bytes) {
    return prettyPrint::prettyPrintJsonQt(bytes).toStdString();
}
std::string prettyPrintJson(const std::string& text) {
    return prettyPrint::prettyPrintJsonQt(text).toStdString();
}
