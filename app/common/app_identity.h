#pragma once
// The product's code and release, shared by the desktop program and the updater.

namespace ovra::common {

inline constexpr const char* APP_CODE = "Ovra";
inline constexpr const char* APP_VERSION = OVRA_APP_VERSION;
// The platform the product server's version interface is asked about.
inline constexpr const char* VERSION_CHECK_PLATFORM = "linux";

}  // namespace ovra::common
