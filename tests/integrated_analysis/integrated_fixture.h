#pragma once
// A fresh per-user root with readers of the session store and a place for picked files.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/features/integrated_analysis/runtime.h"
#include "app/features/settings/runtime.h"
#include "tests/support/test_env.h"

namespace ovra::features::integrated_analysis::test {

class IntegratedTest : public ::testing::Test {
protected:
    // The settings (and with them the customer-data folder) follow this test's root.
    void SetUp() override { settings::load_settings_runtime(); }
    fs::path dir() const { return integrated_analysis_dir(); }
    fs::path store_file() const { return integrated_analysis_store_file(); }
    Json store() const { return common::json_parse(testing::read_bytes(store_file())); }
    void put_store(const Json& data) const { testing::write_bytes(store_file(), data.dump(2)); }
    // A picked file outside the data folder.
    fs::path source(const std::string& name, const std::string& bytes = "data") const {
        const fs::path path = m_root.path() / "picked" / name;
        testing::write_bytes(path, bytes);
        return path;
    }
    static Json session(const std::string& id, Json extra = Json::object()) {
        Json record{{"id", id}, {"created_at", "2026-01-01 10:00:00"}, {"status", "draft"}};
        record.update(extra);
        return record;
    }

    testing::TempRoot m_root;
};

// The message of the ValueError the call raises.
inline std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const ValueError& error) {
        return error.what();
    }
    return "(no error)";
}

}  // namespace ovra::features::integrated_analysis::test
