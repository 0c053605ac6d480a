#pragma once
// One person's record files written in code for the extraction tests.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/common/text.h"
#include "tests/support/test_env.h"

namespace ovra::disclosure::extract_testing {

inline const std::vector<std::string> kBasicColumns = {
    "진료시작일", "병·의원&약국", "진단과", "입원/외래", "주상병코드", "주상병명", "내원일수", "자동차보험총진료비",
};
inline const std::vector<std::string> kDetailColumns = {"진료시작일", "병·의원&약국", "진료내역", "코드명",
                                                        "총투약일수"};

struct Visit {
    std::string date;
    std::string hospital;
    std::string code;
    std::string name;
    std::string kind = "외래";
    std::string days = "1";
    std::string dept = "내과";
    std::string auto_cost = "";
};

struct DetailLine {
    std::string date;
    std::string hospital;
    std::string item;  // 진료내역
    std::string code_name;
    std::string days = "1";
};

// A drug line of the detail table: "<product>(<ingredient>)".
inline DetailLine drug(std::string date, std::string hospital, std::string product_and_ingredient,
                       std::string days = "1") {
    return {std::move(date), std::move(hospital), "투약", std::move(product_and_ingredient), std::move(days)};
}

class PersonFiles {
public:
    std::vector<Visit> visits;
    std::vector<DetailLine> detail;

    std::filesystem::path basic_path() const { return m_root.path() / "basic.csv"; }
    std::filesystem::path detail_path() const { return m_root.path() / "detail.csv"; }
    std::filesystem::path dir() const { return m_root.path(); }

    void write() const {
        std::string basic = common::join(kBasicColumns, ",") + "\n";
        for (const Visit& v : visits)
            basic +=
                common::join({v.date, v.hospital, v.dept, v.kind, v.code, v.name, v.days, v.auto_cost}, ",") + "\n";
        ovra::testing::write_bytes(basic_path(), basic);
        std::string lines = common::join(kDetailColumns, ",") + "\n";
        for (const DetailLine& d : detail)
            lines += common::join({d.date, d.hospital, d.item, d.code_name, d.days}, ",") + "\n";
        ovra::testing::write_bytes(detail_path(), lines);
    }

private:
    ovra::testing::TempRoot m_root;
};

// The disease record of `code` in an extraction result.
inline const Json& disease(const Json& result, const std::string& code) {
    for (const Json& d : result.at("diseases")) {
        if (d.at("code") == code)
            return d;
    }
    throw std::runtime_error("no disease " + code);
}

}  // namespace ovra::disclosure::extract_testing
