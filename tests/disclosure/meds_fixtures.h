#pragma once
// Shared inputs of the medication tests: a small drug master in a temporary folder and
// record tables built in code.

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "app/disclosure/analyzer_records.h"
#include "app/drug_master/official_drug_master.h"
#include "tests/drug_master/master_files.h"

namespace ovra::disclosure::meds_testing {

// A master that knows a vitamin (a non-disease ATC group), an antihypertensive and a
// contrast medium.
class SmallMaster {
public:
    SmallMaster() {
        drug_master::testing::write_master(m_dir.path(), Json::array({
                                                             {{"product_name", "비타씨정"},
                                                              {"ingredient_name", "아스코르빈산"},
                                                              {"ingredient_code", "V100"},
                                                              {"product_code", "600000001"},
                                                              {"atc_code", "A11GA01"}},
                                                             {{"product_name", "혈압안정정"},
                                                              {"ingredient_name", "혈압성분"},
                                                              {"ingredient_code", "H200"},
                                                              {"product_code", "600000002"},
                                                              {"atc_code", "C09CA01"}},
                                                             {{"product_name", "옴니조영주"},
                                                              {"ingredient_name", "조영성분"},
                                                              {"ingredient_code", "J300"},
                                                              {"product_code", "600000003"},
                                                              {"atc_code", "V08AB02"}},
                                                         }));
        m_master = std::make_unique<drug_master::OfficialDrugMaster>(m_dir.path());
    }
    drug_master::OfficialDrugMaster& master() { return *m_master; }

private:
    drug_master::testing::TempDir m_dir;
    std::unique_ptr<drug_master::OfficialDrugMaster> m_master;
};

// An empty master: every drug-master lookup misses.
class NoMaster {
public:
    NoMaster() : m_master(m_dir.path()) {}
    drug_master::OfficialDrugMaster& master() { return m_master; }

private:
    drug_master::testing::TempDir m_dir;
    drug_master::OfficialDrugMaster m_master;
};

inline RecordTable table(RecordKind kind, std::vector<std::string> columns,
                         std::initializer_list<std::vector<std::string>> rows) {
    RecordTable out;
    out.kind = kind;
    out.columns = std::move(columns);
    for (const auto& cells : rows)
        out.add_row(cells);
    return out;
}

}  // namespace ovra::disclosure::meds_testing
