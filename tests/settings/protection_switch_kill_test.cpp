// A protection switch killed at any moment: the program doing it (a child run of this test
// binary) is killed with SIGKILL at spread-out points of the conversion; every record file, every
// coverage table of a report not yet saved, every record table of a temporary session and the
// customer list stay readable, each file in the old or the new form, and the next start finishes
// the switch. So too for a folder of data in clear chosen while protection is on: the next start
// finishes the conversion of the folder then in use. Killed at each step of the conversion of the
// customer list and of the copy a restore kept of it, the switch finished by the next start
// leaves nothing of either in clear.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge/bridge.h"
#include "app/common/files.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/insurance/runtime.h"
#include "app/features/settings/handler.h"
#include "app/features/settings/protection_switch.h"
#include "app/features/settings/runtime.h"
#include "app/features/storage_migrations/storage_encryption.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/platform/data_protection.h"
#include "app/startup/app_startup.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra::features::settings {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

constexpr const char* CHILD_KEY = "OVRA_TEST_SWITCH_CHILD_KEY";
constexpr const char* CHILD_FOLDER = "OVRA_TEST_SWITCH_CHILD_FOLDER";
constexpr int CUSTOMERS = 40;
constexpr int PENDING = 10;
constexpr int SESSIONS = 3;

// The child: the switch as the settings page starts it, in a program that is then killed.
TEST(ProtectionSwitchChild, RunsTheSwitchOfTheParentsRoot) {
    const char* key = std::getenv(CHILD_KEY);
    if (key == nullptr || *key == '\0')
        GTEST_SKIP() << "run by ProtectionSwitchKill only";
    storage::reload_storage_paths();
    platform::set_protection_key_file(key);
    load_settings_runtime();
    storage::invalidate_encryption_setting_cache();
    ASSERT_TRUE(start_protection_switch({}));
    ovra::features::storage_migrations::stop_record_storage_worker(600.0);
}

// The per-user layout with the installation folder's "settings.ini", which a change of the
// customer-data folder writes, inside the test's root.
storage::StoragePaths layout_within(const fs::path& root) {
    storage::StoragePaths layout = storage::storage_paths();
    layout.root_dir = root / "install";
    layout.settings_ini_file = layout.root_dir / "settings.ini";
    return layout;
}

// The child: the customer-data folder changed on the settings page, in a program then killed.
TEST(ProtectionSwitchChild, ChangesTheFolderAsThePageDoes) {
    const char* key = std::getenv(CHILD_KEY);
    const char* folder = std::getenv(CHILD_FOLDER);
    if (key == nullptr || *key == '\0' || folder == nullptr)
        GTEST_SKIP() << "run by ProtectionSwitchKill only";
    storage::reload_storage_paths();
    platform::set_protection_key_file(key);
    load_settings_runtime(layout_within(fs::path(key).parent_path()));
    storage::invalidate_encryption_setting_cache();
    settings_dialogs().choose_folder = [folder](const QString&, const QString&) { return QString::fromUtf8(folder); };
    bridge::Bridge bridge{bridge::HandlerTable{}};
    {
        SettingsBridgeHandler handler(bridge);
        handler.choose_customer_data_root();
        // The folder becomes the root once its record files are looked at, on a worker.
        ASSERT_TRUE(testing::wait_until(
            [folder] { return current_customer_data_paths().original_data_dir == fs::path(folder); }, 600000));
        ovra::features::storage_migrations::stop_record_storage_worker(600.0);
    }
    bridge.shutdown();
}

// The next start of the program: the sweep of what dead runs left, then the switch resumed.
TEST(ProtectionSwitchChild, FinishesTheSwitchAsTheNextStartDoes) {
    const char* key = std::getenv(CHILD_KEY);
    if (key == nullptr || *key == '\0')
        GTEST_SKIP() << "run by ProtectionSwitchStepKill only";
    storage::reload_storage_paths();
    platform::set_protection_key_file(key);
    load_settings_runtime();
    storage::invalidate_encryption_setting_cache();
    startup::cleanup_stale_write_siblings();
    // A kill after the last step may have come after the switch had ended.
    if (resume_protection_switch({}))
        ovra::features::storage_migrations::stop_record_storage_worker(600.0);
}

// Stored as every road stores them (a detail table's marker column): the change of folder leaves
// their columns as they are.
std::string record_text(int customer, int kind) {
    std::string text = "진료일자,병원,진료내역,금액\r\n";
    for (int line = 0; line < 400; ++line)
        text += "2024-01-" + std::to_string(10 + line % 20) + ",가나병원 " + std::to_string(customer) + "," +
                std::to_string(kind) + "," + std::to_string(line * 1000) + "\r\n";
    return text;
}

class ProtectionSwitchKill : public ::testing::Test {
protected:
    void SetUp() override {
        load_settings_runtime();
        for (int i = 0; i < CUSTOMERS; ++i) {
            const std::string code =
                customers::add_customer(
                    {{"name", "고객" + std::to_string(i)}, {"phone", "010-0000-" + std::to_string(1000 + i)}})["code"]
                    .get<std::string>();
            const char* kinds[] = {"기본진료내역", "세부진료정보", "처방조제정보"};
            for (int kind = 0; kind < 3; ++kind) {
                const fs::path file =
                    customer_register::_test_db_dir() / code / ("[" + code + "] " + kinds[kind] + ".csv");
                write_bytes(file, record_text(i, kind));
                m_records.emplace_back(file, record_text(i, kind));
            }
        }
        m_customers = listed();
        // Coverage tables of reports not yet saved to a customer, as an upload writes them.
        for (int i = 0; i < PENDING; ++i) {
            insurance::RowSets rows;
            rows.summary_row = Json{{"customer_name", "고객" + std::to_string(i)}, {"monthly_premium", "50,000"}};
            for (int line = 0; line < 200; ++line)
                rows.detail_view_rows.push_back(
                    Json{{"coverage_name", "암진단 " + std::to_string(line)}, {"insured_amount", "3천만"}});
            const fs::path file = insurance::write_pending_insurance_csv("temp_insurance_" + std::to_string(i), rows);
            m_pending.emplace_back(file, read_bytes(file));
        }
        // Record tables of temporary sessions, as a record PDF's upload stores them.
        for (int i = 0; i < SESSIONS; ++i) {
            const fs::path pdf = m_root.path() / "in" / ("방문객" + std::to_string(i) + " 세부진료정보.pdf");
            write_bytes(pdf, "%PDF-1.4 " + std::to_string(i));
            temp_sessions::StageOptions options;
            options.extractor = [i](const fs::path&, const fs::path& csv) {
                storage::write_encrypted_file(csv, record_text(CUSTOMERS + i, 1));
            };
            const Json session = temp_sessions::stage_temp_session({pdf.string()}, options);
            m_session_tables.emplace_back(session["files"][0]["csv_path"].get<std::string>(),
                                          record_text(CUSTOMERS + i, 1));
        }
    }

    Json listed() const {
        Json out = Json::array();
        for (const Json& customer : customers::get_customers())
            out.push_back({customer["name"], customer["phone"]});
        std::sort(out.begin(), out.end());
        return out;
    }
    void set_mode(bool on) {
        update_app_settings({{"local_encryption_enabled", on}});
        storage::invalidate_encryption_setting_cache();
    }
    // Runs the switch (or the child `test`) in a child and kills it `after` into the run; true
    // when it ended first.
    bool run_killed_after(std::chrono::milliseconds after, const char* test = "RunsTheSwitchOfTheParentsRoot") {
        ::setenv(CHILD_KEY, (m_root.path() / "protection.key").c_str(), 1);
        const pid_t pid = testing::start_owned_child(
            {fs::read_symlink("/proc/self/exe").string(), std::string("--gtest_filter=ProtectionSwitchChild.") + test});
        ::unsetenv(CHILD_KEY);
        if (pid <= 0)
            return false;
        // Counted from the switch's start (its mark), not from the program's.
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!protection_switch_pending() && std::chrono::steady_clock::now() < until &&
               ::waitpid(pid, &status, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(after);
        const bool ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        return ended;
    }
    // How many of the files are protected and how many plain; a file in neither form fails the test.
    static std::pair<int, int> forms(const std::vector<std::pair<fs::path, std::string>>& files) {
        int protected_files = 0, plain_files = 0;
        for (const auto& [file, text] : files) {
            if (storage::is_file_encrypted(file)) {
                EXPECT_EQ(storage::read_decrypted_bytes(file), text) << file;
                ++protected_files;
            } else {
                EXPECT_EQ(read_bytes(file), text) << file;
                ++plain_files;
            }
        }
        return {protected_files, plain_files};
    }
    std::pair<int, int> forms() const { return forms(m_records); }

    testing::TempRoot m_root;
    std::vector<std::pair<fs::path, std::string>> m_records;
    std::vector<std::pair<fs::path, std::string>> m_pending;
    std::vector<std::pair<fs::path, std::string>> m_session_tables;
    Json m_customers;
};

TEST_F(ProtectionSwitchKill, EveryFileStaysReadableAndTheNextStartFinishes) {
    // Kills early, in the middle and late, switching on and off in turn.
    const int delays_ms[] = {0, 20, 60, 150, 5, 40, 100, 250};
    bool on = false;
    int interrupted = 0;
    for (const int delay : delays_ms) {
        on = !on;
        set_mode(on);
        const bool ended = run_killed_after(std::chrono::milliseconds(delay));
        if (!ended)
            ++interrupted;
        // Between the kill and the next start: every file readable, the list whole.
        const auto [protected_before, plain_before] = forms();
        EXPECT_EQ(protected_before + plain_before, static_cast<int>(m_records.size()));
        const auto [pending_protected, pending_plain] = forms(m_pending);
        EXPECT_EQ(pending_protected + pending_plain, PENDING);
        const auto [sessions_protected, sessions_plain] = forms(m_session_tables);
        EXPECT_EQ(sessions_protected + sessions_plain, SESSIONS);
        EXPECT_EQ(listed(), m_customers) << "after a kill " << delay << " ms into switching " << (on ? "on" : "off");
        if (ended) {
            EXPECT_FALSE(protection_switch_pending());
        }

        // The next start finishes the job.
        storage::invalidate_encryption_setting_cache();
        if (resume_protection_switch({}))
            ovra::features::storage_migrations::stop_record_storage_worker(600.0);
        EXPECT_FALSE(protection_switch_pending());
        const auto [protected_after, plain_after] = forms();
        EXPECT_EQ(protected_after, on ? static_cast<int>(m_records.size()) : 0) << delay;
        EXPECT_EQ(plain_after, on ? 0 : static_cast<int>(m_records.size())) << delay;
        EXPECT_EQ(forms(m_pending), on ? std::make_pair(PENDING, 0) : std::make_pair(0, PENDING)) << delay;
        EXPECT_EQ(forms(m_session_tables), on ? std::make_pair(SESSIONS, 0) : std::make_pair(0, SESSIONS)) << delay;
        // What a kill left of a table's conversion goes at the start: only the tables stay.
        startup::cleanup_stale_write_siblings();
        EXPECT_EQ(std::distance(fs::directory_iterator(insurance::insurance_pending_dir()), fs::directory_iterator()),
                  PENDING);
        for (const auto& [table, text] : m_session_tables)
            EXPECT_EQ(std::distance(fs::directory_iterator(table.parent_path()), fs::directory_iterator()), 1)
                << table.parent_path();
        const std::string list = read_bytes(customer_register::_customers_file());
        EXPECT_EQ(list.find("010-0000-1000") == std::string::npos, on) << "customer list form after " << delay;
        EXPECT_EQ(listed(), m_customers);
    }
    EXPECT_GT(interrupted, 0) << "no run was killed before its end";
}

TEST_F(ProtectionSwitchKill, AFolderChosenUnderProtectionIsFinishedByTheNextStart) {
    const fs::path chosen = customer_register::_resolve_customer_data_dir();
    const fs::path other = m_root.path() / "다른 고객 폴더";
    const int delays_ms[] = {0, 10, 40, 100, 200, 5000};
    int interrupted = 0;
    load_settings_runtime(layout_within(m_root.path()));
    for (const int delay : delays_ms) {
        SCOPED_TRACE("killed " + std::to_string(delay) + " ms into the change");
        // The folder in clear left for another, where protection then goes on.
        update_customer_data_root(Json(other.string()));
        set_mode(true);
        ::setenv(CHILD_FOLDER, chosen.c_str(), 1);
        const bool ended = run_killed_after(std::chrono::milliseconds(delay), "ChangesTheFolderAsThePageDoes");
        ::unsetenv(CHILD_FOLDER);
        if (!ended)
            ++interrupted;

        // The next start: whatever folder is in use then is the one finished.
        load_settings_runtime(layout_within(m_root.path()));
        storage::invalidate_encryption_setting_cache();
        if (resume_protection_switch({}))
            ovra::features::storage_migrations::stop_record_storage_worker(600.0);
        EXPECT_FALSE(protection_switch_pending());
        const bool moved = customer_register::_resolve_customer_data_dir() == chosen;
        if (ended) {
            EXPECT_TRUE(moved);
        }
        const auto [protected_files, plain_files] = forms();
        EXPECT_EQ(protected_files, moved ? static_cast<int>(m_records.size()) : 0);
        EXPECT_EQ(plain_files, moved ? 0 : static_cast<int>(m_records.size()));
        EXPECT_EQ(forms(m_session_tables), moved ? std::make_pair(SESSIONS, 0) : std::make_pair(0, SESSIONS));
        // Read before any listing, which would convert the list itself.
        const std::string list = read_bytes(chosen / "고객리스트.csv");
        EXPECT_EQ(list.find("010-0000-1000") == std::string::npos, moved) << "the list's form";
        if (!moved)
            continue;
        EXPECT_EQ(listed(), m_customers);
        // In clear again for the next round.
        set_mode(false);
        ASSERT_TRUE(start_protection_switch({}));
        ovra::features::storage_migrations::stop_record_storage_worker(600.0);
        ASSERT_EQ(forms().second, static_cast<int>(m_records.size()));
        ASSERT_EQ(forms(m_session_tables).second, SESSIONS);
    }
    EXPECT_GT(interrupted, 0) << "no run was killed before its end";
}

// The temporary siblings of atomic writes below `folder`.
std::vector<fs::path> write_siblings_below(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && common::is_atomic_write_temp_name(entry.path().filename().string()))
            found.push_back(entry.path());
    return found;
}

// A folder change killed while its conversion writes the new form of a protected record file: the
// write's sibling left in the chosen folder is protected from its first byte. Chosen again, the
// folder keeps nothing of it and its files are converted.
TEST(FolderChangeKill, AChosenFolderKeepsNothingOfAKilledConversion) {
    testing::TempRoot root;
    load_settings_runtime(layout_within(root.path()));
    update_app_settings({{"local_encryption_enabled", true}});
    storage::invalidate_encryption_setting_cache();
    const fs::path chosen = root.path() / "고른 폴더";
    std::string old_form = common::encode("진료시작일,입원/내원,진료일수\r\n", "cp949");
    std::string stored = common::encode("진료시작일,입원/외래,내원일수,주상병명,주상병코드\r\n", "cp949");
    for (int line = 0; old_form.size() < 3'000'000; ++line) {
        const std::string day = "2024-01-" + std::to_string(10 + line % 20);
        old_form += common::encode(day + ",외래," + std::to_string(line) + "\r\n", "cp949");
        stored += common::encode(day + ",외래," + std::to_string(line) + ",,\r\n", "cp949");
    }
    std::vector<fs::path> files;
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    for (int i = 1; i <= 6; ++i) {
        const std::string code = std::to_string(i);
        files.push_back(chosen / "db" / code / ("[" + code + "] 기본진료내역.csv"));
        write_bytes(files.back(), storage::protect_file_bytes(old_form));
        ASSERT_GE(::inotify_add_watch(watch, files.back().parent_path().c_str(), IN_MODIFY), 0);
    }
    const auto change_folder = [&] {
        ::setenv(CHILD_KEY, (root.path() / "protection.key").c_str(), 1);
        ::setenv(CHILD_FOLDER, chosen.c_str(), 1);
        const pid_t pid =
            testing::start_owned_child({fs::read_symlink("/proc/self/exe").string(),
                                        "--gtest_filter=ProtectionSwitchChild.ChangesTheFolderAsThePageDoes"});
        ::unsetenv(CHILD_KEY);
        ::unsetenv(CHILD_FOLDER);
        return pid;
    };

    // Killed as soon as a sibling has its first bytes.
    const pid_t pid = change_folder();
    ASSERT_GT(pid, 0);
    bool written = false;
    int status = 0;
    alignas(inotify_event) char buffer[8192];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!written && std::chrono::steady_clock::now() < until && ::waitpid(pid, &status, WNOHANG) == 0) {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            written = written || (event->len > 0 && common::is_atomic_write_temp_name(event->name));
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ::close(watch);
    ASSERT_TRUE(written) << "the conversion never wrote";
    const std::vector<fs::path> left = write_siblings_below(chosen);
    ASSERT_FALSE(left.empty());
    for (const fs::path& sibling : left)
        EXPECT_TRUE(read_bytes(sibling).starts_with("OVRAENC1")) << "a partial copy in clear: " << sibling;

    const pid_t again = change_folder();
    ASSERT_GT(again, 0);
    ASSERT_EQ(::waitpid(again, &status, 0), again);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(write_siblings_below(chosen), std::vector<fs::path>{});
    for (const fs::path& file : files) {
        EXPECT_TRUE(storage::is_file_encrypted(file)) << file;
        EXPECT_EQ(storage::read_decrypted_bytes(file), stored) << file;
    }
}

// The steps of the conversion of a file in the list's form when protection is switched on,
// each seen as what it does in the list's folder: the pre-restore copy's go first.
struct ListStep {
    std::string name;
    uint32_t event;
    std::function<bool(const std::string& file)> matches;
};

std::vector<ListStep> conversion_steps(const std::string& file, const std::string& what) {
    const std::string plain_copy = file + ".plainbak";
    return {
        {what + ": the plain copy begun", IN_CREATE,
         [=](const std::string& f) { return f.starts_with("." + plain_copy + "."); }},
        {what + ": the plain copy made", IN_MOVED_TO, [=](const std::string& f) { return f == plain_copy; }},
        {what + ": the protected file begun", IN_CREATE,
         [=](const std::string& f) {
             return f.starts_with("." + file + ".") && f.find("plainbak") == std::string::npos;
         }},
        {what + ": the file replaced", IN_MOVED_TO, [=](const std::string& f) { return f == file; }},
        {what + ": the plain copy removed", IN_DELETE, [=](const std::string& f) { return f == plain_copy; }},
    };
}

const std::vector<ListStep>& list_steps() {
    static const std::vector<ListStep> steps = [] {
        std::vector<ListStep> all = conversion_steps("고객리스트.csv.prerestore", "the pre-restore copy");
        for (ListStep& step : conversion_steps("고객리스트.csv", "the list"))
            all.push_back(std::move(step));
        return all;
    }();
    return steps;
}

constexpr int LISTED = 4000;  // enough that each step's work outlasts the kill's way there

class ProtectionSwitchStepKill : public ::testing::Test {
protected:
    void SetUp() override {
        load_settings_runtime();
        Json rows = Json::array();
        for (int i = 0; i < LISTED; ++i)
            rows.push_back({{"code", std::to_string(i + 1)},
                            {"이름", "고객" + std::to_string(i)},
                            {"휴대폰 번호", "010-7000-" + std::to_string(1000 + i)},
                            {"주소", "서울시 중구 세종대로 " + std::to_string(i)}});
        customer_register::_write_original_customers_csv(list(), rows);
        m_plain = read_bytes(list());
        m_rows = names_and_phones();
        ASSERT_EQ(m_rows.size(), static_cast<size_t>(LISTED));
        // The list a restore with protection off replaced, kept beside it as it was stored.
        for (Json& row : rows)
            row["휴대폰 번호"] = "010-8000-" + row["휴대폰 번호"].get<std::string>().substr(9);
        customer_register::_write_original_customers_csv(copy(), rows);
        m_plain_copy = read_bytes(copy());
        m_copy_rows = names_and_phones(copy());
    }

    static fs::path list() { return customer_register::_customers_file(); }
    static fs::path copy() { return list().parent_path() / "고객리스트.csv.prerestore"; }
    // A file in the list's form as it reads with the key, without converting anything.
    static Json names_and_phones(const fs::path& file = list()) {
        Json out = Json::array();
        for (const Json& row : customer_register::_read_original_customers_csv(file))
            out.push_back({row.value("이름", Json("")), row.value("휴대폰 번호", Json("")),
                           row.contains(customer_register::kPiiDecryptFailed)});
        return out;
    }
    // What of the list is there in clear beside it: its copy, or a copy's unfinished sibling.
    static std::vector<std::string> plain_copies() {
        std::vector<std::string> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(list().parent_path()))
            if (entry.path().filename().string().find("plainbak") != std::string::npos)
                found.push_back(entry.path().filename().string());
        return found;
    }
    std::vector<std::string> child_environment() const {
        std::vector<std::string> env;
        for (char** each = environ; *each != nullptr; ++each)
            env.emplace_back(*each);
        env.push_back(std::string(CHILD_KEY) + "=" + (m_root.path() / "protection.key").string());
        return env;
    }
    pid_t start_child(const char* test) const {
        const std::vector<std::string> env = child_environment();
        testing::ChildOptions options;
        options.environment = &env;
        return testing::start_owned_child(
            {fs::read_symlink("/proc/self/exe").string(), std::string("--gtest_filter=ProtectionSwitchChild.") + test},
            options);
    }
    // Switches protection on in a child and kills it as soon as the list's folder shows step
    // `at` (after the steps before it), unless it has ended by then.
    void switch_on_killed_at(size_t at) {
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        EXPECT_GE(watch, 0);
        EXPECT_GE(::inotify_add_watch(watch, list().parent_path().c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE), 0);
        set_mode(true);
        const pid_t pid = start_child("RunsTheSwitchOfTheParentsRoot");
        EXPECT_GT(pid, 0);
        size_t next = 0;
        int status = 0;
        bool ended = false;
        alignas(inotify_event) char buffer[64 * 1024];
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (next <= at && !ended && std::chrono::steady_clock::now() < until) {
            pollfd ready{watch, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) {
                ended = ::waitpid(pid, &status, WNOHANG) == pid;
                continue;
            }
            const ssize_t got = ::read(watch, buffer, sizeof buffer);
            for (ssize_t offset = 0; offset < got && next <= at;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                const std::string file = event->len > 0 ? std::string(event->name) : std::string();
                if ((event->mask & list_steps()[next].event) != 0 && list_steps()[next].matches(file))
                    ++next;
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        ::close(watch);
        EXPECT_GT(next, at) << "the switch never reached " << list_steps()[at].name;
    }
    void set_mode(bool on) {
        update_app_settings({{"local_encryption_enabled", on}});
        storage::invalidate_encryption_setting_cache();
    }

    testing::TempRoot m_root;
    std::string m_plain;
    Json m_rows;
    std::string m_plain_copy;
    Json m_copy_rows;
};

TEST_F(ProtectionSwitchStepKill, NoPlainCopyOfTheListOutlivesTheSwitchFinishedAfterAKill) {
    int copies_left_by_kills = 0;
    for (size_t at = 0; at < list_steps().size(); ++at) {
        SCOPED_TRACE(list_steps()[at].name);
        // Each round starts from the list and its pre-restore copy in clear with protection off.
        set_mode(false);
        write_bytes(list(), m_plain);
        write_bytes(copy(), m_plain_copy);
        for (const std::string& copy : plain_copies())
            fs::remove(list().parent_path() / copy);

        switch_on_killed_at(at);
        EXPECT_EQ(names_and_phones(), m_rows) << "the list after the kill";
        EXPECT_EQ(names_and_phones(copy()), m_copy_rows) << "the pre-restore copy after the kill";
        copies_left_by_kills += plain_copies().empty() ? 0 : 1;

        const pid_t next_start = start_child("FinishesTheSwitchAsTheNextStartDoes");
        ASSERT_GT(next_start, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(next_start, &status, 0), next_start);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the next start failed";
        EXPECT_FALSE(protection_switch_pending());
        EXPECT_EQ(plain_copies(), std::vector<std::string>{});
        EXPECT_EQ(read_bytes(list()).find("010-7000-1000"), std::string::npos) << "the list in clear";
        EXPECT_EQ(read_bytes(copy()).find("010-8000-1000"), std::string::npos) << "the pre-restore copy in clear";
        EXPECT_EQ(names_and_phones(), m_rows);
        EXPECT_EQ(names_and_phones(copy()), m_copy_rows);
    }
    EXPECT_GT(copies_left_by_kills, 0) << "no kill left a copy to clean up: the steps were not reached";
}

}  // namespace
}  // namespace ovra::features::settings
