#pragma once
// What the rule-data modules share: the local rules folder, the shipped rules folder, the
// strict JSON-object reader and the product server's authorisation headers.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/http_client.h"
#include "app/common/json.h"

namespace ovra::rules {

namespace fs = std::filesystem;

// The local data folder (created when first resolved) joined with "rules"; "rules" is not created.
fs::path runtime_rules_dir();

// "app/runtime/rules" under the installation folder, absolute with links resolved.
fs::path shipped_rules_dir();
// Points the shipped folder elsewhere (tests); nullopt goes back to the installed one.
void set_shipped_rules_dir(const std::optional<fs::path>& dir);

// Creates the folder with its missing parents; raises OSError.
void make_dirs(const fs::path& dir);
// Renames `from` over `to` in one step; raises OSError.
void replace_file(const fs::path& from, const fs::path& to);

// Writes `value` pretty-printed over the file in one step, creating its folder. A file there
// that cannot be read as a JSON object is set aside first, never overwritten. Raises OSError.
void save_json_object(const fs::path& path, const Json& value);

// The file's top-level JSON object, or nullopt when the path is no regular file, cannot be
// read, is not strict UTF-8, starts with a byte-order mark, is not JSON or not an object.
std::optional<Json> read_json_object(const fs::path& path);

// True when the value is present and not null, false, 0, "", [] or {}.
inline bool is_set(const Json& value) {
    return common::json_truthy(value);
}
// The text a set value stands for (numbers in decimal), "" for an unset one.
std::string set_text(const Json& value);
// The member's set text, "" when the member is missing or unset.
std::string member_text(const Json& object, std::string_view key);

// int() of a member: whole numbers as they are, true as 1, reals cut toward zero, digit text
// parsed (blanks, sign and "_" allowed); null gives 0. Anything else, and a number beyond
// what a long long holds, raises ValueError.
long long whole_number(const Json& value);

// "Authorization" and "X-Authorization" with "Bearer <token>": the given token trimmed,
// else the signed-in account's; empty when there is none.
common::HttpHeaders auth_headers(const std::optional<std::string>& token = std::nullopt);

// `base` with every trailing "/" removed, followed by `path`.
std::string endpoint_url(std::string_view base, std::string_view path);

// The server envelope's failure text: its set "message", else its set "error", else `fallback`.
std::string envelope_message(const Json& body, std::string_view fallback);

// GET `api_base` (the server's by default) + `path` with "version" (when not empty) and the
// authorisation headers. nullopt for a 401 or 403 reply; another status of 400 and above
// raises HttpStatusError, a body that is no JSON object JsonError / ValueError, an envelope
// whose "ok" is unset `raise_failure` (with its message, `failure_fallback` without one).
// Otherwise the envelope's "data", {} when unset (ValueError when set but no object).
std::optional<Json> pull_versioned(const std::optional<std::string>& api_base, std::string_view path,
                                   const std::string& version, double timeout, const std::optional<std::string>& token,
                                   std::string_view failure_fallback,
                                   const std::function<void(const std::string&)>& raise_failure);

}  // namespace ovra::rules
