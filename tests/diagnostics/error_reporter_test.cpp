#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/common/errors.h"
#include "app/common/regex.h"
#include "app/support/error_reporter.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"

using namespace ovra;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class ErrorReporter : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new ovra::testing::StandinServer(); }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        s_server->reset();
        ovra::support::set_jwt_token("");
    }
    void TearDown() override { ovra::support::set_jwt_token(""); }

    static Json report(double wait = 1.5) {
        return ovra::support::report_error("records_upload", "schema_validate", "SCHEMA_UNKNOWN", nullptr,
                                           Json{{"rows", 3}}, wait);
    }
    static std::string queue_bytes() { return ovra::testing::read_bytes(ovra::support::error_reports_queue_path()); }
    static Json entry(const std::string& id, const std::string& at) {
        return Json{{"client_report_id", id}, {"occurred_at", at}};
    }
    // Waits (bounded) until the background delivery has emptied the queue.
    static bool queue_empties() {
        for (int i = 0; i < 200; ++i) {
            if (ovra::support::read_report_queue().empty())
                return true;
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }

    ovra::testing::TempRoot root;
    static ovra::testing::StandinServer* s_server;
};

ovra::testing::StandinServer* ErrorReporter::s_server = nullptr;

}  // namespace

TEST_F(ErrorReporter, WithoutTokenQueuesOneLineAndSendsNothing) {
    const Json result = report();
    const std::string id = result["client_report_id"];
    EXPECT_TRUE(common::Regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}").fullmatch(id))
        << id;
    EXPECT_TRUE(result["report_no"].is_null());
    EXPECT_EQ(ovra::support::format_report_suffix(result["report_no"], result["client_report_id"]),
              " (오류 번호 접수 중: " + id.substr(0, 8) + ")");
    const std::string bytes = queue_bytes();
    ASSERT_GT(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    EXPECT_EQ(bytes.find('\n'), bytes.size() - 1);
    const Json line = Json::parse(bytes);
    std::vector<std::string> keys;
    for (auto it = line.begin(); it != line.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"client_report_id", "app_code", "app_version", "os", "occurred_at",
                                              "feature", "stage", "error_code", "error_type", "details"}));
    EXPECT_EQ(line["app_code"], "Ovra");
    EXPECT_EQ(line["details"], Json({{"rows", 3}}));
    EXPECT_TRUE(common::Regex("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\+00:00")
                    .fullmatch(line["occurred_at"].get<std::string>()));
    EXPECT_TRUE(s_server->requests("/api/app/error-reports").empty());
}

TEST_F(ErrorReporter, ServerAnswersDecideWhetherTheReportLeavesTheQueue) {
    ovra::support::set_jwt_token("  tok-1 \n");
    struct Case {
        const char* name;
        Json answer;            // null: the stand-in's own answer
        const char* report_no;  // nullptr: none
    };
    const Case cases[] = {
        {"number in data", Json{{"status", 201}, {"json", {{"ok", true}, {"data", {{"report_no", 12345}}}}}}, "12345"},
        {"text at top level", Json{{"status", 201}, {"json", {{"report_no", " R-77 "}}}}, "R-77"},
        {"stand-in default", nullptr, "1000"},
        {"blank number", Json{{"status", 201}, {"json", {{"data", {{"report_no", "  "}}}}}}, nullptr},
        {"list body", Json{{"status", 201}, {"json", Json::array({1})}}, nullptr},
        {"not json", Json{{"status", 201}, {"body", "ok"}}, nullptr},
        {"404", Json{{"status", 404}, {"json", {{"report_no", 1}}}}, nullptr},
        {"400", Json{{"status", 400}, {"json", {{"report_no", 1}}}}, nullptr},
        {"500", Json{{"status", 500}, {"json", {{"report_no", 1}}}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ovra::support::write_report_queue({});
        if (!c.answer.is_null()) {
            Json answer = c.answer;
            answer["times"] = 1;
            s_server->answer("POST", "/api/app/error-reports", answer);
        }
        const Json result = report(5);
        if (c.report_no) {
            EXPECT_EQ(result["report_no"], c.report_no);
            EXPECT_EQ(ovra::support::format_report_suffix(result["report_no"], result["client_report_id"]),
                      std::string(" (오류 번호: ") + c.report_no + ")");
            EXPECT_TRUE(queue_empties());
        } else {
            EXPECT_TRUE(result["report_no"].is_null());
            const auto queued = ovra::support::read_report_queue();
            ASSERT_EQ(queued.size(), 1u);
            EXPECT_EQ(queued[0]["client_report_id"], result["client_report_id"]);
        }
    }
    const Json sent = s_server->requests("/api/app/error-reports");
    ASSERT_EQ(sent.size(), std::size(cases));
    EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer tok-1");
}

TEST_F(ErrorReporter, SlowServerBoundsTheWaitAndALateNumberStillDequeues) {
    ovra::support::set_jwt_token("tok");
    s_server->answer("POST", "/api/app/error-reports",
                     Json{{"status", 201}, {"json", {{"report_no", 9}}}, {"delay_ms", 1500}, {"times", 1}});
    const auto start = std::chrono::steady_clock::now();
    const Json result = report(0.2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
    EXPECT_TRUE(result["report_no"].is_null());
    EXPECT_EQ(ovra::support::read_report_queue().size(), 1u);
    EXPECT_TRUE(queue_empties());
}

TEST_F(ErrorReporter, PayloadFieldsAndWhitelistedDetails) {
    const ValueError failure("customer 홍길동 file x.pdf");
    const Json payload = ovra::support::build_report_payload(std::string(100, 'f'), "s", "", &failure,
                                                             Json{{"file_name", "x"}, {"customer", "y"}, {"rows", 12}});
    EXPECT_EQ(payload["feature"], std::string(60, 'f'));
    EXPECT_EQ(payload["error_code"], "UNKNOWN");
    EXPECT_EQ(payload["error_type"], "ValueError");
    EXPECT_EQ(payload["details"], Json({{"rows", 12}}));
    EXPECT_EQ(payload.dump().find("홍길동"), std::string::npos);
    EXPECT_EQ(ovra::support::build_report_payload("f", "s", "E", nullptr, nullptr)["error_type"], "");

    Json headers = Json::array({"  a\t\tb\nc ", "", "   ", std::string(50, 'h'), 7});
    for (int i = 0; i < 70; ++i)
        headers.push_back("col" + std::to_string(i));
    const Json details = ovra::support::sanitize_report_details(Json{{"headers", headers},
                                                                     {"elapsed_ms", -5},
                                                                     {"pages", "abc"},
                                                                     {"rows", nullptr},
                                                                     {"tables", 12.9},
                                                                     {"file_size", " 42 "},
                                                                     {"node_exit_code", "x"},
                                                                     {"node_present", ""},
                                                                     {"pdf_producer", std::string(100, 'p')},
                                                                     {"parser", std::string(130, 'q')},
                                                                     {"Rows", 1}});
    ASSERT_EQ(details["headers"].size(), 60u);
    EXPECT_EQ(details["headers"][0], "a b c");
    EXPECT_EQ(details["headers"][1], std::string(40, 'h'));
    EXPECT_EQ(details["headers"][2], "7");
    EXPECT_EQ(details["headers"][59], "col56");
    EXPECT_EQ(details["elapsed_ms"], 0);
    EXPECT_EQ(details["pages"], 0);
    EXPECT_EQ(details["rows"], 0);
    EXPECT_EQ(details["tables"], 12);
    EXPECT_EQ(details["file_size"], 42);
    EXPECT_TRUE(details["node_exit_code"].is_null());
    EXPECT_EQ(details["node_present"], false);
    EXPECT_EQ(details["pdf_producer"], std::string(80, 'p'));
    EXPECT_EQ(details["parser"], std::string(120, 'q'));
    EXPECT_FALSE(details.contains("Rows"));
    const Json more =
        ovra::support::sanitize_report_details(Json{{"node_exit_code", -1}, {"node_present", 1}, {"headers", nullptr}});
    EXPECT_EQ(more, Json::parse(R"({"node_exit_code":-1,"node_present":true,"headers":[]})"));
    EXPECT_THROW(ovra::support::sanitize_report_details(Json::array()), ValueError);
}

TEST_F(ErrorReporter, OversizedBodyCutsHeadersToTenThenDropsThem) {
    auto payload_with = [](size_t entries, size_t length) {
        Json headers = Json::array();
        for (size_t i = 0; i < entries; ++i)
            headers.push_back(std::string(length, 'x'));
        return Json{{"client_report_id", "id"}, {"details", {{"rows", 1}, {"headers", headers}}}};
    };
    Json fits_with_ten = payload_with(60, 1000);
    ovra::support::cap_report_body_size(fits_with_ten);
    EXPECT_EQ(fits_with_ten["details"]["headers"].size(), 10u);
    Json too_big = payload_with(60, 2000);
    ovra::support::cap_report_body_size(too_big);
    EXPECT_EQ(too_big["details"], Json({{"rows", 1}}));
    Json small = payload_with(60, 40);
    ovra::support::cap_report_body_size(small);
    EXPECT_EQ(small["details"]["headers"].size(), 60u);
}

TEST_F(ErrorReporter, QueueReadingSkipsBadLinesAndDuplicatesAreNotAdded) {
    const fs::path path = ovra::support::error_reports_queue_path();
    fs::create_directories(path.parent_path());
    ovra::testing::write_bytes(path,
                               "\r\nnot json\n[1]\n{\"a\":1}\n{\"client_report_id\":\"\"}\r"
                               "{\"client_report_id\":\"k1\",\"x\":\"한\"}\n{\"client_report_id\":\"k2\"}");
    const auto items = ovra::support::read_report_queue();
    ASSERT_EQ(items.size(), 2u);
    ovra::support::enqueue_report(Json{{"client_report_id", "k1"}, {"x", "changed"}});
    EXPECT_EQ(queue_bytes(), "{\"client_report_id\":\"k1\",\"x\":\"한\"}\r\n{\"client_report_id\":\"k2\"}\r\n");

    ovra::testing::write_bytes(path, "{\"client_report_id\":\"k1\"}\n\xff\xfe\n");
    const Json result = report();
    EXPECT_EQ(result["client_report_id"], "");
    EXPECT_EQ(queue_bytes(), "{\"client_report_id\":\"k1\"}\n\xff\xfe\n");
    auto flush = ovra::support::flush_queue_async();
    ASSERT_TRUE(flush);
    flush->wait();
    EXPECT_EQ(queue_bytes(), "{\"client_report_id\":\"k1\"}\n\xff\xfe\n");
}

TEST_F(ErrorReporter, PruneByAgeAndCount) {
    const auto now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 31} + 12h;
    const std::vector<Json> items = {
        entry("exact", "2026-03-01T12:00:00+00:00"),
        entry("older", "2026-03-01T11:59:59+00:00"),
        entry("zulu", "2026-03-01T11:59:59Z"),
        entry("offset", "2026-03-01T13:59:59+02:00"),
        entry("naive", "2026-03-01 12:00:00.123"),
        entry("date", "2026-03-02"),
        entry("old date", "2026-03-01"),
        entry("garbage", "yesterday"),
        Json{{"client_report_id", "missing"}},
        Json{{"client_report_id", "number"}, {"occurred_at", 5}},
    };
    std::vector<std::string> kept;
    for (const Json& item : ovra::support::prune_report_queue(items, now))
        kept.push_back(item["client_report_id"]);
    EXPECT_EQ(kept, (std::vector<std::string>{"exact", "naive", "date", "garbage", "missing", "number"}));

    std::vector<Json> many;
    for (int i = 0; i < 201; ++i)
        many.push_back(entry("e" + std::to_string(i), "2026-03-30T00:00:00+00:00"));
    const auto pruned = ovra::support::prune_report_queue(many, now);
    ASSERT_EQ(pruned.size(), 200u);
    EXPECT_EQ(pruned.front()["client_report_id"], "e1");
    EXPECT_EQ(pruned.back()["client_report_id"], "e200");
    many.pop_back();
    EXPECT_EQ(ovra::support::prune_report_queue(many, now).size(), 200u);
}

TEST_F(ErrorReporter, FlushSendsEachEntryOnceAndKeepsTheFailures) {
    auto flush_now = [] {
        auto flush = ovra::support::flush_queue_async();
        ASSERT_TRUE(flush);
        flush->wait();
    };
    flush_now();
    EXPECT_TRUE(fs::exists(ovra::support::error_reports_queue_path()));
    EXPECT_EQ(queue_bytes(), "");

    std::vector<Json> items;
    for (const char* id : {"a", "b", "c"})
        items.push_back(ovra::support::build_report_payload("f", "s", id, nullptr, nullptr));
    items.push_back(entry("old", "2000-01-01T00:00:00+00:00"));
    ovra::support::write_report_queue(items);
    flush_now();  // no token: no request, but pruned
    EXPECT_TRUE(s_server->requests("/api/app/error-reports").empty());
    EXPECT_EQ(ovra::support::read_report_queue().size(), 3u);

    ovra::support::set_jwt_token("tok");
    s_server->answer("POST", "/api/app/error-reports", Json{{"status", 500}, {"times", 1}});
    flush_now();
    const auto left = ovra::support::read_report_queue();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], items[0]);
    const Json sent = s_server->requests("/api/app/error-reports");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(Json::parse(sent[1]["body"].get<std::string>()), items[1]);
}
