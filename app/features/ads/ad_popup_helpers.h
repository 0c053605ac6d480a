#pragma once
// What the sponsored pop-ups write and read besides their windows: the diagnostic lines
// ("[ads] " and "[ad-packet][<source>][<event>] {json}"), the masking of the login token that
// the banner address carries, the answers of the page-inspection scripts, a banner's display
// time and the payloads a banner start produces. No state.

#include <string>
#include <string_view>

#include "app/common/json.h"

namespace ovra::features::ads {

// One line on standard output, flushed at once.
void safe_print(std::string_view line);
// "[ads] " + message.
void ad_log(std::string_view message);
// "[ad-packet][" + source + "][" + event + "] " + the payload as one-line JSON ({} for null or
// empty). Sources: "popup", "main", "scheduler".
void ad_packet(std::string_view source, std::string_view event, const Json& payload = nullptr);

// One name or value of an application/x-www-form-urlencoded query: UTF-8, percent-encoded
// except letters, digits and "-._~", blanks as "+".
std::string form_encode(std::string_view text);

// The address with the value of every query parameter named "token" replaced by "REDACTED";
// an address without "token=" comes back unchanged.
std::string safe_url_for_log(std::string_view url);
// "token=" and its value up to "&", a blank, a line feed or a tab become "token=***".
std::string safe_text_for_log(std::string_view text);

// A copy with "url" and "htmlPreview" masked (null becomes "").
Json sanitize_script_result(const Json& result);
// An object, or the JSON text of one, sanitised; anything else gives {}.
Json parse_script_result(const Json& result);

// popup.duration_seconds (30 when missing) as whole seconds, at least 1, times 1000; 30000
// when it cannot be read.
long long banner_duration_ms(const Json& config);
// {"mode": "banner", "slot", "duration_ms"}.
Json banner_prepare_payload(const Json& slot_code, const Json& config);
// {"slot", "url", "token_present", "config"}.
Json banner_load_packet_payload(const Json& slot_code, const Json& redacted_url, bool token_present,
                                const Json& config);

}  // namespace ovra::features::ads

namespace ovra::features::ads {

// "--user-data-dir=" + the shared web engine folder ("Ovra/QtWebEngineUserData" in the system
// temporary folder, created), with forward slashes.
std::string webengine_user_data_arg();
// QTWEBENGINE_CHROMIUM_FLAGS trimmed, with webengine_user_data_arg() appended unless the exact
// switch is there already; written back in every case. Runs once, before the application
// object exists.
void prepare_webengine_environment();
// The flags that preparation writes for `inherited` (the variable's value, "" when unset).
std::string webengine_flags_with_user_data(const std::string& inherited, const std::string& user_data_arg);

}  // namespace ovra::features::ads
