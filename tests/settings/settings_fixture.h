#pragma once
// A fresh per-user root with the settings runtime loaded from it, the installation folder's
// "settings.ini" inside it too, and no record rule hooks.

#include <gtest/gtest.h>

#include <optional>

#include "app/features/settings/runtime.h"
#include "app/storage/storage_paths.h"
#include "tests/support/test_env.h"

namespace ovra::features::settings::test {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_record_rule_hooks({});
        load();
    }
    void TearDown() override {
        set_record_rule_hooks({});
        ovra::storage::configure_records_temp_root(std::nullopt);
    }

    void load() {
        ovra::storage::StoragePaths layout = ovra::storage::storage_paths();
        layout.root_dir = m_root.path() / "install";
        layout.settings_ini_file = layout.root_dir / "settings.ini";
        load_settings_runtime(layout);
    }

    ovra::testing::TempRoot m_root;
};

}  // namespace ovra::features::settings::test
