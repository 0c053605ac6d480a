#include "app/features/records/workspace_export.h"

#include <utility>

#include "app/common/text_form.h"

namespace ovra::features::records {

namespace {

using Columns = std::vector<std::pair<const char*, const char*>>;

const Columns& basic_columns() {
    static const Columns columns = {
        {"진단과", "department"},       {"주상병코드", "disease_code"},     {"주상병명", "disease_name"},
        {"입원/외래", "visit_type"},    {"내원일수", "visit_days"},         {"총진료비", "amount"},
        {"자부담", "self_paid"},        {"상급병원", "is_tertiary"},        {"상급병원명", "tertiary_name"},
        {"자동차사고", "car_accident"}, {"자동차사고키워드", "car_keyword"}};
    return columns;
}

const Columns& detail_columns() {
    static const Columns columns = {{"진료내역", "treatment_detail"},
                                    {"코드명", "code_name"},
                                    {"수술여부", "is_surgery"},
                                    {"수술매칭어", "surgery_keyword"},
                                    {"수술분류", "surgery_category"},
                                    {"수술종분류", "surgery_tier"},
                                    {"처치여부", "is_procedure"},
                                    {"처치매칭어", "procedure_keyword"},
                                    {"처치분류", "procedure_category"},
                                    {"수술제외매칭어", "surgery_exclude_keyword"},
                                    {"응급여부", "is_emergency"},
                                    {"응급매칭어", "emergency_keyword"},
                                    {"1회투약량", "dose"},
                                    {"1일횟수", "daily_count"},
                                    {"총투약일수", "days"}};
    return columns;
}

Json member(const Json& object, const char* key) {
    if (!object.is_object())
        return "";
    const auto it = object.find(key);
    return it == object.end() ? Json("") : *it;
}

Json rows_of(const Json& entry, const char* key) {
    const Json rows = member(entry, key);
    return rows.is_array() ? rows : Json::array();
}

}  // namespace

Json record_workspace_export_base(const Json& customer, const std::string& record_type, const Json& row,
                                  const std::vector<std::string>& export_fields) {
    Json out = Json::object();
    for (const std::string& field : export_fields)
        out[field] = "";
    out["고객코드"] = member(customer, "code");
    out["고객명"] = member(customer, "name");
    out["구분"] = record_type;
    out["진료시작일"] = member(row, "date");
    out["연도"] = member(row, "year");
    out["병원명"] = member(row, "hospital_name");
    out["소스ID"] = member(row, "id");
    return out;
}

void export_records_workspace_csv(const std::string& dest_path, const WorkspaceExport& with) {
    const Json workspace = with.get_record_workspace();
    Json lines = Json::array();
    const Json customers = rows_of(workspace, "customers");
    for (const Json& entry : customers) {
        for (const char* kind : {"basic_rows", "detail_rows"}) {
            const bool basic = std::string_view(kind) == "basic_rows";
            for (const Json& row : rows_of(entry, kind)) {
                Json line = with.record_workspace_export_base(entry, basic ? "기본" : "세부", row);
                for (const auto& [column, key] : basic ? basic_columns() : detail_columns())
                    line[column] = member(row, key);
                lines.push_back(std::move(line));
            }
        }
    }
    with.atomic_write_csv(dest_path, with.export_fields, lines);
}

}  // namespace ovra::features::records
