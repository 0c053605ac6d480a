#pragma once
// The product server's addresses, settled once from OVRA_SERVER_BASE.

#include <string>
#include <string_view>

namespace ovra::common {

// Built-in address of the product server (used when OVRA_SERVER_BASE is not set).
inline constexpr const char* DEFAULT_SERVER_BASE = "https://api.ovra.app";
// The product's web site (its root, no path): the support site, the single sign-on fallback.
inline constexpr const char* PRODUCT_WEB_BASE = "https://ovra.kr";

// OVRA_SERVER_BASE when it exists (also when empty), else the built-in address; every
// trailing "/" removed. Read from the environment on first use, fixed afterwards.
const std::string& server_base();
// server_base() + "/api".
const std::string& api_base();
// api_base() + path (plain concatenation; path begins with "/").
std::string api_url(std::string_view path);

// The address rules, for a given environment value (nullptr: variable absent).
std::string resolve_server_base(const char* env_value);

// Reads OVRA_SERVER_BASE again; only for tests that start a stand-in server.
void reload_server_base();

}  // namespace ovra::common
