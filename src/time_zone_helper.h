#pragma once

#include <QObject>
#include <QString>
#include <QTimeZone>

// The country of the system time zone, taken when constructed.
class TimeZoneHelper : public QObject {
    Q_OBJECT
public:
    explicit TimeZoneHelper(QObject* parent = nullptr);
    TimeZoneHelper(const QTimeZone& zone, QObject* parent);

    QString getCurrentTimeZoneId() const;
    // Two-letter country code, or "Unknown".
    QString getCountryCodeFromTimeZone() const;
    bool isSpecLocationTimeZone() const;

private:
    QTimeZone zone_;
};
