#pragma once

#include <QString>
#include <QStringList>

namespace service_dns {

// The DNS servers a network service has now, as networksetup takes them back
// ("Empty" for none); empty when they could not be read.
QStringList current(const QString& service);

}  // namespace service_dns
