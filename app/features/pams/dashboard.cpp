#include "app/features/pams/dashboard.h"

#include "app/common/text.h"
#include "app/features/pams/pams_store.h"

namespace ovra::features::pams {

long long _num(const Json& value) {
    if (value.is_null())
        return 0;
    const std::string text = common::strip(common::replace_all(common::json_text(value), ",", ""));
    if (text.empty())
        return 0;
    return common::py_int(text).value_or(0);
}

Json _to_dashboard(const std::optional<Json>& snapshot) {
    const Json empty = {{"records", Json::array()}, {"ts", nullptr}};
    if (!snapshot || !snapshot->is_object() || snapshot->empty())
        return empty;
    const Json records = snapshot->value("records", Json());
    if (!records.is_array() || records.empty())
        return empty;
    auto text = [](const Json& rec, const char* key) { return rec.contains(key) ? rec[key] : Json(""); };
    Json out = Json::array();
    for (const Json& rec : records) {
        if (!rec.is_object() || !rec.contains("담당자") || !common::json_truthy(rec["담당자"]))
            continue;
        out.push_back(Json{{"agent", rec["담당자"]},
                           {"date", text(rec, "계약일")},
                           {"conv", _num(rec.value("환산보험료", Json()))},
                           {"prem", _num(rec.value("보험료", Json()))},
                           {"status", text(rec, "상태")},
                           {"company", text(rec, "보험사")},
                           {"product", text(rec, "상품명")}});
    }
    const Json collected = snapshot->value("collected_at", Json());
    const Json ts = common::json_truthy(collected) ? collected : snapshot->value("created_at", Json());
    return Json{{"records", std::move(out)}, {"ts", ts}};
}

Json fetch_stored(const std::filesystem::path& db_path) {
    PamsStore store(db_path);
    std::optional<Json> snapshot = store.load_latest();
    store.close();
    return _to_dashboard(snapshot);
}

}  // namespace ovra::features::pams
