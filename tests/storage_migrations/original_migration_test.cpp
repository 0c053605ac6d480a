#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "app/common/digest.h"
#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/features/customer_register/files.h"
#include "app/features/customers/runtime.h"
#include "app/features/storage_migrations/original_migration.h"
#include "app/features/storage_migrations/original_migration_worker.h"
#include "tests/support/test_env.h"

using ovra::Json;
using namespace ovra::features::customer_register;
using namespace ovra::features::customers;
using namespace ovra::features::storage_migrations;
namespace fs = std::filesystem;
using ovra::testing::read_bytes;
using ovra::testing::write_bytes;

namespace {

// A process id that surely names no running process: a child that has ended and been reaped.
long long dead_pid() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

class Relocation : public ::testing::Test {
protected:
    fs::path db() const { return m_root.path() / "db"; }
    fs::path dest() const { return m_root.path() / "home" / "Documents" / "원본PDF"; }
    fs::path state_path() const { return m_root.local_data() / "original_migration_state.json"; }
    fs::path lock_path() const { return m_root.local_data() / "original_migration.lock"; }
    Json state() const { return ovra::common::json_parse(read_bytes(state_path())); }
    MigrationBatch batch() {
        MigrationBatch b;
        b.test_db_dir = db();
        b.dest_dir = dest();
        b.state_path = state_path();
        b.lock_path = lock_path();
        b.infer_customer_file_type = [](const std::string& name) { return infer_customer_file_type(name); };
        b.sync_customer_files_index = [this] { ++m_index_syncs; };
        b.temp_data_dir = m_root.path() / "temp";
        b.local_data_dir = m_root.local_data();
        return b;
    }
    Json run() { return run_migration_batch(batch()); }

    ovra::testing::TempRoot m_root;
    int m_index_syncs = 0;
};

}  // namespace

TEST(RelocationDigest, HashesWholeFilesInBlocks) {
    ovra::testing::TempRoot root;
    write_bytes(root.path() / "empty", "");
    EXPECT_EQ(_sha256_file(root.path() / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string block(65536, 'x');
    write_bytes(root.path() / "block", block);
    EXPECT_EQ(_sha256_file(root.path() / "block"), ovra::common::sha256_hex(block));
    EXPECT_THROW(_sha256_file(root.path() / "missing"), ovra::OSError);
}

TEST_F(Relocation, MovesAnOriginalWithTheSameContentAndRecordsIt) {
    const std::string pdf = "%PDF-1.4 스캔 원본";
    write_bytes(db() / "7" / "scan.pdf", pdf);
    write_bytes(db() / "7" / "[7] 보장분석.pdf", "%PDF coverage");
    write_bytes(db() / "7" / "[7] 기본진료내역.csv", "a,b");
    write_bytes(db() / "7" / "memo.txt", "note");
    write_bytes(db() / "7" / "_record_metadata.json", "{}");
    write_bytes(db() / "loose.pdf", "%PDF loose");
    write_bytes(db() / "7" / "sub" / "deep.pdf", "%PDF deep");

    const Json summary = run();
    EXPECT_EQ(summary, Json::parse(R"({"overall_status": "completed", "migrated": 2, "duplicate": 0, "failed": 0,
        "skipped_other": 1, "audit_other_locations": [], "dest_dir": ")" +
                                   dest().string() + R"(", "error": "", "migrated_this_run": 2})"));
    EXPECT_EQ(read_bytes(dest() / "scan.pdf"), pdf);
    EXPECT_EQ(_sha256_file(dest() / "scan.pdf"), ovra::common::sha256_hex(pdf));
    EXPECT_FALSE(fs::exists(db() / "7" / "scan.pdf"));
    EXPECT_FALSE(fs::exists(db() / "7" / "[7] 보장분석.pdf"));
    for (const char* kept : {"7/[7] 기본진료내역.csv", "7/memo.txt", "loose.pdf", "7/sub/deep.pdf"})
        EXPECT_TRUE(fs::exists(db() / kept)) << kept;
    EXPECT_EQ(m_index_syncs, 1);
    EXPECT_FALSE(fs::exists(lock_path()));

    const Json saved = state();
    EXPECT_EQ(saved["overall_status"], "completed");
    const Json entry = saved["files"][(db() / "7" / "scan.pdf").string()];
    EXPECT_EQ(entry["status"], "success");
    EXPECT_EQ(entry["reason"], "");
    EXPECT_EQ(entry["dest"], (dest() / "scan.pdf").string());
    EXPECT_EQ(entry["sha256"], ovra::common::sha256_hex(pdf));
    EXPECT_EQ(entry["size"], pdf.size());
    EXPECT_EQ(read_bytes(state_path()).find("\r\n"), 1u);

    // Told once: afterwards a run with nothing to do keeps the notified state and writes nothing.
    EXPECT_EQ(load_state_for_notification(state_path())["migrated_count"], 2);
    mark_notified(state_path());
    EXPECT_EQ(state()["overall_status"], "completed_and_notified");
    const std::string notified = read_bytes(state_path());
    const Json quiet = run();
    EXPECT_EQ(quiet["overall_status"], "completed_and_notified");
    EXPECT_EQ(quiet["migrated_this_run"], 0);
    EXPECT_EQ(read_bytes(state_path()), notified);

    // A new original after the notice: partial first, completed again at the end.
    write_bytes(db() / "8" / "new.pdf", "%PDF new");
    const Json next = run();
    EXPECT_EQ(next["overall_status"], "completed");
    EXPECT_EQ(next["migrated"], 3);
    EXPECT_EQ(next["migrated_this_run"], 1);
}

TEST_F(Relocation, NameCollisionsTakeTheNextFreeSuffix) {
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases = {
        {"scan.pdf", {"scan.pdf"}, "scan_1.pdf"},
        {"scan.pdf", {"scan.pdf", "scan_1.pdf"}, "scan_2.pdf"},
        {"a.b.pdf", {"a.b.pdf"}, "a.b_1.pdf"},
        {"scan", {"scan"}, "scan_1"},
        {".pdf", {".pdf"}, ".pdf_1"},
    };
    int round = 0;
    for (const auto& [name, taken, expected] : cases) {
        const fs::path folder = m_root.path() / ("dest" + std::to_string(round++));
        for (const std::string& other : taken)
            write_bytes(folder / other, "other content " + other);
        write_bytes(db() / "1" / name, "the original");
        const Json result = _migrate_one_file(db() / "1" / name, folder, [] { return false; });
        EXPECT_EQ(result["status"], "success") << name;
        EXPECT_EQ(result["dest"], (folder / expected).string()) << name;
        EXPECT_EQ(result[kSrcDeleteOk], true);
        EXPECT_EQ(result["reason"], "pending_src_delete_after_state_save");
        EXPECT_EQ(read_bytes(folder / expected), "the original");
        EXPECT_TRUE(fs::exists(db() / "1" / name));  // the one-file step never deletes
    }
}

TEST_F(Relocation, IdenticalContentAlreadyThereReleasesTheSourceWithoutCopying) {
    write_bytes(dest() / "earlier-name.pdf", "same bytes");
    write_bytes(dest() / ".ovra_mig_0000_x.pdf.tmp", "same bytes");  // a temporary copy never counts
    write_bytes(db() / "3" / "scan.pdf", "same bytes");
    const Json summary = run();
    EXPECT_EQ(summary["migrated_this_run"], 0);
    EXPECT_EQ(summary["overall_status"], "completed");
    EXPECT_FALSE(fs::exists(db() / "3" / "scan.pdf"));
    EXPECT_FALSE(fs::exists(dest() / "scan.pdf"));
    const Json entry = state()["files"][(db() / "3" / "scan.pdf").string()];
    EXPECT_EQ(entry["status"], "success");
    EXPECT_EQ(entry["dest"], (dest() / "earlier-name.pdf").string());
    EXPECT_EQ(m_index_syncs, 0);
}

TEST_F(Relocation, ASourceChangedBeforeTheFinalHashIsKeptWithItsCopy) {
    write_bytes(db() / "1" / "scan.pdf", "first version");
    const Json result = _migrate_one_file(db() / "1" / "scan.pdf", dest(), [this] {
        write_bytes(db() / "1" / "scan.pdf", "edited meanwhile");
        return false;
    });
    EXPECT_EQ(result["status"], "failed");
    EXPECT_EQ(result["reason"], "source_changed");
    EXPECT_EQ(result[kSrcDeleteOk], false);
    EXPECT_EQ(result["dest"], (dest() / "scan.pdf").string());
    EXPECT_EQ(read_bytes(dest() / "scan.pdf"), "first version");
    EXPECT_EQ(read_bytes(db() / "1" / "scan.pdf"), "edited meanwhile");
}

TEST_F(Relocation, AStopKeepsTheSourceOfACommittedCopy) {
    write_bytes(db() / "1" / "scan.pdf", "pdf");
    const Json result = _migrate_one_file(db() / "1" / "scan.pdf", dest(), [] { return true; });
    EXPECT_EQ(result["status"], "duplicate");
    EXPECT_EQ(result["reason"], "stop_requested_before_src_delete");
    EXPECT_EQ(result[kSrcDeleteOk], false);
    EXPECT_TRUE(fs::exists(db() / "1" / "scan.pdf"));

    EXPECT_EQ(_migrate_one_file(db() / "1" / "gone.pdf", dest(), [] { return false; })["reason"], "src_not_found");
}

TEST_F(Relocation, ADestinationInsideTheSourceRootIsRefusedWithoutWriting) {
    write_bytes(db() / "1" / "scan.pdf", "pdf");
    for (const fs::path& inside : {db(), db() / "원본PDF", m_root.path() / "DB" / "x"}) {
        MigrationBatch b = batch();
        b.dest_dir = inside;
        const Json summary = run_migration_batch(b);
        const std::string error = summary["error"].get<std::string>();
        EXPECT_EQ(error.rfind("목적지(", 0), 0u) << error;
        EXPECT_TRUE(error.ends_with("하위에 있어 이관 불가")) << error;
        EXPECT_FALSE(summary.contains("migrated_this_run"));
    }
    MigrationBatch outer = batch();
    outer.dest_dir = m_root.path();
    EXPECT_EQ(run_migration_batch(outer)["error"].get<std::string>().rfind("원본 루트(", 0), 0u);
    EXPECT_FALSE(fs::exists(state_path()));
    EXPECT_TRUE(fs::exists(db() / "1" / "scan.pdf"));
    EXPECT_EQ(_check_path_containment(db(), m_root.path() / "dbx"), std::nullopt);
}

TEST_F(Relocation, TheLockOfALiveProcessIsNeverTakenOver) {
    write_bytes(db() / "1" / "scan.pdf", "pdf");
    const std::string live = R"({"pid": )" + std::to_string(::getppid()) + R"(, "locked_at": "2001-01-01T00:00:00"})";
    const std::vector<std::string> refused = {live, "not json", "[1]", R"({"pid": "12"})", ""};
    for (const std::string& lock : refused) {
        write_bytes(lock_path(), lock);
        const Json summary = run();
        EXPECT_EQ(summary["error"], "another_instance_running") << lock;
        EXPECT_EQ(summary["overall_status"], "not_started");
        EXPECT_EQ(read_bytes(lock_path()), lock);
    }
    EXPECT_FALSE(fs::exists(state_path()));
    EXPECT_TRUE(fs::exists(db() / "1" / "scan.pdf"));

    // A lock of a process that has ended is taken over.
    for (const std::string& stale :
         {R"({"pid": )" + std::to_string(dead_pid()) + R"(, "locked_at": "2001-01-01T00:00:00"})", std::string("{}")}) {
        write_bytes(lock_path(), stale);
        ASSERT_TRUE(_acquire_lock(lock_path(), ::getpid()));
        const Json held = ovra::common::json_parse(read_bytes(lock_path()));
        EXPECT_EQ(held["pid"], ::getpid());
        _release_lock(lock_path(), ::getpid() + 1);  // another holder's release leaves it
        EXPECT_TRUE(fs::exists(lock_path()));
        _release_lock(lock_path(), ::getpid());
        EXPECT_FALSE(fs::exists(lock_path()));
    }
}

TEST_F(Relocation, StateFileReadsTolerantlyAndKeepsUnknownMembers) {
    const std::vector<std::string> reset = {"  \r\n ", "[]", "null", "{broken", "\xEF\xBB\xBF{}"};
    for (const std::string& text : reset) {
        write_bytes(state_path(), text);
        EXPECT_EQ(_load_migration_state(state_path()),
                  Json::parse(R"({"schema_version": 1, "overall_status": "not_started",
            "files": {}, "dest_dir": "", "audit_other_locations": []})"))
            << text;
    }
    write_bytes(state_path(), R"({"extra": true, "schema_version": 0, "files": []})");
    Json loaded = _load_migration_state(state_path());
    EXPECT_EQ(loaded["files"], Json::object());
    ASSERT_TRUE(_save_migration_state(state_path(), loaded));
    EXPECT_EQ(read_bytes(state_path()),
              "{\r\n  \"schema_version\": 0,\r\n  \"overall_status\": \"not_started\",\r\n"
              "  \"files\": {},\r\n  \"dest_dir\": \"\",\r\n"
              "  \"audit_other_locations\": [],\r\n  \"extra\": true\r\n}");
}

TEST(RelocationStatus, OverallStatusFollowsTheFileEntries) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {R"({"a": {"status": "success"}})", "completed_and_notified", "completed_and_notified"},
        {R"({"a": {"status": "success"}})", "partial", "completed"},
        {R"({"a": {"status": "success"}, "b": {"status": "duplicate"}})", "completed_and_notified", "partial"},
        {R"({"a": {"status": "success"}, "b": {}})", "completed", "partial"},
        {R"({})", "completed", "not_started"},
    };
    for (const auto& [files, current, expected] : cases) {
        Json state = {{"overall_status", current}, {"files", Json::parse(files)}};
        _compute_and_set_overall_status(state);
        EXPECT_EQ(state["overall_status"], expected) << files << " " << current;
    }
}

TEST_F(Relocation, NoticeCountsAndMarksOnlyACompletedRelocation) {
    EXPECT_EQ(load_state_for_notification(state_path()),
              Json::parse(R"({"overall_status": "not_started", "migrated_count": 0, "duplicate_count": 0,
                  "failed_count": 0, "dest_dir": "", "audit_other_locations": []})"));
    write_bytes(state_path(), R"({"overall_status": "partial", "dest_dir": "D", "files": {
        "a": {"status": "success"}, "b": {"status": "success"}, "c": {"status": "duplicate"},
        "d": {"status": "failed"}, "e": {}}})");
    const Json payload = load_state_for_notification(state_path());
    EXPECT_EQ(payload["migrated_count"], 2);
    EXPECT_EQ(payload["duplicate_count"], 1);
    EXPECT_EQ(payload["failed_count"], 1);
    const std::string partial = read_bytes(state_path());
    mark_notified(state_path());
    EXPECT_EQ(read_bytes(state_path()), partial);
}

TEST_F(Relocation, AuditCountsPdfsOutsideTheCustomerFolders) {
    const fs::path uploads = m_root.path() / "temp" / "uploads";
    write_bytes(uploads / "A.PDF", "x");
    write_bytes(uploads / "b.pdf", "x");
    write_bytes(uploads / "scan.pdf.bak", "x");
    write_bytes(uploads / ".pdf", "x");
    fs::create_directories(uploads / "folder.pdf");
    write_bytes(uploads / "sub" / "c.pdf", "x");
    const fs::path analysis = m_root.local_data() / "integrated_analysis";
    write_bytes(analysis / "s1" / "uploads" / "d.pdf", "x");
    write_bytes(analysis / "s1" / "analysis" / "e.pdf", "x");
    write_bytes(analysis / "s2" / "uploads", "a file, not a folder");
    EXPECT_EQ(_audit_other_locations(m_root.path() / "temp", m_root.local_data(), m_root.path() / "temp"),
              Json::array({{{"dir", uploads.string()}, {"count", 2}},
                           {{"dir", (uploads / "sub").string()}, {"count", 1}},
                           {{"dir", (analysis / "s1" / "uploads").string()}, {"count", 1}}}));
    EXPECT_EQ(_audit_other_locations(m_root.path() / "none", m_root.path() / "none", std::nullopt), Json::array());
}

TEST_F(Relocation, AWorkerRunsOncePerProcessAndTellsOnce) {
    ::setenv("XDG_CONFIG_HOME", (m_root.path() / "xdg").c_str(), 1);
    EXPECT_EQ(resolve_destination_dir(), m_root.path() / "home" / "Documents" / "원본PDF");
    const fs::path customer_db = m_root.path() / "customers" / "db";
    write_bytes(customer_db / "5" / "scan.pdf", "pdf");

    // Hidden window: no notice, the state waits as "completed".
    std::vector<Json> notices;
    const RelocationNotify collect = [&](const Json& info) { notices.push_back(info); };
    _run_worker(
        relocation_sources(), collect, [] { return false; }, nullptr);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(load_state_for_notification(relocation_state_path())["overall_status"], "completed");
    EXPECT_TRUE(fs::exists(resolve_destination_dir() / "scan.pdf"));

    // The window comes back: the notice is offered until the receiver marks it.
    check_and_notify_on_ui_resume(collect, [] { return true; });
    check_and_notify_on_ui_resume(collect, [] { return true; });
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0]["migrated_count"], 1);
    EXPECT_EQ(notices[0]["dest_dir"], resolve_destination_dir().string());
    mark_notified(relocation_state_path());
    check_and_notify_on_ui_resume(collect, [] { return true; });
    EXPECT_EQ(notices.size(), 2u);

    // Once told, a run ends at once: nothing is moved.
    write_bytes(customer_db / "5" / "second.pdf", "pdf 2");
    _run_worker(
        relocation_sources(), collect, [] { return true; }, nullptr);
    EXPECT_EQ(notices.size(), 2u);
    EXPECT_TRUE(fs::exists(customer_db / "5" / "second.pdf"));

    // A visible window is told at once, and the notice is consumed.
    fs::remove(relocation_state_path());
    _run_worker(
        relocation_sources(), collect, [] { return true; }, nullptr);
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[2]["overall_status"], "completed");
    EXPECT_EQ(notices[2]["migrated_count"], 1);
    EXPECT_FALSE(fs::exists(customer_db / "5" / "second.pdf"));
    EXPECT_EQ(load_state_for_notification(relocation_state_path())["overall_status"], "completed_and_notified");

    // The thread: one run per process, a second start is refused.
    ASSERT_TRUE(start_migration_worker(relocation_sources(), collect, [] { return true; }));
    EXPECT_FALSE(start_migration_worker(relocation_sources(), collect, [] { return true; }));
    stop_migration_worker();
    EXPECT_FALSE(start_migration_worker(relocation_sources(), collect, [] { return true; }));
    EXPECT_EQ(notices.size(), 3u);
    ::unsetenv("XDG_CONFIG_HOME");
}
