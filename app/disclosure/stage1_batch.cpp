#include "app/disclosure/stage1_batch.h"

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/disclosure/analyzer_tables.h"
#include "app/disclosure/patient_extraction.h"

namespace ovra::disclosure {

namespace {

namespace fs = std::filesystem;

fs::path path_of(const Json& value) {
    if (!value.is_string())
        throw ValueError("record file path must be text, not " + common::json_text(value));
    return fs::path(value.get<std::string>());
}

std::string grouped_digits(std::uintmax_t value) {
    const std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t at = 0; at < digits.size(); ++at) {
        if (at > 0 && (digits.size() - at) % 3 == 0)
            out += ',';
        out += digits[at];
    }
    return out;
}

}  // namespace

Json run_stage1(const Json& patients) {
    Json results = Json::array();
    for (const Json& entry : patients) {
        if (!entry.is_array() || entry.size() < 4)
            throw ValueError("a person entry needs a label, a name, a basic file and a detail file");
        const Json& label = entry[0];
        const Json& name = entry[1];
        std::optional<fs::path> rx_file;
        if (entry.size() > 4 && !entry[4].is_null())
            rx_file = path_of(entry[4]);
        const Json reference_date = entry.size() > 5 ? entry[5] : Json(nullptr);

        std::cout << "  [" << common::json_text(label) << "] " << common::json_text(name) << " 분석 중..." << std::endl;
        Json result = extract_patient_data(common::json_text(label), common::json_text(name), path_of(entry[2]),
                                           path_of(entry[3]), rx_file, reference_date);
        std::cout << "    투약 데이터: " << common::json_text(result["medication_source"]) << " ("
                  << result["medications"].size() << "종)" << std::endl;
        results.push_back(std::move(result));
    }

    Json batch = Json::object();
    batch["version"] = "2.0";
    batch["generated_at"] = common::now_text("%Y-%m-%d %H:%M");
    batch["reference_date"] = results.empty() ? Json(REFERENCE_DATE_STR) : results.front().at("reference_date");
    batch["analysis_criteria"] = "알릴의무 교안 (33155 / 3N5)";
    batch["patients"] = std::move(results);

    // A failed write leaves any earlier file as it was, never a partial one.
    const fs::path target{std::string(kStage1BatchFileName)};
    common::atomic_write_text(target, common::json_pretty(batch));
    std::cout << "\n  Stage 1 완료: " << kStage1BatchFileName << " (" << grouped_digits(fs::file_size(target))
              << " bytes)" << std::endl;
    return batch;
}

}  // namespace ovra::disclosure
