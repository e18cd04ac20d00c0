#include "gui/support/support_dialog.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>

#include "app_build_settings.h"
#include "i_settings.h"
#include "vpn_manager.h"

SupportDialog::SupportDialog(vpn::VpnManager& vpnManager, QObject* parent) : QObject(parent), vpnManager_(vpnManager) {}

void SupportDialog::checkTimeZone() {
    emit showTelegramButton(vpnManager_.settings().useTimeZoneCorrection());
}

void SupportDialog::goToTelegram() {
    qDebug() << "Telegram";
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(vpn::build::kSupportTelegramUrl)));
}

void SupportDialog::goToEmail() {
    qDebug() << "Email";
    QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + supportEmail()));
}

QString SupportDialog::supportEmail() const {
    return QString::fromLatin1(vpn::build::kSupportEmail);
}
