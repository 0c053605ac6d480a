#pragma once
// A fresh per-user root with the insurance runtime bound to it, a stand-in report parser and
// a customer list the test sets.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/common/files.h"
#include "app/features/insurance/runtime.h"
#include "app/features/settings/runtime.h"
#include "app/storage/storage_paths.h"
#include "tests/support/test_env.h"

namespace ovra::features::insurance::test {

namespace fs = std::filesystem;

// Report rows of one person: a summary, two coverages (one short) and one contract with a
// coverage line.
inline ovra::documents::parse_insurance_pdf::ParseResult fake_report(const fs::path& pdf,
                                                                     const std::string& name = "홍길동") {
    ovra::documents::parse_insurance_pdf::ParseResult result;
    result.pdf_path = pdf.string();
    result.stem = pdf.stem().string();
    const std::string s = result.stem;
    Json summary = Json::array({Json{{"customer_name", name},
                                     {"monthly_premium", "123,400"},
                                     {"active_contract_count", "1"},
                                     {"base_rule", "기본"}}});
    Json views = Json::array({Json{{"category", "사망"},
                                   {"coverage_name", "일반사망"},
                                   {"recommended_amount", "1억"},
                                   {"diagnosis_status", "부족"}},
                              Json{{"category", "진단"},
                                   {"coverage_name", "암진단"},
                                   {"recommended_amount", "3천만"},
                                   {"diagnosis_status", "충분"}}});
    Json details = Json::array({Json{{"record_type", "active_contract"},
                                     {"insurer", "KB손해보험"},
                                     {"product_name", "건강보험"},
                                     {"premium", "50,000"}},
                                Json{{"record_type", "coverage_detail"},
                                     {"insurer", "KB손해보험"},
                                     {"product_name", "건강보험"},
                                     {"coverage_name", "암진단"},
                                     {"insured_amount", "3천만"}}});
    result.summary_rows = summary;
    result.outputs.push_back({s + "_00_summary.csv", {}, summary});
    result.outputs.push_back({s + "_11_summary_view.csv", {}, views});
    result.outputs.push_back({s + "_12_detail_view.csv", {}, details});
    return result;
}

class InsuranceTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings::load_settings_runtime();
        set_insurance_report_parser([](const fs::path& pdf) { return fake_report(pdf); });
        set_insurance_customer_source([this] { return m_customers; });
        load_pending_insurance_csvs();
    }
    void TearDown() override {
        set_insurance_report_parser({});
        set_insurance_customer_source({});
        load_pending_insurance_csvs();
    }

    // A small file named `name` in the test root, standing for a report PDF; reports of other
    // names hold other bytes, as real ones do.
    fs::path pdf(const std::string& name, const std::string& content = "") const {
        const fs::path path = m_root.path() / "picked" / name;
        testing::write_bytes(path, content.empty() ? "%PDF-1.4 " + name : content);
        return path;
    }
    fs::path upload_root() const { return temp_uploads_dir() / "insurance"; }
    Json store() const { return common::json_parse(testing::read_bytes(temp_insurance_store_file())); }

    testing::TempRoot m_root;
    Json m_customers = Json::array();
};

}  // namespace ovra::features::insurance::test
