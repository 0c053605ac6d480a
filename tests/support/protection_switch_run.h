#pragma once
// The protection switch as the settings page runs it, waited for: its summary and its last
// progress report (done, total).

#include <exception>
#include <filesystem>
#include <future>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "app/common/base64.h"
#include "app/common/json.h"
#include "app/features/settings/protection_switch.h"
#include "app/features/storage_migrations/storage_encryption.h"
#include "app/storage/security.h"
#include "tests/support/test_env.h"

namespace ovra::testing {

inline std::pair<Json, std::pair<long long, long long>> run_protection_switch(const TempRoot& root, bool on) {
    root.set_local_encryption(on);
    storage::invalidate_encryption_setting_cache();
    std::promise<Json> done;
    std::pair<long long, long long> progress;
    features::settings::ProtectionSwitchReports reports;
    reports.on_progress = [&progress](long long at, long long of) { progress = {at, of}; };
    reports.on_done = [&done](const Json& summary) { done.set_value(summary); };
    reports.on_error = [&done](const std::exception& error) { done.set_value(Json{{"error", error.what()}}); };
    EXPECT_TRUE(features::settings::start_protection_switch(std::move(reports)));
    const Json summary = done.get_future().get();
    features::storage_migrations::stop_record_storage_worker();
    return {summary, progress};
}

// 끄기 with a file at `foreign` sealed by another key: the switch ends, that file stays as it is
// and is its one failure.
inline void switch_off_beside_a_foreign_file(const TempRoot& root, const std::filesystem::path& foreign) {
    const std::string sealed_elsewhere = "OVRAENC1\n" + common::base64_encode("sealed on another machine");
    write_bytes(foreign, sealed_elsewhere);
    const auto [off, off_progress] = run_protection_switch(root, false);
    EXPECT_EQ(off["failed"], 1) << off.dump();
    EXPECT_EQ(off_progress.first, off_progress.second);
    EXPECT_EQ(read_bytes(foreign), sealed_elsewhere);
}

}  // namespace ovra::testing
