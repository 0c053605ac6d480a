#include "app/features/customer_views/views.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/common/text_form.h"

namespace ovra::features::customer_views {

// Built on the customer register.
using customer_register::build_customer_from_sources;
using customer_register::CustomerMaps;
using customer_register::infer_customer_file_type;
using customer_register::make_default_meta;
using customer_register::normalize_folder_status_value;
using customer_register::normalize_original_customer_rows;
using customer_register::RegisterStore;
using customer_register::StoredFiles;

namespace {

// A member's text trimmed: a view of the text where it lies, or of `made` when the value is
// no text.
std::string_view trimmed_view(const Json& row, std::string_view key, std::string& made) {
    if (!row.is_object())
        return {};
    auto it = row.find(key);
    if (it == row.end() || it->is_null())
        return {};
    if (it->is_string())
        return common::strip_view(it->get_ref<const std::string&>());
    made = common::strip(common::text_form(*it));
    return made;
}

std::string trimmed_member(const Json& row, std::string_view key) {
    std::string made;
    const std::string_view text = trimmed_view(row, key, made);
    return made.empty() ? std::string(text) : std::move(made);
}

std::string now_of(const std::function<std::string()>& now) {
    return now ? now() : common::now_text();
}

// Metadata rows by trimmed code (later rows win), each with exactly `fields`.
// The meta rows by code (a later row of a code wins, at the first one's place), with each
// code's position: looked up in constant time, as an ordered object searches one by one.
// `more` is room for codes added afterwards.
Json meta_by_code(Json rows, const std::vector<std::string>& fields, std::unordered_map<std::string, size_t>& positions,
                  size_t more) {
    // Room for every code at once: an object that outgrows its room copies each meta it holds.
    Json map = common::json_object_with_capacity(rows.size() + more);
    positions.reserve(rows.size() + more);
    for (Json& row : rows) {
        const std::string code = trimmed_member(row, "code");
        if (code.empty())
            continue;
        Json meta = common::json_object_with_capacity(fields.size());
        for (const std::string& field : fields) {
            auto it = row.find(field);
            common::append_member(meta, field, it == row.end() || it->is_null() ? Json("") : std::move(*it));
        }
        if (const auto [slot, added] = positions.try_emplace(code, map.size()); added)
            common::append_member(map, code, std::move(meta));
        else
            static_cast<Json::object_t::Container&>(map.get_ref<Json::object_t&>())[slot->second].second =
                std::move(meta);
    }
    return map;
}

Json values_of(const Json& map) {
    Json rows = Json::array();
    for (const auto& [code, row] : map.items())
        rows.push_back(row);
    return rows;
}

// The members of an object by key, found in constant time (an ordered object searches its
// members one by one).
std::unordered_map<std::string_view, const Json*> members_by_key(const Json& object) {
    std::unordered_map<std::string_view, const Json*> index;
    if (!object.is_object())
        return index;
    index.reserve(object.size());
    for (const auto& [key, value] : object.get_ref<const Json::object_t&>())
        index.try_emplace(key, &value);
    return index;
}

const Json* member_of(const std::unordered_map<std::string_view, const Json*>& index, std::string_view key) {
    const auto found = index.find(key);
    return found == index.end() ? nullptr : found->second;
}

// The value of an object's member by position.
Json& member_at(Json& object, size_t position) {
    return static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>())[position].second;
}

template <size_t N>
bool has_any_member(const Json& object, const std::array<std::string_view, N>& keys) {
    for (const auto& [key, value] : object.get_ref<const Json::object_t&>())
        for (std::string_view wanted : keys)
            if (key == wanted)
                return true;
    return false;
}

// The member `key` of an object, or `fallback` when it has none.
const Json& member_or(const Json& object, std::string_view key, const Json& fallback) {
    const auto it = object.find(key);
    return it == object.end() ? fallback : *it;
}

bool is_empty_text(const Json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || it->is_null())
        return true;
    return it->is_string() ? it->get_ref<const std::string&>().empty() : common::text_form(*it).empty();
}

Json fresh_file_stats() {
    // Copied from one made once: a brace list builds every member anew for each customer.
    static const Json fresh{{"file_count", 0},           {"has_basic", false},     {"has_detail", false},
                            {"has_pdf", false},          {"has_insurance", false}, {"insurance_file_count", 0},
                            {"latest_insurance_at", ""}, {"latest_file_at", ""},   {"file_items", Json::array()}};
    return fresh;
}

std::string later_of(const Json& current, const std::string& date) {
    const std::string text = current.is_string() ? current.get<std::string>() : std::string();
    return std::max(text, date);
}

bool truthy(const Json& value) {
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0;
    if (value.is_string())
        return !value.get<std::string>().empty();
    return !value.is_null() && !value.empty();
}

long long as_integer(const Json& value) {
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number())
        return static_cast<long long>(value.get<double>());
    if (value.is_string()) {
        try {
            return std::stoll(common::strip(value.get<std::string>()));
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

}  // namespace

namespace {

// What the full list adds to each customer of the basic list.
constexpr std::array<std::string_view, 7> added_members = {
    "file_count",          "file_status",  "latest_file_at", "file_items", "insurance_snapshot_count",
    "latest_insurance_at", "has_insurance"};

// A customer's place in the list's order: the newest update first, then the larger code. The
// texts are views of the customer's own, which stay where they lie while the customer moves;
// a value that is no text is written out in the key, which is never moved for that reason.
struct OrderKey {
    std::string_view updated_at;
    std::string_view code;
    std::string made_updated_at;
    std::string made_code;

    OrderKey() = default;
    OrderKey(const OrderKey&) = delete;
    OrderKey& operator=(const OrderKey&) = delete;
    void read(const Json& customer) {
        updated_at = trimmed_view(customer, "updated_at", made_updated_at);
        code = trimmed_view(customer, "code", made_code);
    }
    bool operator<(const OrderKey& other) const {
        if (updated_at != other.updated_at)
            return updated_at > other.updated_at;
        return code > other.code;
    }
};

// Whether the list is already in order, as it is when built from a sorted basic list.
bool in_newest_first_order(const Json& customers) {
    if (customers.size() < 2)
        return true;
    OrderKey keys[2];
    keys[0].read(customers[0]);
    for (size_t i = 1; i < customers.size(); ++i) {
        OrderKey& current = keys[i % 2];
        current.read(customers[i]);
        if (current < keys[(i - 1) % 2])
            return false;
    }
    return true;
}

}  // namespace

void sort_customers_newest_first(Json& customers, std::vector<size_t>* rows) {
    if (!customers.is_array())
        return;
    if (rows && rows->size() != customers.size())
        rows = nullptr;
    // The keys are read once per customer, as views of its texts where they are texts, and the
    // positions are sorted: each customer moves once, to its place.
    const size_t count = customers.size();
    const auto keys = std::make_unique<OrderKey[]>(count);
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) {
        keys[i].read(customers[i]);
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    Json::array_t& list = customers.get_ref<Json::array_t&>();
    Json::array_t sorted;
    sorted.reserve(count);
    for (const size_t i : order)
        sorted.push_back(std::move(list[i]));
    list = std::move(sorted);
    if (rows) {
        std::vector<size_t> moved(count);
        for (size_t i = 0; i < count; ++i)
            moved[i] = (*rows)[order[i]];
        *rows = std::move(moved);
    }
}

Json get_customers_basic(const RegisterStore& store, const std::vector<std::string>& customer_meta_fields,
                         std::vector<size_t>* register_rows) {
    Json rows = store.read_original_customers_csv(store.customers_file);
    const bool rows_changed = normalize_original_customer_rows(rows);
    std::unordered_map<std::string, size_t> positions;
    Json meta_map = meta_by_code(store.load_customer_meta(), customer_meta_fields, positions, rows.size());
    const std::string now = now_of(store.now);
    bool meta_changed = false;
    std::unordered_set<std::string> seen_codes;
    Json out = Json::array();
    const common::DateTime today = common::today_local();
    for (Json& row : rows) {
        const std::string code = trimmed_member(row, "code");
        seen_codes.insert(code);
        const auto [slot, added] = positions.try_emplace(code, meta_map.size());
        if (added)
            common::append_member(meta_map, code, Json::object());
        Json& meta = member_at(meta_map, slot->second);
        if (meta.empty()) {
            meta = make_default_meta(code, now);
            meta_changed = true;
        } else {
            if (is_empty_text(meta, "created_at")) {
                meta["created_at"] = now;
                meta_changed = true;
            }
            if (is_empty_text(meta, "updated_at")) {
                meta["updated_at"] = meta["created_at"];
                meta_changed = true;
            }
        }
        // A row no write-back needs goes at once: a large register is not held beside its list,
        // and its texts move into the record.
        if (rows_changed) {
            out.push_back(build_customer_from_sources(row, meta, today));
        } else {
            out.push_back(build_customer_from_sources(std::move(row), meta, today));
            row = Json();
        }
    }
    // Metadata of codes no longer listed goes at the write-back; the rows kept are gathered only
    // for a write-back, as nearly every read has none.
    Json::object_t& metas = meta_map.get_ref<Json::object_t&>();
    meta_changed = meta_changed || std::any_of(metas.begin(), metas.end(),
                                               [&](const auto& member) { return !seen_codes.count(member.first); });
    // The repairs are tried again at the next read when a file cannot be written now.
    try {
        if (rows_changed)
            store.write_original_customers_csv(store.customers_file, rows);
    } catch (const OSError&) {
    }
    try {
        if (meta_changed) {
            Json kept = Json::array();
            for (auto& [code, meta] : metas)
                if (seen_codes.count(code))
                    kept.push_back(std::move(meta));
            store.write_customer_meta(kept);
        }
    } catch (const OSError&) {
    }
    if (register_rows) {
        register_rows->resize(out.size());
        for (size_t i = 0; i < out.size(); ++i)
            (*register_rows)[i] = i;
    }
    sort_customers_newest_first(out, register_rows);
    return out;
}

Json get_customers(const FullListSources& sources) {
    Json customers = sources.get_customers_basic();
    // Taken apart below: each customer's file items are moved out, not copied.
    Json file_stats = sources.build_customer_file_stats(customers);
    const Json insurance_stats = sources.build_customer_insurance_stats();
    std::unique_lock<common::DataLock> guard;
    if (sources.data_lock)
        guard = std::unique_lock(*sources.data_lock);
    // Every look-up below is by key in constant time: a book of thousands stays linear.
    Json meta_map = Json::object();
    std::unordered_map<std::string, size_t> meta_position;
    bool meta_read = false;
    // The metadata is read again only when a folder status is put right, which is seldom.
    const auto read_meta = [&] {
        if (std::exchange(meta_read, true))
            return;
        for (Json& row : sources.load_customer_meta()) {
            const std::string code = trimmed_member(row, "code");
            if (code.empty())
                continue;
            // A later row of the same code wins, at the first one's place.
            if (const auto [slot, added] = meta_position.try_emplace(code, meta_map.size()); !added)
                member_at(meta_map, slot->second) = std::move(row);
            else
                common::append_member(meta_map, code, std::move(row));
        }
    };
    std::unordered_map<std::string_view, Json*> stats_by_code;
    if (file_stats.is_object()) {
        stats_by_code.reserve(file_stats.size());
        for (auto& [key, value] : file_stats.get_ref<Json::object_t&>())
            stats_by_code.try_emplace(key, &value);
    }
    const auto insurance_by_key = members_by_key(insurance_stats);
    const std::string now = now_of(sources.now);
    bool meta_changed = false;
    static const Json no_member = Json::object();
    static const Json zero = 0;
    static const Json no_text = "";
    static const Json no = false;
    // A code held by more than one customer gives each of them a copy of its file items: the
    // first takes them, the others copy that customer's (found by its place in the list).
    std::unordered_map<std::string, size_t> items_taken_by;
    for (size_t at = 0; at < customers.size(); ++at) {
        Json& customer = customers[at];
        const std::string code = trimmed_member(customer, "code");
        const auto stats_found = stats_by_code.find(code);
        Json* stats_of_code = stats_found == stats_by_code.end() ? nullptr : stats_found->second;
        const Json& stats = stats_of_code && stats_of_code->is_object() ? *stats_of_code : no_member;
        const Json* insurance = &no_member;
        const Json* by_code = member_of(insurance_by_key, code);
        if (by_code && by_code->is_object() && !by_code->empty()) {
            insurance = by_code;
        } else {
            const Json* by_name = member_of(insurance_by_key, trimmed_member(customer, "name"));
            if (by_name && by_name->is_object())
                insurance = by_name;
        }
        // A customer of the basic list has none of the members added here: they are appended
        // without a search of its members for each, unless one is there already.
        const bool fresh = customer.is_object() && !has_any_member(customer, added_members);
        const auto put = [&](std::string_view key, Json value) {
            if (fresh)
                common::append_member(customer, std::string(key), std::move(value));
            else
                customer[std::string(key)] = std::move(value);
        };
        const long long file_count = as_integer(member_or(stats, "file_count", zero));
        put("file_count", std::to_string(file_count));
        put("file_status", describe_customer_file_status(stats));
        put("latest_file_at", member_or(stats, "latest_file_at", no_text));
        Json file_items = Json::array();
        if (&stats != &no_member)
            if (const auto items = stats_of_code->find("file_items"); items != stats_of_code->end()) {
                if (!items->is_array() || !items->empty()) {
                    const auto [taken, first] = items_taken_by.try_emplace(code, at);
                    file_items = first ? std::move(*items) : customers[taken->second]["file_items"];
                }
            }
        put("file_items", std::move(file_items));
        const long long snapshot_count = as_integer(member_or(*insurance, "insurance_snapshot_count", zero));
        put("insurance_snapshot_count", snapshot_count);
        const std::string latest_insurance = trimmed_member(*insurance, "latest_insurance_at");
        put("latest_insurance_at",
            !latest_insurance.empty() ? Json(latest_insurance) : member_or(stats, "latest_insurance_at", no_text));
        put("has_insurance", snapshot_count > 0 || truthy(member_or(stats, "has_insurance", no)));

        const Json& current = member_or(customer, "folder_status", no_text);
        const std::string normalised = normalize_folder_status_value(current, file_count > 0);
        if (!current.is_string() || current.get_ref<const std::string&>() != normalised) {
            customer["folder_status"] = normalised;
            read_meta();
            if (const auto meta = meta_position.find(code); meta != meta_position.end()) {
                Json& row = member_at(meta_map, meta->second);
                row["folder_status"] = normalised;
                // An existing stamp stays, so the list order does not move.
                if (is_empty_text(row, "updated_at"))
                    row["updated_at"] = now;
                meta_changed = true;
            }
        }
    }
    if (meta_changed)
        sources.write_customer_meta(values_of(meta_map));
    // The basic list comes sorted and nothing above moves a customer's stamp or code.
    if (!in_newest_first_order(customers))
        sort_customers_newest_first(customers, sources.register_rows);
    return customers;
}

Json basic_customer_of(const Json& customer) {
    if (!customer.is_object())
        return customer;
    const auto& members = customer.get_ref<const Json::object_t&>();
    Json basic = common::json_object_with_capacity(members.size());
    for (const auto& [key, value] : members)
        if (std::find(added_members.begin(), added_members.end(), key) == added_members.end())
            common::append_member(basic, key, value);
    return basic;
}

bool is_insurance_file_name(const Json& file_name) {
    const std::string text = file_name.is_null() ? std::string() : common::strip(common::text_form(file_name));
    return !text.empty() && text.find("보장분석") != std::string::npos;
}

std::string describe_customer_file_status(const Json& stat) {
    if (!stat.is_object() || stat.empty() || as_integer(stat.value("file_count", Json(0))) == 0)
        return "파일없음";
    const bool basic = truthy(stat.value("has_basic", Json(false)));
    const bool detail = truthy(stat.value("has_detail", Json(false)));
    if (basic && detail)
        return "기본/세부";
    if (basic)
        return "기본만";
    if (detail)
        return "세부만";
    if (truthy(stat.value("has_pdf", Json(false))))
        return "PDF";
    return "기타";
}

Json build_customer_file_stats(const Json& customers, const FileStatsSources& sources) {
    // Sized once for the book: an object that outgrows its room copies every statistics object
    // it holds, and a map rehashes every key.
    const size_t count = customers.is_array() ? customers.size() : 0;
    Json result = common::json_object_with_capacity(count);
    std::unordered_map<std::string, size_t> position;  // code -> its member of `result`
    std::unordered_map<std::string, std::string> code_by_name;
    CustomerMaps maps;
    position.reserve(count);
    code_by_name.reserve(count);
    maps.by_code.reserve(count);
    maps.by_name.reserve(count);
    for (const Json& customer : customers) {
        const std::string code = trimmed_member(customer, "code");
        const std::string name = trimmed_member(customer, "name");
        if (!code.empty() && !name.empty())
            code_by_name[name] = code;
        // A file is attributed by code, name and phone: the maps keep no more of a customer.
        if (!code.empty() || !name.empty()) {
            // Built member by member: a brace list makes and inspects a temporary for each.
            Json reference = common::json_object_with_capacity(3);
            common::append_member(reference, "code", code);
            common::append_member(reference, "name", name);
            common::append_member(reference, "phone", trimmed_member(customer, "phone"));
            if (!code.empty())
                maps.by_code[code] = name.empty() ? std::move(reference) : reference;
            if (!name.empty())
                maps.by_name.emplace(name, std::move(reference));
        }
        if (const auto [slot, added] = position.try_emplace(code, result.size()); added)
            common::append_member(result, code, fresh_file_stats());
        else
            member_at(result, slot->second) = fresh_file_stats();
    }
    std::error_code ec;
    if (!fs::exists(sources.test_db_dir, ec))
        return result;
    std::optional<StoredFiles> listing = sources.ensure_customer_code_storage(maps);
    if (!listing) {
        listing.emplace();
        listing->files = sources.iter_customer_file_paths();
    }
    for (size_t n = 0; n < listing->files.size(); ++n) {
        const fs::path& path = listing->files[n];
        const customer_register::FileOwner owner = n < listing->owners.size()
                                                       ? std::move(listing->owners[n])
                                                       : sources.resolve_customer_file_owner(path, maps);
        std::string code = owner.code;
        if (code.empty()) {
            auto it = code_by_name.find(owner.name);
            if (it != code_by_name.end())
                code = it->second;
        }
        const auto found = position.find(code);
        if (code.empty() || found == position.end())
            continue;
        const std::string name = path.filename().string();
        if (customer_register::is_merged_record_file(name))
            continue;
        Json& stats = member_at(result, found->second);
        stats["file_count"] = stats["file_count"].get<long long>() + 1;
        const std::string type = infer_customer_file_type(name);
        if (type == "basic_records_csv")
            stats["has_basic"] = true;
        else if (type == "detail_records_csv")
            stats["has_detail"] = true;
        else if (common::ends_with(common::lower(name), ".pdf"))
            stats["has_pdf"] = true;
        const std::string date = common::modified_local_date(path);
        stats["latest_file_at"] = later_of(stats["latest_file_at"], date);
        if (is_insurance_file_name(name)) {
            stats["has_insurance"] = true;
            stats["insurance_file_count"] = stats["insurance_file_count"].get<long long>() + 1;
            stats["latest_insurance_at"] = later_of(stats["latest_insurance_at"], date);
        }
        stats["file_items"].push_back(Json{{"file_path", path.string()},
                                           {"file_name", name},
                                           {"file_type", type},
                                           {"collected_at", date},
                                           {"status", "collected"}});
    }
    return result;
}

}  // namespace ovra::features::customer_views
