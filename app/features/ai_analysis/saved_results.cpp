#include <algorithm>
#include <string>
#include <vector>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/ai_analysis/service.h"

namespace ovra::features::ai_analysis {

namespace {

// The stripped code when it names one folder inside the db folder, else empty text. A
// drive or stream marker (":") is refused too, so a stored folder works on every platform.
std::string usable_code(const Json& customer_code) {
    const std::string code = common::strip(common::json_truthy(customer_code) ? common::text_form(customer_code) : "");
    if (!common::is_plain_name(code) || code.find(':') != std::string::npos)
        return {};
    return code;
}

// The file's object, or null when it is missing, unreadable, not UTF-8 JSON or no object.
Json read_saved(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return nullptr;
    try {
        const std::string bytes = common::read_file_bytes(path);
        if (!common::is_valid_utf8(bytes))
            return nullptr;
        Json value = common::json_parse(bytes);
        return value.is_object() ? value : Json();
    } catch (const Error&) {
        return nullptr;
    }
}

}  // namespace

fs::path ai_analysis_file(const Json& customer_code, const CustomerStorageDir& customer_storage_dir) {
    return customer_storage_dir(customer_code) / AI_ANALYSIS_FILE_NAME;
}

Json save_ai_analysis_session(const Json& customer_code, const Json& ai_result, const CustomersSource& get_customers,
                              const AnalysisFilePath& ai_analysis_file, const JsonWriter& write_json,
                              const SessionsListing& get_ai_analysis_sessions) {
    const std::string code = usable_code(customer_code);
    if (code.empty())
        throw ValueError("저장할 고객 코드가 없습니다.");
    if (!ai_result.is_object())
        throw ValueError("저장할 AI 분석 결과가 올바르지 않습니다.");
    std::string name;
    const Json customers = get_customers();
    for (const Json& customer : customers) {
        if (common::strip(common::text_form(common::member_or_null(customer, "code"))) == code) {
            name = common::strip(common::text_form(common::member_or_null(customer, "name")));
            break;
        }
    }
    Json saved = Json::object();
    common::append_member(saved, "customer_code", code);
    common::append_member(saved, "customer_name", name);
    common::append_member(saved, "ai_result", ai_result);
    common::append_member(saved, "saved_at", common::now_text());
    const fs::path path = ai_analysis_file(Json(code));
    fs::create_directories(path.parent_path());
    write_json(path, saved);
    return get_ai_analysis_sessions();
}

Json get_ai_analysis_sessions(const fs::path& test_db_dir) {
    std::error_code error;
    if (!fs::is_directory(test_db_dir, error))
        return Json::array();
    std::vector<Json> kept;
    for (const fs::directory_entry& entry : fs::directory_iterator(test_db_dir)) {
        if (!entry.is_directory())
            continue;
        Json saved = read_saved(entry.path() / AI_ANALYSIS_FILE_NAME);
        if (saved.is_object() && common::json_truthy(common::member_or_null(saved, "customer_code")))
            kept.push_back(std::move(saved));
    }
    const auto stamp = [](const Json& saved) {
        const Json& value = common::member_or_null(saved, "saved_at");
        return value.is_string() ? value.get<std::string>() : std::string();
    };
    std::stable_sort(kept.begin(), kept.end(), [&](const Json& a, const Json& b) { return stamp(a) > stamp(b); });
    Json listing = Json::array();
    for (Json& saved : kept)
        listing.push_back(std::move(saved));
    return listing;
}

Json get_ai_analysis_session(const Json& customer_code, const AnalysisFilePath& ai_analysis_file) {
    const std::string code = usable_code(customer_code);
    if (code.empty())
        return nullptr;
    return read_saved(ai_analysis_file(Json(code)));
}

}  // namespace ovra::features::ai_analysis
