#include <gtest/gtest.h>

#include "common/global/shared_types.h"
#include "common/utils/enum_name.h"

TEST(EnumName, SharedEnumerations) {
    EXPECT_EQ(enum_name::name(protocol::VpnProtocolType::Undefined), "Undefined");
    EXPECT_EQ(enum_name::name(protocol::VpnProtocolType::XorOpenVpnTcp), "XorOpenVpnTcp");
    EXPECT_EQ(enum_name::name(protocol::VpnProtocolType::XRay), "XRay");
    EXPECT_EQ(enum_name::name(vpn::ExitCode::VPNCrash), "VPNCrash");
    EXPECT_EQ(enum_name::name(vpn::SplitTunnelingMode::Inclusive), "Inclusive");
    EXPECT_EQ(enum_name::name(vpn::ConnectionState::ReinstallWan), "ReinstallWan");
    EXPECT_EQ(enum_name::name(vpn::HelperState::UserCanceled), "UserCanceled");
    EXPECT_EQ(enum_name::name(vpn::NetworkState::NetworkWithInternet), "NetworkWithInternet");

    EXPECT_EQ(enum_name::typeName<protocol::VpnProtocolType>(), "VpnProtocolType");
    EXPECT_EQ(enum_name::typeName<vpn::ConnectionState>(), "ConnectionState");
}

TEST(EnumName, ValuesWithoutAName) {
    EXPECT_EQ(enum_name::name(static_cast<vpn::ConnectionState>(10)), "");
    EXPECT_EQ(enum_name::name(static_cast<vpn::ConnectionState>(-7)), "");
    EXPECT_EQ(enum_name::name(static_cast<vpn::ConnectionState>(100000)), "");
    EXPECT_EQ(enum_name::nameOrNumber(static_cast<protocol::VpnProtocolType>(42)), "42");
    EXPECT_EQ(enum_name::nameOrNumber(protocol::VpnProtocolType::IKEv2), "IKEv2");
}

namespace sample {
enum class Signed : int { Minus = -1, Zero = 0, Last = 127 };
enum Unscoped : unsigned { First, Second };
}  // namespace sample

TEST(EnumName, RangeEdgesAndUnscopedEnums) {
    EXPECT_EQ(enum_name::name(sample::Signed::Minus), "Minus");
    EXPECT_EQ(enum_name::name(sample::Signed::Last), "Last");
    EXPECT_EQ(enum_name::name(sample::Second), "Second");
    EXPECT_EQ(enum_name::typeName<sample::Unscoped>(), "Unscoped");
}
