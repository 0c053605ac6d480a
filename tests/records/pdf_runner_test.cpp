#include <signal.h>

#include <gtest/gtest.h>

#include "app/features/records/pdf_parser.h"
#include "tests/documents/cell_line_break_cases.h"
#include "tests/records/pdf_test_support.h"

using ovra::Json;
using namespace ovra::features::records;
using namespace ovra::testing;
namespace fs = std::filesystem;

namespace {

class PdfJsRunner : public ::testing::Test {
protected:
    TempRoot root;
    fs::path pdf = root.path() / "기본진료내역.pdf";
    fs::path result = root.path() / "result.json";
    void SetUp() override { fs::copy_file(record_pdf("basic_1page.pdf"), pdf); }

    // A node that writes `result_json` and exits with `code`, keeping its standard input.
    FakeNode node_writing(const Json& result_json, int code = 0) {
        write_bytes(result, result_json.dump());
        return FakeNode(root.path() / "bin", "cat > '" + (root.path() / "stdin.txt").string() + "'\ncp '" +
                                                 result.string() + "' \"$3\"\nexit " + std::to_string(code));
    }
};

Json basic_result(const Json& rows, const Json& pages = 1) {
    Json out = {{"header", {"진료개시일", "병·의원&약국", "주상병코드", "주상병명"}}, {"rows", rows}};
    if (!pages.is_null())
        out["pages"] = pages;
    return out;
}

}  // namespace

TEST_F(PdfJsRunner, NonZeroExitIsARunErrorEvenWithAResultFile) {
    auto node = node_writing(basic_result({{"2024-05-03", "A", "AE119", "당뇨"}}), 3);
    try {
        extract_with_pdfjs(pdf);
        FAIL() << "no error";
    } catch (const PdfJsRunError& e) {
        EXPECT_STREQ(e.what(), "pdf.js exited with code 3");
        EXPECT_EQ(e.exit_code(), 3);
    }
}

TEST_F(PdfJsRunner, PasswordGoesAsEscapedJsonOnStandardInput) {
    auto node = node_writing(basic_result({{"2024-05-03", "A", "AE119", "당뇨"}}));
    extract_with_pdfjs(pdf);
    EXPECT_EQ(read_bytes(root.path() / "stdin.txt"), R"({"password": ""})");
    extract_with_pdfjs(pdf, std::string());
    EXPECT_EQ(read_bytes(root.path() / "stdin.txt"), R"({"password": ""})");
    extract_with_pdfjs(pdf, std::string("생일850102"));
    EXPECT_EQ(read_bytes(root.path() / "stdin.txt"), R"({"password": "\uc0dd\uc77c850102"})");
}

TEST_F(PdfJsRunner, SummaryCarriesPagesKindAndTime) {
    struct Case {
        Json pages;
        long long expected;
    };
    for (const Case& c : {Case{nullptr, 0}, Case{12.0, 12}, Case{"7", 7}, Case{false, 0}}) {
        auto node = node_writing(basic_result({{"2024-05-03", "A", "AE119", "당뇨"}}, c.pages));
        auto out = extract_with_pdfjs(pdf);
        EXPECT_EQ(out.summary["pages"], c.expected) << c.pages.dump();
        EXPECT_EQ(out.summary["kind"], "basic");
        EXPECT_GE(out.summary["elapsed_seconds"].get<double>(), 0.0);
        EXPECT_EQ(out.summary.size(), 3u);
    }
    auto node = node_writing(basic_result({{"2024-05-03", "A", "AE119", "당뇨"}}, "many"));
    EXPECT_THROW(extract_with_pdfjs(pdf), ovra::ValueError);
}

TEST_F(PdfJsRunner, HeaderOfAnotherKindThanTheNameIsASchemaError) {
    auto node =
        node_writing({{"header", {"조제일자", "조제기관", "약품명", "처방/조제"}}, {"rows", {{"a", "b", "c", "d"}}}});
    try {
        extract_with_pdfjs(pdf);
        FAIL() << "no error";
    } catch (const MedicalTableSchemaError& e) {
        EXPECT_EQ(e.reason(), "kind_mismatch");
        EXPECT_EQ(e.expected_kind(), "basic");
    }
}

TEST_F(PdfJsRunner, TimeOutKillsTheChildAndLeavesNoFolder) {
    const fs::path tmp = root.path() / "tmp";
    fs::create_directories(tmp);
    EnvGuard tmpdir("TMPDIR", tmp.string());
    const fs::path pid_file = root.path() / "pid";
    FakeNode node(root.path() / "bin", "echo $$ > '" + pid_file.string() + "'\nexec sleep 30");
    EXPECT_THROW(extract_with_pdfjs(pdf, std::nullopt, 1), ovra::TimeoutError);
    EXPECT_TRUE(fs::is_empty(tmp));
    const int pid = std::stoi(read_bytes(pid_file));
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(PdfJsRunner, MissingRuntimeFileOrNodeIsUnavailable) {
    const fs::path dir = root.path() / "pdf_parser";
    const char* const scripts[] = {"pdfjs_runner.mjs", "pdf.min.mjs", "pdf.worker.min.mjs", "table_extract.mjs",
                                   "pdfjs_snapshot.cjs"};
    for (const char* name : scripts)
        write_bytes(dir / name, "");
    FakeNode node(root.path() / "bin", "exit 0");
    PdfJsAssets assets = _assets(dir);
    EXPECT_EQ(assets.runner, dir / "pdfjs_runner.mjs");
    EXPECT_EQ(assets.pdfjs, dir / "pdf.min.mjs");
    EXPECT_EQ(assets.table_script, dir / "table_extract.mjs");
    EXPECT_EQ(assets.node, (root.path() / "bin" / "node").string());
    // The snapshot is the build's: without it the runner starts as it is.
    EXPECT_EQ(assets.snapshot, fs::path());
    write_bytes(dir / "pdfjs.snapshot", "");
    EXPECT_EQ(_assets(dir).snapshot, dir / "pdfjs.snapshot");
    for (const char* name : scripts) {
        fs::remove(dir / name);
        try {
            _assets(dir);
            ADD_FAILURE() << name << ": no error";
        } catch (const ovra::FileNotFoundError& e) {
            EXPECT_STREQ(e.what(), "packaged pdf.js runtime is unavailable");
        }
        write_bytes(dir / name, "");
    }
    NoNode no_node(root.path() / "empty");
    EXPECT_THROW(_assets(dir), ovra::FileNotFoundError);
}

TEST(PdfJsResult, CellsAreCleanedByColumn) {
    // A name's line feeds, the runner's mark of a blank it did not draw ("\n ") among them, are
    // no blank in it.
    Json result = {{"header", {" 진료개시일\n", "약품\n 명", "진료내역", "a\rb", nullptr}},
                   {"rows",
                    {{"2024", "아스피린\r\n장용정", "아스피린\r\n장용정", nullptr, false, "x\ny", 0},
                     {"", "  진찰료\n", " 진찰\n료 ", 1.5},
                     {"", "아스피린 \n장용정", "아스피린 \n장용정"},
                     {"", "folic\n acid", "근육\n 주사"}}}};
    PdfJsResult out = _read_pdfjs_result(result);
    EXPECT_EQ(out.header, (std::vector<std::string>{"진료개시일", "약품명", "진료내역", "a\rb", ""}));
    // Where the word runs on, no column puts a blank; a blank the PDF draws stays in every column;
    // one the producer wrapped at without drawing it stays in a drug column alone.
    EXPECT_EQ(out.rows[0], (std::vector<std::string>{"2024", "아스피린장용정", "아스피린장용정", "", "", "xy", ""}));
    EXPECT_EQ(out.rows[1], (std::vector<std::string>{"", "진찰료", "진찰료", "1.5"}));
    EXPECT_EQ(out.rows[2], (std::vector<std::string>{"", "아스피린 장용정", "아스피린 장용정"}));
    EXPECT_EQ(out.rows[3], (std::vector<std::string>{"", "folic acid", "근육주사"}));

    for (const Json& empty : {Json{{"header", {"a"}}, {"rows", Json::array()}}, Json{{"rows", {{"a"}}}}}) {
        try {
            _read_pdfjs_result(empty);
            FAIL() << "no error";
        } catch (const ovra::ValueError& e) {
            EXPECT_STREQ(e.what(), "pdf.js returned no table rows");
        }
    }
    // A header of empty names passes here and fails in the schema check.
    EXPECT_NO_THROW(_read_pdfjs_result(Json{{"header", {nullptr}}, {"rows", {Json::array()}}}));
    EXPECT_THROW(_read_pdfjs_result(Json{{"header", {"a"}}, {"rows", {"not a row"}}}), ovra::Error);
}

// The pdf.js runner lays out each cell's line breaks as the program's own reader does (the same
// cases in tests/documents), and the one join of both readers puts each together by its column.
TEST(PdfJsLayout, ACellsLineBreaksReadAsTheProgramsOwnLayoutReadsThem) {
    TempRoot root;
    const PdfJsAssets assets = _assets();
    const CellLineBreakPage page = cell_line_break_page();
    Json pieces = Json::array(), edges = Json::array();
    for (const auto& ch : page.chars)
        pieces.push_back(Json{{"text", ovra::common::from_u32(std::u32string(1, ch.c))},
                              {"x0", ch.x0},
                              {"top", ch.top},
                              {"x1", ch.x1},
                              {"bottom", ch.bottom}});
    for (const auto& e : page.edges)
        edges.push_back(Json{{"horizontal", e.horizontal}, {"pos", e.pos}, {"start", e.start}, {"end", e.end}});
    write_bytes(root.path() / "page.json", Json{{"pieces", pieces}, {"edges", edges}}.dump());
    write_bytes(root.path() / "tables.mjs",
                "import { readFileSync, writeFileSync } from 'node:fs';\n"
                "import { pathToFileURL } from 'node:url';\n"
                "const [script, input, output] = process.argv.slice(2);\n"
                "const { findTables } = await import(pathToFileURL(script).href);\n"
                "const { pieces, edges } = JSON.parse(readFileSync(input, 'utf8'));\n"
                "writeFileSync(output, JSON.stringify(findTables(pieces, edges)));\n");
    const auto quoted = [](const fs::path& p) { return "'" + p.string() + "'"; };
    const std::string command = quoted(assets.node) + " " + quoted(root.path() / "tables.mjs") + " " +
                                quoted(assets.table_script) + " " + quoted(root.path() / "page.json") + " " +
                                quoted(root.path() / "tables.json");
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Json tables = ovra::common::json_parse(read_bytes(root.path() / "tables.json"));
    ASSERT_EQ(tables.size(), 1u);
    ASSERT_EQ(tables[0].size(), kCellLineBreakCases.size());
    for (size_t i = 0; i < kCellLineBreakCases.size(); ++i) {
        const CellLineBreakCase& c = kCellLineBreakCases[i];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tables[0][i][0], c.laid_out);
        EXPECT_EQ(join_cell_lines(c.laid_out, true), c.drug);
        EXPECT_EQ(join_cell_lines(c.laid_out, false), c.other);
    }
}
