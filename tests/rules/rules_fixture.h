#pragma once
// A fresh per-user root, a signed-out account and an empty shipped rules folder per test.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/common/account_state.h"
#include "app/common/json.h"
#include "app/rules/rules_storage.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"

namespace ovra::rules::test {

namespace fs = std::filesystem;

class RulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        common::clear_account();
        m_root.emplace();
        set_shipped_rules_dir(m_root->path() / "shipped" / "rules");
    }
    void TearDown() override {
        common::clear_account();
        set_shipped_rules_dir(std::nullopt);
        m_root.reset();
    }

    fs::path rules_dir() const { return m_root->local_data() / "rules"; }
    fs::path shipped_dir() const { return m_root->path() / "shipped" / "rules"; }
    static void sign_in(const Json& organization_id, const std::string& token = "tok-1") {
        Json user{{"login_id", "planner01"}};
        if (!organization_id.is_null())
            user["organization_id"] = organization_id;
        common::set_login_account(Json{{"token", token}, {"user", user}});
    }

    std::optional<testing::TempRoot> m_root;
};

// RulesTest with a stand-in server shared by the suite and reset before each test.
class RulesServerTest : public RulesTest {
protected:
    static void SetUpTestSuite() { s_server = new ovra::testing::StandinServer(); }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        RulesTest::SetUp();
        s_server->reset();
    }
    static inline ovra::testing::StandinServer* s_server = nullptr;
};

}  // namespace ovra::rules::test
