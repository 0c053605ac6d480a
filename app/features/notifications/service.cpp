#include "app/features/notifications/service.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/notifications/catalog.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::notifications {

namespace {

std::string trimmed_text(const Json& value) {
    return common::strip(common::truthy_text(value));
}

// A stored entry or customer read as an object: null and empty values count as one without
// members; any other value that is not an object is damage the caller must hear of.
const Json& as_record(const Json& value, const char* what) {
    static const Json empty = Json::object();
    if (!common::json_truthy(value))
        return empty;
    if (!value.is_object())
        throw ValueError(std::string(what) + " is not an object: " + common::json_text(value));
    return value;
}

Json member(const Json& record, const std::string& key) {
    const auto it = record.find(key);
    return it == record.end() ? Json() : *it;
}

long long whole_number(const Json& value, const char* what) {
    const auto number = common::int_form(value);
    if (!number)
        throw ValueError(std::string(what) + " is not a whole number: " + common::json_text(value));
    return *number;
}

Json entries_of(const Json& log) {
    if (log.is_object()) {
        const auto it = log.find("entries");
        if (it != log.end() && it->is_array())
            return *it;
    }
    return Json::array();
}

Json empty_log() {
    return Json{{"version", CURRENT_SENT_LOG_VERSION}, {"entries", Json::array()}};
}

DateTime day_or_today(const std::optional<DateTime>& today) {
    return today ? common::date_only(*today) : common::today_local();
}

}  // namespace

// --- scan

std::optional<DateTime> parse_iso_date(const Json& value) {
    const std::u32string text = common::to_u32(trimmed_text(value));
    std::vector<int> digits;
    for (char32_t cp : text) {
        if (!common::is_decimal(cp))
            continue;
        digits.push_back(static_cast<int>(common::py_int(common::from_u32(std::u32string(1, cp))).value_or(0)));
        if (digits.size() > 8)
            return std::nullopt;
    }
    if (digits.size() != 8)
        return std::nullopt;
    const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    const int month = digits[4] * 10 + digits[5];
    const int day = digits[6] * 10 + digits[7];
    if (!common::is_valid_date(year, month, day))
        return std::nullopt;
    return common::make_date(year, month, day);
}

bool matches_d_day(const DateTime& target, const DateTime& today, int d_day, bool recurring) {
    const DateTime expected = common::add_days(common::date_only(today), d_day);
    if (!recurring)
        return common::date_only(target) == expected;
    // A 29 February matches only itself, so common years give it no reminder.
    return target.month == expected.month && target.day == expected.day;
}

bool customer_has_any_target_field(const Json& customer) {
    const Json& record = as_record(customer, "customer");
    for (const std::string& kind : all_kinds()) {
        const std::string field = common::strip(get_kind_meta(kind)->field);
        if (!field.empty() && !trimmed_text(member(record, field)).empty())
            return true;
    }
    return false;
}

Json iter_due_notifications(const Json& customers, const std::optional<DateTime>& today,
                            const std::optional<Json>& sent_entries) {
    const DateTime day = day_or_today(today);
    const Json entries = sent_entries ? *sent_entries : entries_of(load_sent_log());
    const std::string trigger_date = common::format_date(day);

    Json items = Json::array();
    if (!customers.is_array())
        return items;
    for (const Json& raw : customers) {
        if (!customer_has_any_target_field(raw))
            continue;
        const Json& customer = as_record(raw, "customer");
        std::string code = trimmed_text(member(customer, "code"));
        if (code.empty())
            code = trimmed_text(member(customer, "id"));
        const std::string name = common::strip(common::text_form(member(customer, "name")));
        for (const std::string& kind : all_kinds()) {
            const KindMeta& meta = *get_kind_meta(kind);
            const std::string field = common::strip(meta.field);
            if (field.empty())
                continue;
            const auto target = parse_iso_date(member(customer, field));
            if (!target)
                continue;
            for (int d_day : TRIGGER_DAYS) {
                if (!matches_d_day(*target, day, d_day, meta.recurring))
                    continue;
                if (already_sent(entries, code, kind, trigger_date, d_day))
                    continue;
                items.push_back(Json{
                    {"customer_code", code},
                    {"customer_name", name},
                    {"kind", kind},
                    {"field", field},
                    {"target_date", common::format_date(*target)},
                    {"trigger_date", trigger_date},
                    {"d_day", d_day},
                    {"icon", meta.icon},
                    {"label", meta.label.empty() ? kind : meta.label},
                    {"message", render_message(kind, name, d_day)},
                });
            }
        }
    }
    std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
        const long long da = a["d_day"].get<long long>();
        const long long db = b["d_day"].get<long long>();
        if (da != db)
            return da < db;
        return a["customer_name"].get_ref<const std::string&>() < b["customer_name"].get_ref<const std::string&>();
    });
    return items;
}

// --- sent log

fs::path notifications_dir() {
    const fs::path dir = storage::documents_dir() / "Ovra" / "notifications";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        throw OSError(ec.value(), os_failure_text(ec.value(), "cannot create " + dir.string() + ": " + ec.message()),
                      dir.string());
    return dir;
}

fs::path sent_log_path() {
    return notifications_dir() / "sent.json";
}

Json load_sent_log() {
    const fs::path path = sent_log_path();
    if (!fs::exists(path))
        return empty_log();
    Json stored;
    try {
        stored = common::json_parse(common::read_file_bytes(path));
    } catch (const std::exception&) {
        return empty_log();
    }
    if (!stored.is_object())
        return empty_log();
    const Json version = member(stored, "version");
    const long long number = common::int_form(version).value_or(0);
    return Json{{"version", number != 0 ? number : CURRENT_SENT_LOG_VERSION}, {"entries", entries_of(stored)}};
}

void save_sent_log(const Json& log) {
    const Json content{{"version", CURRENT_SENT_LOG_VERSION}, {"entries", entries_of(log)}};
    const std::string text = common::json_pretty(content);
    // One rename: a crash mid-write must not lose the log and hand its reminders out again.
    common::atomic_write_text(sent_log_path(), text);
}

Json prune_old_entries(const Json& entries, const std::optional<DateTime>& today) {
    const DateTime cutoff = common::add_days(day_or_today(today), -RETENTION_DAYS);
    Json kept = Json::array();
    if (!entries.is_array())
        return kept;
    for (const Json& entry : entries) {
        const Json& record = as_record(entry, "sent entry");
        const auto date = parse_iso_date(common::strip(common::text_form(member(record, "trigger_date"))));
        if (!date || *date >= cutoff)
            kept.push_back(entry);
    }
    return kept;
}

EntryKey make_entry_key(const Json& customer_code, const Json& kind, const Json& trigger_date, const Json& d_day) {
    return {trimmed_text(customer_code), trimmed_text(kind), trimmed_text(trigger_date), whole_number(d_day, "d_day")};
}

bool already_sent(const Json& entries, const Json& customer_code, const Json& kind, const Json& trigger_date,
                  const Json& d_day) {
    if (!entries.is_array())
        return false;
    const EntryKey wanted = make_entry_key(customer_code, kind, trigger_date, d_day);
    for (const Json& entry : entries) {
        const Json& record = as_record(entry, "sent entry");
        Json stored_day = member(record, "d_day");
        if (stored_day.is_null())
            stored_day = -1;
        if (make_entry_key(member(record, "customer_code"), member(record, "kind"), member(record, "trigger_date"),
                           stored_day) == wanted)
            return true;
    }
    return false;
}

Json record_sent(const Json& log, const Json& due_items, const std::optional<DateTime>& today) {
    Json entries = entries_of(log);
    const std::string occurred_at = common::now_text("%Y-%m-%dT%H:%M:%S");
    if (due_items.is_array()) {
        for (const Json& item : due_items) {
            const Json d_day = member(item, "d_day");
            entries.push_back(Json{
                {"customer_code", common::truthy_text(member(item, "customer_code"))},
                {"kind", common::truthy_text(member(item, "kind"))},
                {"trigger_date", common::truthy_text(member(item, "trigger_date"))},
                {"d_day", d_day.is_null() ? 0 : whole_number(d_day, "d_day")},
                {"occurred_at", occurred_at},
            });
        }
    }
    return Json{{"version", CURRENT_SENT_LOG_VERSION}, {"entries", prune_old_entries(entries, today)}};
}

// --- collection and history

Json collect_and_record(const Json& customers, const std::optional<DateTime>& today) {
    // A timed and a manual check may run on two workers at once: one load-record-save at a
    // time, or both would hand out the same reminder.
    static std::mutex check_lock;
    const std::lock_guard lock(check_lock);
    const DateTime day = day_or_today(today);
    const Json log = load_sent_log();
    const Json entries = entries_of(log);
    Json items = iter_due_notifications(customers, day, entries);
    if (items.empty()) {
        Json pruned = prune_old_entries(entries, day);
        if (pruned.size() != entries.size())
            save_sent_log(Json{{"version", CURRENT_SENT_LOG_VERSION}, {"entries", std::move(pruned)}});
        return Json::array();
    }
    // Recorded before handed out: a failed save hands nothing out.
    save_sent_log(record_sent(log, items, day));
    return items;
}

Json recent_history(double limit_days, const std::optional<DateTime>& today) {
    const Json entries = entries_of(load_sent_log());
    const long long window = std::max<long long>(1, static_cast<long long>(std::trunc(limit_days)));
    const DateTime cutoff = common::add_days(day_or_today(today), -window);
    Json items = Json::array();
    for (const Json& entry : entries) {
        const Json& record = as_record(entry, "sent entry");
        const auto date = parse_iso_date(common::strip(common::text_form(member(record, "trigger_date"))));
        if (!date || *date < cutoff)
            continue;
        const std::string kind = common::truthy_text(member(record, "kind"));
        const KindMeta* meta = get_kind_meta(kind);
        const Json d_day = member(record, "d_day");
        items.push_back(Json{
            {"customer_code", common::truthy_text(member(record, "customer_code"))},
            {"kind", kind},
            {"label", meta != nullptr && !meta->label.empty() ? meta->label : kind},
            {"icon", meta != nullptr ? meta->icon : std::string()},
            {"trigger_date", common::strip(common::text_form(member(record, "trigger_date")))},
            {"d_day", common::json_truthy(d_day) ? whole_number(d_day, "d_day") : 0},
            {"occurred_at", common::truthy_text(member(record, "occurred_at"))},
        });
    }
    std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
        return a["occurred_at"].get_ref<const std::string&>() > b["occurred_at"].get_ref<const std::string&>();
    });
    return items;
}

}  // namespace ovra::features::notifications
