#include "time_zone_helper.h"

#include <QLocale>

TimeZoneHelper::TimeZoneHelper(QObject* parent) : TimeZoneHelper(QTimeZone::systemTimeZone(), parent) {}

TimeZoneHelper::TimeZoneHelper(const QTimeZone& zone, QObject* parent) : QObject(parent), zone_(zone) {}

QString TimeZoneHelper::getCurrentTimeZoneId() const {
    return QString::fromUtf8(zone_.id());
}

QString TimeZoneHelper::getCountryCodeFromTimeZone() const {
    const QList<QLocale> locales = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, zone_.country());
    if (locales.isEmpty()) return QStringLiteral("Unknown");
    // A zone without a country matches every locale, the first being "C".
    const QStringList parts = locales.first().name().split(QLatin1Char('_'));
    return parts.size() >= 2 ? parts.at(1) : QStringLiteral("Unknown");
}

bool TimeZoneHelper::isSpecLocationTimeZone() const {
    return getCountryCodeFromTimeZone() == QLatin1String("RU");
}
