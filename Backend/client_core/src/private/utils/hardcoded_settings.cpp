#include "utils/hardcoded_settings.h"

HardcodedSettings& HardcodedSettings::instance() {
    static HardcodedSettings settings;
    return settings;
}

QStringList HardcodedSettings::openDns() const {
    return {"208.67.222.222", "208.67.220.220"};
}
QStringList HardcodedSettings::googleDns() const {
    return {"8.8.8.8", "8.8.4.4"};
}
QStringList HardcodedSettings::cloudflareDns() const {
    return {"1.1.1.1", "1.0.0.1"};
}
QStringList HardcodedSettings::controldDns() const {
    return {"76.76.2.0", "76.76.10.0"};
}
