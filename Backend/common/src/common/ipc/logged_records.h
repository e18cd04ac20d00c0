#pragma once

#include <string>
#include <vector>

// Requests the daemon loads and only logs. Their texts are wide (UTF-32).
// Members are in wire order.

namespace ServiceCommunication {

struct CmdFirewallOn {
    bool flag1 = false;
    bool flag2 = false;
    std::wstring text3;
    std::wstring text4;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& flag1& flag2& text3& text4;
    }
};

struct CmdAddHosts {
    std::wstring text1;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& text1;
    }
};

struct CmdDisableDnsTraffic {
    std::vector<std::wstring> list1;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& list1;
    }
};

struct CmdResetNetworkAdapter {
    bool flag1 = false;
    std::wstring text2;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& flag1& text2;
    }
};

struct CmdDefaultDns {
    std::wstring text1;
    std::wstring text2;
    std::wstring text3;
    std::wstring text4;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& text1& text2& text3& text4;
    }
};

struct CmdWmicGetConfigErrorCode {
    std::wstring text1;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& text1;
    }
};

struct CmdCloseTcpConnections {
    bool keepLocalSockets = false;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& keepLocalSockets;
    }
};

}  // namespace ServiceCommunication
