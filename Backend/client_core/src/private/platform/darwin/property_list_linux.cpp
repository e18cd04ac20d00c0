#include "property_list.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace darwin {

namespace {

constexpr int kMaxDepth = 32;

std::optional<QVariant> readValue(QXmlStreamReader& xml, int depth);

// The reader stands on the start of the element; leaves it on its end.
std::optional<QVariant> readDict(QXmlStreamReader& xml, int depth) {
    QVariantMap map;
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("key")) return std::nullopt;
        const QString key = xml.readElementText();
        if (xml.hasError() || !xml.readNextStartElement()) return std::nullopt;
        std::optional<QVariant> value = readValue(xml, depth + 1);
        if (!value) return std::nullopt;
        map.insert(key, *value);
    }
    if (xml.hasError()) return std::nullopt;
    return QVariant(map);
}

std::optional<QVariant> readArray(QXmlStreamReader& xml, int depth) {
    QVariantList list;
    while (xml.readNextStartElement()) {
        std::optional<QVariant> value = readValue(xml, depth + 1);
        if (!value) return std::nullopt;
        list.append(*value);
    }
    if (xml.hasError()) return std::nullopt;
    return QVariant(list);
}

std::optional<QVariant> readValue(QXmlStreamReader& xml, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    const QStringRef name = xml.name();
    if (name == QLatin1String("dict")) return readDict(xml, depth);
    if (name == QLatin1String("array")) return readArray(xml, depth);
    if (name == QLatin1String("true") || name == QLatin1String("false")) {
        const bool value = name == QLatin1String("true");
        xml.skipCurrentElement();
        if (xml.hasError()) return std::nullopt;
        return QVariant(value);
    }
    const QString kind = name.toString();
    const QString text = xml.readElementText();
    if (xml.hasError()) return std::nullopt;
    bool ok = true;
    if (kind == "string" || kind == "date") return QVariant(text);
    if (kind == "integer") {
        const qlonglong value = text.trimmed().toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(value)) : std::nullopt;
    }
    if (kind == "real") {
        const double value = text.trimmed().toDouble(&ok);
        return ok ? std::optional<QVariant>(QVariant(value)) : std::nullopt;
    }
    if (kind == "data") return QVariant(QByteArray::fromBase64(text.simplified().remove(' ').toLatin1()));
    return std::nullopt;
}

void writeValue(QXmlStreamWriter& xml, const QVariant& value) {
    switch (static_cast<QMetaType::Type>(value.type())) {
        case QMetaType::QVariantMap: {
            xml.writeStartElement("dict");
            const QVariantMap map = value.toMap();
            for (auto it = map.begin(); it != map.end(); ++it) {
                xml.writeTextElement("key", it.key());
                writeValue(xml, it.value());
            }
            xml.writeEndElement();
            break;
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList:
            xml.writeStartElement("array");
            for (const QVariant& item : value.toList()) writeValue(xml, item);
            xml.writeEndElement();
            break;
        case QMetaType::Bool:
            xml.writeEmptyElement(value.toBool() ? "true" : "false");
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            xml.writeTextElement("integer", value.toString());
            break;
        case QMetaType::Double:
            xml.writeTextElement("real", value.toString());
            break;
        case QMetaType::QByteArray:
            xml.writeTextElement("data", QString::fromLatin1(value.toByteArray().toBase64()));
            break;
        default:
            xml.writeTextElement("string", value.toString());
            break;
    }
}

}  // namespace

std::optional<QVariant> readPropertyList(const QByteArray& text) {
    QXmlStreamReader xml(text);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist")) return std::nullopt;
    if (!xml.readNextStartElement()) return std::nullopt;
    std::optional<QVariant> value = readValue(xml, 0);
    if (!value) return std::nullopt;
    // Only the closing plist tag and the end may follow.
    if (xml.readNextStartElement() || xml.hasError()) return std::nullopt;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) return std::nullopt;
    }
    if (xml.hasError()) return std::nullopt;
    return value;
}

QByteArray writePropertyList(const QVariant& value) {
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(-1);
    xml.writeStartDocument();
    xml.writeDTD(
        QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
    xml.writeStartElement("plist");
    xml.writeAttribute("version", "1.0");
    writeValue(xml, value);
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

}  // namespace darwin
