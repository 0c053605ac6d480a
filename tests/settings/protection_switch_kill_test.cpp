// A protection switch killed at any moment: the program doing it (a child run of this test
// binary) is killed with SIGKILL at spread-out points of the conversion; every record file and
// the customer list stay readable, each file in the old or the new form, and the next start
// finishes the switch.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/common/json.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/settings/protection_switch.h"
#include "app/features/settings/runtime.h"
#include "app/features/storage_migrations/storage_encryption.h"
#include "app/platform/data_protection.h"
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
constexpr int CUSTOMERS = 40;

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

std::string record_text(int customer, int kind) {
    std::string text = "진료일자,병원,진료과,금액\r\n";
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
    // Runs the switch in a child and kills it `after` into the run; true when it ended first.
    bool run_killed_after(std::chrono::milliseconds after) {
        ::setenv(CHILD_KEY, (m_root.path() / "protection.key").c_str(), 1);
        const pid_t pid = testing::start_owned_child(
            {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=ProtectionSwitchChild.*"});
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
    // Each record file's form: 1 protected, 0 plain; a file in neither form fails the test.
    std::pair<int, int> forms() const {
        int protected_files = 0, plain_files = 0;
        for (const auto& [file, text] : m_records) {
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

    testing::TempRoot m_root;
    std::vector<std::pair<fs::path, std::string>> m_records;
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
        const std::string list = read_bytes(customer_register::_customers_file());
        EXPECT_EQ(list.find("010-0000-1000") == std::string::npos, on) << "customer list form after " << delay;
        EXPECT_EQ(listed(), m_customers);
    }
    EXPECT_GT(interrupted, 0) << "no run was killed before its end";
}

}  // namespace
}  // namespace ovra::features::settings
