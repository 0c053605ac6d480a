// A relocation, a staging or a protection conversion killed at random moments loses no file, and the
// next run completes what it left.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "app/common/digest.h"
#include "app/features/customer_register/files.h"
#include "app/features/storage_migrations/original_migration.h"
#include "app/features/storage_migrations/records_encryption_migration.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/storage/security.h"
#include "tests/support/test_env.h"

using ovra::Json;
using namespace ovra::features::customer_register;
using namespace ovra::features::storage_migrations;
namespace fs = std::filesystem;
namespace common = ovra::common;

namespace {

constexpr int kMoments = 50;
constexpr int kFiles = 12;

// Runs `work` in a child process and kills it with SIGKILL after `delay` (or lets it end).
void run_killed_after(const std::function<void()>& work, std::chrono::microseconds delay) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        work();
        ::_exit(0);
    }
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// How long the work takes when left alone, so that the kills spread over all of it.
std::chrono::microseconds duration_of(const std::function<void()>& setup, const std::function<void()>& work) {
    setup();
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        work();
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

std::string content_of(int i) {
    return "%PDF-1.4 원본 " + std::to_string(i) + std::string(20000 + i * 977, 'a' + i % 26);
}

class CrashResume : public ::testing::Test {
protected:
    fs::path db() const { return m_root.path() / "db"; }
    void fresh_folders() const {
        for (const char* folder : {"db", "dest", "data"})
            fs::remove_all(m_root.path() / folder);
        fs::create_directories(m_root.local_data());
    }
    std::chrono::microseconds random_moment(std::chrono::microseconds full) {
        return std::chrono::microseconds(std::uniform_int_distribution<long long>(0, full.count())(m_rng));
    }

    ovra::testing::TempRoot m_root;
    std::mt19937_64 m_rng{20261218};
};

}  // namespace

TEST_F(CrashResume, RelocationKilledAnywhereLosesNothing) {
    MigrationBatch batch;
    batch.test_db_dir = db();
    batch.dest_dir = m_root.path() / "dest";
    batch.state_path = m_root.local_data() / "original_migration_state.json";
    batch.lock_path = m_root.local_data() / "original_migration.lock";
    batch.infer_customer_file_type = [](const std::string& name) { return infer_customer_file_type(name); };
    batch.temp_data_dir = m_root.path() / "temp";
    batch.local_data_dir = m_root.local_data();
    const auto setup = [&] {
        fresh_folders();
        for (int i = 0; i < kFiles; ++i)
            ovra::testing::write_bytes(db() / std::to_string(i % 4) / ("scan" + std::to_string(i) + ".pdf"),
                                       content_of(i));
    };
    const auto work = [&] { run_migration_batch(batch); };
    const auto full = duration_of(setup, work);

    for (int moment = 0; moment < kMoments; ++moment) {
        setup();
        run_killed_after(work, random_moment(full));
        const Json summary = run_migration_batch(batch);
        ASSERT_EQ(summary["error"], "") << moment << " lock: "
                                        << (fs::exists(batch.lock_path) ? ovra::testing::read_bytes(batch.lock_path)
                                                                        : "");
        EXPECT_EQ(summary["overall_status"], "completed") << moment;
        EXPECT_EQ(summary["migrated"], kFiles) << moment;
        // Every original is in the destination once, whole, under its own name, with nothing
        // empty, hidden or temporary beside it.
        std::map<std::string, std::string> found;  // name -> digest
        for (const fs::directory_entry& entry : fs::directory_iterator(batch.dest_dir))
            found[entry.path().filename().string()] = _sha256_file(entry.path());
        std::map<std::string, std::string> expected;
        for (int i = 0; i < kFiles; ++i)
            expected["scan" + std::to_string(i) + ".pdf"] = common::sha256_hex(content_of(i));
        EXPECT_EQ(found, expected) << moment;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_root.local_data()))
            EXPECT_NE(entry.path().extension(), ".tmp") << moment << " " << entry.path();
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(db()))
            EXPECT_FALSE(entry.is_regular_file()) << moment << " " << entry.path();
        EXPECT_FALSE(fs::exists(batch.lock_path));
    }
}

TEST_F(CrashResume, StagingKilledAnywhereLeavesNoUnlistedFolder) {
    namespace ts = ovra::features::temp_sessions;
    std::vector<std::string> uploads;
    for (int i = 0; i < kFiles / 2; ++i) {
        const fs::path file = m_root.path() / "in" / ("[" + std::to_string(i) + "] 기본진료내역.csv");
        ovra::testing::write_bytes(file, "진료일자,병원\r\n" + std::string(200000, 'a' + i) + ",x\r\n");
        uploads.push_back(file.string());
    }
    const auto setup = [&] {
        ts::clear_store();
        fs::remove_all(ts::temp_records_dir());
    };
    const auto work = [&] { ts::stage_temp_session(uploads); };
    const auto full = duration_of(setup, work);

    for (int moment = 0; moment < kMoments; ++moment) {
        setup();
        run_killed_after(work, random_moment(full));
        ts::sweep_orphan_session_folders();
        std::set<std::string> listed;
        for (const Json& session : ts::list_sessions()) {
            listed.insert(session["session_id"].get<std::string>());
            for (const Json& file : session["files"])
                EXPECT_TRUE(fs::exists(file["path"].get<std::string>())) << moment;
        }
        std::set<std::string> folders;
        if (fs::exists(ts::temp_records_dir())) {
            for (const fs::directory_entry& entry : fs::directory_iterator(ts::temp_records_dir()))
                folders.insert(entry.path().filename().string());
        }
        EXPECT_EQ(folders, listed) << moment;
    }
}

TEST_F(CrashResume, ConversionKilledAnywhereLosesNothing) {
    m_root.set_local_encryption(true);
    const ovra::storage::ProtectionService security = ovra::storage::local_protection_service();
    const fs::path state = m_root.local_data() / "_records_enc_mig_state.json";
    const auto type = [](const std::string& name) { return infer_customer_file_type(name); };
    const auto prescription = [](const std::string& name) {
        return ovra::features::temp_sessions::_is_prescription_record_name(name);
    };
    const auto name_of = [](int i) {
        return fs::path(std::to_string(i % 4)) / ("[" + std::to_string(i) + "] 기본진료내역.csv");
    };
    const auto setup = [&] {
        fresh_folders();
        m_root.set_local_encryption(true);
        for (int i = 0; i < kFiles; ++i)
            ovra::testing::write_bytes(db() / name_of(i), content_of(i));
    };
    const auto work = [&] { run_records_encryption_migration(db(), state, type, prescription, &security); };
    const auto full = duration_of(setup, work);

    for (int moment = 0; moment < kMoments; ++moment) {
        setup();
        run_killed_after(work, random_moment(full));
        EXPECT_EQ(run_records_encryption_migration(db(), state, type, prescription, &security)["overall_status"],
                  "completed")
            << moment;
        for (int i = 0; i < kFiles; ++i) {
            EXPECT_TRUE(ovra::storage::is_file_encrypted(db() / name_of(i))) << moment << " " << i;
            EXPECT_EQ(ovra::storage::read_decrypted_bytes(db() / name_of(i)), content_of(i)) << moment << " " << i;
        }
    }
}
