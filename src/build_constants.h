#pragma once

// What this build of the client is.
namespace vpn::build {

inline constexpr char kBuildType[] = "Release";
inline constexpr char kAppVersion[] = "1.0.32.6";
inline constexpr char kBuildDate[] = "2025-12-12";
inline constexpr char kBuildYear[] = "2025";
// The helper daemon version this client expects.
inline constexpr char kServiceVersion[] = "0.8.30";

}  // namespace vpn::build
