// Writes that belong together, killed at spread-out moments in a loop: the program doing them
// (a child run of this test binary) gets SIGKILL, the next start runs its clean-ups, and every
// entry is then whole in its old or its new state, with no temporary file left anywhere under
// the customer-data root.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "app/common/base64.h"
#include "app/common/files.h"
#include "app/disclosure/result_store.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/startup/app_startup.h"
#include "app/storage/storage_paths.h"
#include "tests/insurance/insurance_fixture.h"
#include "tests/support/kill_harness.h"
#include "tests/support/test_env.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
namespace temp_sessions = features::temp_sessions;
namespace insurance = features::insurance;

constexpr const char* CHILD_ENV = "OVRA_TEST_KILLED_WRITER";
constexpr int RUNS = 16;

bool in_child() {
    const char* value = std::getenv(CHILD_ENV);
    return value != nullptr && std::string(value) == "1";
}

void start_child_runtime() {
    storage::reload_storage_paths();
    features::settings::load_settings_runtime();
}

fs::path customer_root() {
    return features::settings::current_customer_data_paths().original_data_dir;
}

// Temporary siblings anywhere under the customer-data root.
std::vector<fs::path> temporary_files() {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(customer_root(), ec), end; !ec && it != end; it.increment(ec))
        if (common::is_atomic_write_temp_name(it->path().filename().string()))
            found.push_back(it->path());
    return found;
}

std::string sid(int n) {
    const std::string digits = std::to_string(n);
    return "20250101_000000_" + std::string(6 - digits.size(), '0') + digits;
}

// The insurance runtime with a stand-in report parser and one customer.
void bind_insurance() {
    insurance::set_insurance_report_parser([](const fs::path& pdf) { return insurance::test::fake_report(pdf); });
    insurance::set_insurance_customer_source([] { return Json::array({{{"code", "1"}, {"name", "가나다"}}}); });
}

Json report_uploads(int count) {
    Json uploads = Json::array();
    for (int i = 0; i < count; ++i)
        uploads.push_back({{"name", "보장분석.pdf"}, {"content_base64", common::base64_encode("%PDF-1.4")}});
    return uploads;
}

// --- the children: each loops over its writes until it is killed

TEST(KilledWriter, PairInOneSet) {
    if (!in_child())
        GTEST_SKIP() << "run by InterruptedWrites only";
    start_child_runtime();
    testing::mark_child_started();
    const std::string filler(200000, 'x');
    for (int k = 0;; ++k) {
        common::FileSetWrite both(storage::file_sets_dir());
        common::atomic_write_text(customer_root() / "pair" / "a.txt", std::to_string(k) + filler);
        common::atomic_write_text(customer_root() / "pair" / "b.txt", std::to_string(k) + filler);
        both.commit();
    }
}

TEST(KilledWriter, UpdateCustomer) {
    if (!in_child())
        GTEST_SKIP() << "run by InterruptedWrites only";
    start_child_runtime();
    const Json customers = features::customers::get_customers();
    testing::mark_child_started();
    for (int k = 0;; ++k)
        for (const Json& customer : customers)
            features::customers::update_customer(customer["code"],
                                                 {{"name", "고객" + std::to_string(k)}, {"grade", std::to_string(k)}});
}

TEST(KilledWriter, SaveDisclosureResult) {
    if (!in_child())
        GTEST_SKIP() << "run by InterruptedWrites only";
    start_child_runtime();
    testing::mark_child_started();
    const Json rows = Json::array({std::string(20000, 'r')});
    for (int k = 0;; ++k) {
        disclosure::SaveOptions options;
        options.data_issued_at = std::to_string(k);
        options.html_report = "<p>" + std::to_string(k) + "</p>";
        disclosure::save_disclosure_result(customer_root(), "C1", {{"generation", k}, {"rows", rows}}, options);
    }
}

TEST(KilledWriter, ClearTempSession) {
    if (!in_child())
        GTEST_SKIP() << "run by InterruptedWrites only";
    start_child_runtime();
    testing::mark_child_started();
    for (int k = 1;; ++k) {
        const std::string id = sid(k % 900000);
        common::atomic_write_text(temp_sessions::session_dir(id) / "[1] 기본진료내역.csv",
                                  "진료일자\r\n2024-01-01\r\n");
        temp_sessions::write_store(
            Json{{"sessions", Json::array({{{"session_id", id}, {"updated_at", "2026-01-01 00:00:00"}}})}});
        temp_sessions::clear_session_by_id(id);
    }
}

TEST(KilledWriter, SaveInsuranceSession) {
    if (!in_child())
        GTEST_SKIP() << "run by InterruptedWrites only";
    start_child_runtime();
    bind_insurance();
    testing::mark_child_started();
    for (;;) {
        Json sessions = insurance::read_temp_insurance_store()["sessions"];
        if (sessions.size() < 3)
            insurance::stage_temp_insurance_uploads(report_uploads(5));
        sessions = insurance::read_temp_insurance_store()["sessions"];
        insurance::save_temp_insurance_session(sessions[0]["snapshot"]["id"], Json("1"));
    }
}

TEST(KilledWriter, CopyIntoCustomerFolder) {
    if (!in_child())
        GTEST_SKIP() << "run by InterruptedWrites only";
    start_child_runtime();
    const fs::path source = storage::storage_paths().local_data_dir / "source.csv";
    fs::create_directories(customer_root() / "db" / "C1");
    testing::mark_child_started();
    for (int k = 0;; ++k)
        common::copy_file_with_times(
            source, customer_root() / "db" / "C1" / ("[1] 기본진료내역_" + std::to_string(k) + ".csv"));
}

// --- the runs

class InterruptedWrites : public ::testing::Test {
protected:
    void SetUp() override { features::settings::load_settings_runtime(); }

    // Kills the child at spread-out moments; `check` runs after each kill and the next start.
    template <typename Check>
    void kill_in_a_loop(const char* child, Check check) {
        int interrupted = 0;
        for (int run = 0; run < RUNS; ++run) {
            const auto after = std::chrono::microseconds(500 + run * 1700 % 23000);
            if (!testing::run_child_killed_after(std::string("KilledWriter.") + child, CHILD_ENV, after))
                ++interrupted;
            startup::cleanup_stale_write_siblings();
            check(run);
            EXPECT_EQ(temporary_files(), std::vector<fs::path>()) << "after run " << run;
        }
        EXPECT_GT(interrupted, 0) << "no run was killed before its end";
    }

    testing::TempRoot m_root;
};

TEST_F(InterruptedWrites, APairInOneSetLandsWhole) {
    kill_in_a_loop("PairInOneSet", [](int run) {
        const std::string a = common::read_text_file(customer_root() / "pair" / "a.txt");
        EXPECT_EQ(a, common::read_text_file(customer_root() / "pair" / "b.txt")) << "after run " << run;
    });
    EXPECT_TRUE(fs::is_empty(storage::file_sets_dir()));
}

TEST_F(InterruptedWrites, ACustomerUpdateNeverStaysHalfApplied) {
    for (int i = 0; i < 3; ++i)
        features::customers::add_customer({{"name", "고객0"}, {"grade", "0"}});
    kill_in_a_loop("UpdateCustomer", [](int run) {
        const Json customers = features::customers::get_customers();
        ASSERT_EQ(customers.size(), 3u);
        for (const Json& customer : customers)
            EXPECT_EQ(customer["name"].get<std::string>(), "고객" + customer["grade"].get<std::string>())
                << "after run " << run;
    });
}

TEST_F(InterruptedWrites, ADisclosureResultNeverMeetsAnotherRunsMeta) {
    kill_in_a_loop("SaveDisclosureResult", [](int run) {
        const Json loaded = disclosure::load_disclosure_result(customer_root(), "C1", "33155");
        if (loaded.is_null())
            return;  // killed before the first save ended
        const std::string generation = std::to_string(loaded["result"]["generation"].get<int>());
        EXPECT_EQ(loaded["meta"]["data_issued_at"], generation) << "after run " << run;
        EXPECT_EQ(common::read_text_file(disclosure::get_report_path(customer_root(), "C1", "33155")),
                  "<p>" + generation + "</p>");
    });
}

TEST_F(InterruptedWrites, AClearedTempSessionIsNeverListedWithoutItsFiles) {
    kill_in_a_loop("ClearTempSession", [](int run) {
        temp_sessions::sweep_orphan_session_folders();
        std::set<std::string> listed;
        for (const Json& session : temp_sessions::list_sessions()) {
            const std::string id = session["session_id"].get<std::string>();
            listed.insert(id);
            EXPECT_TRUE(fs::exists(temp_sessions::session_dir(id) / "[1] 기본진료내역.csv")) << id << " run " << run;
        }
        std::error_code ec;
        for (fs::directory_iterator it(temp_sessions::temp_records_dir(), ec), end; !ec && it != end; it.increment(ec))
            EXPECT_TRUE(listed.count(it->path().filename().string())) << it->path() << " run " << run;
    });
}

TEST_F(InterruptedWrites, ASavedInsuranceReportNeverStaysASessionToSaveAgain) {
    bind_insurance();
    // Staged beforehand, so that the children spend their time saving.
    insurance::stage_temp_insurance_uploads(report_uploads(45));
    bool saved = false;
    const auto check = [&saved](int run) {
        const Json index = insurance::get_insurance_snapshots();
        std::set<std::string> saved_ids;
        for (const Json& entry : index)
            saved_ids.insert(entry["id"].get<std::string>());
        saved = saved || !saved_ids.empty();

        const Json store = insurance::read_temp_insurance_store();
        for (const Json& session : store["sessions"])
            EXPECT_FALSE(saved_ids.count("1_" + session["id"].get<std::string>()))
                << session["id"] << " is saved and still waits to be saved, run " << run;
    };
    kill_in_a_loop("SaveInsuranceSession", check);
    // On a loaded machine every child may be killed before its first save ends: one more run
    // is given two seconds, so that finished saves are checked too.
    testing::run_child_killed_after("KilledWriter.SaveInsuranceSession", CHILD_ENV, std::chrono::seconds(2));
    startup::cleanup_stale_write_siblings();
    check(RUNS);
    EXPECT_TRUE(saved);
    insurance::set_insurance_report_parser({});
    insurance::set_insurance_customer_source({});
}

TEST_F(InterruptedWrites, ACopyCutShortNeverStandsAsARecordFile) {
    const std::string source(6 * 1024 * 1024, 'a');
    testing::write_bytes(storage::storage_paths().local_data_dir / "source.csv", source);
    int copies = 0;
    kill_in_a_loop("CopyIntoCustomerFolder", [&source, &copies](int run) {
        copies = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(customer_root() / "db" / "C1")) {
            EXPECT_EQ(fs::file_size(entry.path()), source.size()) << entry.path() << " run " << run;
            ++copies;
        }
    });
    EXPECT_GT(copies, 0);
}

}  // namespace
}  // namespace ovra
