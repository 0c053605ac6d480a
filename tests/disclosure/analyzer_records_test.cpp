#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/disclosure/analyzer_records.h"
#include "app/disclosure/analyzer_spans.h"
#include "app/storage/security.h"
#include "tests/support/address_space.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

using namespace ovra;
using namespace ovra::disclosure;
namespace fs = std::filesystem;

namespace {

const fs::path kData = fs::path(OVRA_TEST_DATA) / "record_csv";

using Rows = std::vector<std::vector<std::string>>;

Rows cells_of(const RecordTable& table) {
    Rows out;
    for (const RecordRow& row : table.rows)
        out.push_back(table.row_cells(row));
    return out;
}

std::vector<bool> autos_of(const RecordTable& table) {
    std::vector<bool> out;
    for (const RecordRow& row : table.rows)
        out.push_back(row.is_auto);
    return out;
}

class RecordLoading : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& text) {
        const fs::path path = m_root.path() / name;
        ovra::testing::write_bytes(path, text);
        return path;
    }
    ovra::testing::TempRoot m_root;
    ovra::testing::LogCapture m_log;
};

}  // namespace

// --- one table, every encoding the importers write

struct EncodingCase {
    const char* kind;
    RecordTable (*load)(const fs::path&);
};

class RecordEncodings : public RecordLoading, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(RecordEncodings, BomUtf8Cp949AndProtectedGiveIdenticalRows) {
    const EncodingCase& c = GetParam();
    const std::string base = c.kind;
    const RecordTable reference = c.load(kData / (base + "_utf8.csv"));
    ASSERT_FALSE(reference.empty());
    m_root.set_local_encryption(true);
    const fs::path protected_path = m_root.path() / (base + "_protected.csv");
    ovra::storage::write_encrypted_file(protected_path, ovra::testing::read_bytes(kData / (base + "_cp949.csv")));
    ASSERT_TRUE(ovra::storage::is_file_encrypted(protected_path));

    for (const fs::path& path : {kData / (base + "_utf8_bom.csv"), kData / (base + "_cp949.csv"), protected_path}) {
        const RecordTable table = c.load(path);
        EXPECT_EQ(table.columns, reference.columns) << path;
        EXPECT_EQ(cells_of(table), cells_of(reference)) << path;
        EXPECT_EQ(autos_of(table), autos_of(reference)) << path;
        EXPECT_EQ(table.load_status.status, "ok");
        EXPECT_EQ(table.load_status.row_count, reference.size());
        EXPECT_EQ(table.load_status.file, path.filename().string());
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecordEncodings,
                         ::testing::Values(EncodingCase{"basic", &load_basic}, EncodingCase{"detail", &load_detail},
                                           EncodingCase{"prescription", &load_prescription}),
                         [](const auto& info) { return std::string(info.param.kind); });

// --- basic rows

TEST_F(RecordLoading, BasicRowsAreTidiedAndUndatedLinesDropped) {
    const RecordTable table = load_basic(kData / "basic_utf8.csv");
    EXPECT_EQ(table.columns, (std::vector<std::string>{"진료시작일", "병·의원&약국", "진단과", "입원/외래",
                                                       "주상병코드", "주상병명", "내원일수", "자동차보험총진료비"}));
    const Rows want = {
        {"2024-11-23", "서울내과의원", "내과", "외래", "AE119", "2형 당뇨병", "1", ""},
        {"2024-11-23", "강남세브란스병원", "순환기내과", "입원", "AI489", "심방세동및 심방조동", "3", "0"},
        {"2024-11-23", "온누리약국", "", "외래", "", "", "1", ""},
        {"2024-11-23", "한빛정형외과(강남)", "정형외과", "외래", "BM545", "(한방)요통", "2", "12,000"},
        {"2024-01-05", "중앙병원", "외과", "입원", "AK359", "급성 충수염", "7", ""},
    };
    EXPECT_EQ(cells_of(table), want);
    EXPECT_EQ(autos_of(table), (std::vector<bool>{false, true, false, true, false}));
    const auto warnings = m_log.find(spdlog::level::warn, "load_basic: ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "load_basic: 진료시작일 없음/파싱불가로 2개 기본진료 행 제외 (" +
                                       (kData / "basic_utf8.csv").string() + ")");
    EXPECT_EQ(warnings[0].logger, "ovra.app");
}

TEST_F(RecordLoading, BasicDateCellForms) {
    struct Case {
        const char* cell;
        const char* want;  // empty: the line is dropped
    } cases[] = {
        {"20241123", "2024-11-23"},
        {"2024.11.23", "2024-11-23"},
        {"2024/11/23", "2024-11-23"},
        {" 2024-11-23 ", "2024-11-23"},
        {"\u30002024-11-23\u00a0", "2024-11-23"},
        {"2024-1-5", "2024-01-05"},
        {"2024-11-23 10:00", ""},
        {"2024-13-01", ""},
        {"", ""},
        {"2026-02-30", ""},
        {"23/11/2024", ""},
        {"2024-02-29", "2024-02-29"},
        {"2024-12-31", "2024-12-31"},
        {"2023-02-29", ""},
        {"2024-00-10", ""},
        {"2024-10-00", ""},
        {"0000-01-01", ""},
        {"2024-1a-01", ""},
    };
    for (const Case& c : cases) {
        m_log.clear();
        const fs::path path = write("basic.csv", std::string("진료시작일,주상병코드\r\n\"") + c.cell + "\",AJ00\r\n");
        const RecordTable table = load_basic(path);
        if (*c.want) {
            ASSERT_EQ(table.size(), 1u) << c.cell;
            EXPECT_EQ(table.get(table.rows[0], "진료시작일"), c.want) << c.cell;
            EXPECT_TRUE(m_log.find(spdlog::level::warn).empty()) << c.cell;
        } else {
            EXPECT_TRUE(table.empty()) << c.cell;
            ASSERT_EQ(m_log.find(spdlog::level::warn, "1개 기본진료 행 제외").size(), 1u) << c.cell;
        }
    }
}

TEST_F(RecordLoading, BasicMissingColumnsReadAsEmpty) {
    // No "내원일수", "주상병코드" or "자동차보험총진료비"; one short and one long line.
    const fs::path path = write("basic.csv",
                                "진료시작일,주상병명,병·의원&약국\n"
                                "2024-03-01,\"감기\n몸살\"\n"
                                "2024-03-02,요통,\u00a0정형외과\u3000,surplus,more\n");
    const RecordTable table = load_basic(path);
    EXPECT_EQ(table.columns, (std::vector<std::string>{"진료시작일", "주상병명", "병·의원&약국", "주상병코드", "진단과",
                                                       "입원/외래", "내원일수"}));
    EXPECT_EQ(cells_of(table), (Rows{{"2024-03-01", "감기몸살", "", "", "", "", "1"},
                                     {"2024-03-02", "요통", "정형외과", "", "", "", "1"}}));
    EXPECT_EQ(autos_of(table), (std::vector<bool>{false, false}));
    const Json row = table.row_json(table.rows[1]);
    EXPECT_EQ(row.dump(), Json::parse(R"({"진료시작일":"2024-03-02","주상병명":"요통","병·의원&약국":"정형외과",
        "주상병코드":"","진단과":"","입원/외래":"","내원일수":"1","is_auto":false})")
                              .dump());
}

TEST_F(RecordLoading, BasicVisitDaysAndAutoInsurance) {
    const fs::path path = write("basic.csv",
                                "진료시작일,내원일수,자동차보험총진료비\n"
                                "2024-03-01,0,0\n"
                                "2024-03-02, 3 ,\"  \"\n"
                                "2024-03-03,\"\u3000\",\n");
    const RecordTable table = load_basic(path);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table.get(table.rows[0], "내원일수"), "0");
    EXPECT_EQ(table.get(table.rows[1], "내원일수"), "3");
    EXPECT_EQ(table.get(table.rows[2], "내원일수"), "1");
    EXPECT_EQ(autos_of(table), (std::vector<bool>{true, false, false}));
}

TEST_F(RecordLoading, BasicHeadersAreNotTrimmedAndRepeatedHeadersTakeTheRightCell) {
    // " 진료시작일" is not the date column: every line is dropped and counted.
    const fs::path spaced = write("spaced.csv", " 진료시작일,주상병코드\n2024-01-01,A\n2024-01-02,B\n");
    EXPECT_TRUE(load_basic(spaced).empty());
    EXPECT_EQ(m_log.find(spdlog::level::warn, "2개 기본진료 행 제외").size(), 1u);

    const fs::path repeated = write("repeated.csv", "진료시작일,주상병코드,주상병코드\n2024-01-01,LEFT,RIGHT\n");
    const RecordTable table = load_basic(repeated);
    EXPECT_EQ(table.columns[1], "주상병코드");
    EXPECT_EQ(table.get(table.rows[0], "주상병코드"), "RIGHT");
}

// A basic table of an older form (printed names, the "입원/내원" cell also wrapped as printed)
// loads as the same rows under the stored names: the same visits and days. One name at a time,
// and the whole printed table; where the header holds a stored name already, that column is read.
TEST_F(RecordLoading, OlderColumnNamesLoadAsTheStoredTable) {
    const std::string printed =
        ovra::common::decode(ovra::testing::read_bytes(kData / "basic_printed_names_cp949.csv"), "cp949");
    const std::string printed_header = printed.substr(0, printed.find("\r\n"));
    const std::string body = printed.substr(printed_header.size());
    const std::string stored_header =
        "진료시작일,병·의원&약국,진단과,입원/외래,주상병코드,주상병명,내원일수,총진료비(건강보험적용분)";
    const RecordTable stored = load_basic(write("stored.csv", stored_header + body));
    const Json stored_spans = group_into_spans(stored, RecordTable{});
    long long inpatient = 0, outpatient = 0;
    for (const Json& span : stored_spans) {
        inpatient += span["inpatient_days"].get<long long>();
        outpatient += span["outpatient_days"].get<long long>();
    }
    EXPECT_EQ(inpatient, 33);
    EXPECT_EQ(outpatient, 10);

    const auto renamed = [&](const std::string& stored_name, const std::string& old_name) {
        std::string header = stored_header;
        header.replace(header.find(stored_name), stored_name.size(), old_name);
        return header;
    };
    const struct {
        const char* name;
        std::string header;
    } cases[] = {
        {"printed", printed_header},
        {"wrapped", renamed("입원/외래", "\"입원/\n내원\"")},
        {"spaced", renamed("입원/외래", "입원/ 내원")},
        {"days", renamed("내원일수", "진료일수")},
        {"amount", renamed("총진료비(건강보험적용분)", "청구진료비총금액")},
    };
    for (const auto& c : cases) {
        const RecordTable table = load_basic(write(std::string(c.name) + ".csv", c.header + body));
        EXPECT_EQ(table.columns, stored.columns) << c.name;
        EXPECT_EQ(cells_of(table), cells_of(stored)) << c.name;
        EXPECT_EQ(group_into_spans(table, RecordTable{}), stored_spans) << c.name;
    }

    const RecordTable both = load_basic(
        write("both.csv", "진료시작일,입원/내원,입원/외래,진료일수,내원일수\r\n2024-01-02,외래,입원,1,5\r\n"));
    EXPECT_EQ(std::count(both.columns.begin(), both.columns.end(), "입원/외래"), 1);
    EXPECT_EQ(std::count(both.columns.begin(), both.columns.end(), "내원일수"), 1);
    EXPECT_EQ(both.get(both.rows[0], "입원/외래"), "입원");
    EXPECT_EQ(both.get(both.rows[0], "내원일수"), "5");
}

TEST_F(RecordLoading, HeaderOnlyOrEmptyFileGivesNoRowsAndNoWarning) {
    EXPECT_TRUE(load_basic(write("header.csv", "진료시작일,주상병코드\r\n")).empty());
    EXPECT_TRUE(load_basic(write("empty.csv", "")).empty());
    EXPECT_TRUE(load_detail(write("empty_detail.csv", "")).empty());
    EXPECT_TRUE(m_log.records().empty());
}

// --- detail and prescription rows

TEST_F(RecordLoading, DetailRowsKeepEveryLine) {
    const RecordTable table = load_detail(kData / "detail_utf8.csv");
    EXPECT_EQ(table.columns,
              (std::vector<std::string>{"진료시작일", "코드명", "병·의원&약국", "진료내역", "총투약일수"}));
    EXPECT_EQ(cells_of(table), (Rows{
                                   {"2024-11-23", "흉부 CT 조영", "서울내과의원", "영상진단료", ""},
                                   {"2024-11-24", "초음파재료대", "강남세브란스병원", "처치\r료", ""},
                                   {"", "아목시실린캡슐", "온누리약국", "투약료", "7"},
                                   {"", "수술후처치", "중앙병원", "처치료", ""},
                               }));
    EXPECT_TRUE(m_log.records().empty());
}

TEST_F(RecordLoading, ATableReadAfterALargerOneHoldsOnlyItsOwnRows) {
    // The reader's buffer still holds the larger file's bytes past the end of the smaller one.
    std::string large = "진료시작일,코드명,병·의원&약국,진료내역,총투약일수\n";
    for (int i = 0; i < 5000; ++i)
        large += "2023-01-02,진찰료,큰병원,처치료," + std::to_string(i) + "\n";
    const fs::path large_path = write("large.csv", large);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(load_detail(large_path).size(), 5000u);
        const RecordTable table = load_detail(kData / "detail_utf8.csv");
        EXPECT_EQ(table.load_status.row_count, 4u);
        EXPECT_EQ(cells_of(table), (Rows{
                                       {"2024-11-23", "흉부 CT 조영", "서울내과의원", "영상진단료", ""},
                                       {"2024-11-24", "초음파재료대", "강남세브란스병원", "처치\r료", ""},
                                       {"", "아목시실린캡슐", "온누리약국", "투약료", "7"},
                                       {"", "수술후처치", "중앙병원", "처치료", ""},
                                   }));
        // A missing file after a read one is missing, not the earlier file again.
        const RecordTable missing = load_prescription(m_root.path() / "none.csv");
        EXPECT_TRUE(missing.empty());
        EXPECT_EQ(missing.load_status.status, kStatusMissing);
    }
}

TEST_F(RecordLoading, CellsRepeatingTheLineAboveReadLikeFreshOnes) {
    // Lines that repeat, respell, shorten or empty the cells of the line above.
    const fs::path path = write("detail.csv",
                                "진료시작일,병·의원&약국,코드명\n"
                                "2024.1.5,서울대학교병원가나다,A\n"
                                "2024.1.5,서울대학교병원가나다,A\n"
                                " 2024-01-05,\"서울대학교병원\n가나다\", A \n"
                                "2024-01-06\n"
                                "2024-01-06,,\n"
                                ",서울대학교병원가나다,\"A\"\"\"\n");
    const RecordTable table = load_detail(path);
    EXPECT_EQ(cells_of(table), (Rows{
                                   {"2024-01-05", "서울대학교병원가나다", "A"},
                                   {"2024-01-05", "서울대학교병원가나다", "A"},
                                   {"2024-01-05", "서울대학교병원가나다", "A"},
                                   {"2024-01-06", "", ""},
                                   {"2024-01-06", "", ""},
                                   {"", "서울대학교병원가나다", "A\""},
                               }));
}

TEST_F(RecordLoading, DetailWithoutDateColumnAndRepeatedTrimmedHeaders) {
    const fs::path path = write("detail.csv", "코드명, 코드명 ,금액\nA,B,100\nC\n");
    const RecordTable table = load_detail(path);
    EXPECT_EQ(table.columns, (std::vector<std::string>{"코드명", "금액"}));
    EXPECT_EQ(cells_of(table), (Rows{{"B", "100"}, {"", ""}}));
    EXPECT_FALSE(table.has_column("진료시작일"));
}

TEST_F(RecordLoading, PrescriptionInstitutionsLoseLineBreaksOtherCellsKeepThem) {
    const RecordTable table = load_prescription(kData / "prescription_utf8.csv");
    EXPECT_EQ(cells_of(table),
              (Rows{
                  {"2024-11-23", "처방조제", "서울내과의원", "온누리약국", "노바스크정\n5mg", "amlodipine", "30"},
                  {"2024-12-01", "처방조제", "강남세브란스병원", "", "리피토정 10mg", "atorvastatin", "28"},
              }));
    const fs::path path =
        write("rx.csv", "약국,병·의원&약국,조제기관,비고\n\"온누리\r\n약국\",\"a\rb\",\"c\nd\",\"e\r\nf\"\n");
    EXPECT_EQ(cells_of(load_prescription(path)), (Rows{{"온누리약국", "ab", "cd", "e\r\nf"}}));
}

// Readers skip trimming again only where the loader trimmed every cell: line breaks taken out
// of a cell's inside leave its edges trimmed, and rows added by hand are not known to be.
TEST_F(RecordLoading, OnlyDetailAndPrescriptionTablesAreMarkedTrimmed) {
    const fs::path path = write("cells.csv", "진료시작일,약국,비고\n2024-05-01,\" \r\n온누리\n약국 \",\"a\n \"\n");
    RecordTable prescription = load_prescription(path);
    EXPECT_EQ(cells_of(prescription), (Rows{{"2024-05-01", "온누리약국", "a"}}));
    EXPECT_TRUE(prescription.cells_trimmed);
    EXPECT_TRUE(load_detail(path).cells_trimmed);
    EXPECT_FALSE(load_basic(path).cells_trimmed);
    prescription.add_row({"2024-05-02", " 사랑약국 ", ""});
    EXPECT_FALSE(prescription.cells_trimmed);
}

// --- files that cannot be read: empty table, a log line, and a status that says why

// A missing basic file is only noted (debug); a missing detail or prescription file is an error.
TEST_F(RecordLoading, MissingFilesAreLoggedAndReported) {
    const fs::path missing = m_root.path() / "nowhere" / "기본진료내역.csv";
    const RecordTable basic = [&] {
        const auto logger = ovra::common::log::get("ovra.app");
        const struct Restore {
            std::shared_ptr<spdlog::logger> logger;
            spdlog::level::level_enum level;
            ~Restore() { logger->set_level(level); }
        } restore{logger, logger->level()};
        logger->set_level(spdlog::level::debug);
        return load_basic(missing);
    }();
    EXPECT_TRUE(basic.empty());
    EXPECT_EQ(basic.load_status.to_json(),
              Json::parse(R"({"file":"기본진료내역.csv","status":"missing","row_count":0})"));
    const std::string basic_line = "load_basic 진료 CSV 읽기 실패(무데이터 처리): " + missing.string() + " (";
    EXPECT_EQ(m_log.find(spdlog::level::debug, basic_line).size(), 1u);
    EXPECT_TRUE(m_log.find(spdlog::level::err).empty());

    m_log.clear();
    for (auto load : {&load_detail, &load_prescription}) {
        const RecordTable table = load(missing);
        EXPECT_TRUE(table.empty());
        EXPECT_EQ(table.load_status.status, "missing");
    }
    const auto errors = m_log.find(spdlog::level::err, "진료 CSV 읽기 실패(무데이터 처리): " + missing.string() + " (");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_FALSE(common::starts_with(errors[0].message, "load_basic"));
}

// The rows of `path` loaded as a detail table with only `more` bytes of address space beyond
// what is in use, or -1 when the load failed or a cell came out wrong.
static long load_detail_within_more_memory(const fs::path& path, rlim_t more) {
    ovra::testing::limit_address_space_to(more);
    try {
        const RecordTable table = load_detail(path);
        return table.rows.back().cells[0]->size() == (64u << 20) ? static_cast<long>(table.size()) : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

// The room made for a table's rows follows its first records; a file whose first records are
// tiny and whose rest is one huge cell must still load within a modest memory limit (it once
// asked for 12 bytes of room per byte left in the file).
TEST_F(RecordLoading, TinyFirstRecordsThenAHugeCellLoadWithinLittleMemory) {
    const fs::path path = m_root.path() / "huge_cell.csv";
    {
        std::ofstream out(path, std::ios::binary);
        out << "처방내역\n";
        for (int i = 0; i < 64; ++i)
            out << "x\n";
        out << '"' << std::string(64u << 20, 'y') << "\"\n";
    }
    EXPECT_EXIT(std::exit(load_detail_within_more_memory(path, 600u << 20) == 65 ? 0 : 1), ::testing::ExitedWithCode(0),
                "");
}

TEST_F(RecordLoading, UnreadableAndUndecryptableFiles) {
    const fs::path folder = m_root.path() / "folder.csv";
    fs::create_directories(folder);
    const RecordTable unreadable = load_detail(folder);
    EXPECT_TRUE(unreadable.empty());
    EXPECT_EQ(unreadable.load_status.status, "unreadable");

    const fs::path damaged = write("damaged.csv", "OVRAENC1\nAAAAbm90IGEgYmxvYg==");
    const RecordTable undecryptable = load_basic(damaged);
    EXPECT_TRUE(undecryptable.empty());
    EXPECT_EQ(undecryptable.load_status.status, "undecryptable");
    EXPECT_EQ(m_log.find(spdlog::level::err, "읽기 실패(무데이터 처리): " + damaged.string()).size(), 1u);
}

TEST_F(RecordLoading, UndecodableBytesStillLoadButAreReported) {
    // 0xFF fits none of UTF-8 and CP949.
    const fs::path path = write("bad.csv", "진료시작일,주상병명\n2024-05-01,\xff\xff\n");
    const RecordTable table = load_basic(path);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.get(table.rows[0], "주상병명"), "\uFFFD\uFFFD");
    EXPECT_EQ(table.load_status.status, "undecodable");
    EXPECT_EQ(table.load_status.row_count, 1u);
    EXPECT_EQ(m_log.find(spdlog::level::warn, "read_decrypted_text: 모든 인코딩 디코딩 실패").size(), 1u);
}

// A file is UTF-8 only as a whole: bytes that fit no encoding make it undecodable wherever they
// are, also in cells no column keeps.
TEST_F(RecordLoading, BytesOfNoEncodingAnywhereMakeTheFileUndecodable) {
    struct Case {
        const char* where;
        RecordTable (*load)(const fs::path&);
        std::string text;
    };
    const std::vector<Case> cases = {
        {"header", &load_detail, "진료시작일,코드\xff\n2024-05-01,진찰료\n"},
        {"surplus cell", &load_detail, "진료시작일,코드명\n2024-05-01,진찰료,\xff\n"},
        {"repeated header's first cell", &load_prescription, "약품명,진료시작일,약품명\n\xff,2024-05-01,노바스크정\n"},
        {"dropped basic row", &load_basic, "진료시작일,주상병명\n2024-05-01,감기\n,\xff\n"},
        {"quoted cell joined around a quote", &load_detail, "진료시작일,코드명\n2024-05-01,\"\xea\"\xb0\x80\n"},
        {"a later repeat of a cell", &load_detail, "진료시작일,코드명\n2024-05-01,진찰료\n2024-05-01,진찰\xff\n"},
    };
    for (const Case& c : cases) {
        const RecordTable table = c.load(write("bad.csv", c.text));
        EXPECT_EQ(table.load_status.status, "undecodable") << c.where;
        EXPECT_FALSE(table.empty()) << c.where;
    }
    // The same files without the stray bytes are UTF-8.
    const RecordTable plain = load_detail(write("good.csv", "진료시작일,코드명\n2024-05-01,진찰료,추가\n"));
    EXPECT_EQ(plain.load_status.status, "ok");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain.get(plain.rows[0], "코드명"), "진찰료");
}

// A file of thousands of columns has less room to remember texts per column, and reads the same.
TEST_F(RecordLoading, VeryWideFilesReadEveryCell) {
    std::string text = "진료시작일";
    for (int c = 1; c < 5000; ++c)
        text += ",열" + std::to_string(c);
    for (int r = 0; r < 3; ++r) {
        text += "\n2024-05-0" + std::to_string(r + 1);
        for (int c = 1; c < 5000; ++c)
            text += "," + std::to_string((c * 7 + r) % 40);
    }
    const RecordTable table = load_detail(write("wide.csv", text));
    ASSERT_EQ(table.columns.size(), 5000u);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table.get(table.rows[2], "진료시작일"), "2024-05-03");
    EXPECT_EQ(table.get(table.rows[0], "열1"), "7");
    EXPECT_EQ(table.get(table.rows[1], "열4999"), std::to_string((4999 * 7 + 1) % 40));
    EXPECT_EQ(table.get(table.rows[2], "열2500"), std::to_string((2500 * 7 + 2) % 40));
}
