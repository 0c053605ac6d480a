#include "app/rules/disclosure_bundle.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/common/account_state.h"
#include "app/common/app_identity.h"
#include "app/common/digest.h"
#include "app/common/files.h"
#include "app/common/http_client.h"
#include "app/common/server_base.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/platform/file_lock.h"
#include "app/rules/rules_storage.h"

namespace ovra::rules::disclosure_bundle {

const std::vector<std::string> RECORD_RULE_KEYS = {
    "car_accident_keywords", "surgery_keywords",       "surgery_exclude_keywords", "procedure_keywords",
    "car_accident_rules",    "surgery_category_rules", "surgery_tier_rules",       "procedure_category_rules"};
const std::vector<std::string> HOSPITAL_RULE_KEYS = {"tertiary_hospital_list"};

namespace {

constexpr size_t kMaxListItems = 5000;
constexpr size_t kMaxRuleTextChars = 300;
const char* const kMatchTypes[] = {"exact", "normalized", "starts_with", "contains"};
const char* const kActions[] = {"exclude_surgery", "mark_review", "classify_procedure", "promote_surgery"};

bool contains(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

template <size_t N>
bool one_of(const char* const (&names)[N], const Json& value) {
    if (!value.is_string())
        return false;
    const auto& text = value.get_ref<const std::string&>();
    return std::any_of(std::begin(names), std::end(names), [&](const char* name) { return text == name; });
}

// The bundle's member when set, else the metadata's, else null.
Json fallback_member(const Json& bundle, const Json& metadata, const char* key) {
    auto it = bundle.find(key);
    if (it != bundle.end() && is_set(*it))
        return *it;
    if (metadata.is_object()) {
        auto mt = metadata.find(key);
        if (mt != metadata.end() && is_set(*mt))
            return *mt;
    }
    return nullptr;
}

std::string trimmed_text(const Json& value) {
    return value.is_null() ? std::string() : common::strip(common::text_form(value));
}

bool valid_rule_list(const Json& value) {
    if (!value.is_array() || value.size() > kMaxListItems)
        return false;
    return std::all_of(value.begin(), value.end(), [](const Json& item) {
        return item.is_string() && common::cp_len(item.get_ref<const std::string&>()) <= kMaxRuleTextChars;
    });
}

bool valid_version_text(const std::string& text) {
    if (text.size() < 3 || text.size() > 100)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '+' || c == '-';
    });
}

bool version_less(const std::vector<long long>& a, const std::vector<long long>& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// --- component state

std::recursive_mutex g_thread_lock;
std::mutex g_lock_wait_guard;
std::chrono::milliseconds g_lock_wait{10000};

struct ActiveState {
    BundlePtr bundle;
    std::string loaded_path;
    std::shared_ptr<const Json> metadata = std::make_shared<const Json>(Json::object());
    std::vector<fs::path> tried;  // without a bundle: the copies looked for, in order
};
std::mutex g_state_guard;
std::shared_ptr<const ActiveState> g_state = std::make_shared<const ActiveState>();

std::shared_ptr<const ActiveState> current_state() {
    std::lock_guard guard(g_state_guard);
    return g_state;
}

void publish_state(BundlePtr bundle, std::string path, Json metadata, std::vector<fs::path> tried = {}) {
    auto next = std::make_shared<ActiveState>();
    next->bundle = std::move(bundle);
    next->loaded_path = std::move(path);
    next->metadata = std::make_shared<const Json>(std::move(metadata));
    next->tried = std::move(tried);
    std::lock_guard guard(g_state_guard);
    g_state = std::move(next);
}

Json no_bundle_metadata() {
    return Json{{"source", "none"}, {"fallback", true}};
}

// Serialises bundle transitions: the in-process lock, then byte 0 of the scope's lock file;
// released in the reverse order. A failure to release replaces an error of `block`.
template <class F>
void with_bundle_lock(F&& block) {
    std::unique_lock thread_guard(g_thread_lock);
    const fs::path lock_path = bundle_lock_path();
    make_dirs(lock_path.parent_path());
    platform::create_lock_file(lock_path);
    platform::LockFile handle(lock_path);
    std::chrono::milliseconds wait;
    {
        std::lock_guard guard(g_lock_wait_guard);
        wait = g_lock_wait;
    }
    handle.lock_first_byte(wait);
    auto release = [&handle] {
        std::exception_ptr failure;
        try {
            handle.unlock_first_byte();
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            handle.close();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        if (failure)
            std::rethrow_exception(failure);
    };
    try {
        block();
    } catch (...) {
        release();
        throw;
    }
    release();
}

const Json& empty_object() {
    static const Json empty = Json::object();
    return empty;
}

struct LoadedCopy {
    Json bundle;
    Json metadata;
};

// One stored copy when it is readable, valid and (current / lkg) matches its state entry.
std::optional<LoadedCopy> load_valid(const fs::path& path, const std::string& source) {
    std::optional<Json> bundle = read_json_object(path);
    if (!bundle)
        return std::nullopt;
    Json metadata;
    try {
        metadata = validate_bundle(*bundle);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::string digest = rules_sha256(*bundle);
    const Json state = read_json_object(bundle_state_path()).value_or(Json::object());
    Json entry = Json::object();
    const char* key = source == "current" ? "active" : (source == "lkg" ? "lkg" : nullptr);
    if (key) {
        auto it = state.find(key);
        if (it != state.end() && it->is_object())
            entry = *it;
    }
    if (source == "current" || source == "lkg") {
        if (entry.empty())
            return std::nullopt;
        std::string stored;
        auto it = entry.find("rules_sha256");
        if (it != entry.end() && !it->is_null())
            stored = common::text_form(*it);
        try {
            if (stored.empty() || !hmac_compare(stored, digest))
                return std::nullopt;
        } catch (const ValueError&) {
            return std::nullopt;
        }
    }
    if (!entry.empty()) {
        for (const char* field : {"bundle_id", "organization_id", "assignment_source", "engine_version"}) {
            auto it = entry.find(field);
            if (it != entry.end() && !it->is_null())
                metadata[field] = *it;
        }
    }
    metadata["source"] = source;
    metadata["rules_sha256"] = digest;
    metadata["fallback"] = source != "current";
    return LoadedCopy{std::move(*bundle), std::move(metadata)};
}

long long record_revision(const Json& record) {
    auto it = record.find("revision");
    if (it == record.end() || !is_set(*it))
        return 0;
    return whole_number(*it);
}

}  // namespace

// --- format and validation

Json validate_bundle(const Json& bundle, const Json& metadata) {
    if (!bundle.is_object())
        throw BundleError("invalid disclosure rule bundle");
    const Json meta = metadata.is_object() ? metadata : Json::object();

    const long long schema_version = whole_number(fallback_member(bundle, meta, "schema_version"));
    if (std::find(std::begin(SUPPORTED_SCHEMA_VERSIONS), std::end(SUPPORTED_SCHEMA_VERSIONS), schema_version) ==
        std::end(SUPPORTED_SCHEMA_VERSIONS))
        throw BundleError("unsupported disclosure rule bundle schema");

    const std::string version = trimmed_text(fallback_member(bundle, meta, "version"));
    if (!valid_version_text(version))
        throw BundleError("invalid disclosure rule bundle version");

    const long long revision = whole_number(fallback_member(bundle, meta, "revision"));
    if (revision < 1)
        throw BundleError("invalid disclosure rule bundle revision");

    auto record_rules = bundle.find("record_rules");
    if (record_rules == bundle.end() || !record_rules->is_object())
        throw BundleError("invalid disclosure rule bundle record_rules");
    for (auto it = record_rules->begin(); it != record_rules->end(); ++it) {
        if (!contains(RECORD_RULE_KEYS, it.key()))
            throw BundleError("unsupported disclosure record rule key");
    }
    for (const auto& value : *record_rules) {
        if (!valid_rule_list(value))
            throw BundleError("invalid disclosure record rule value");
    }

    auto hospital_member = bundle.find("hospital_rules");
    const Json hospital_rules = hospital_member == bundle.end() ? Json::object() : *hospital_member;
    if (schema_version >= 2 && (!hospital_rules.is_object() || hospital_rules.size() != HOSPITAL_RULE_KEYS.size() ||
                                !hospital_rules.contains(HOSPITAL_RULE_KEYS.front())))
        throw BundleError("invalid disclosure hospital_rules");
    if (!hospital_rules.is_object())
        throw BundleError("unsupported disclosure hospital rule key");
    for (auto it = hospital_rules.begin(); it != hospital_rules.end(); ++it) {
        if (!contains(HOSPITAL_RULE_KEYS, it.key()))
            throw BundleError("unsupported disclosure hospital rule key");
    }
    for (const auto& value : hospital_rules) {
        if (!valid_rule_list(value))
            throw BundleError("invalid disclosure hospital rule value");
    }

    auto overrides_member = bundle.find("surgery_overrides");
    const Json overrides = overrides_member == bundle.end() ? Json::array() : *overrides_member;
    if (!overrides.is_array() || overrides.size() > kMaxListItems)
        throw BundleError("invalid disclosure surgery_overrides");
    for (const auto& item : overrides) {
        if (!item.is_object() || trimmed_text(item.value("target", Json())).empty())
            throw BundleError("invalid disclosure surgery override");
        if (!one_of(kMatchTypes, item.value("match_type", Json())))
            throw BundleError("invalid disclosure surgery override match_type");
        if (!one_of(kActions, item.value("action", Json())))
            throw BundleError("invalid disclosure surgery override action");
    }

    const std::string min_app_version = trimmed_text(fallback_member(bundle, meta, "min_app_version"));
    if (!min_app_version.empty() &&
        version_less(version_tuple(Json(app_version())), version_tuple(Json(min_app_version))))
        throw BundleError("disclosure rule bundle requires a newer app");

    std::string bundle_id;
    for (const Json* source : {&meta, &bundle}) {
        auto it = source->find("bundle_id");
        if (it != source->end() && is_set(*it)) {
            bundle_id = common::text_form(*it);
            break;
        }
    }
    if (bundle_id.empty())
        bundle_id = version;
    return Json{{"bundle_id", bundle_id},
                {"version", version},
                {"revision", revision},
                {"schema_version", schema_version},
                {"min_app_version", min_app_version}};
}

std::string canonical_json(const Json& value) {
    return common::json_canonical(value);
}

std::string rules_sha256(const Json& rules) {
    return common::sha256_hex(canonical_json(rules));
}

bool hmac_compare(std::string_view left, std::string_view right) {
    auto ascii = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (!ascii(left) || !ascii(right))
        throw ValueError("comparing strings with non-ASCII characters is not supported");
    // Every byte position of the longer text is visited, whatever differs first.
    const size_t n = std::max(left.size(), right.size());
    unsigned diff = left.size() == right.size() ? 0u : 1u;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char a = i < left.size() ? static_cast<unsigned char>(left[i]) : 0;
        const unsigned char b = i < right.size() ? static_cast<unsigned char>(right[i]) : 0;
        diff |= static_cast<unsigned>(a ^ b);
    }
    return diff == 0;
}

std::vector<long long> version_tuple(const Json& value) {
    std::vector<long long> parts;
    if (value.is_null() || (value.is_boolean() && !value.get<bool>()))
        return parts;
    const std::u32string text = common::to_u32(common::text_form(value));
    size_t i = 0;
    while (i < text.size() && parts.size() < 4) {
        if (!common::is_decimal(text[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && common::is_decimal(text[j]))
            ++j;
        auto number = common::py_int(common::from_u32(text.substr(i, j - i)));
        parts.push_back(number.value_or(0));
        i = j;
    }
    return parts;
}

std::string app_version() {
    return common::APP_VERSION ? std::string(common::APP_VERSION) : std::string();
}

// --- files, scope and lock

std::optional<long long> organization_id() {
    try {
        // Asked at every visit of an extraction: only the one member is copied.
        const Json value = common::get_profile_value("organization_id");
        if (value.is_null())
            return std::nullopt;
        std::optional<long long> id;
        if (value.is_boolean()) {
            id = value.get<bool>() ? 1 : 0;
        } else if (value.is_number_integer()) {
            id = value.get<long long>();
        } else if (value.is_number_unsigned()) {
            id = static_cast<long long>(value.get<unsigned long long>());
        } else if (value.is_number_float()) {
            const double d = value.get<double>();
            if (std::isfinite(d))
                id = static_cast<long long>(std::trunc(d));
        } else if (value.is_string()) {
            id = common::py_int(value.get_ref<const std::string&>());
        }
        if (id && *id > 0)
            return id;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

namespace {

fs::path scope_dir_of(const fs::path& rules, std::optional<long long> organization) {
    if (organization)
        return rules / ("organization_" + std::to_string(*organization));
    return rules / "global";
}

}  // namespace

fs::path scope_dir() {
    return scope_dir_of(runtime_rules_dir(), organization_id());
}

fs::path runtime_bundle_path() {
    // The two candidate paths are joined once per rules folder and scope: the settings' change
    // stamp asks for this path at every visit of an extraction.
    struct Candidates {
        std::string rules_dir;
        std::optional<long long> organization;
        fs::path scoped;
        fs::path legacy;
    };
    static std::mutex lock;
    static std::shared_ptr<const Candidates> last;
    const fs::path rules = runtime_rules_dir();
    const std::optional<long long> organization = organization_id();
    std::shared_ptr<const Candidates> candidates;
    {
        std::lock_guard guard(lock);
        if (last && last->rules_dir == rules.native() && last->organization == organization)
            candidates = last;
    }
    if (!candidates) {
        candidates = std::make_shared<const Candidates>(Candidates{rules.native(), organization,
                                                                   scope_dir_of(rules, organization) / BUNDLE_FILENAME,
                                                                   rules / BUNDLE_FILENAME});
        std::lock_guard guard(lock);
        last = candidates;
    }
    std::error_code ec;
    if (!organization && fs::exists(fs::symlink_status(candidates->legacy, ec)) &&
        !fs::exists(fs::symlink_status(candidates->scoped, ec)))
        return candidates->legacy;
    return candidates->scoped;
}

fs::path lkg_bundle_path() {
    return scope_dir() / LKG_BUNDLE_FILENAME;
}

fs::path pending_bundle_path() {
    return scope_dir() / PENDING_BUNDLE_FILENAME;
}

fs::path bundle_state_path() {
    return scope_dir() / BUNDLE_STATE_FILENAME;
}

fs::path bundle_lock_path() {
    return scope_dir() / ".disclosure_rule_bundle.lock";
}

fs::path bundled_bundle_path() {
    return shipped_rules_dir() / BUNDLE_FILENAME;
}

void atomic_write_text(const fs::path& target, std::string_view content) {
    // Bundle files keep LF line ends on every platform; the writer's temporary names are unique.
    common::atomic_write_bytes(target, content, common::TempName::UuidHex);
}

void set_bundle_lock_wait(std::chrono::milliseconds wait) {
    std::lock_guard guard(g_lock_wait_guard);
    g_lock_wait = wait;
}

// --- active bundle

BundlePtr load_bundle(bool refresh) {
    BundlePtr result;
    with_bundle_lock([&] {
        const std::string key = runtime_bundle_path().string();
        auto state = current_state();
        if (state->bundle && !refresh && state->loaded_path == key) {
            result = state->bundle;
            return;
        }
        std::vector<fs::path> tried{runtime_bundle_path(), lkg_bundle_path(), bundled_bundle_path()};
        std::optional<LoadedCopy> winner = load_valid(tried[0], "current");
        if (!winner)
            winner = load_valid(tried[1], "lkg");
        if (!winner)
            winner = load_valid(tried[2], "bundled");
        if (!winner) {
            publish_state(nullptr, key, no_bundle_metadata(), std::move(tried));
            return;
        }
        result = std::make_shared<const Json>(std::move(winner->bundle));
        publish_state(result, key, std::move(winner->metadata));
    });
    return result;
}

Json active_metadata() {
    load_bundle();
    return *current_state()->metadata;
}

std::string active_stamp() {
    const fs::path path = runtime_bundle_path();
    const std::string key = path.string();
    std::shared_ptr<const ActiveState> state = current_state();
    if (state->loaded_path != key) {
        load_bundle();
        state = current_state();
    }
    if (!state->bundle) {
        // Nothing acceptable was found: load_bundle tries the same files again, so nothing
        // changes until one of them does.
        std::string stamp = key + "|none";
        for (const fs::path& copy : state->tried)
            stamp += "|" + common::file_change_stamp(copy);
        return stamp;
    }
    return key + "|" + member_text(*state->metadata, "source") + ":" + member_text(*state->metadata, "rules_sha256");
}

std::string local_version() {
    BundlePtr bundle = load_bundle();
    if (!bundle)
        return {};
    return member_text(*bundle, "version");
}

void save_bundle(const Json& bundle, const Json& metadata) {
    with_bundle_lock([&] {
        const Json validated = validate_bundle(bundle, metadata);
        const fs::path target = runtime_bundle_path();
        const std::optional<LoadedCopy> current = load_valid(target, "current");
        const long long revision = validated["revision"].get<long long>();
        if (current && revision < record_revision(current->metadata))
            throw BundleError("disclosure rule bundle revision rollback rejected");

        std::string expected;
        if (metadata.is_object()) {
            auto it = metadata.find("rules_sha256");
            if (it != metadata.end() && !it->is_null())
                expected = common::lower(common::strip(common::text_form(*it)));
        }
        const std::string actual = rules_sha256(bundle);
        if (current && revision == record_revision(current->metadata) &&
            !hmac_compare(member_text(current->metadata, "rules_sha256"), actual))
            throw BundleError("disclosure rule bundle revision content mutation rejected");
        if (!expected.empty()) {
            const bool well_formed = expected.size() == 64 && std::all_of(expected.begin(), expected.end(), [](char c) {
                                         return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                                     });
            if (!well_formed || !hmac_compare(expected, actual))
                throw BundleError("disclosure rule bundle hash mismatch");
        }

        const fs::path pending = pending_bundle_path();
        atomic_write_text(pending, common::json_pretty(bundle));
        if (!load_valid(pending, "pending")) {
            std::error_code ec;
            fs::remove(pending, ec);
            throw BundleError("pending disclosure rule bundle validation failed");
        }
        if (current)
            atomic_write_text(lkg_bundle_path(), common::decode(common::read_file_bytes(target), "utf-8"));

        Json active = validated;
        if (metadata.is_object()) {
            for (auto it = metadata.begin(); it != metadata.end(); ++it)
                active[it.key()] = it.value();
        }
        active["rules_sha256"] = actual;
        active["source"] = "current";
        active["fallback"] = false;
        const Json state{{"active", active}, {"lkg", current ? current->metadata : Json::object()}};
        atomic_write_text(bundle_state_path(), common::json_pretty(state));

        replace_file(pending, target);
        publish_state(std::make_shared<const Json>(bundle), target.string(), std::move(active));
    });
}

// --- record-rule overlay

Json record_rule_overrides() {
    BundlePtr active = load_bundle();
    const Json& bundle = active ? *active : empty_object();
    Json overrides = Json::object();
    if (!bundle.is_object())
        return overrides;
    auto record_it = bundle.find("record_rules");
    const Json record_rules = record_it == bundle.end() ? Json() : *record_it;
    auto hospital_it = bundle.find("hospital_rules");
    const Json hospital_rules = hospital_it == bundle.end() ? Json::object() : *hospital_it;
    if (!record_rules.is_object() || !hospital_rules.is_object())
        return overrides;
    for (const Json* rules : {&record_rules, &hospital_rules}) {
        for (auto it = rules->begin(); it != rules->end(); ++it) {
            if ((!contains(RECORD_RULE_KEYS, it.key()) && !contains(HOSPITAL_RULE_KEYS, it.key())) ||
                !it.value().is_array())
                continue;
            Json texts = Json::array();
            for (const Json& element : it.value()) {
                if (!is_set(element))
                    continue;
                std::string text = common::strip(common::text_form(element));
                if (!text.empty())
                    texts.push_back(std::move(text));
            }
            if (!texts.empty())
                overrides[it.key()] = std::move(texts);
        }
    }
    return overrides;
}

Json apply_record_rule_overrides(const Json& settings, bool replace_existing) {
    if (!settings.is_object())
        throw ValueError("settings must be a mapping");
    const Json overrides = record_rule_overrides();
    Json merged = settings;
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        auto existing = merged.find(it.key());
        if (replace_existing || existing == merged.end() || !is_set(*existing))
            merged[it.key()] = it.value();
    }
    BundlePtr active = load_bundle();
    const Json& bundle = active ? *active : empty_object();
    auto overrides_it = bundle.find("surgery_overrides");
    const Json surgery_overrides = overrides_it == bundle.end() ? Json::array() : *overrides_it;
    if (surgery_overrides.is_array()) {
        Json copies = Json::array();
        for (const Json& item : surgery_overrides) {
            if (item.is_object())
                copies.push_back(item);
        }
        merged["surgery_overrides"] = std::move(copies);
    }
    return merged;
}

// --- server sync

Json sync_from_server(const std::optional<std::string>& api_base, double timeout,
                      const std::optional<std::string>& token) {
    const std::string version = local_version();
    const common::HttpHeaders headers = auth_headers(token);
    const std::optional<Json> data =
        pull_versioned(api_base, "/app/rules/disclosure-bundle", version, timeout, token,
                       "disclosure bundle sync failed", [](const std::string& message) { throw BundleError(message); });
    if (!data)
        return Json{{"updated", false}, {"version", version}};
    const Json& payload = *data;

    if (is_set(payload.value("unchanged", Json()))) {
        BundlePtr active = load_bundle();
        std::error_code ec;
        if (active && !fs::is_regular_file(runtime_bundle_path(), ec))
            save_bundle(*active);
        const std::string server_version = member_text(payload, "version");
        return Json{{"updated", false}, {"version", server_version.empty() ? version : server_version}};
    }

    Json bundle = payload.value("rules", Json());
    if (!bundle.is_object())
        bundle = payload.value("bundle", Json());
    if (!bundle.is_object())
        throw BundleError("server response did not include bundle");

    std::string assignment_source = member_text(payload, "assignment_source");
    if (assignment_source.empty())
        assignment_source = "global";
    if (assignment_source != "organization" && assignment_source != "global")
        throw BundleError("invalid disclosure bundle assignment source");
    if (assignment_source == "organization") {
        const Json org = payload.value("organization_id", Json());
        const bool integer = org.is_number_integer() || org.is_number_unsigned();
        if (headers.empty() || !integer || org.get<long long>() <= 0)
            throw BundleError("unauthenticated organization rule assignment rejected");
        const std::optional<long long> profile_org = organization_id();
        if (!profile_org || *profile_org != org.get<long long>())
            throw BundleError("organization rule assignment does not match the authenticated profile");
    }

    Json server_metadata = Json::object();
    for (const char* key : {"bundle_id", "version", "revision", "schema_version", "min_app_version", "rules_sha256",
                            "organization_id", "assignment_source", "engine_version"}) {
        auto it = payload.find(key);
        if (it != payload.end() && !it->is_null())
            server_metadata[key] = *it;
    }
    save_bundle(bundle, server_metadata);

    std::string result_version = member_text(bundle, "version");
    if (result_version.empty())
        result_version = member_text(payload, "version");
    std::string bundle_id = member_text(server_metadata, "bundle_id");
    if (bundle_id.empty())
        bundle_id = member_text(bundle, "version");
    return Json{{"updated", true},
                {"version", result_version},
                {"rules_sha256", rules_sha256(bundle)},
                {"bundle_id", bundle_id}};
}

}  // namespace ovra::rules::disclosure_bundle
