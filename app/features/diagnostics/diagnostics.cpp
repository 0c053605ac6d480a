#include "app/features/diagnostics/diagnostics.h"

#include <QProcess>
#include <QtGlobal>

#include <minizip/zip.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <vector>

#include "app/bridge/feature_wiring.h"
#include "app/common/account_state.h"
#include "app/common/app_identity.h"
#include "app/common/datetime.h"
#include "app/platform/host_probes.h"
#include "app/support/error_reporter.h"

#include "app/common/errors.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::diagnostics {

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
    // Card and resident numbers, bounded by non-digits so longer digit runs stay to the mobile rule.
    static const Regex card("(?<![0-9])([0-9]{4})([- ]?)[0-9]{4}\\2[0-9]{4}\\2([0-9]{4})(?![0-9])");
    static const Regex resident("(?<![0-9])([0-9]{6})-[1-4][0-9]{6}(?![0-9])");
    static const Regex mobile("010[-.\\s]?(\\d{4})[-.\\s]?(\\d{4})");
    static const Regex korean_name("([가-힣])([가-힣])([가-힣])");
    if (text.empty())
        return "";
    std::string out = bearer.sub(text, "Bearer [MASKED]");
    out = key_value.sub(out, [&](const common::RegexMatch& m) { return *m.group(out, 1) + "=" + MASK_TEXT; });
    out = card.sub(out, [&](const common::RegexMatch& m) { return "****-****-****-" + *m.group(out, 3); });
    out = resident.sub(out, [&](const common::RegexMatch& m) { return *m.group(out, 1) + "-*******"; });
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
        throw OSError(errno, os_failure_text(errno, "cannot open " + path.string()), path.string());
    if (size > max_bytes)
        in.seekg(static_cast<std::streamoff>(size - max_bytes));
    std::string out(static_cast<size_t>(std::min(size, max_bytes)), '\0');
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    if (in.bad())
        throw OSError(errno, os_failure_text(errno, "cannot read " + path.string()), path.string());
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
    return parse_recent_errors(storage::storage_paths().log_data_dir);
}

}  // namespace ovra::features::diagnostics

// --- snapshot and archive

namespace ovra::features::diagnostics {

std::string now_text() {
    return common::format_datetime(common::now_local());
}

Json read_json_file(const fs::path& path) {
    try {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec))
            return Json::object();
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Json value = common::json_parse(common::decode(text, "utf-8"));
        return value.is_object() ? value : Json::object();
    } catch (...) {
        return Json::object();
    }
}

long long safe_int(const Json& value, long long fallback) {
    return common::json_int(value).value_or(fallback);
}

namespace {

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string text_or_empty(const Json& value) {
    if (!common::json_truthy(value))
        return "";
    return value.is_string() ? value.get<std::string>() : common::json_text(value);
}

Json gpu_snapshot() {
    const Json state = read_json_file(storage::storage_paths().log_data_dir / "gpu-mode.json");
    if (state.empty())
        return Json{{"safe_mode", false}, {"status", "no_state_file"}};
    return Json{{"safe_mode", common::json_truthy(state.value("safe_mode", Json(false)))},
                {"reason", text_or_empty(state.value("reason", Json("")))},
                {"last_gpu_attempt_at", text_or_empty(state.value("last_gpu_attempt_at", Json("")))},
                {"last_exit_code", state.value("last_exit_code", Json(nullptr))},
                {"last_lifetime_sec", state.value("last_lifetime_sec", Json(nullptr))}};
}

Json runtime_snapshot() {
    std::set<std::string> schemes;
    for (char** env = environ; env && *env; ++env) {
        const std::string entry = *env;
        const size_t eq = entry.find('=');
        if (eq == std::string::npos || eq + 1 >= entry.size())
            continue;
        const std::string name = common::lower(entry.substr(0, eq));
        if (common::ends_with(name, "_proxy") && name.size() > 6)
            schemes.insert(name.substr(0, name.size() - 6));
    }
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return Json{{"frozen", false},
                {"executable", exe.filename().string()},
                {"chromium_flags", env_text("QTWEBENGINE_CHROMIUM_FLAGS")},
                {"gpu_mode_env", env_text("OVRA_GPU_MODE")},
                {"proxy_configured", Json(std::vector<std::string>(schemes.begin(), schemes.end()))}};
}

Json settings_file() {
    return read_json_file(storage::storage_paths().local_data_dir / "app_settings.json");
}

// The outside sites' settings and whether a login is saved for the two that keep one.
Json external_snapshot(const Json& settings) {
    const auto& profiles_of = wired_table<DiagnosticsSources>().browser_login_profiles;
    const Json listing = profiles_of ? profiles_of() : Json::object();
    const Json profiles = listing.is_object() ? listing.value("profiles", Json::object()) : Json::object();
    Json external = Json::object();
    for (const char* site : {"hira", "support", "analysis"}) {
        const std::string name = site;
        Json entry = Json::object();
        entry["url_configured"] = !common::strip(text_or_empty(settings.value(name + "_url", Json("")))).empty();
        if (name != "hira") {
            const Json profile = profiles.is_object() ? profiles.value(name, Json::object()) : Json::object();
            entry["profile_saved"] = profile.is_object() && common::json_truthy(profile.value("saved", Json(false)));
        }
        const std::string mode = text_or_empty(settings.value(name + "_launch_mode", Json("")));
        entry["launch_mode"] = mode.empty() ? "internal" : mode;
        external[name] = entry;
    }
    return external;
}

}  // namespace

Json collect_environment() {
    const Json settings = settings_file();
    std::string customer_dir = text_or_empty(settings.value("customer_data_dir", Json("")));
    if (customer_dir.empty())
        customer_dir = storage::storage_paths().local_data_dir.string();
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return Json{{"memory", platform::memory_status()},
                {"cpu", {{"logical_cores", cores > 0 ? Json(cores) : Json(nullptr)}}},
                {"disk",
                 {{"local_data", platform::volume_space(storage::storage_paths().local_data_dir)},
                  {"customer_data", platform::volume_space(customer_dir)}}},
                {"gpu", gpu_snapshot()},
                {"security", platform::security_products()},
                {"runtime", runtime_snapshot()}};
}

Json run_utf8_check(const fs::path& repo_root) {
    const fs::path script = repo_root / "scripts" / "verify_utf8.py";
    std::error_code ec;
    if (!fs::exists(script, ec))
        return Json{{"status", "warning"}, {"message", "verify_utf8.py not found"}, {"checked_at", now_text()}};
    QProcess child;
    child.setWorkingDirectory(QString::fromStdString(repo_root.string()));
    const auto start = std::chrono::steady_clock::now();
    child.start(QStringLiteral("python3"), {QString::fromStdString(script.string())});
    if (!child.waitForStarted(30000) || !child.waitForFinished(30000)) {
        const std::string message = child.errorString().toStdString();
        child.kill();
        child.waitForFinished(1000);
        return Json{{"status", "error"}, {"message", message}, {"checked_at", now_text()}};
    }
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const int code = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return Json{{"status", code == 0 ? "ok" : "error"},
                {"returncode", code},
                {"duration_ms", ms},
                {"stdout", decode_log_bytes(child.readAllStandardOutput().toStdString())},
                {"stderr", decode_log_bytes(child.readAllStandardError().toStdString())},
                {"checked_at", now_text()}};
}

Json collect_diagnostics(bool include_utf8_check) {
    const Json profile = common::get_profile();
    const std::string token = common::get_token();
    const std::string session_token = common::get_session_token();
    const Json settings = settings_file();
    Json out = Json::object();
    out["generated_at"] = now_text();
    out["app"] = Json{{"code", common::APP_CODE},
                      {"version", common::APP_VERSION},
                      {"settings_version", settings.value("app_version", Json(""))},
                      {"qt_version", qVersion()}};
    utsname info{};
    const bool named = uname(&info) == 0;
    out["os"] = Json{{"platform", "linux"},
                     {"version", support::os_description()},
                     {"architecture", std::to_string(sizeof(void*) * 8) + "bit ELF"},
                     {"machine", named ? info.machine : ""},
                     {"screen", Json::object()}};
    out["session"] =
        Json{{"logged_in", !token.empty()},
             {"token_exists", !token.empty()},
             {"session_token_exists", !session_token.empty()},
             {"is_admin", profile.is_object() && common::json_truthy(profile.value("is_admin", Json(false)))}};
    out["server"] = Json{{"status", "unknown"}, {"last_success", ""}, {"latency_ms", nullptr}};
    // Today's pop-up counters; a state file of another day counts as none shown.
    Json ads = read_json_file(storage::storage_paths().local_data_dir / "ad_state.json");
    if (ads.value("date", Json("")) != common::format_date(common::today_local()))
        ads = Json::object();
    out["ads"] = Json{{"app_start_shown", common::json_truthy(ads.value("app_start_shown", Json(false)))},
                      {"idle_count", safe_int(ads.value("idle_count", Json(0)))},
                      {"focus_return_count", safe_int(ads.value("focus_return_count", Json(0)))}};
    out["external"] = external_snapshot(settings);
    out["environment"] = collect_environment();
    try {
        out["storage"] = wired_table<DiagnosticsSources>().data_storage_info();
    } catch (const std::exception& e) {
        out["storage"] = Json{{"error", e.what()}};
    }
    out["recent_errors"] = parse_recent_errors();
    out["utf8_status"] = include_utf8_check ? run_utf8_check(storage::storage_paths().root_dir)
                                            : Json{{"status", "skipped"}, {"checked_at", now_text()}};
    return sanitize_payload(out);
}

namespace {

class ZipWriter {
public:
    explicit ZipWriter(const fs::path& path) : m_zip(zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE)) {
        if (!m_zip)
            throw OSError(EIO, os_failure_text(EIO, "cannot create " + path.string()), path.string());
    }
    ~ZipWriter() { close(); }
    void add_text(const std::string& name, const std::string& text) {
        zip_fileinfo info{};
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        info.tmz_date = {static_cast<uInt>(tm.tm_sec),  static_cast<uInt>(tm.tm_min),
                         static_cast<uInt>(tm.tm_hour), static_cast<uInt>(tm.tm_mday),
                         static_cast<uInt>(tm.tm_mon),  static_cast<uInt>(tm.tm_year + 1900)};
        if (zipOpenNewFileInZip64(m_zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 1) != ZIP_OK ||
            zipWriteInFileInZip(m_zip, text.data(), static_cast<unsigned>(text.size())) != ZIP_OK ||
            zipCloseFileInZip(m_zip) != ZIP_OK)
            throw OSError(EIO, os_failure_text(EIO, "cannot write " + name));
    }
    void close() {
        if (m_zip && zipClose(m_zip, nullptr) != ZIP_OK) {
            m_zip = nullptr;
            throw OSError(EIO, os_failure_text(EIO, "cannot close the archive"));
        }
        m_zip = nullptr;
    }

private:
    zipFile m_zip;
};

void add_masked_file(ZipWriter& zip, const fs::path& source, const std::string& name) {
    const std::string tail = file_tail_bytes(source);
    if (!tail.empty())
        zip.add_text(name, mask_sensitive_text(decode_log_bytes(tail)));
}

}  // namespace

Json generate_error_report(const fs::path& output_dir) {
    const fs::path folder = output_dir.empty() ? fs::temp_directory_path() : output_dir;
    fs::create_directories(folder);
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%d_%H%M%S", &tm);
    const fs::path path = folder / (std::string(REPORT_FILE_PREFIX) + "_" + stamp + ".zip");

    const Json diagnostics = collect_diagnostics(true);
    const Json settings = sanitize_payload(settings_file());
    const Json ads = sanitize_payload(read_json_file(storage::storage_paths().local_data_dir / "ad_state.json"));
    {
        ZipWriter zip(path);
        zip.add_text("diagnostics.json", common::json_pretty(diagnostics));
        zip.add_text("settings.json", common::json_pretty(settings));
        zip.add_text("ad_state.json", common::json_pretty(ads));
        zip.add_text("utf8_check.txt", common::json_pretty(diagnostics.value("utf8_status", Json::object())));
        const fs::path logs = storage::storage_paths().log_data_dir;
        std::vector<fs::path> files = {logs / "app.log"};
        for (const fs::path& rotated : rotated_logs(logs))
            files.push_back(rotated);
        for (const char* name : {"launcher.log", "webengine-stderr.log", "launcher-child.out.log"})
            files.push_back(logs / name);
        for (const fs::path& file : files)
            add_masked_file(zip, file, "logs/" + file.filename().string());
        std::error_code ec;
        if (fs::exists(logs / "gpu-mode.json", ec))
            zip.add_text("logs/gpu-mode.json", common::json_pretty(read_json_file(logs / "gpu-mode.json")));
        zip.close();
    }
    return Json{{"ok", true},
                {"path", path.string()},
                {"size_bytes", static_cast<long long>(fs::file_size(path))},
                {"created_at", now_text()}};
}

}  // namespace ovra::features::diagnostics
