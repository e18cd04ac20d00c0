#pragma once

#include <QDateTime>
#include <QMutex>
#include <QObject>

#include <atomic>
#include <memory>

#include "i_settings.h"

class QThread;
class QTimer;

namespace vpn {

class ServerApi;

// A timer on a thread of its own that records, encrypted, when it last ran
// (preference "test_key_not_used2"), at most once in 300 seconds.
class ApiLoader : public QObject {
    Q_OBJECT
public:
    ApiLoader(ServerApi& api, ISettings& settings, QObject* parent = nullptr);
    ~ApiLoader() override;

    void start();
    void stop();
    QDateTime getLastUpdated() const;

    // The stamp's text for a time, and the time a stamp holds (invalid when
    // it does not decrypt or read as a number).
    static QString encodeStamp(const QDateTime& time);
    static QDateTime decodeStamp(const QString& stamp);

signals:
    void terminating();
    void loaded();

public slots:
    void onTimeOut();

private:
    [[maybe_unused]] ServerApi& api_;
    ISettings& settings_;
    std::unique_ptr<QTimer> timer_;
    std::unique_ptr<QThread> thread_;
    std::atomic_bool stopped_{false};
    QDateTime lastUpdated_;
    mutable QMutex lastUpdatedMutex_;
};

}  // namespace vpn
