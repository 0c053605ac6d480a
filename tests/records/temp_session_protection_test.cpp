// A temporary record session lives until it is closed or saved, across switches of protection:
// the switch converts its record tables as it converts the customers' record files, and every
// reader of a session reads them in either form.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/common/base64.h"
#include "app/common/csv.h"
#include "app/disclosure/analyzer_records.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/records/record_file_items.h"
#include "app/features/records/runtime.h"
#include "app/features/settings/protection_switch.h"
#include "app/features/settings/runtime.h"
#include "app/features/storage_migrations/storage_encryption.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"
#include "tests/records/pdf_test_support.h"
#include "tests/support/protection_switch_run.h"
#include "tests/support/test_env.h"

namespace ovra::features::records {
namespace {

namespace fs = std::filesystem;
namespace sessions = ovra::features::temp_sessions;

Json pdf_item(const std::string& fixture, const std::string& name) {
    return Json{{"name", name},
                {"content_base64", common::base64_encode(testing::read_bytes(testing::record_pdf(fixture)))}};
}

// The header and rows of a stored table as the record readers read it, in either form.
std::vector<std::vector<std::string>> cells_of(const fs::path& table) {
    const common::CsvTable read = storage::read_external_csv(table);
    std::vector<std::vector<std::string>> out{read.columns};
    for (const common::CsvTable::Row& row : read.rows) {
        std::vector<std::string> cells;
        for (const std::string& column : read.columns)
            cells.push_back(read.get(row, column));
        out.push_back(std::move(cells));
    }
    return out;
}

// Every file below the folder with its bytes.
std::map<fs::path, std::string> files_below(const fs::path& folder) {
    std::map<fs::path, std::string> out;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            out[entry.path()] = testing::read_bytes(entry.path());
    return out;
}

class TempSessionProtection : public ::testing::Test {
protected:
    testing::TempRoot m_root;

    void SetUp() override { settings::load_settings_runtime(); }

    std::pair<Json, std::pair<long long, long long>> switch_to(bool on) { return testing::run_protection_switch(m_root, on); }
};

// Record PDFs dropped on the disclosure page and a record CSV dropped on the records page, both
// with protection off, then the switch on: every table of both sessions protected (the merged
// copy an analysis wrote too), the kept PDFs and the store as they were, every reader reading
// the same cells; a session saved then reaches its customer protected. Off turns the tables plain
// again byte for byte; one sealed elsewhere stays as it is and counts as a failure.
TEST_F(TempSessionProtection, TheSwitchConvertsTheTablesOfTemporarySessions) {
    const Json drop = Json::array({pdf_item("basic_1page.pdf", "박서윤 기본진료내역_20250314.pdf"),
                                   pdf_item("basic_2pages.pdf", "박서윤 기본진료내역_20240101.pdf"),
                                   pdf_item("detail_9pages.pdf", "박서윤 세부진료정보_20250314_LO.pdf")});
    stage_record_file_items(drop, std::nullopt, DISCLOSURE_UPLOAD_SOURCE, {});
    const fs::path csv_drop = m_root.path() / "in" / "김민준 기본진료내역.csv";
    testing::write_bytes(csv_drop, testing::read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / "basic_cp949.csv"));
    const std::string dropped_id = sessions::stage_temp_session({csv_drop.string()})["session_id"];
    const Json stored = sessions::list_sessions();
    ASSERT_EQ(stored.size(), 2u);
    const std::string id = stored[0]["session_id"];
    ASSERT_EQ(stored[0]["source"], DISCLOSURE_UPLOAD_SOURCE);

    // The analysis of the disclosure page reads the two basic tables merged.
    const Json bundle = load_temp_session_record_paths(id);
    const fs::path folder = sessions::session_dir(id);
    ASSERT_EQ(bundle["basic_csv_path"], (folder / "processed" / "_merged_basic_records.csv").string());
    std::set<fs::path> tables{bundle["basic_csv_path"].get<std::string>()};
    for (const Json& session : stored)
        for (const Json& file : session["files"])
            tables.insert(file["csv_path"].get<std::string>());
    ASSERT_EQ(tables.size(), 5u);
    const fs::path detail = folder / "processed" / "박서윤 세부진료정보_20250314_LO.csv";
    ASSERT_TRUE(tables.count(detail));
    const testing::ExpectedTable printed = testing::expected_table("detail_9pages.pdf");
    std::vector<std::vector<std::string>> rows = cells_of(detail);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), printed.columns);
    rows.erase(rows.begin());
    EXPECT_EQ(rows, printed.rows);

    const std::map<fs::path, std::string> plain = files_below(sessions::temp_records_dir());
    std::map<fs::path, std::vector<std::vector<std::string>>> cells;
    for (const fs::path& table : tables) {
        ASSERT_TRUE(plain.count(table)) << table;
        ASSERT_FALSE(storage::is_file_encrypted(table)) << table;
        cells[table] = cells_of(table);
    }
    const Json rows_read = load_temp_session_records(id);
    const Json basic_read = disclosure::load_basic(bundle["basic_csv_path"].get<std::string>()).rows_json();
    const Json detail_read = disclosure::load_detail(bundle["detail_csv_path"].get<std::string>()).rows_json();
    ASSERT_EQ(rows_read.size(), testing::expected_table("basic_1page.pdf").rows.size() +
                                    testing::expected_table("basic_2pages.pdf").rows.size() + printed.rows.size());

    const auto [on, on_progress] = switch_to(true);
    EXPECT_EQ(on["failed"], 0) << on.dump();
    EXPECT_EQ(on_progress, std::make_pair(5LL, 5LL));
    for (const auto& [file, bytes] : files_below(sessions::temp_records_dir())) {
        ASSERT_TRUE(plain.count(file)) << "made by the switch: " << file;
        if (tables.count(file)) {
            EXPECT_TRUE(storage::is_file_encrypted(file)) << file;
            EXPECT_EQ(storage::read_decrypted_bytes(file), plain.at(file)) << file;
            EXPECT_EQ(cells_of(file), cells[file]) << file;
        } else {
            // The kept PDFs and the JSON files stay as they are stored.
            EXPECT_EQ(bytes, plain.at(file)) << file;
        }
    }
    EXPECT_EQ(files_below(sessions::temp_records_dir()).size(), plain.size());
    EXPECT_FALSE(storage::is_file_encrypted(sessions::temp_records_store_file()));
    // The readers of the records page and of the disclosure analysis read the same rows.
    EXPECT_EQ(load_temp_session_records(id), rows_read);
    EXPECT_EQ(load_temp_session_record_paths(id), bundle);
    EXPECT_TRUE(storage::is_file_encrypted(bundle["basic_csv_path"].get<std::string>()));
    EXPECT_EQ(disclosure::load_basic(bundle["basic_csv_path"].get<std::string>()).rows_json(), basic_read);
    EXPECT_EQ(disclosure::load_detail(bundle["detail_csv_path"].get<std::string>()).rows_json(), detail_read);

    // The session of the CSV saved into a customer: stored protected, with the same cells.
    const fs::path dropped_table = stored[1]["files"][0]["csv_path"].get<std::string>();
    const std::string code = customers::add_customer(Json{{"name", "김민준"}})["code"];
    save_temp_record_session(dropped_id, code);
    std::vector<fs::path> saved;
    for (const fs::directory_entry& entry : fs::directory_iterator(customer_register::_test_db_dir() / code))
        saved.push_back(entry.path());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_TRUE(storage::is_file_encrypted(saved[0]));
    EXPECT_EQ(storage::read_decrypted_bytes(saved[0]), plain.at(dropped_table));
    tables.erase(dropped_table);

    // Off: every table plain again, byte for byte; one sealed on another machine stays and counts.
    const fs::path foreign = stored[0]["files"][1]["csv_path"].get<std::string>();
    testing::switch_off_beside_a_foreign_file(m_root, foreign);
    for (const fs::path& table : tables) {
        if (table != foreign) {
            EXPECT_EQ(testing::read_bytes(table), plain.at(table)) << table;
        }
    }
}

// A session whose files were still being read when the switch went over the stored sessions:
// its tables take the form the setting asks for as it is stored.
TEST_F(TempSessionProtection, ASessionStagedDuringTheSwitchTakesTheNewForm) {
    const fs::path pdf = m_root.path() / "in" / "박서윤 기본진료내역.pdf";
    testing::write_bytes(pdf, testing::read_bytes(testing::record_pdf("basic_1page.pdf")));
    const std::string table = "진료시작일,병·의원&약국\r\n2024-05-15,분당서울대학교병원\r\n";
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "switched on" : "switched off");
        sessions::StageOptions options;
        options.extractor = [&](const fs::path&, const fs::path& csv) {
            storage::write_encrypted_file(csv, table);
            EXPECT_EQ(switch_to(on).first["failed"], 0);
        };
        const Json session = sessions::stage_temp_session({pdf.string()}, options);
        const fs::path stored = session["files"][0]["csv_path"].get<std::string>();
        EXPECT_EQ(storage::is_file_encrypted(stored), on);
        EXPECT_EQ(storage::read_decrypted_bytes(stored), table);
    }
}

}  // namespace
}  // namespace ovra::features::records
