#include <gtest/gtest.h>

#include <future>
#include <utility>
#include <vector>

#include "app/common/base64.h"
#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/features/customer_register/files.h"
#include "app/features/storage_migrations/records_decryption_migration.h"
#include "app/features/storage_migrations/records_encryption_migration.h"
#include "app/features/storage_migrations/storage_encryption.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/storage/security.h"
#include "tests/support/test_env.h"

using ovra::Json;
using namespace ovra::features::customer_register;
using namespace ovra::features::storage_migrations;
namespace fs = std::filesystem;
namespace common = ovra::common;
using ovra::testing::read_bytes;
using ovra::testing::write_bytes;

namespace {

std::string file_type(const std::string& name) {
    return infer_customer_file_type(name);
}
bool prescription(const std::string& name) {
    return ovra::features::temp_sessions::_is_prescription_record_name(name);
}

class StorageMode : public ::testing::Test {
protected:
    fs::path db() const { return m_root.path() / "db"; }
    fs::path enc_state() const { return m_root.local_data() / kEncStateName; }
    fs::path dec_state() const { return m_root.local_data() / kDecStateName; }
    void put(const std::string& relative, const std::string& bytes) const { write_bytes(db() / relative, bytes); }
    std::string at(const std::string& relative) const { return read_bytes(db() / relative); }
    bool is_protected(const std::string& relative) const { return ovra::storage::is_file_encrypted(db() / relative); }
    Json encrypt(const ovra::storage::ProtectionService* security) const {
        return run_records_encryption_migration(db(), enc_state(), file_type, prescription, security);
    }
    Json decrypt(const ovra::storage::ProtectionService* security) const {
        return run_records_decryption_migration(db(), dec_state(), security, enc_state());
    }
    // Protected bytes of `plain` as this machine writes them.
    std::string sealed(const std::string& plain) const {
        m_root.set_local_encryption(true);
        std::string out = ovra::storage::encrypt_file_bytes(plain);
        m_root.set_local_encryption(false);
        return out;
    }

    ovra::testing::TempRoot m_root;
    ovra::storage::ProtectionService m_security = ovra::storage::local_protection_service();
};

}  // namespace

TEST(RecordCsvRule, PicksRecordCsvsByName) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"[1] 기본진료내역.csv", true},  {"[1] 세부진료정보.CSV", true},
        {"[1] 처방조제정보.csv", true},  {"[1] 기본진료내역.pdf", false},
        {"[1] 보장분석.csv", false},     {"_merged_[1] 기본진료내역.csv", false},
        {"고객리스트.csv", false},       {"customer_files.csv", false},
        {"activities.csv", false},       {"memo.csv", false},
        {"prescription_2024.csv", true},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(_is_record_csv(name, file_type, prescription), expected) << name;
}

TEST_F(StorageMode, ProtectionOnProtectsOnlyRecordCsvsInCustomerFolders) {
    m_root.set_local_encryption(true);
    const std::string plain = "진료일자,병원\r\n2024-01-02,가나병원\r\n";
    // The analyses' merged copies hold the same rows as the record CSVs they merge.
    const std::vector<std::string> converted = {"1/[1] 기본진료내역.csv", "1/[1] 세부진료정보.CSV",
                                                "2/[2] 처방조제정보.csv", "2/_merged_prescription_records.csv"};
    const std::vector<std::string> untouched = {
        "1/고객리스트.csv",     "1/_merged_[1] 기본진료내역.csv", "1/[1] 보장분석.csv", "1/customer_files.csv",
        "[9] 기본진료내역.csv", "1/sub/[1] 기본진료내역.csv",     "1/scan.pdf"};
    for (const auto& name : converted)
        put(name, plain);
    for (const auto& name : untouched)
        put(name, plain);
    put("1/[1] 기본진료내역 2.csv", "");  // empty: nothing to protect

    EXPECT_EQ(encrypt(&m_security), Json::parse(R"({"overall_status": "completed", "migrated_this_run": 4,
        "migrated": 4, "failed": 0, "skipped_already_enc": 1, "skipped_guard": false})"));
    for (const auto& name : converted) {
        EXPECT_EQ(at(name).rfind("OVRAENC1\n", 0), 0u) << name;
        EXPECT_EQ(ovra::storage::read_decrypted_bytes(db() / name), plain) << name;
    }
    for (const auto& name : untouched)
        EXPECT_EQ(at(name), plain) << name;
    const Json state = common::json_parse(read_bytes(enc_state()));
    EXPECT_EQ(state["overall_status"], "completed");
    EXPECT_EQ(state["migrated"], 4);

    // Completed and nothing plain left: the guard ends the run and the file stays as it was.
    const std::string saved = read_bytes(enc_state());
    EXPECT_EQ(encrypt(&m_security), Json::parse(R"({"overall_status": "completed", "migrated_this_run": 0,
        "migrated": 4, "failed": 0, "skipped_already_enc": 0, "skipped_guard": true})"));
    EXPECT_EQ(read_bytes(enc_state()), saved);

    // A new plain record CSV after completion is picked up by a full pass, and so is a merged
    // copy a completed run once left plain.
    for (const std::string name : {"3/[3] 기본진료내역.csv", "1/_merged_basic_records.csv"}) {
        put(name, plain);
        const Json again = encrypt(&m_security);
        EXPECT_EQ(again["skipped_guard"], false) << name;
        EXPECT_EQ(again["migrated_this_run"], 1) << name;
        EXPECT_EQ(again["overall_status"], "completed") << name;
        EXPECT_TRUE(is_protected(name)) << name;
    }
    EXPECT_EQ(common::json_parse(read_bytes(enc_state()))["migrated"], 6);
}

TEST_F(StorageMode, FailuresKeepTheFilePlainAndAddUp) {
    m_root.set_local_encryption(true);
    put("1/[1] 기본진료내역.csv", "a,b\r\n");
    put("1/[1] 세부진료정보.csv", "c,d\r\n");
    ovra::storage::ProtectionService failing = m_security;
    failing.encrypt_file_in_place = [](const fs::path& path) {
        if (path.filename() == "[1] 세부진료정보.csv")
            throw ovra::OSError(EACCES, "locked");
        return ovra::storage::encrypt_file_in_place(path);
    };
    write_bytes(enc_state(), R"({"overall_status": "partial", "migrated": 5, "failed": 1, "keep": "me"})");

    EXPECT_EQ(encrypt(&failing), Json::parse(R"({"overall_status": "partial", "migrated_this_run": 1,
        "migrated": 6, "failed": 2, "skipped_already_enc": 0, "skipped_guard": false})"));
    EXPECT_EQ(at("1/[1] 세부진료정보.csv"), "c,d\r\n");
    const Json state = common::json_parse(read_bytes(enc_state()));
    EXPECT_EQ(state["keep"], "me");
    EXPECT_EQ(state["completed_at"], "");
    EXPECT_EQ(read_bytes(enc_state()).find("\r\n"), 1u);

    EXPECT_EQ(encrypt(&failing)["failed"], 3);
    EXPECT_EQ(encrypt(&m_security)["overall_status"], "completed");
    EXPECT_TRUE(is_protected("1/[1] 세부진료정보.csv"));
}

TEST_F(StorageMode, WithoutTheServiceNothingHappens) {
    put("1/[1] 기본진료내역.csv", "a\r\n");
    EXPECT_EQ(encrypt(nullptr), Json::parse(R"({"overall_status": "not_started", "migrated_this_run": 0,
        "migrated": 0, "failed": 0, "skipped_already_enc": 0, "skipped_guard": false})"));
    EXPECT_EQ(decrypt(nullptr), Json::parse(R"({"overall_status": "not_started", "decrypted_this_run": 0,
        "decrypted": 0, "failed": 0, "skipped_guard": false})"));
    EXPECT_FALSE(fs::exists(enc_state()));
    EXPECT_FALSE(fs::exists(dec_state()));
}

TEST_F(StorageMode, ProtectionOffTurnsEveryProtectedFileBelowDbPlain) {
    const std::string crlf_form = common::replace_all(sealed("공시 내용"), "OVRAENC1\n", "OVRAENC1\r\n");
    ASSERT_EQ(crlf_form.rfind("OVRAENC1\r\n", 0), 0u);
    put("1/disclosure/report.csv", crlf_form);
    put("1/[1] 기본진료내역.csv", sealed("a,b\r\n"));
    put("1/notes.txt", "OVRAENC1 not protected");
    write_bytes(enc_state(), "{}");

    EXPECT_EQ(decrypt(&m_security), Json::parse(R"({"overall_status": "completed", "decrypted_this_run": 2,
        "decrypted": 2, "failed": 0, "skipped_guard": false})"));
    EXPECT_EQ(at("1/disclosure/report.csv"), "공시 내용");
    EXPECT_EQ(at("1/[1] 기본진료내역.csv"), "a,b\r\n");
    EXPECT_EQ(at("1/notes.txt"), "OVRAENC1 not protected");
    EXPECT_FALSE(fs::exists(enc_state()));  // the other direction starts afresh next time

    EXPECT_EQ(decrypt(&m_security)["skipped_guard"], true);
}

TEST_F(StorageMode, AnUnreadableProtectedFileStaysAsItWas) {
    const std::string foreign = "OVRAENC1\n" + common::base64_encode("sealed on another machine");
    put("1/[1] 기본진료내역.csv", foreign);
    put("2/[2] 기본진료내역.csv", sealed("x"));
    write_bytes(enc_state(), "{}");

    const Json summary = decrypt(&m_security);
    EXPECT_EQ(summary["overall_status"], "partial");
    EXPECT_EQ(summary["decrypted_this_run"], 1);
    EXPECT_EQ(summary["failed"], 1);
    EXPECT_EQ(at("1/[1] 기본진료내역.csv"), foreign);
    EXPECT_EQ(at("2/[2] 기본진료내역.csv"), "x");
    EXPECT_TRUE(fs::exists(enc_state()));
    EXPECT_EQ(decrypt(&m_security)["failed"], 2);
}

TEST_F(StorageMode, AlignmentFollowsTheSettingAndClearsTheOtherMarker) {
    put("1/[1] 기본진료내역.csv", "a\r\n");
    write_bytes(dec_state(), R"({"overall_status": "completed"})");
    m_root.set_local_encryption(true);
    const Json on = apply_record_storage_mode(m_security, db(), m_root.local_data(), file_type, prescription);
    EXPECT_EQ(on.begin().key(), "direction");
    EXPECT_EQ(on["direction"], "encrypt");
    EXPECT_EQ(on["migrated_this_run"], 1);
    EXPECT_FALSE(fs::exists(dec_state()));
    EXPECT_TRUE(is_protected("1/[1] 기본진료내역.csv"));

    m_root.set_local_encryption(false);
    const Json off = apply_record_storage_mode(m_security, db(), m_root.local_data(), file_type, prescription);
    EXPECT_EQ(off["direction"], "decrypt");
    EXPECT_EQ(off["decrypted_this_run"], 1);
    EXPECT_EQ(at("1/[1] 기본진료내역.csv"), "a\r\n");
    EXPECT_FALSE(fs::exists(enc_state()));
    EXPECT_TRUE(fs::exists(dec_state()));
}

// Each file the conversion goes through is told, of all it goes through: both ways, with the
// files already in the new form and a customer folder's own list counted as they come.
TEST_F(StorageMode, TheAlignmentTellsHowManyFilesOfHowManyItHasGoneThrough) {
    put("1/[1] 기본진료내역.csv", "a\r\n");
    put("1/[1] 세부진료내역.csv", "b\r\n");
    put("2/[2] 기본진료내역.csv", sealed("c\r\n"));
    put("2/memo.txt", "not a record");
    using Steps = std::vector<std::pair<long long, long long>>;
    Steps steps;
    const auto record = [&steps](long long done, long long total) { steps.emplace_back(done, total); };
    m_root.set_local_encryption(true);
    apply_record_storage_mode(m_security, db(), m_root.local_data(), file_type, prescription, record);
    EXPECT_EQ(steps, (Steps{{1, 3}, {2, 3}, {3, 3}}));

    // Back to plain: every regular file below the folder is looked at, the note too.
    steps.clear();
    m_root.set_local_encryption(false);
    apply_record_storage_mode(m_security, db(), m_root.local_data(), file_type, prescription, record);
    EXPECT_EQ(steps, (Steps{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    EXPECT_EQ(at("2/[2] 기본진료내역.csv"), "c\r\n");
}

TEST_F(StorageMode, WorkerRunsOnceAtATimeThenTheListConversion) {
    m_root.set_local_encryption(true);
    put("1/[1] 기본진료내역.csv", "a\r\n");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<Json> done;
    std::vector<std::string> order;
    StorageWorkerCallbacks callbacks;
    // Two customer lists it could not convert: counted among the files not converted.
    callbacks.pii_migrate = [&order, released] {
        order.push_back("pii");
        released.wait();
        return 2;
    };
    callbacks.on_done = [&](const Json& summary) {
        order.push_back("done");
        done.set_value(summary);
    };
    ASSERT_TRUE(start_record_storage_worker(m_security, db(), m_root.local_data(), file_type, prescription, callbacks));
    EXPECT_TRUE(is_worker_running());
    EXPECT_FALSE(start_record_storage_worker(m_security, db(), m_root.local_data(), file_type, prescription));
    release.set_value();
    const Json summary = done.get_future().get();
    stop_record_storage_worker();
    EXPECT_FALSE(is_worker_running());
    EXPECT_EQ(summary["direction"], "encrypt");
    EXPECT_EQ(summary["migrated_this_run"], 1);
    EXPECT_EQ(summary["failed"], 2);
    EXPECT_EQ(order, (std::vector<std::string>{"pii", "done"}));

    // An alignment that fails skips the list and reports; a later start is accepted.
    ovra::storage::ProtectionService broken = m_security;
    broken.is_local_encryption_enabled = []() -> bool { throw ovra::RuntimeError("settings unreadable"); };
    std::promise<std::string> failed;
    bool pii_called = false;
    StorageWorkerCallbacks on_failure;
    on_failure.pii_migrate = [&] {
        pii_called = true;
        return 0;
    };
    on_failure.on_error = [&](const std::exception& error) { failed.set_value(error.what()); };
    ASSERT_TRUE(start_record_storage_worker(broken, db(), m_root.local_data(), file_type, prescription, on_failure));
    EXPECT_EQ(failed.get_future().get(), "settings unreadable");
    stop_record_storage_worker();
    EXPECT_FALSE(pii_called);
    EXPECT_FALSE(is_worker_running());
}
