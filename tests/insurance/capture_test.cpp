// Captured coverage pages: text helpers, HTML sections and tables, one capture folder, the
// capture index with its rebuild, and deleting snapshots.

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "tests/insurance/insurance_fixture.h"

namespace ovra::features::insurance::test {
namespace {

TEST(CaptureText, CustomerNameInText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"안내 홍길동고객님 반갑습니다", "홍길동"},
        {"김철수 고객님 그리고 이영희고객님", "이영희"},
        {"김 고객님 박고객님", ""},
        {"김철수 고객님", "김철수"},
        {"홍길동\n고객님", ""},
        {"보장분석홍길동고객님", "보장분석홍길동"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(find_customer_name_in_text(text), expected) << text;
}

TEST(CaptureText, LinesLabelsAndAmounts) {
    EXPECT_EQ(clean_text_lines("  a \u00a0 b \r\n\r\nc\x1d"
                               "a b\u2028d\n"),
              (std::vector<std::string>{"a b", "c", "d"}));
    const std::vector<std::string> lines = {"월보험료 10원", "계약현황", "3건", "보장현황"};
    EXPECT_EQ(find_line_after(lines, "계약현황"), "3건");
    EXPECT_EQ(find_line_after(lines, "보장현황"), "");
    EXPECT_EQ(find_line_after(lines, "월보험료"), "");
    EXPECT_EQ(extract_amount_from_lines(lines), "10원");
    EXPECT_EQ(extract_amount_from_lines({"합계 １２,０００원 입니다"}), "１２,０００원");
    EXPECT_EQ(extract_amount_from_lines({"없음"}), "");
}

TEST(CaptureText, HtmlTables) {
    const std::string html =
        "<table id=t1><tr><th>구분</th><td>금액</td></tr><tr><td> 암 \n 진단 </td><td>1</td></tr>"
        "<tr><td></td><td> </td></tr></table>"
        "<table><tr><td>제목만</td></tr><tr><td></td></tr></table>"
        "<table><tr><td>하나</td></tr><tr><td>본문</td></tr></table>"
        "<table><tr><td>하나</td></tr><tr><td>a</td></tr><tr><td>b</td></tr></table>"
        "<table><tr><td>바깥</td><td><table><tr><td>x</td></tr><tr><td>y</td></tr></table></td></tr>"
        "<tr><td>z</td></tr></table>";
    const Json tables = extract_html_tables_from_text(html);
    ASSERT_EQ(tables.size(), 3u) << tables.dump();
    EXPECT_EQ(tables[0].dump(), R"({"headers":["구분","금액"],"rows":[["암 진단","1"]]})");
    EXPECT_EQ(tables[1].dump(), R"({"headers":["하나"],"rows":[["a"],["b"]]})");
    // The inner table's rows and cells count for the outer one too; alone it is too small.
    EXPECT_EQ(tables[2].dump(), R"({"headers":["바깥","x y","x","y"],"rows":[["x"],["y"],["z"]]})");
}

const char* kPage = R"(<html><body>
<div class="tabs"><span>전체요약</span></div>
<div id="contents_content1_wrap"><h2>전체요약</h2><p>계약현황</p><p>3건</p><p>월보험료 표</p><p>52,000원</p>
<p>보장현황</p><p>공백 2건</p><p>기준담보</p><p>KB 기본</p>
<table><tr><th>담보</th><th>금액</th></tr><tr><td>암</td><td>1천만</td></tr></table></div>
<div id="contents_content2"><h2>가입 현황</h2><p>보험 A</p></div>
<div id="contents_content3"><h2>진단/분석</h2><p>a



b</p></div>
<script>var x = "홍길동고객님";</script>
</body></html>)";

class CaptureTest : public InsuranceTest {
protected:
    fs::path capture(const fs::path& folder, const std::string& meta, const std::string& html = kPage,
                     const std::string* text = nullptr) {
        if (!meta.empty())
            testing::write_bytes(folder / "snapshot_meta.json", meta);
        if (!html.empty() || meta.empty())
            testing::write_bytes(folder / "01_mainIframe.html", html);
        if (text)
            testing::write_bytes(folder / "01_mainIframe.txt", *text);
        return folder;
    }
    fs::path scrapes() const { return ovra::storage::storage_paths().analysis_scrapes_dir; }
};

TEST_F(CaptureTest, ParsesAFolder) {
    m_customers = Json::array({Json{{"code", "7"}, {"name", "홍길동"}}});
    const std::string text = "스마트보장분석\n*홍길동*\n홍길동  고객님\n월보험료\n61,000원\n";
    const fs::path folder =
        capture(scrapes() / "A 1!",
                R"({"page": {"href": "https://x/p", "title": "보장"}, "captured_at": " 2026-03-01 10:00:00 ",
                                        "frames": [{"name": "other", "href": "o"}, {"name": " mainIframe ", "href": "m1"},
                                                   {"name": "mainIframe", "href": "m2"}]})",
                kPage, &text);
    const Json snap = parse_insurance_snapshot_dir(folder, insurance_context());
    ASSERT_TRUE(snap.is_object());
    EXPECT_EQ(snap["id"], "홍길동_A_1_");
    EXPECT_EQ(snap["customer_name"], "홍길동");
    EXPECT_EQ(snap["customer_code"], "7");
    EXPECT_EQ(snap["captured_at"], "2026-03-01 10:00:00");
    EXPECT_EQ(snap["page_url"], "https://x/p");
    EXPECT_EQ(snap["frame_url"], "m1");
    EXPECT_EQ(snap["source_dir"], folder.string());
    EXPECT_EQ(snap["summary"], (Json{{"customer_label", "홍길동"},
                                     {"contract_status", "3건"},
                                     {"monthly_premium", "61,000원"},
                                     {"coverage_status", "공백 2건"},
                                     {"base_coverage", "KB 기본"},
                                     {"recommended_amount", ""}}));
    const Json& overall = snap["sections"]["overall_summary"];
    EXPECT_EQ(overall["tables"][0].dump(), R"({"headers":["담보","금액"],"rows":[["암","1천만"]]})");
    // The title written with a blank does not match: the id decides.
    EXPECT_EQ(snap["sections"]["subscription_status"]["lines"], Json::array({"가입 현황", "보험 A"}));
    EXPECT_EQ(snap["sections"]["diagnosis_analysis"]["text"], "진단/분석\na\n\nb");
    EXPECT_EQ(snap["sections"]["consulting"],
              (Json{{"title", "컨설팅"}, {"text", ""}, {"lines", Json::array()}, {"tables", Json::array()}}));
}

TEST_F(CaptureTest, UnusableFoldersAndHtmlFallback) {
    const fs::path no_html = capture(scrapes() / "n", "{}", "");
    fs::remove(no_html / "01_mainIframe.html");
    EXPECT_TRUE(parse_insurance_snapshot_dir(no_html, insurance_context()).is_null());
    const fs::path empty_html = capture(scrapes() / "e", "{}", "");
    testing::write_bytes(empty_html / "01_mainIframe.html", "");
    EXPECT_TRUE(parse_insurance_snapshot_dir(empty_html, insurance_context()).is_null());

    // Without a text file the page text is used: the script's text is not page text.
    const fs::path html_only =
        capture(scrapes() / "h", "{}", "<p>월보험료</p><p>10원</p><p>이순신고객님</p><script>x</script>");
    const Json snap = parse_insurance_snapshot_dir(html_only, insurance_context());
    EXPECT_EQ(snap["customer_name"], "이순신");
    EXPECT_EQ(snap["customer_code"], "");
    EXPECT_EQ(snap["summary"]["monthly_premium"], "10원");
    EXPECT_EQ(snap["captured_at"].get<std::string>().size(), 19u);

    const std::string blank = "\n  \n";
    const fs::path blank_text = capture(scrapes() / "b", "{}", kPage, &blank);
    const Json none = parse_insurance_snapshot_dir(blank_text, insurance_context());
    EXPECT_EQ(none["customer_name"], "");
    EXPECT_EQ(none["id"], "b");

    // A damaged meta file reads to the planner in Korean; the log keeps the English.
    for (const char* meta : {R"({"page": [], "frames": []})", R"({"page": {}, "frames": [1]})"}) {
        const fs::path damaged = capture(scrapes() / "d", meta);
        try {
            parse_insurance_snapshot_dir(damaged, insurance_context());
            ADD_FAILURE() << meta;
        } catch (const ValueError& error) {
            EXPECT_NE(std::string(error.what()).find("of unexpected shape: "), std::string::npos) << meta;
            EXPECT_EQ(failure_text(error),
                      "저장된 보장분석 화면 정보가 손상되어 읽을 수 없습니다. 보장분석 화면을 다시 저장해 주세요.");
        }
    }
}

TEST_F(CaptureTest, RebuildReadDeleteAndKeepSavedEntries) {
    const std::string meta = R"({"captured_at": "2026-01-01 00:00:00"})";
    capture(scrapes() / "a", meta, "<p>김가고객님</p>");
    capture(scrapes() / "a" / "sub", meta, "<p>이나고객님</p>");
    capture(scrapes() / "a" / "sub" / "deep", meta, "<p>박다고객님</p>");
    capture(scrapes() / "B", R"({"captured_at": "2026-02-01 00:00:00"})", "<p>없음</p>");
    testing::write_bytes(scrapes() / "loose.txt", "x");
    // An entry a saved session put into the index stays through a rebuild.
    write_insurance_snapshots(
        insurance_context(),
        Json::array(
            {Json{{"id", "12_s"}, {"customer_name", "저장"}, {"captured_at", "2025-01-01 00:00:00"}, {"saved_at", "x"}},
             Json{{"id", "old"}, {"customer_name", "옛"}}}));

    const Json rebuilt = sync_insurance_capture_index();
    ASSERT_EQ(rebuilt.size(), 3u);
    EXPECT_EQ(rebuilt[0]["customer_name"], "이나");
    EXPECT_EQ(rebuilt[1]["customer_name"], "김가");
    EXPECT_EQ(rebuilt[2]["id"], "12_s");
    EXPECT_EQ(get_insurance_snapshots(true), rebuilt);
    EXPECT_EQ(get_insurance_workspace()["customers"].size(), 3u);

    EXPECT_FALSE(delete_insurance_snapshot(Json("nothing")));
    EXPECT_TRUE(delete_insurance_snapshot(Json(" " + rebuilt[0]["id"].get<std::string>() + " ")));
    EXPECT_FALSE(fs::exists(scrapes() / "a" / "sub"));
    EXPECT_TRUE(fs::exists(scrapes() / "a" / "snapshot_meta.json"));
    EXPECT_EQ(get_insurance_snapshots().size(), 2u);

    EXPECT_EQ(delete_all_insurance_snapshots(), 2);
    EXPECT_TRUE(fs::is_empty(scrapes()));
    EXPECT_TRUE(get_insurance_snapshots().empty());
}

TEST_F(CaptureTest, ReadingCleansNamesAndCreatesTheIndex) {
    EXPECT_TRUE(get_insurance_snapshots().empty());
    EXPECT_EQ(common::json_parse(testing::read_bytes(insurance_snapshots_file())),
              (Json{{"snapshots", Json::array()}}));
    write_insurance_snapshots(insurance_context(),
                              Json::array({Json{{"customer_name", "홍*동  님"}}, 5, Json{{"id", "x"}}}));
    const Json read = get_insurance_snapshots();
    EXPECT_EQ(read, Json::array({Json{{"customer_name", "홍동 님"}}, 5, Json{{"id", "x"}}}));
    EXPECT_EQ(common::json_parse(testing::read_bytes(insurance_snapshots_file()))["snapshots"], read);
}

TEST_F(CaptureTest, ADamagedIndexEntryIsSaidInKorean) {
    write_insurance_snapshots(insurance_context(), Json::array({Json{{"id", "x"}}, 5}));
    for (const auto& load : std::vector<std::function<void()>>{[] { (void)get_insurance_workspace(false); },
                                                               [] { (void)delete_insurance_snapshot(Json("y")); }}) {
        try {
            load();
            ADD_FAILURE() << "a damaged entry was read";
        } catch (const ovra::ValueError& error) {
            EXPECT_STREQ(
                error.what(),
                "보장분석 목록 파일이 손상되었습니다: 읽을 수 없는 항목이 있습니다. 보장분석 PDF를 다시 올려 주세요.");
        }
    }
}

TEST_F(CaptureTest, DeletingAnEntryRemovesOnlyManagedFolders) {
    const fs::path elsewhere = m_root.path() / "elsewhere";
    const fs::path session_dir = upload_root() / "s9";
    testing::write_bytes(elsewhere / "keep.txt", "x");
    testing::write_bytes(session_dir / "r.pdf", "x");
    write_insurance_snapshots(insurance_context(),
                              Json::array({Json{{"id", "out"}, {"source_dir", elsewhere.string()}},
                                           Json{{"id", "up"}, {"source_dir", session_dir.string()}},
                                           Json{{"id", "root"}, {"source_dir", upload_root().string()}}}));
    EXPECT_TRUE(delete_insurance_snapshot(Json("out")));
    EXPECT_TRUE(delete_insurance_snapshot(Json("up")));
    EXPECT_TRUE(delete_insurance_snapshot(Json("root")));
    EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
    EXPECT_FALSE(fs::exists(session_dir));
    EXPECT_TRUE(fs::is_directory(upload_root()));
    EXPECT_TRUE(get_insurance_snapshots().empty());
}

TEST_F(CaptureTest, SessionAndIndexSharingAnIdRemoveTheSessionFirst) {
    stage_temp_insurance_files(Json::array({pdf("a.pdf").string()}));
    const Json session = store()["sessions"][0];
    const std::string sid = session["snapshot"]["id"];
    write_insurance_snapshots(insurance_context(), Json::array({Json{{"id", sid}, {"customer_name", "x"}}}));
    EXPECT_TRUE(delete_insurance_snapshot(Json(sid)));
    EXPECT_TRUE(store()["sessions"].empty());
    EXPECT_EQ(store()["active_session_id"], "");
    EXPECT_FALSE(fs::exists(session["dir"].get<std::string>()));
    EXPECT_EQ(get_insurance_snapshots().size(), 1u);
}

}  // namespace
}  // namespace ovra::features::insurance::test
