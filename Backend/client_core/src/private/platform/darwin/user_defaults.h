#pragma once

#include <QDateTime>
#include <QString>

// NSUserDefaults of an application group's suite: preferences the
// application shares with its extensions.
namespace darwin {

class UserDefaults {
public:
    explicit UserDefaults(QString suiteName);
    void setDate(const QString& key, const QDateTime& value);
    QDateTime date(const QString& key) const;
    bool synchronize();

private:
    QString suite_;
    QString file() const;
};

}  // namespace darwin
