#include "app/disclosure/result_store.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/disclosure/criteria.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"

namespace ovra::disclosure {

namespace {

constexpr std::string_view kUnsafeChars = "<>:\"|?*\\/";

std::string replace_unsafe_chars(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return kUnsafeChars.find(c) != std::string_view::npos; }, '_');
    return text;
}

// One folder-name component; anything that could step out of its parent folder is refused
// by the same check the customer storage folders use.
std::string folder_component(const std::string& trimmed) {
    (void)common::customer_storage_dir(trimmed, fs::path());
    return replace_unsafe_chars(trimmed);
}

}  // namespace

std::optional<Json> read_stored_object(const fs::path& path) {
    std::string bytes;
    try {
        bytes = storage::read_decrypted_bytes(path);
    } catch (const OSError&) {
        return std::nullopt;
    }
    try {
        Json value = common::json_parse_parallel(bytes);
        if (value.is_object())
            return value;
    } catch (const ValueError&) {
    }
    common::quarantine_corrupt_file(path);
    return std::nullopt;
}

namespace {

std::optional<Json> read_result_with(const ResultReader& read_result, const fs::path& path) {
    return read_result ? read_result(path) : read_stored_object(path);
}

// A meta object of this store's schema; a meta of another schema is set aside like a damaged one.
std::optional<Json> read_stored_meta(const fs::path& path) {
    std::optional<Json> meta = read_stored_object(path);
    if (!meta)
        return std::nullopt;
    if (meta->value("schema_version", Json()) != Json(SCHEMA_VERSION)) {
        common::quarantine_corrupt_file(path);
        return std::nullopt;
    }
    return meta;
}

bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

struct Stored {
    Json result;
    Json meta;
};

std::optional<Stored> read_cache_dir(const fs::path& cache_dir, const Json& criteria,
                                     const ResultReader& read_result = {}) {
    const fs::path result_path = cache_dir / RESULT_FILENAME;
    const fs::path meta_path = cache_dir / META_FILENAME;
    if (!file_exists(result_path) || !file_exists(meta_path))
        return std::nullopt;
    std::optional<Json> meta = read_stored_meta(meta_path);
    if (!meta)
        return std::nullopt;
    if (!common::strip(common::text_form(criteria)).empty() &&
        _norm_criteria(criteria) != _norm_criteria(meta->value("criteria", Json())))
        return std::nullopt;
    std::optional<Json> result = read_result_with(read_result, result_path);
    if (!result)
        return std::nullopt;
    return Stored{std::move(*result), std::move(*meta)};
}

void ensure_dir(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return;
    fs::create_directories(path, ec);
    if (ec)
        throw_os_error(ec.value(), path.string());
}

Json given_or(const Json& value, Json fallback) {
    return common::json_truthy(value) ? value : std::move(fallback);
}

}  // namespace

std::string _sanitize_customer_id(std::string_view customer_id) {
    const std::string trimmed = common::strip(customer_id);
    if (trimmed.empty())
        return "_";
    return folder_component(trimmed);
}

std::string _sanitize_criteria_id(const Json& criteria) {
    const std::string trimmed = common::strip(common::text_form(criteria));
    if (trimmed.empty())
        return {};
    // The folder is named after the criteria as given: one that could name another folder is
    // refused rather than renamed.
    if (!common::is_plain_name(trimmed))
        throw ValueError("판정 기준이 올바르지 않습니다: " + trimmed);
    return replace_unsafe_chars(trimmed);
}

std::string _norm_criteria(const Json& criteria) {
    try {
        return normalize_criteria_id(criteria);
    } catch (const std::exception&) {
        return replace_unsafe_chars(common::strip(common::text_form(criteria)));
    }
}

fs::path get_disclosure_dir(const fs::path& customer_root, std::string_view customer_id) {
    return customer_root / _sanitize_customer_id(customer_id) / SUBFOLDER;
}

fs::path get_criteria_disclosure_dir(const fs::path& customer_root, std::string_view customer_id,
                                     const Json& criteria) {
    const fs::path base = get_disclosure_dir(customer_root, customer_id);
    const std::string safe = _sanitize_criteria_id(criteria);
    return safe.empty() ? base : base / safe;
}

fs::path get_result_path(const fs::path& customer_root, std::string_view customer_id, const Json& criteria) {
    return get_criteria_disclosure_dir(customer_root, customer_id, criteria) / RESULT_FILENAME;
}

fs::path get_meta_path(const fs::path& customer_root, std::string_view customer_id, const Json& criteria) {
    return get_criteria_disclosure_dir(customer_root, customer_id, criteria) / META_FILENAME;
}

fs::path get_report_path(const fs::path& customer_root, std::string_view customer_id, const Json& criteria) {
    return get_criteria_disclosure_dir(customer_root, customer_id, criteria) / REPORT_FILENAME;
}

std::string disclosure_result_text(const Json& result) {
    return common::json_pretty_parallel(result);
}

std::string save_disclosure_result(const fs::path& customer_root, std::string_view customer_id, const Json& result,
                                   const SaveOptions& options) {
    std::string text = disclosure_result_text(result);
    save_disclosure_result_text(customer_root, customer_id, text, options);
    return text;
}

void save_disclosure_result_text(const fs::path& customer_root, std::string_view customer_id,
                                 std::string_view result_text, const SaveOptions& options) {
    const fs::path target = get_criteria_disclosure_dir(customer_root, customer_id, options.criteria);
    ensure_dir(target);

    Json meta = Json::object();
    meta["schema_version"] = SCHEMA_VERSION;
    meta["analyzed_at"] = common::now_text("%Y-%m-%dT%H:%M:%S");
    meta["criteria"] = options.criteria;
    meta["reference_date"] = given_or(options.reference_date, common::now_text("%Y-%m-%d"));
    meta["reference_date_source"] = "analysis_date";
    meta["data_issued_at"] = given_or(options.data_issued_at, "");
    meta["data_issued_date"] = given_or(options.data_issued_date, "");
    meta["data_issued_source"] = given_or(options.data_issued_source, "");

    // The three land together: a reader never meets a new result beside the old meta.
    common::FileSetWrite together(storage::file_sets_dir());
    storage::write_encrypted_file(target / RESULT_FILENAME, result_text);
    storage::write_encrypted_file(target / META_FILENAME, common::json_pretty(meta));
    if (options.html_report)
        storage::write_encrypted_file(target / REPORT_FILENAME, *options.html_report);
    if (options.record_sources && !options.record_sources->is_null())
        storage::write_encrypted_file(target / SOURCES_FILENAME, common::json_pretty(*options.record_sources));
    else if (options.record_sources && file_exists(target / SOURCES_FILENAME))
        together.remove_after(target / SOURCES_FILENAME);
    together.commit();
}

bool _is_valid_cache_dir(const fs::path& cache_dir, const Json& criteria) {
    return read_cache_dir(cache_dir, criteria).has_value();
}

std::vector<fs::path> _candidate_dirs(const fs::path& customer_root, std::string_view customer_id,
                                      const Json& criteria) {
    const fs::path base = get_disclosure_dir(customer_root, customer_id);
    const std::string safe = _sanitize_criteria_id(criteria);
    if (safe.empty())
        return {base};
    return {base / safe, base};
}

std::optional<fs::path> _find_cache_dir(const fs::path& customer_root, std::string_view customer_id,
                                        const Json& criteria) {
    for (const fs::path& dir : _candidate_dirs(customer_root, customer_id, criteria))
        if (_is_valid_cache_dir(dir, criteria))
            return dir;
    return std::nullopt;
}

bool has_disclosure_result(const fs::path& customer_root, std::string_view customer_id, const Json& criteria) {
    return _find_cache_dir(customer_root, customer_id, criteria).has_value();
}

Json load_disclosure_result(const fs::path& customer_root, std::string_view customer_id, const Json& criteria,
                            const ResultReader& read_result) {
    // The content the validity test parsed is the content returned: a second read could
    // meet a file rewritten in between.
    for (const fs::path& dir : _candidate_dirs(customer_root, customer_id, criteria)) {
        std::optional<Stored> stored = read_cache_dir(dir, criteria, read_result);
        if (!stored)
            continue;
        Json loaded = common::json_object_with_capacity(2);
        common::append_member(loaded, "result", std::move(stored->result));
        common::append_member(loaded, "meta", std::move(stored->meta));
        return loaded;
    }
    return nullptr;
}

Json load_disclosure_meta(const fs::path& customer_root, std::string_view customer_id, const Json& criteria) {
    const fs::path dir = get_criteria_disclosure_dir(customer_root, customer_id, criteria);
    if (!file_exists(dir / RESULT_FILENAME) || !file_exists(dir / META_FILENAME))
        return nullptr;
    std::optional<Json> meta = read_stored_meta(dir / META_FILENAME);
    if (!meta || (!common::strip(common::text_form(criteria)).empty() &&
                  _norm_criteria(criteria) != _norm_criteria(meta->value("criteria", Json()))))
        return nullptr;
    return std::move(*meta);
}

Json load_latest_any_criteria(const fs::path& customer_root, std::string_view customer_id,
                              const ResultReader& read_result) {
    const fs::path base = get_disclosure_dir(customer_root, customer_id);
    std::error_code ec;
    if (!fs::is_directory(base, ec))
        return nullptr;

    std::vector<fs::path> candidates{base};
    fs::directory_iterator it(base, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec))
            candidates.push_back(it->path());
    }
    if (ec)
        throw_os_error(ec.value(), base.string());

    struct Scored {
        std::string analyzed_at;
        fs::path dir;
        Json meta;
    };
    std::vector<Scored> scored;
    for (const fs::path& dir : candidates) {
        if (!file_exists(dir / META_FILENAME) || !file_exists(dir / RESULT_FILENAME))
            continue;
        std::optional<Json> meta = read_stored_meta(dir / META_FILENAME);
        if (!meta)
            continue;
        const Json analyzed_at = meta->value("analyzed_at", Json());
        scored.push_back(
            {common::json_truthy(analyzed_at) ? common::text_form(analyzed_at) : std::string(), dir, std::move(*meta)});
    }
    // Newest first; equal stamps keep the candidate order, so the legacy folder wins a tie.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Scored& a, const Scored& b) { return a.analyzed_at > b.analyzed_at; });

    for (Scored& entry : scored) {
        std::optional<Json> result = read_result_with(read_result, entry.dir / RESULT_FILENAME);
        if (!result)
            continue;
        std::string criteria = _norm_criteria(entry.meta.value("criteria", Json()));
        Json latest = common::json_object_with_capacity(4);
        common::append_member(latest, "result", std::move(*result));
        common::append_member(latest, "meta", std::move(entry.meta));
        common::append_member(latest, "criteria", std::move(criteria));
        common::append_member(latest, "dir", entry.dir.string());
        return latest;
    }
    return nullptr;
}

std::optional<Json> read_record_sources(const fs::path& result_dir) {
    const fs::path path = result_dir / SOURCES_FILENAME;
    if (!file_exists(path))
        return std::nullopt;
    return read_stored_object(path);
}

bool delete_disclosure_result(const fs::path& customer_root, std::string_view customer_id, const Json& criteria) {
    const fs::path target = get_criteria_disclosure_dir(customer_root, customer_id, criteria);
    bool deleted = false;
    for (std::string_view name : {RESULT_FILENAME, META_FILENAME, REPORT_FILENAME, SOURCES_FILENAME}) {
        const fs::path path = target / name;
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        if (ec || !fs::exists(status) || fs::is_directory(status))
            continue;
        if (fs::remove(path, ec) && !ec)
            deleted = true;
    }
    return deleted;
}

}  // namespace ovra::disclosure
