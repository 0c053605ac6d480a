// Page data fetches through the bridge: de-duplication by trimmed action, payload forms,
// error toasts, custom receivers and shutdown.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/bridge/bridge.h"
#include "app/common/errors.h"
#include "app/common/exception_hooks.h"
#include "app/common/files.h"
#include "app/page_host/page_bridge.h"
#include "tests/bridge/bridge_test_support.h"

using ovra::Json;
using ovra::bridge::Bridge;
using ovra::testing::PageEvent;
using ovra::testing::PageRecorder;
using ovra::testing::settle;

namespace {

// A gate a fetch waits on until the test opens it (or the time-out passes).
class Gate {
public:
    bool wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_lock);
        return m_cv.wait_for(lock, limit, [this] { return m_open; });
    }
    void open() {
        {
            std::lock_guard guard(m_lock);
            m_open = true;
        }
        m_cv.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_open = false;
};

bool wait_until(const std::function<bool()>& done, int ms = 5000) {
    return QTest::qWaitFor(done, ms);
}

// Captures what reaches the unhandled-error hook while it lives.
class HookCapture {
public:
    HookCapture() {
        ovra::common::set_global_exception_hook(
            [this](std::exception_ptr e) { m_summaries.push_back(ovra::common::exception_summary(e)); });
    }
    ~HookCapture() { ovra::common::set_global_exception_hook({}); }
    const std::vector<std::string>& summaries() const { return m_summaries; }

private:
    std::vector<std::string> m_summaries;
};

}  // namespace

TEST(DataFetch, RapidRequestsOfOneActionGiveOneAnswerUnderTheTrimmedKey) {
    ovra::page_host::PageBridge bridge;
    PageRecorder page(bridge);
    Gate gate;
    std::atomic<int> runs{0};
    auto fetcher = [&] {
        ++runs;
        gate.wait_for(std::chrono::seconds(5));
        return Json{{"rows", 3}};
    };
    bridge._start_data_fetch(" customers", fetcher, "customers.load_failed");
    bridge._start_data_fetch("customers", fetcher, "customers.load_failed");
    bridge._start_data_fetch("customers ", fetcher, "customers.load_failed");
    EXPECT_EQ(bridge._data_fetch_actions_inflight, std::set<std::string>{"customers"});
    EXPECT_EQ(bridge._data_fetch_threads.size(), 1u);
    gate.open();
    ASSERT_TRUE(wait_until([&] { return page.size() >= 1 && bridge._data_fetch_threads.empty(); }));
    settle();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(page.events(), (std::vector<PageEvent>{{"dataReady", {"customers", "{\"rows\": 3}"}}}));
    EXPECT_TRUE(bridge._data_fetch_actions_inflight.empty());
}

TEST(DataFetch, BlankActionStartsNothing) {
    ovra::page_host::PageBridge bridge;
    PageRecorder page(bridge);
    bool ran = false;
    for (const char* action : {"", "   ", "\t\n"})
        bridge._start_data_fetch(
            action,
            [&] {
                ran = true;
                return Json(1);
            },
            "dashboard.load_failed");
    settle();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(bridge._data_fetch_threads.empty());
    EXPECT_TRUE(page.events().empty());
}

TEST(DataFetch, PayloadForms) {
    struct Case {
        Json result;
        std::string payload;
    };
    const std::vector<Case> cases = {
        {"abc", "abc"},                                // text goes out as it is, not as a JSON string
        {"{not json", "{not json"},                    //
        {nullptr, "null"},                             //
        {Json{{"이름", "값"}}, "{\"이름\": \"값\"}"},  // Hangul unescaped
        {Json{{"b", 1}, {"a", Json::array({true, 2.5})}}, "{\"b\": 1, \"a\": [true, 2.5]}"},
    };
    ovra::page_host::PageBridge bridge;
    PageRecorder page(bridge);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Json result = cases[i].result;
        bridge._start_data_fetch(
            "form" + std::to_string(i), [result] { return result; }, "dashboard.load_failed");
    }
    ASSERT_TRUE(wait_until([&] { return page.size() == cases.size(); }));
    for (const PageEvent& event : page.events()) {
        const size_t i = std::stoul(event.args.at(0).substr(4));
        EXPECT_EQ(event.signal, "dataReady");
        EXPECT_EQ(event.args.at(1), cases.at(i).payload) << i;
    }
}

TEST(DataFetch, FailureGivesOneErrorToastAndFreesTheAction) {
    ovra::page_host::PageBridge bridge;
    PageRecorder page(bridge);
    bridge._start_data_fetch(
        "dashboardStats", []() -> Json { throw ovra::ValueError("m"); }, "dashboard.load_failed");
    ASSERT_TRUE(wait_until([&] { return page.size() >= 1 && bridge._data_fetch_threads.empty(); }));
    settle();
    EXPECT_EQ(page.events(), (std::vector<PageEvent>{{"toastMessage", {"영업 현황 로딩 실패: m", "error"}}}));
    EXPECT_TRUE(bridge._data_fetch_actions_inflight.empty());

    bridge._start_data_fetch(
        "dashboardStats",
        [] {
            return Json{{"ok", true}};
        },
        "dashboard.load_failed");
    ASSERT_TRUE(wait_until([&] { return page.size() >= 2; }));
    EXPECT_EQ(page.events().at(1), (PageEvent{"dataReady", {"dashboardStats", "{\"ok\": true}"}}));
}

// A job that fails without a word of its own is told in Korean, never by its English name.
TEST(DataFetch, AJobFailingWithoutWordsIsToldInKorean) {
    ovra::page_host::PageBridge bridge;
    std::optional<std::string> error;
    ASSERT_TRUE(bridge._run_job(
        "updateCurrentAccount", []() -> Json { throw ovra::RuntimeError(""); },
        [&](const Json&, const std::string& said) { error = said; }));
    ASSERT_TRUE(wait_until([&] { return error.has_value(); }));
    EXPECT_EQ(*error, "작업을 마치지 못했습니다. 잠시 후 다시 시도해 주세요.");
}

TEST(DataFetch, FileSystemFailuresReachThePageInKorean) {
    const auto folder = std::filesystem::temp_directory_path() / "ovra_data_fetch_failures";
    std::filesystem::create_directories(folder);
    const auto gone = folder / "gone.csv";
    const auto long_name = folder / (std::string(300, 'a') + ".csv");
    struct Case {
        std::function<Json()> fetch;
        std::string toast;
    };
    // The planner reads the sentence and the file's name, never the system's English words.
    const std::vector<Case> cases = {
        {[&] { return Json(ovra::common::read_file_bytes(gone)); },
         "영업 현황 로딩 실패: 파일이나 폴더를 찾을 수 없습니다. (gone.csv)"},
        {[&] { return Json(ovra::common::read_file_bytes(long_name)); },
         "영업 현황 로딩 실패: 파일 이름이 너무 깁니다. (" + long_name.filename().string() + ")"},
        {[&] { return Json(ovra::common::read_file_bytes(folder)); },
         "영업 현황 로딩 실패: 파일 자리에 폴더가 있습니다. (ovra_data_fetch_failures)"},
        // The standard library's own failures get the sentence too.
        {[&] { return Json(std::filesystem::file_size(gone)); },
         "영업 현황 로딩 실패: 파일이나 폴더를 찾을 수 없습니다. (gone.csv)"},
    };
    for (const Case& c : cases) {
        ovra::page_host::PageBridge bridge;
        PageRecorder page(bridge);
        bridge._start_data_fetch("dashboardStats", c.fetch, "dashboard.load_failed");
        ASSERT_TRUE(wait_until([&] { return page.size() >= 1 && bridge._data_fetch_threads.empty(); }));
        settle();
        EXPECT_EQ(page.events(), (std::vector<PageEvent>{{"toastMessage", {c.toast, "error"}}}));
    }
    std::filesystem::remove_all(folder);
}

TEST(DataFetch, UnknownErrorKeyReachesNoPageButReleasesTheAction) {
    HookCapture hook;
    ovra::page_host::PageBridge bridge;
    PageRecorder page(bridge);
    bridge._start_data_fetch(
        "x", []() -> Json { throw ovra::RuntimeError("boom"); }, "no.such_key");
    ASSERT_TRUE(wait_until([&] { return !hook.summaries().empty(); }));
    ASSERT_TRUE(wait_until([&] { return bridge._data_fetch_threads.empty(); }));
    EXPECT_TRUE(page.events().empty());
    EXPECT_TRUE(bridge._data_fetch_actions_inflight.empty());
    EXPECT_EQ(hook.summaries().at(0).rfind("KeyError: ", 0), 0u) << hook.summaries().at(0);
}

TEST(DataFetch, CustomReceiverGetsTheResultInsteadOfDataReady) {
    ovra::page_host::PageBridge bridge;
    PageRecorder page(bridge);
    std::vector<std::pair<std::string, std::string>> received;
    bool on_gui_thread = false;
    bridge._start_data_fetch(
        " customerList",
        [] {
            return Json::array({1, 2});
        },
        "customers.load_failed",
        [&](const std::string& action, const std::string& payload) {
            on_gui_thread = QThread::currentThread() == bridge.thread();
            received.emplace_back(action, payload);
            // The action is still in flight inside its own receiver.
            bridge._start_data_fetch(
                "customerList", [] { return Json(0); }, "customers.load_failed");
        });
    ASSERT_TRUE(wait_until([&] { return !received.empty() && bridge._data_fetch_threads.empty(); }));
    settle();
    EXPECT_EQ(received, (std::vector<std::pair<std::string, std::string>>{{"customerList", "[1, 2]"}}));
    EXPECT_TRUE(on_gui_thread);
    EXPECT_TRUE(page.events().empty());
    EXPECT_TRUE(bridge._data_fetch_actions_inflight.empty());
}

TEST(DataFetch, FailingCustomReceiverStillReleasesTheAction) {
    HookCapture hook;
    ovra::page_host::PageBridge bridge;
    bridge._start_data_fetch(
        "a", [] { return Json(1); }, "customers.load_failed",
        [](const std::string&, const std::string&) { throw ovra::RuntimeError("receiver"); });
    ASSERT_TRUE(wait_until([&] { return !hook.summaries().empty() && bridge._data_fetch_threads.empty(); }));
    EXPECT_TRUE(bridge._data_fetch_actions_inflight.empty());
    EXPECT_EQ(hook.summaries().at(0), "RuntimeError: receiver");
}

TEST(Shutdown, WithoutWorkersReturnsAtOnceAndTwice) {
    ovra::page_host::PageBridge bridge;
    const auto start = std::chrono::steady_clock::now();
    bridge.shutdown();
    bridge.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_TRUE(bridge._shutting_down);
}

TEST(Shutdown, WaitsForAFinishingFetchAndDropsItsResult) {
    ovra::page_host::PageBridge bridge;
    PageRecorder page(bridge);
    bridge._start_data_fetch(
        "slow",
        [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return Json("late");
        },
        "dashboard.load_failed");
    const auto start = std::chrono::steady_clock::now();
    bridge.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    settle(300);
    EXPECT_TRUE(page.events().empty());
    EXPECT_TRUE(bridge._data_fetch_threads.empty());
    // The in-flight set is left as it was.
    EXPECT_EQ(bridge._data_fetch_actions_inflight, std::set<std::string>{"slow"});
}

TEST(Shutdown, EightSecondFetchIsAbandonedAfterSixSecondsAndNothingOfItReachesAPage) {
    auto gate = std::make_shared<Gate>();
    auto bridge = std::make_unique<ovra::page_host::PageBridge>();
    PageRecorder page(*bridge);
    std::atomic<bool> fetch_done{false};
    bridge->_start_data_fetch(
        "stuck",
        [gate, &fetch_done]() -> Json {
            gate->wait_for(std::chrono::seconds(8));
            fetch_done = true;
            throw ovra::RuntimeError("too late");
        },
        "dashboard.load_failed");
    bridge->_start_data_fetch(
        "quick", [] { return Json(1); }, "dashboard.load_failed");
    ASSERT_TRUE(wait_until([&] { return page.size() == 1u; }));  // "quick" answered

    const auto start = std::chrono::steady_clock::now();
    bridge->shutdown();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(5900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(7000));
    EXPECT_TRUE(bridge->_data_fetch_threads.empty());

    bool later_ran = false;
    bridge->_start_data_fetch(
        "later",
        [&] {
            later_ran = true;
            return Json(2);
        },
        "dashboard.load_failed");
    EXPECT_TRUE(bridge->_data_fetch_threads.empty());

    // Let the abandoned fetch end (as the process would) and its report go nowhere; the
    // bridge can be destroyed while that thread still runs.
    bridge.reset();
    gate->open();
    ASSERT_TRUE(wait_until([&] { return fetch_done.load(); }));
    settle(300);
    EXPECT_FALSE(later_ran);
    EXPECT_EQ(page.size(), 1u);
}
