#pragma once
// A fresh per-user root with the settings runtime, a stand-in server for the AI analysis and
// the rule syncs, and a bridge holding only the disclosure handler; helpers to store a
// customer's record CSVs and to wait for the page events.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge/bridge.h"
#include "app/common/files.h"
#include "app/common/json.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/disclosure/handler.h"
#include "app/features/settings/runtime.h"
#include "app/page_host/page_bridge.h"
#include "app/storage/storage_paths.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra::features::disclosure::test {

namespace fs = std::filesystem;
using testing::PageEvent;

inline QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

inline std::string record_csv(const std::string& name) {
    return testing::read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / name);
}

class DisclosureTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings::load_settings_runtime();
        ovra::storage::configure_records_temp_root(std::nullopt);
        make_bridge();
    }

    void make_bridge() {
        m_recorder.reset();
        m_bridge.reset();
        ovra::bridge::HandlerExtras extras = ovra::bridge::bridge_handler_extras();
        extras.ai_disclosure_url = m_server.url("/api/ai/analyze");
        extras.root_dir = fs::path(OVRA_SOURCE_DIR);
        ovra::bridge::HandlerTable table;
        table.push_back({"_disclosure_handler", [](ovra::bridge::Bridge& bridge, const ovra::bridge::HandlerExtras& e) {
                             return std::make_unique<DisclosureBridgeHandler>(bridge, e.root_dir, e.ai_disclosure_url,
                                                                              e.data_fetch_worker_cls);
                         }});
        m_bridge = std::make_unique<ovra::page_host::PageBridge>(table, extras);
        m_recorder = std::make_unique<testing::PageRecorder>(*m_bridge);
        handler().set_url_opener([this](const std::string& url) {
            m_opened.push_back(url);
            return true;
        });
    }

    DisclosureBridgeHandler& handler() {
        return m_bridge->handler("_disclosure_handler")->target<DisclosureBridgeHandler>();
    }
    ovra::page_host::PageBridge& bridge() { return *m_bridge; }

    // Stores the test person's tables for a customer code (the detail and prescription ones when asked).
    fs::path store_records(const std::string& code, bool detail = true, bool prescription = true) {
        const fs::path folder = customer_register::_test_db_dir() / code;
        testing::write_bytes(folder / ("[" + code + "] 기본진료내역.csv"), record_csv("basic_utf8.csv"));
        if (detail)
            testing::write_bytes(folder / ("[" + code + "] 세부진료내역.csv"), record_csv("detail_utf8.csv"));
        if (prescription)
            testing::write_bytes(folder / ("[" + code + "] 처방조제내역.csv"), record_csv("prescription_utf8.csv"));
        return folder;
    }

    fs::path result_dir(const std::string& code, const std::string& criteria_id) {
        return customer_register::_test_db_dir() / code / "disclosure" / criteria_id;
    }

    std::vector<PageEvent> events() const { return m_recorder->events(); }
    std::vector<PageEvent> data_events(const std::string& action) const {
        std::vector<PageEvent> out;
        for (const PageEvent& event : events()) {
            if (event.signal == "dataReady" && event.args[0] == action)
                out.push_back(event);
        }
        return out;
    }
    std::vector<std::string> toasts() const {
        std::vector<std::string> out;
        for (const PageEvent& event : events()) {
            if (event.signal == "toastMessage")
                out.push_back(event.args[0] + "|" + event.args[1]);
        }
        return out;
    }
    // Waits for the n-th event of an action and returns its payload.
    std::string wait_for(const std::string& action, size_t count = 1, int ms = 30000) {
        const bool seen = testing::wait_until([&] { return data_events(action).size() >= count; }, ms);
        EXPECT_TRUE(seen) << "no " << action;
        const auto found = data_events(action);
        return found.size() >= count ? found[count - 1].args[1] : std::string();
    }
    // Waits until every worker the bridge started has reported.
    void settle_workers() {
        EXPECT_TRUE(testing::wait_until([&] { return m_bridge->_data_fetch_threads.empty(); }));
        testing::settle(50);
    }

    void TearDown() override {
        if (m_bridge)
            settle_workers();
        m_recorder.reset();
        m_bridge.reset();
    }

    testing::TempRoot m_root;
    testing::StandinServer m_server;
    std::unique_ptr<ovra::page_host::PageBridge> m_bridge;
    std::unique_ptr<testing::PageRecorder> m_recorder;
    std::vector<std::string> m_opened;
};

}  // namespace ovra::features::disclosure::test
