// The session store, the workspace payload and staging of picked files per kind.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <thread>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/features/integrated_analysis/runtime.h"
#include "tests/integrated_analysis/integrated_fixture.h"
#include "tests/support/test_env.h"

namespace ovra::features::integrated_analysis::test {
namespace {

using testing::read_bytes;
using testing::write_bytes;

// --- the store

TEST_F(IntegratedTest, NewSessionHasItsIdStatusFoldersAndIsActive) {
    const Json workspace = create_integrated_analysis_session();
    const Json stored = store();
    ASSERT_EQ(stored["sessions"].size(), 1u);
    const Json& created = stored["sessions"][0];
    const std::string id = created["id"];
    EXPECT_TRUE(std::regex_match(id, std::regex(R"(\d{8}_\d{6}_\d{6})"))) << id;
    EXPECT_EQ(id.size(), 22u);
    EXPECT_EQ(created["status"], "draft");
    EXPECT_EQ(created["uploaded_files"], Json::parse(R"({"basic_records":[],"detail_records":[],"insurance_pdf":[]})"));
    std::vector<std::string> keys;
    for (const auto& [key, value] : created.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "created_at", "updated_at", "status", "uploaded_files", "analysis",
                                              "saved_customer"}));
    EXPECT_TRUE(fs::is_directory(dir() / id / "uploads"));
    EXPECT_TRUE(fs::is_directory(dir() / id / "analysis"));
    EXPECT_EQ(stored["active_session_id"], id);

    const Json& view = workspace["active_session"];
    EXPECT_EQ(view["id"], id);
    EXPECT_EQ(view["uploaded_files"]["insurance_pdf"],
              Json::parse(R"({"kind":"insurance_pdf","label":"보장분석 PDF","items":[],"count":0})"));
    EXPECT_EQ(workspace["recent_sessions"].size(), 1u);
    EXPECT_EQ(workspace["required_customer_fields"], Json::parse(R"(["name","gender","birth_date","phone"])"));
}

TEST_F(IntegratedTest, TheTwentyFirstCreationKeepsTwentyAndRemovesTheOldestFolder) {
    for (int i = 0; i < 20; ++i)
        create_integrated_analysis_session();
    const std::string oldest = store()["sessions"][19]["id"];
    const std::string second = store()["sessions"][18]["id"];
    create_integrated_analysis_session();
    const Json stored = store();
    ASSERT_EQ(stored["sessions"].size(), 20u);
    EXPECT_EQ(stored["active_session_id"], stored["sessions"][0]["id"]);
    EXPECT_EQ(stored["sessions"][19]["id"], second);
    EXPECT_FALSE(fs::exists(dir() / oldest));
    EXPECT_TRUE(fs::is_directory(dir() / second / "uploads"));
}

TEST_F(IntegratedTest, CreationsFromSeveralThreadsAreAllKept) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 5; ++i)
                create_integrated_analysis_session();
        });
    for (std::thread& thread : threads)
        thread.join();
    const Json stored = store();
    std::set<std::string> ids;
    for (const Json& entry : stored["sessions"])
        ids.insert(entry["id"].get<std::string>());
    EXPECT_EQ(ids.size(), 20u);
}

TEST_F(IntegratedTest, LookupsByTrimmedIdAndTheActiveOne) {
    IntegratedContext ctx = integrated_context();
    ctx.new_session_id = [] { return std::string("20260102_030405_000001"); };
    Json data{{"active_session_id", "gone"}, {"sessions", Json::array({session("b"), session("a")})}};

    EXPECT_EQ(get_integrated_session(data), nullptr);
    Json* found = get_integrated_session(data, "  a ");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ((*found)["id"], "a");
    EXPECT_EQ(data["active_session_id"], "a");

    Json dropped = Json::array();
    data["active_session_id"] = "deleted";
    Json& created = get_or_create_integrated_session(ctx, data, "", dropped);
    EXPECT_EQ(created["id"], "20260102_030405_000001");
    EXPECT_EQ(created["status"], "draft");
    EXPECT_EQ(data["sessions"].size(), 3u);
    EXPECT_EQ(data["active_session_id"], "20260102_030405_000001");
    EXPECT_FALSE(fs::exists(store_file()));  // in memory only

    Json empty = integrated_analysis_default_store();
    EXPECT_EQ(get_integrated_session(empty, ""), nullptr);
    EXPECT_EQ(empty, integrated_analysis_default_store());
}

TEST_F(IntegratedTest, CreationReplacesAnEntryWithTheSameId) {
    IntegratedContext ctx = integrated_context();
    ctx.new_session_id = [] { return std::string("20260102_030405_000001"); };
    put_store(
        Json{{"active_session_id", ""},
             {"sessions", Json::array({session("x"), session(" 20260102_030405_000001 ", {{"status", "saved"}})})},
             {"extra", 7}});
    create_integrated_analysis_session(ctx);
    const Json stored = store();
    ASSERT_EQ(stored["sessions"].size(), 2u);
    EXPECT_EQ(stored["sessions"][0]["id"], "20260102_030405_000001");
    EXPECT_EQ(stored["sessions"][0]["status"], "draft");
    EXPECT_EQ(stored["sessions"][1]["id"], "x");
    EXPECT_EQ(stored["extra"], 7);
}

TEST_F(IntegratedTest, DeletingOneSession) {
    put_store(Json{{"active_session_id", "b"}, {"sessions", Json::array({session("c"), session("b"), session("a")})}});
    fs::create_directories(dir() / "b" / "uploads");
    const std::string before = read_bytes(store_file());

    EXPECT_FALSE(delete_integrated_analysis_session("zz"));
    EXPECT_FALSE(delete_integrated_analysis_session("  "));
    EXPECT_EQ(read_bytes(store_file()), before);

    EXPECT_TRUE(delete_integrated_analysis_session(" b "));
    EXPECT_FALSE(fs::exists(dir() / "b"));
    EXPECT_EQ(store()["active_session_id"], "c");
    EXPECT_EQ(store()["sessions"].size(), 2u);

    // A session whose folder is already gone still leaves the store.
    EXPECT_TRUE(delete_integrated_analysis_session("a"));
    EXPECT_TRUE(delete_integrated_analysis_session("c"));
    EXPECT_EQ(store()["active_session_id"], "");
    EXPECT_EQ(store()["sessions"], Json::array());
}

TEST_F(IntegratedTest, DeletingAnIdThatIsNoFolderNameRemovesNothingOutside) {
    fs::create_directories(m_root.path() / "outside");
    put_store(Json{{"active_session_id", ""}, {"sessions", Json::array({session("../outside")})}});
    fs::create_directories(dir());
    EXPECT_TRUE(delete_integrated_analysis_session("../outside"));
    EXPECT_TRUE(fs::is_directory(m_root.path() / "outside"));
}

TEST_F(IntegratedTest, DeletingAllEmptiesTheFolderAndCountsStoredSessions) {
    fs::create_directories(dir() / "leftover" / "uploads");
    write_bytes(dir() / "stray.txt", "x");
    EXPECT_EQ(delete_all_integrated_analysis_sessions(), 0);
    EXPECT_TRUE(fs::is_empty(dir()));
    EXPECT_EQ(store(), integrated_analysis_default_store());

    create_integrated_analysis_session();
    create_integrated_analysis_session();
    EXPECT_EQ(delete_all_integrated_analysis_sessions(), 2);
    EXPECT_TRUE(fs::is_empty(dir()));
    EXPECT_EQ(store()["sessions"], Json::array());
}

TEST_F(IntegratedTest, DamagedStores) {
    put_store(Json::array({1, 2}));
    EXPECT_EQ(read_integrated_analysis_store(), integrated_analysis_default_store());
    EXPECT_EQ(store(), integrated_analysis_default_store());

    put_store(Json{{"sessions", Json::array({"not a record"})}});
    EXPECT_EQ(error_of([] { create_integrated_analysis_session(); }),
              "통합분석 저장 정보가 손상되었습니다: 분석 기록을 읽을 수 없습니다. 분석을 다시 실행해 주세요.");
    EXPECT_EQ(error_of([] { get_integrated_analysis_workspace(); }),
              "통합분석 저장 정보가 손상되었습니다: 분석 기록을 읽을 수 없습니다. 분석을 다시 실행해 주세요.");
    EXPECT_EQ(error_of([] { normalize_integrated_file_item(Json(5)); }),
              "통합분석 저장 정보가 손상되었습니다: 업로드한 파일 항목을 읽을 수 없습니다. 파일을 다시 올려 주세요.");
}

// --- the workspace

TEST_F(IntegratedTest, AWorkspaceLoadRepairsTheActiveIdAndListsTenRecent) {
    Json sessions = Json::array();
    for (int i = 12; i >= 1; --i)
        sessions.push_back(session("s" + std::to_string(i)));
    put_store(Json{{"active_session_id", "missing"}, {"sessions", sessions}});
    Json workspace = get_integrated_analysis_workspace();
    EXPECT_EQ(workspace["active_session"]["id"], "s12");
    EXPECT_EQ(store()["active_session_id"], "s12");
    EXPECT_EQ(workspace["recent_sessions"].size(), 10u);
    EXPECT_EQ(workspace["recent_sessions"][9],
              Json::parse(R"({"id":"s3","created_at":"2026-01-01 10:00:00","updated_at":"","status":"draft",
                              "saved_customer":{}})"));

    Json data = store();
    data["active_session_id"] = "s1";
    put_store(data);
    workspace = get_integrated_analysis_workspace();
    EXPECT_EQ(workspace["active_session"]["id"], "s1");

    put_store(integrated_analysis_default_store());
    workspace = get_integrated_analysis_workspace();
    EXPECT_TRUE(workspace["active_session"].is_null());
    EXPECT_EQ(workspace["recent_sessions"], Json::array());
}

TEST_F(IntegratedTest, TheWorkspaceTextIsTheWorkspaceWritten) {
    IntegratedContext ctx = integrated_context();
    const auto customers = std::make_shared<const Json>(common::json_parse(
        R"([{"code": "1", "name": "홍\"길동", "file_items": [{"name": "a\nb.csv", "size": 3}], "age": 41.5},
            {"code": "2", "name": "", "file_items": []}])"));
    ctx.get_customers = [customers] { return customers; };
    const auto text = [&] { return integrated_analysis_workspace_text(ctx); };

    put_store(integrated_analysis_default_store());
    EXPECT_EQ(text(), common::json_compact(get_integrated_analysis_workspace(ctx)));
    EXPECT_TRUE(common::starts_with(text(), "{\"active_session\": null, \"recent_sessions\": [], \"customers\": [{"));

    Json sessions = Json::array();
    for (int i = 12; i >= 1; --i)
        sessions.push_back(session("s" + std::to_string(i)));
    put_store(Json{{"active_session_id", "missing"}, {"sessions", sessions}});
    const std::string written = text();
    // The same repair as the workspace's own.
    EXPECT_EQ(store()["active_session_id"], "s12");
    EXPECT_EQ(written, common::json_compact(get_integrated_analysis_workspace(ctx)));
    EXPECT_EQ(common::json_parse(written)["customers"], *customers);

    put_store(Json{{"sessions", Json::array({"not a record"})}});
    EXPECT_EQ(error_of(text),
              "통합분석 저장 정보가 손상되었습니다: 분석 기록을 읽을 수 없습니다. 분석을 다시 실행해 주세요.");
}

TEST_F(IntegratedTest, SessionViewDefaults) {
    const fs::path there = source("있는파일.csv", "12345");
    const Json stored = Json{
        {"id", " v "},
        {"status", ""},
        {"analysis", Json{{"linked_customer_mode", true}}},
        {"source_customer", Json{{"code", "1"}}},
        {"uploaded_files", Json{{"basic_records", Json::array({Json{{"kind", "basic_records"},
                                                                    {"label", "old"},
                                                                    {"file_name", ""},
                                                                    {"path", there.string()},
                                                                    {"size", "5"}}})},
                                {"insurance_pdf", Json::array({Json{{"path", "/nowhere/보장.pdf"}, {"size", 3.9}}})},
                                {"unknown_kind", Json::array({Json::object()})}}}};
    const Json view = normalize_integrated_session_view(stored);
    EXPECT_EQ(view["id"], "v");
    EXPECT_EQ(view["status"], "draft");
    EXPECT_FALSE(view.contains("source_customer"));
    EXPECT_EQ(view["analysis"]["linked_customer_mode"], true);
    EXPECT_EQ(view["uploaded_files"]["basic_records"]["items"][0], (Json{{"kind", "basic_records"},
                                                                         {"label", "old"},
                                                                         {"file_name", "있는파일.csv"},
                                                                         {"path", there.string()},
                                                                         {"size", 5},
                                                                         {"exists", true},
                                                                         {"person", ""}}));
    EXPECT_EQ(view["uploaded_files"]["basic_records"]["label"], "심평원 기본");
    EXPECT_EQ(view["uploaded_files"]["detail_records"]["count"], 0);
    const Json& missing = view["uploaded_files"]["insurance_pdf"]["items"][0];
    EXPECT_EQ(missing["file_name"], "보장.pdf");
    EXPECT_EQ(missing["size"], 3);
    EXPECT_EQ(missing["exists"], false);
    EXPECT_EQ(view["uploaded_files"].size(), 3u);

    // A damaged store reads to the planner in Korean; the log keeps the English.
    const struct {
        Json uploads;
        const char* logged;
        const char* shown;
    } damaged[] = {
        {Json{{"basic_records", Json::array({Json{{"size", "big"}}})}}, "uploaded file size is not a whole number: big",
         "통합분석 저장 정보가 손상되었습니다: 업로드한 파일의 크기를 읽을 수 없습니다. 파일을 다시 올려 주세요."},
        {Json::array(), "uploaded files of a session are not a record",
         "통합분석 저장 정보가 손상되었습니다: 업로드한 파일 목록을 읽을 수 없습니다. 파일을 다시 올려 주세요."},
        {Json{{"detail_records", "x"}}, "uploaded files of one kind are not a list",
         "통합분석 저장 정보가 손상되었습니다: 심평원 세부 파일 목록을 읽을 수 없습니다. 파일을 다시 올려 주세요."},
    };
    for (const auto& c : damaged) {
        try {
            normalize_integrated_session_view(Json{{"uploaded_files", c.uploads}});
            ADD_FAILURE() << c.logged;
        } catch (const ValueError& error) {
            EXPECT_EQ(std::string(error.what()), c.logged);
            EXPECT_EQ(failure_text(error), c.shown);
        }
    }
}

// --- staging

TEST_F(IntegratedTest, StagingRefusals) {
    const std::string csv = source("내역.csv").string();
    const std::string bare = source("noext").string();
    const std::vector<std::tuple<std::string, Json, std::string>> cases = {
        {"INSURANCE_PDF", Json::array({csv}), "지원하지 않는 파일 구분입니다."},
        {"", Json::array({csv}), "지원하지 않는 파일 구분입니다."},
        {"basic_records", Json::array({" ", ""}), "선택한 파일이 없습니다."},
        {"insurance_pdf", Json::array({csv}), "내역.csv 파일 형식은 보장분석 PDF에 맞지 않습니다."},
        {"detail_records", Json::array({bare}), "noext 파일 형식은 심평원 세부에 맞지 않습니다."},
    };
    for (const auto& [kind, paths, message] : cases) {
        EXPECT_EQ(error_of([&] { stage_integrated_analysis_files("", kind, paths); }), message) << kind;
        EXPECT_FALSE(fs::exists(store_file())) << kind;
        EXPECT_FALSE(fs::exists(dir())) << kind;
    }
}

TEST_F(IntegratedTest, StagingCopiesNamesAndRecordsTheFiles) {
    const fs::path a = source("one/a.csv", "aaa");
    const fs::path b = source("two/a.csv", "bbbbb");
    const fs::path pdf = source("기본.PDF", "%PDF");
    const Json workspace =
        stage_integrated_analysis_files("", " basic_records ", Json::array({a.string(), pdf.string(), b.string()}));
    const Json stored = store();
    ASSERT_EQ(stored["sessions"].size(), 1u);
    const Json& staged = stored["sessions"][0];
    const std::string id = staged["id"];
    EXPECT_EQ(stored["active_session_id"], id);
    EXPECT_EQ(staged["status"], "staged");
    const fs::path folder = dir() / id / "uploads" / "basic_records";
    EXPECT_EQ(staged["uploaded_files"]["basic_records"], (Json::array({Json{{"kind", "basic_records"},
                                                                            {"label", "심평원 기본"},
                                                                            {"file_name", "a.csv"},
                                                                            {"path", (folder / "a.csv").string()},
                                                                            {"size", 3},
                                                                            {"person", ""}},
                                                                       Json{{"kind", "basic_records"},
                                                                            {"label", "심평원 기본"},
                                                                            {"file_name", "기본.PDF"},
                                                                            {"path", (folder / "기본.PDF").string()},
                                                                            {"size", 4},
                                                                            {"person", ""}},
                                                                       Json{{"kind", "basic_records"},
                                                                            {"label", "심평원 기본"},
                                                                            {"file_name", "a_2.csv"},
                                                                            {"path", (folder / "a_2.csv").string()},
                                                                            {"size", 5},
                                                                            {"person", ""}}})));
    EXPECT_EQ(read_bytes(folder / "a_2.csv"), "bbbbb");
    EXPECT_EQ(fs::last_write_time(folder / "a.csv"), fs::last_write_time(a));
    EXPECT_EQ(workspace["active_session"]["uploaded_files"]["basic_records"]["count"], 3);
    EXPECT_EQ(workspace["active_session"]["uploaded_files"]["basic_records"]["items"][2]["exists"], true);
}

TEST_F(IntegratedTest, RestagingReplacesOneKindAndKeepsTheRest) {
    stage_integrated_analysis_files("", "basic_records", Json::array({source("old.csv").string()}));
    std::string id = store()["sessions"][0]["id"];
    Json data = store();
    data["sessions"][0]["status"] = "analyzed";
    data["sessions"][0]["analysis"] = Json{{"gaps", Json::array()}};
    data["sessions"][0]["saved_customer"] = Json{{"code", "3"}};
    put_store(data);
    const fs::path basic = dir() / id / "uploads" / "basic_records";
    fs::create_directories(basic / "keep");

    stage_integrated_analysis_files(id, "detail_records", Json::array({source("d.pdf").string()}));
    EXPECT_TRUE(fs::exists(basic / "old.csv"));

    // A refused file does not cost the earlier copies.
    EXPECT_EQ(error_of([&] {
                  stage_integrated_analysis_files(id, "basic_records",
                                                  Json::array({source("new.csv").string(), source("x.txt").string()}));
              }),
              "x.txt 파일 형식은 심평원 기본에 맞지 않습니다.");
    EXPECT_TRUE(fs::exists(basic / "old.csv"));

    // Nor does a picked file that has gone or is a folder: the file system's error, nothing emptied.
    const fs::path gone = m_root.path() / "picked" / "gone.csv";
    const fs::path folder = m_root.path() / "picked" / "folder.csv";
    fs::create_directories(folder);
    const std::string before = read_bytes(store_file());
    for (const auto& [path, message] : std::vector<std::pair<fs::path, std::string>>{
             {gone, "파일이나 폴더를 찾을 수 없습니다. ([Errno 2] No such file or directory: '" + gone.string() + "')"},
             {folder, "파일 자리에 폴더가 있습니다. ([Errno 21] Is a directory: '" + folder.string() + "')"}}) {
        std::string error = "(no error)";
        try {
            stage_integrated_analysis_files(id, "basic_records",
                                            Json::array({source("new.csv").string(), path.string()}));
        } catch (const OSError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, message);
        EXPECT_TRUE(fs::exists(basic / "old.csv")) << path;
        EXPECT_FALSE(fs::exists(basic / "new.csv")) << path;
        EXPECT_EQ(read_bytes(store_file()), before);
    }

    stage_integrated_analysis_files(" " + id + " ", "basic_records", Json::array({source("new.csv").string()}));
    EXPECT_FALSE(fs::exists(basic / "old.csv"));
    EXPECT_TRUE(fs::is_directory(basic / "keep"));
    const Json staged = store()["sessions"][0];
    EXPECT_EQ(staged["status"], "staged");
    EXPECT_EQ(staged["analysis"], (Json{{"gaps", Json::array()}}));
    EXPECT_EQ(staged["saved_customer"], (Json{{"code", "3"}}));
    EXPECT_EQ(staged["uploaded_files"]["basic_records"].size(), 1u);
    EXPECT_EQ(staged["uploaded_files"]["basic_records"][0]["file_name"], "new.csv");
    EXPECT_EQ(staged["uploaded_files"]["detail_records"][0]["file_name"], "d.pdf");
}

TEST_F(IntegratedTest, StagingIntoAnUnknownIdMakesANewActiveSession) {
    create_integrated_analysis_session();
    const std::string first = store()["sessions"][0]["id"];
    stage_integrated_analysis_files("trimmed-away", "insurance_pdf", Json::array({source("r.pdf").string()}));
    const Json stored = store();
    ASSERT_EQ(stored["sessions"].size(), 2u);
    EXPECT_NE(stored["sessions"][0]["id"], first);
    EXPECT_EQ(stored["active_session_id"], stored["sessions"][0]["id"]);
    EXPECT_EQ(stored["sessions"][0]["uploaded_files"]["insurance_pdf"][0]["file_name"], "r.pdf");
    EXPECT_EQ(stored["sessions"][1]["status"], "draft");
}

}  // namespace
}  // namespace ovra::features::integrated_analysis::test
