#include "app/diagnostics.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "app/common/errors.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/storage_paths.h"

namespace ovra {

namespace fs = std::filesystem;

const std::set<std::string>& sensitive_keys() {
    static const std::set<std::string> keys = {
        "authorization", "card",  "email",           "holder", "jwt",           "login_id", "passwd",
        "password",      "phone", "resident_number", "secret", "session_token", "token"};
    return keys;
}

std::string mask_sensitive_text(std::string_view text) {
    using common::Regex;
    static const Regex bearer("Bearer\\s+[A-Za-z0-9._~+/=-]+", common::kRegexIgnoreCase);
    static const Regex key_value("(token|jwt|authorization|password|passwd|secret)\\s*[:=]\\s*[^,\\s]+",
                                 common::kRegexIgnoreCase);
    static const Regex mobile("010[-.\\s]?(\\d{4})[-.\\s]?(\\d{4})");
    static const Regex korean_name("([가-힣])([가-힣])([가-힣])");
    if (text.empty())
        return "";
    std::string out = bearer.sub(text, "Bearer [MASKED]");
    out = key_value.sub(out, [&](const common::RegexMatch& m) { return *m.group(out, 1) + "=" + MASK_TEXT; });
    out = mobile.sub(out, [&](const common::RegexMatch& m) { return "010-****-" + *m.group(out, 2); });
    out = korean_name.sub(out, [&](const common::RegexMatch& m) { return *m.group(out, 1) + "*" + *m.group(out, 3); });
    return out;
}

Json sanitize_payload(const Json& value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (sensitive_keys().count(common::lower(it.key())))
                out[it.key()] = MASK_TEXT;
            else
                out[it.key()] = sanitize_payload(it.value());
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value)
            out.push_back(sanitize_payload(item));
        return out;
    }
    if (value.is_string())
        return mask_sensitive_text(value.get<std::string>());
    return value;
}

std::string decode_log_bytes(std::string_view raw) {
    try {
        if (auto text = common::decode_first(raw, {"utf-8", "cp949", "euc-kr"}))
            return *text;
    } catch (...) {
    }
    return common::decode_utf8_replace(raw);
}

std::string file_tail_bytes(const fs::path& path, std::uintmax_t max_bytes) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return "";
    const std::uintmax_t size = fs::file_size(path);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw OSError(errno, "cannot open " + path.string());
    if (size > max_bytes)
        in.seekg(static_cast<std::streamoff>(size - max_bytes));
    std::string out(static_cast<size_t>(std::min(size, max_bytes)), '\0');
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    if (in.bad())
        throw OSError(errno, "cannot read " + path.string());
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
}

namespace {

// Rotated copies ("app.log.*", case ignored, by lower-cased name) of the log folder.
std::vector<fs::path> rotated_logs(const fs::path& log_dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    if (!fs::is_directory(log_dir, ec))
        return found;
    for (const auto& entry : fs::directory_iterator(log_dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (common::starts_with(common::lower(name), "app.log."))
            found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        return common::lower(a.filename().string()) < common::lower(b.filename().string());
    });
    return found;
}

bool is_line_break(char32_t cp) {
    return cp == '\n' || cp == '\r' || cp == 0x0B || cp == 0x0C || (cp >= 0x1C && cp <= 0x1E) || cp == 0x85 ||
           cp == 0x2028 || cp == 0x2029;
}

}  // namespace

Json parse_recent_errors(const fs::path& log_dir, int limit) {
    std::vector<fs::path> candidates = rotated_logs(log_dir);
    candidates.push_back(log_dir / "app.log");
    Json found = Json::array();
    for (const fs::path& path : candidates) {
        const std::string raw = file_tail_bytes(path);
        if (raw.empty())
            continue;
        const std::u32string text = common::to_u32(decode_log_bytes(raw));
        size_t start = 0;
        for (size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && !is_line_break(text[i]))
                continue;
            const std::string line = common::from_u32(std::u32string_view(text).substr(start, i - start));
            if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n')
                ++i;
            start = i + 1;
            const std::string upper = common::upper(line);
            if (upper.find("ERROR") == std::string::npos && upper.find("CRITICAL") == std::string::npos)
                continue;
            Json entry = Json::object();
            entry["file"] = path.filename().string();
            entry["message"] = mask_sensitive_text(common::strip(line));
            found.push_back(std::move(entry));
        }
    }
    if (limit < 1)
        return Json::array();
    Json out = Json::array();
    const size_t skip = found.size() > static_cast<size_t>(limit) ? found.size() - limit : 0;
    for (size_t i = skip; i < found.size(); ++i)
        out.push_back(found[i]);
    return out;
}

Json parse_recent_errors() {
    return parse_recent_errors(storage_paths().log_data_dir);
}

}  // namespace ovra
