#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <optional>
#include <string>
#include <vector>

#include "app/common/files.h"
#include "app/common/json.h"
#include "app/disclosure/medication_xls.h"
#include "app/documents/office_crypto.h"
#include "tests/support/test_env.h"

namespace ovra::disclosure {
namespace {

using testing::read_bytes;
using testing::write_bytes;

const fs::path kFixtures = fs::path(OVRA_TEST_FIXTURES) / "medication_xls";
constexpr const char* kBirthDate = "19800521";

// A cell of a sheet written by the test: nullopt leaves the cell out, "#..." is a number,
// anything else an inline string.
using TestRow = std::vector<std::optional<std::string>>;

std::string column_name(size_t i) {
    std::string out;
    for (++i; i > 0; i = (i - 1) / 26)
        out.insert(out.begin(), static_cast<char>('A' + (i - 1) % 26));
    return out;
}

void add_part(zipFile zip, const std::string& name, const std::string& text) {
    ASSERT_EQ(zipOpenNewFileInZip(zip, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6), ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, text.data(), static_cast<unsigned>(text.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
}

void write_sheet_xml(const fs::path& path, const std::string& cells);

// A one-sheet .xlsx workbook; a row that is empty is left out of the sheet.
void write_sheet(const fs::path& path, const std::vector<TestRow>& rows) {
    std::string cells;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].empty())
            continue;
        cells += "<row r=\"" + std::to_string(r + 1) + "\">";
        for (size_t c = 0; c < rows[r].size(); ++c) {
            if (!rows[r][c])
                continue;
            const std::string ref = column_name(c) + std::to_string(r + 1);
            const std::string& v = *rows[r][c];
            if (!v.empty() && v[0] == '#')
                cells += "<c r=\"" + ref + "\"><v>" + v.substr(1) + "</v></c>";
            else
                cells += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + v + "</t></is></c>";
        }
        cells += "</row>";
    }
    write_sheet_xml(path, cells);
}

// A one-sheet .xlsx workbook around the rows' XML.
void write_sheet_xml(const fs::path& path, const std::string& cells) {
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    add_part(
        zip, "_rels/.rels",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)");
    add_part(
        zip, "xl/_rels/workbook.xml.rels",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)");
    add_part(
        zip, "xl/workbook.xml",
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
        R"(<sheets><sheet name="Sheet0" sheetId="1" r:id="rId1"/></sheets></workbook>)");
    add_part(zip, "xl/worksheets/sheet1.xml",
             R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" + cells +
                 "</sheetData></worksheet>");
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

Json med(std::string date, std::string product, std::string drug_class, std::string ingredient, std::string drug_code,
         std::string dose, std::string freq, long long days, std::string hospital, std::string dispensary) {
    return Json{{"date", date},
                {"product", product},
                {"drug_class", drug_class},
                {"ingredient", ingredient},
                {"drug_code", drug_code},
                {"dose", dose},
                {"freq", freq},
                {"days", days},
                {"hospital", hospital},
                {"dispensary", dispensary}};
}

// The rows of the generated history workbook, whichever form it was saved in.
const Json kHistoryRows = Json::array({
    med("2024-01-15", "타이레놀정500mg", "해열.진통.소염제", "acetaminophen", "645700120", "1", "3", 5, "서울내과의원",
        "온누리약국"),
    // continuation lines: the institutions run down the bundle, a line's own value wins
    med("", "가스터정20mg", "소화성궤양용제", "famotidine", "A11100761", "0.5", "2", 5, "서울내과의원", "온누리약국"),
    med("", "무코스타정", "소화성궤양용제", "rebamipide", "643503530", "1", "3", 4, "다른의원", "온누리약국"),
    // after a blank line nothing is inherited
    med("", "단독약", "", "", "", "", "", 3, "", ""),
    med("2024-02-03", "쎄레브렉스캡슐", "해열.진통.소염제", "celecoxib", "B001", "1", "2", 30, "부산정형외과",
        "새봄약국"),
    med("2024-03-01", "아모잘탄정", "혈압강하제", "amlodipine", "C002", "1", "1", 7, "강남의원", "행복약국"),
});

Json failure(const char* code) {
    return Json{{"ok", false}, {"rows", Json::array()}, {"error", code}};
}

class MedicationWorkbook : public ::testing::Test {
protected:
    testing::TempRoot m_temp;
    fs::path m_dir = m_temp.path();
};

TEST_F(MedicationWorkbook, EveryFormOpensWithTheBirthDateAlone) {
    const struct {
        const char* file;
        bool protected_;
    } cases[] = {
        {"history_plain.xlsx", false}, {"history_agile.xlsx", true},           {"history_standard.xls", true},
        {"history_legacy.xls", false}, {"history_legacy_protected.xls", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = kFixtures / c.file;
        const Json expected{{"ok", true}, {"rows", kHistoryRows}, {"error", ""}};
        EXPECT_EQ(parse_medication_xls(path, kBirthDate), expected);
        if (c.protected_) {
            EXPECT_EQ(parse_medication_xls(path, "19800522"), failure("password"));
            EXPECT_EQ(parse_medication_xls(path, ""), failure("password"));
            EXPECT_EQ(parse_medication_xls(path), failure("password"));
        } else {
            // the password plays no part in a plain workbook
            EXPECT_EQ(parse_medication_xls(path, "19800522"), expected);
            EXPECT_EQ(parse_medication_xls(path), expected);
        }
    }
}

TEST_F(MedicationWorkbook, FilesThatAreNoWorkbookGiveResultCodes) {
    EXPECT_EQ(parse_medication_xls(m_dir / "missing.xls", kBirthDate), failure("read"));
    fs::create_directory(m_dir / "folder.xls");
    EXPECT_EQ(parse_medication_xls(m_dir / "folder.xls", kBirthDate), failure("read"));
    write_bytes(m_dir / "x.xls", "조제일자,제품명\n20240101,약\n");
    EXPECT_EQ(parse_medication_xls(m_dir / "x.xls", kBirthDate), failure("format"));
    write_bytes(m_dir / "empty.xlsx", "");
    EXPECT_EQ(parse_medication_xls(m_dir / "empty.xlsx"), failure("format"));
    // Damaged legacy workbooks: a broken container is no workbook; damaged records give what
    // can still be read of them.
    EXPECT_EQ(parse_medication_xls(kFixtures / "damaged" / "broken_container.xls"), failure("format"));
    const Json damaged_records = parse_medication_xls(kFixtures / "damaged" / "broken_records.xls", kBirthDate);
    EXPECT_EQ(damaged_records["rows"].size(), 6u);
    EXPECT_EQ(damaged_records["rows"][5]["product"], "아모잘탄정");
    // A protected file cut short or with a damaged package is no workbook, never a crash.
    const std::string agile = read_bytes(kFixtures / "history_agile.xlsx");
    write_bytes(m_dir / "cut.xls", agile.substr(0, agile.size() / 2));
    EXPECT_EQ(parse_medication_xls(m_dir / "cut.xls", kBirthDate), failure("format"));
    std::string damaged = agile;
    for (size_t i = damaged.size() - 600; i < damaged.size() - 500; ++i)
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
    write_bytes(m_dir / "damaged.xls", damaged);
    const Json result = parse_medication_xls(m_dir / "damaged.xls", kBirthDate);
    EXPECT_FALSE(result["ok"]);
    EXPECT_EQ(result["rows"], Json::array());
    EXPECT_TRUE(result["error"] == "format" || result["error"] == "password") << result.dump();
}

TEST_F(MedicationWorkbook, DecryptionToldApartFromPlainFiles) {
    const DecryptOutcome right = _decrypt_to_xlsx_bytes(kFixtures / "history_agile.xlsx", std::string_view(kBirthDate));
    ASSERT_TRUE(right.bytes);
    EXPECT_EQ(right.code, "");
    EXPECT_EQ(*right.bytes, read_bytes(kFixtures / "history_plain.xlsx"));
    const DecryptOutcome standard = _decrypt_to_xlsx_bytes(kFixtures / "history_standard.xls", kBirthDate);
    ASSERT_TRUE(standard.bytes);
    EXPECT_EQ(*standard.bytes, read_bytes(kFixtures / "history_plain.xlsx"));

    for (const char* file : {"history_agile.xlsx", "history_standard.xls", "history_legacy_protected.xls"}) {
        SCOPED_TRACE(file);
        const DecryptOutcome absent = _decrypt_to_xlsx_bytes(kFixtures / file, std::nullopt);
        EXPECT_FALSE(absent.bytes);
        EXPECT_EQ(absent.code, "password");
    }
    for (const char* file : {"history_plain.xlsx", "history_legacy.xls", "missing.xls"}) {
        SCOPED_TRACE(file);
        const DecryptOutcome plain = _decrypt_to_xlsx_bytes(kFixtures / file, kBirthDate);
        EXPECT_FALSE(plain.bytes);
        EXPECT_EQ(plain.code, "decrypt");
    }
}

TEST_F(MedicationWorkbook, LegacyWorkbookReadsAsItsPackage) {
    // 1,500 lines: shared strings over many continued records, narrow and wide characters,
    // whole and fractional numbers in every record form.
    const Json package = parse_medication_xls(kFixtures / "history_long.xlsx");
    ASSERT_EQ(package["rows"].size(), 1500u);
    EXPECT_EQ(package["rows"][1499],
              med("2023-01-16", "제품 1499 정제 가나다라가나다라가나다라가나다라", "해열.진통.소염제",
                  "ingredient-1499", "640001499", "1.5", "3", 29, "서울1499내과의원", "pharmacy-1499"));
    EXPECT_EQ(parse_medication_xls(kFixtures / "history_long.xls"), package);
}

TEST_F(MedicationWorkbook, SharedStringsFormulasAndAliases) {
    // Rich-text runs join (phonetic guides left out), a formula gives its stored value, a
    // whole stored number loses its ".0", and the alias header names count.
    const Json expected{
        {"ok", true},
        {"rows",
         Json::array({med("2024-03-01", "리피토정", "", "", "12345", "2", "True", 14, "가나의원", "다라약국")})},
        {"error", ""}};
    EXPECT_EQ(parse_medication_xls(kFixtures / "shared_strings.xlsx"), expected);
}

TEST_F(MedicationWorkbook, DataSheetIsSheet0ElseTheFirst) {
    const auto first_cell = [](const char* file) {
        const std::vector<ovra::documents::SheetRow> rows = _load_rows(read_bytes(kFixtures / file));
        return rows.empty() || rows[0].empty() ? std::string() : std::get<std::string>(rows[0][0]);
    };
    EXPECT_EQ(first_cell("sheet0_second.xlsx"), "조제일자");
    EXPECT_EQ(first_cell("sheet0_lowercase.xlsx"), "첫 시트만");
    EXPECT_EQ(parse_medication_xls(kFixtures / "sheet0_lowercase.xlsx"), failure("format"));

    // The legacy route reads every row of the first sheet, notice lines included.
    const std::vector<ovra::documents::SheetRow> legacy = _load_rows(read_bytes(kFixtures / "history_legacy.xls"));
    ASSERT_GE(legacy.size(), 10u);
    EXPECT_EQ(std::get<std::string>(legacy[0][0]), "개인투약이력 조회 결과");
    EXPECT_TRUE(std::all_of(legacy[6].begin(), legacy[6].end(), [](const ovra::documents::CellValue& c) {
        return std::holds_alternative<std::monostate>(c);
    }));
    // Neither route takes a CSV, a PDF or random bytes.
    for (const std::string& bytes :
         {std::string("a,b\n1,2\n"), std::string("%PDF-1.4\n%%EOF"), std::string(300, '\x9c')})
        EXPECT_TRUE(_load_rows(bytes).empty());
}

TEST_F(MedicationWorkbook, HeaderSearch) {
    const TestRow header{"조제 일자", "처방기관", "조제기관", "제품명"};
    const TestRow line{"#20240101", "H", "P", "약"};
    const struct {
        const char* name;
        std::vector<TestRow> rows;
        Json expected;  // the rows, or the failure code
    } cases[] = {
        {"many notice lines",
         {{"안내"}, {"안내"}, {"안내"}, {"안내"}, {"안내"}, header, line},
         Json::array({med("2024-01-01", "약", "", "", "", "", "", 0, "H", "P")})},
        {"anchor without product is passed over",
         {{"조제일자", "처방기관"}, {"#1"}, header, line},
         Json::array({med("2024-01-01", "약", "", "", "", "", "", 0, "H", "P")})},
        {"no qualifying row", {{"조제일자", "처방기관"}, line}, "format"},
        {"anchor must match exactly", {{"조제일자(처방)", "제품명"}, line}, "format"},
        {"header without data", {header}, Json::array()},
        {"empty sheet", {}, "format"},
        {"leftmost of two columns wins",
         {{"조제일자", "제품명", "제품명", "총투약일수", "총투여일수"}, {"20240101", "왼쪽", "오른쪽", "#3", "#9"}},
         Json::array({med("2024-01-01", "왼쪽", "", "", "", "", "", 3, "", "")})},
        {"repeated header and note lines become rows",
         {header, line, header, {"※ 끝"}},
         Json::array({med("2024-01-01", "약", "", "", "", "", "", 0, "H", "P"),
                      med("조제 일자", "제품명", "", "", "", "", "", 0, "처방기관", "조제기관"),
                      med("※ 끝", "", "", "", "", "", "", 0, "", "")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = m_dir / "sheet.xlsx";
        fs::remove(path);
        write_sheet(path, c.rows);
        const Json result = parse_medication_xls(path, kBirthDate);
        if (c.expected.is_string())
            EXPECT_EQ(result, failure(c.expected.get<std::string>().c_str()));
        else
            EXPECT_EQ(result, (Json{{"ok", true}, {"rows", c.expected}, {"error", ""}}));
    }
}

TEST_F(MedicationWorkbook, SheetOfFarApartCellsIsRefused) {
    // Each row names one cell in the last column: a few kilobytes that would pad out to
    // gigabytes of empty positions.
    std::string cells = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>조제일자</t></is></c>)"
                        R"(<c r="B1" t="inlineStr"><is><t>제품명</t></is></c></row>)";
    for (int r = 2; r < 400; ++r)
        cells += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) + "\"><v>1</v></c></row>";
    write_sheet_xml(m_dir / "far.xlsx", cells);
    EXPECT_EQ(parse_medication_xls(m_dir / "far.xlsx"), failure("format"));
}

TEST_F(MedicationWorkbook, ContinuationLines) {
    const TestRow header{"조제일자", "처방기관", "조제기관", "제품명"};
    const struct {
        const char* name;
        std::vector<TestRow> lines;
        Json expected;
    } cases[] = {
        {"chain down the bundle",
         {{"#20240101", "H", "P", "a"}, {std::nullopt, std::nullopt, std::nullopt, "b"}, {std::nullopt, "", "Q", "c"}},
         Json::array({med("2024-01-01", "a", "", "", "", "", "", 0, "H", "P"),
                      med("", "b", "", "", "", "", "", 0, "H", "P"), med("", "c", "", "", "", "", "", 0, "H", "Q")})},
        {"a line without date and product ends the bundle",
         {{"#20240101", "H", "P", "a"}, {std::nullopt, "X", "Y"}, {std::nullopt, std::nullopt, std::nullopt, "b"}},
         Json::array(
             {med("2024-01-01", "a", "", "", "", "", "", 0, "H", "P"), med("", "b", "", "", "", "", "", 0, "", "")})},
        {"a date cell of blanks does not continue",
         {{"#20240101", "H", "P", "a"}, {"  ", std::nullopt, std::nullopt, "b"}},
         Json::array(
             {med("2024-01-01", "a", "", "", "", "", "", 0, "H", "P"), med("", "b", "", "", "", "", "", 0, "", "")})},
        {"a date without product is a row",
         {{"#20240101", "H", "P"}},
         Json::array({med("2024-01-01", "", "", "", "", "", "", 0, "H", "P")})},
        {"a dateless first line inherits nothing",
         {{std::nullopt, std::nullopt, std::nullopt, "a"}},
         Json::array({med("", "a", "", "", "", "", "", 0, "", "")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TestRow> rows{header};
        rows.insert(rows.end(), c.lines.begin(), c.lines.end());
        const fs::path path = m_dir / "lines.xlsx";
        fs::remove(path);
        write_sheet(path, rows);
        EXPECT_EQ(parse_medication_xls(path)["rows"], c.expected);
    }
}

TEST(MedicationCells, DatesDaysAndTexts) {
    const struct {
        ovra::documents::CellValue raw;
        const char* date;
    } dates[] = {
        {20240115LL, "2024-01-15"},
        {20240115.0, "2024-01-15"},
        {std::string("20240115.0"), "2024-01-15"},
        {std::string("2024.01.15"), "2024-01-15"},
        {std::string(" 2024년 01월 15일 "), "2024-01-15"},
        {common::DateTime{2024, 1, 15, 13, 5, 0}, "2024-01-15"},
        {std::string("2024/1/5"), "2024/1/5"},
        {std::string("2024-13-01"), "2024-13-01"},
        {std::string("20240231"), "2024-02-31"},
        {std::monostate{}, ""},
    };
    for (const auto& c : dates)
        EXPECT_EQ(_normalize_date(c.raw), c.date) << c.date;

    const struct {
        ovra::documents::CellValue raw;
        long long days;
    } days[] = {
        {std::string("30일"), 30},
        {std::string("1.5"), 1},
        {std::string("-3"), 0},
        {std::string(" 14 "), 14},
        {7.9, 7},
        {-2.0, -2},
        {true, 0},
        {std::monostate{}, 0},
    };
    for (const auto& c : days)
        EXPECT_EQ(_to_int(c.raw), c.days);

    const ColumnMap columns{{"drug_code", 0}, {"dose", 1}, {"product", 2}, {"freq", 3}};
    const ovra::documents::SheetRow row{645700120.0, 0.5, std::string("  약 \u3000"), -0.0};
    EXPECT_EQ(_cell_text(row, columns, "drug_code"), "645700120");
    EXPECT_EQ(_cell_text(row, columns, "dose"), "0.5");
    EXPECT_EQ(_cell_text(row, columns, "product"), "약");
    EXPECT_EQ(_cell_text(row, columns, "freq"), "0");
    EXPECT_EQ(_cell_text(row, columns, "days"), "");
    EXPECT_EQ(_cell_text(ovra::documents::SheetRow{}, columns, "dose"), "");

    // The header texts are compared with every kind of white space taken out.
    ColumnMap map;
    EXPECT_TRUE(
        _find_header_index(map, ovra::documents::SheetRow{std::string("조제\u00a0일자"), std::string("1회\t투약량"),
                                                          std::string("제 품 명\n")}));
    EXPECT_EQ(map, (ColumnMap{{"date", 0}, {"dose", 1}, {"product", 2}}));
}

TEST(PrescriptionCsvRows, MapsMedicationRowsOntoTheTwelveColumns) {
    const Json rows = to_prescription_csv_rows(
        Json::array({Json{{"days", 3.9}, {"hospital", " A "}, {"dispensary", "B"}}, "not a row",
                     Json{{"date", "2024-01-15"},
                          {"product", " 약 "},
                          {"ingredient", 0},
                          {"dose", false},
                          {"drug_class", "분류"},
                          {"drug_code", 645700120},
                          {"days", " 14 "},
                          {"freq", "3"}}}));
    const Json expected = Json::array({
        Json{{"진료시작일", ""},
             {"병·의원&약국", "A"},
             {"처방기관", "A"},
             {"조제기관", "B"},
             {"약국", "B"},
             {"약품명", ""},
             {"성분명", ""},
             {"1회투약량", ""},
             {"총투약일수", "3"},
             {"약효분류", ""},
             {"약품코드", ""},
             {"출처", "심평원투약이력"}},
        Json{{"진료시작일", "2024-01-15"},
             {"병·의원&약국", ""},
             {"처방기관", ""},
             {"조제기관", ""},
             {"약국", ""},
             {"약품명", "약"},
             {"성분명", ""},
             {"1회투약량", ""},
             {"총투약일수", "14"},
             {"약효분류", "분류"},
             {"약품코드", "645700120"},
             {"출처", "심평원투약이력"}},
    });
    EXPECT_EQ(rows, expected);
    // keys in header order
    std::vector<std::string> keys;
    for (const auto& item : rows[0].items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, PRESCRIPTION_CSV_HEADERS);

    const struct {
        Json days;
        const char* text;
    } days[] = {{30, "30"},  {0, ""},       {-4, ""},    {"30일", ""},
                {"1.5", ""}, {nullptr, ""}, {true, "1"}, {Json::array(), ""}};
    for (const auto& c : days)
        EXPECT_EQ(to_prescription_csv_rows(Json::array({Json{{"days", c.days}}}))[0]["총투약일수"], c.text)
            << c.days.dump();
    EXPECT_EQ(to_prescription_csv_rows(Json::array({Json::object()}))[0]["총투약일수"], "");
    EXPECT_EQ(to_prescription_csv_rows(nullptr), Json::array());
    EXPECT_EQ(to_prescription_csv_rows(Json::array()), Json::array());
}

TEST(PrescriptionCsvRows, WrittenWithBomUnderTheHeaderLine) {
    testing::TempRoot temp;
    const fs::path path = temp.path() / "history.csv";
    common::atomic_write_csv(path, PRESCRIPTION_CSV_HEADERS,
                             to_prescription_csv_rows(Json::array({Json{{"days", 3.9}, {"hospital", " A "}}})));
    EXPECT_EQ(
        read_bytes(path),
        "\xEF\xBB\xBF"
        "진료시작일,병·의원&약국,처방기관,조제기관,약국,약품명,성분명,1회투약량,총투약일수,약효분류,약품코드,출처\r\n"
        ",A,A,,,,,,3,,,심평원투약이력\r\n");
}

}  // namespace
}  // namespace ovra::disclosure
