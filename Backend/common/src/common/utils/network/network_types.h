#pragma once

#include <QString>

#include <cstdint>

namespace types {

// One network device as the interface listing of NetworkUtils_mac sees it.
struct NetworkInterface {
    int32_t interfaceIndex = -1;  // 1-based position among the hardware ports; 0 when not listed
    QString interfaceName;
    QString reservedText3;
    QString networkOrSsid;      // Wi-Fi: the network name; otherwise the current MAC address
    int32_t interfaceType = 0;  // 2 Wi-Fi, 1 any other device, 0 the placeholder
    bool active = false;
    QString reservedText7;
    bool reservedFlag8 = false;
    int32_t reservedNumber9 = 100;
    QString physicalAddress;  // the current MAC address
    int reservedNumber11 = 1470;
    int32_t reservedNumber12 = 0;
    QString reservedText13;
    int16_t reservedNumber14 = 0;
};

}  // namespace types
