#pragma once

#include <QObject>
#include <QString>

namespace vpn {
class VpnManager;
}

// The support page's back-end (cppSupportDialog): the support chat and mail.
class SupportDialog : public QObject {
    Q_OBJECT
    // The page's mail link shows the address.
    Q_PROPERTY(QString supportEmail READ supportEmail CONSTANT)
public:
    explicit SupportDialog(vpn::VpnManager& vpnManager, QObject* parent = nullptr);

    Q_INVOKABLE void checkTimeZone();
    Q_INVOKABLE void goToTelegram();
    Q_INVOKABLE void goToEmail();
    QString supportEmail() const;

signals:
    void showTelegramButton(bool value);

private:
    vpn::VpnManager& vpnManager_;
};
