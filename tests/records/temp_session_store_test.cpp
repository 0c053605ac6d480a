#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "app/common/csv.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/disclosure/medication_xls.h"
#include "app/documents/pdf_document.h"
#include "app/features/records/runtime.h"
#include "app/features/settings/runtime.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/storage/privacy_cleanup.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"
#include "tests/support/protection_switch_run.h"
#include "tests/support/test_env.h"

namespace ovra {
namespace {

using namespace features::temp_sessions;
using namespace storage;
namespace fs = std::filesystem;

using testing::read_bytes;
using testing::write_bytes;

const char* const kLimitMessage =
    "임시 세션은 최대 10개까지 동시 보유 가능합니다. 기존 세션을 닫거나 정식 고객으로 저장한 후 다시 시도해 주세요.";

std::string hours_ago(int hours) {
    const std::time_t when = std::time(nullptr) - static_cast<std::time_t>(hours) * 3600;
    std::tm local{};
    localtime_r(&when, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

std::string sid(int n) {
    const std::string digits = std::to_string(n);
    return "20250101_000000_" + std::string(6 - digits.size(), '0') + digits;
}

std::vector<std::string> stored_ids() {
    std::vector<std::string> ids;
    const Json store = ovra::features::temp_sessions::read_store();
    for (const Json& s : store["sessions"])
        ids.push_back(s.value("session_id", ""));
    return ids;
}

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class TempSessionStore : public ::testing::Test {
protected:
    testing::TempRoot m_root;
    fs::path m_in = m_root.path() / "in";

    fs::path input(const std::string& name, const std::string& bytes) {
        write_bytes(m_in / name, bytes);
        return m_in / name;
    }
    void store_sessions(int count) {
        Json sessions = Json::array();
        for (int i = 0; i < count; ++i)
            sessions.push_back(Json{{"session_id", sid(i)}, {"updated_at", hours_ago(1)}});
        ovra::features::temp_sessions::write_store(Json{{"sessions", sessions}});
    }
};

TEST_F(TempSessionStore, MissingStoreIsCreatedEmptyAndOlderShapesAreConverted) {
    EXPECT_EQ(ovra::features::temp_sessions::read_store(), Json({{"sessions", Json::array()}}));
    EXPECT_EQ(common::json_parse(read_bytes(ovra::features::temp_sessions::temp_records_store_file())),
              Json({{"sessions", Json::array()}}));

    // files-only shape
    write_bytes(
        ovra::features::temp_sessions::temp_records_store_file(),
        R"({"files": [{"file_name": "[A123] 고객 기본진료내역.csv"}], "updated_at": "2025-01-02 03:04:05", "x": 1})");
    const Json converted = ovra::features::temp_sessions::read_store();
    ASSERT_EQ(converted["sessions"].size(), 1u);
    const Json& legacy = converted["sessions"][0];
    EXPECT_EQ(legacy["session_id"], "legacy");
    EXPECT_EQ(legacy["code"], "__temp_records__:legacy");
    EXPECT_EQ(legacy["name"], "고객");
    EXPECT_EQ(legacy["display_name"], "고객 (임시)");
    EXPECT_EQ(legacy["source"], "legacy");
    EXPECT_EQ(legacy["created_at"], "2025-01-02 03:04:05");
    EXPECT_EQ(legacy["updated_at"], "2025-01-02 03:04:05");
    EXPECT_FALSE(converted.contains("x"));
    EXPECT_EQ(common::json_parse(read_bytes(ovra::features::temp_sessions::temp_records_store_file())), converted);

    // single-session shape; a second read does not write
    const Json single{{"session_id", "20240101_090000_000001"}, {"files", Json::array({Json{{"a", 1}}})}};
    write_bytes(ovra::features::temp_sessions::temp_records_store_file(), common::json_dense(single));
    EXPECT_EQ(ovra::features::temp_sessions::read_store(), Json({{"sessions", Json::array({single})}}));
    const std::string stamp = common::file_change_stamp(ovra::features::temp_sessions::temp_records_store_file());
    ovra::features::temp_sessions::read_store();
    EXPECT_EQ(common::file_change_stamp(ovra::features::temp_sessions::temp_records_store_file()), stamp);

    // neither shape: empty store, file untouched
    write_bytes(ovra::features::temp_sessions::temp_records_store_file(), R"({"session_id": "x", "files": []})");
    EXPECT_EQ(ovra::features::temp_sessions::read_store(), Json({{"sessions", Json::array()}}));
    EXPECT_EQ(read_bytes(ovra::features::temp_sessions::temp_records_store_file()),
              R"({"session_id": "x", "files": []})");
}

TEST_F(TempSessionStore, DamagedStoreIsSetAsideBeforeTheDefaultIsWritten) {
    for (const std::string& bytes : {std::string(R"({"sessions": [)"), std::string("{\"sessions\": [\"\xff\"]}")}) {
        SCOPED_TRACE(bytes);
        common::reset_dir(ovra::storage::get_records_temp_root());
        write_bytes(ovra::features::temp_sessions::temp_records_store_file(), bytes);
        EXPECT_EQ(ovra::features::temp_sessions::read_store(), Json({{"sessions", Json::array()}}));
        std::vector<std::string> names = folder_names(ovra::storage::get_records_temp_root());
        ASSERT_EQ(names.size(), 2u);
        EXPECT_TRUE(names[1].starts_with("temp_records_session.json.corrupt_")) << names[1];
        EXPECT_EQ(read_bytes(get_records_temp_root() / names[1]), bytes);
    }
    // JSON of another type is refused and left alone
    write_bytes(ovra::features::temp_sessions::temp_records_store_file(), "[1]");
    EXPECT_THROW(ovra::features::temp_sessions::read_store(), ValueError);
    EXPECT_EQ(read_bytes(ovra::features::temp_sessions::temp_records_store_file()), "[1]");
    EXPECT_EQ(ovra::features::temp_sessions::prune_old_temp_sessions(), 0);
}

TEST_F(TempSessionStore, WriterRetriesARefusedRenameFourTimesAndLeavesNoTemporaryFile) {
    const fs::path target = m_root.path() / "a" / "b" / "store.json";
    for (int refusals : {3, 4}) {
        SCOPED_TRACE(refusals);
        write_bytes(target, "old");
        int attempts = 0;
        std::vector<long long> pauses;
        ovra::features::temp_sessions::StoreWriteHooks hooks;
        hooks.replace = [&](const fs::path& tmp, const fs::path& to) {
            if (++attempts <= refusals)
                throw OSError(EACCES, "refused");
            fs::rename(tmp, to);
        };
        hooks.sleep = [&](std::chrono::milliseconds ms) { pauses.push_back(ms.count()); };
        const Json payload{{"이름", "고객A"}};
        if (refusals == 4) {
            EXPECT_THROW(_write_json(target, payload, hooks), OSError);
            EXPECT_EQ(read_bytes(target), "old");
        } else {
            _write_json(target, payload, hooks);
            EXPECT_EQ(read_bytes(target), "{\n  \"이름\": \"고객A\"\n}");
        }
        EXPECT_EQ(attempts, 4);
        EXPECT_EQ(pauses, (std::vector<long long>{150, 150, 150}));
        EXPECT_EQ(folder_names(target.parent_path()), std::vector<std::string>{"store.json"});
    }
    // other errors are not retried
    int attempts = 0;
    ovra::features::temp_sessions::StoreWriteHooks hooks;
    hooks.replace = [&](const fs::path&, const fs::path&) {
        ++attempts;
        throw OSError(EIO, "broken");
    };
    EXPECT_THROW(_write_json(target, Json::object(), hooks), OSError);
    EXPECT_EQ(attempts, 1);
}

TEST_F(TempSessionStore, ListingLookupAndClearing) {
    const std::string a = sid(1);
    const std::string b = sid(2);
    ovra::features::temp_sessions::write_store(Json{
        {"sessions",
         Json::array({Json{{"session_id", a}, {"n", 1}}, Json{{"session_id", b}}, Json{{"session_id", a}, {"n", 2}}})},
        {"extra", true}});
    fs::create_directories(ovra::features::temp_sessions::temp_records_dir() / a / "uploads");
    EXPECT_EQ(ovra::features::temp_sessions::list_sessions().size(), 3u);
    EXPECT_EQ(ovra::features::temp_sessions::find_session_by_id("  " + a + " ")["n"], 1);
    EXPECT_TRUE(ovra::features::temp_sessions::find_session_by_id("   ").is_null());
    EXPECT_FALSE(ovra::features::temp_sessions::clear_session_by_id(sid(9)));
    EXPECT_TRUE(ovra::features::temp_sessions::clear_session_by_id(a));
    EXPECT_FALSE(fs::exists(ovra::features::temp_sessions::temp_records_dir() / a));
    EXPECT_EQ(stored_ids(), std::vector<std::string>{b});
    EXPECT_EQ(ovra::features::temp_sessions::read_store()["extra"], true);
    ovra::features::temp_sessions::clear_store();
    EXPECT_EQ(ovra::features::temp_sessions::read_store(), Json({{"sessions", Json::array()}}));
}

TEST_F(TempSessionStore, IdsThatAreNotTheStoresOwnNeverReachAPath) {
    for (const std::string id : {"..", "../x", "a/b", "20250101_000000_00000", "legacy2"})
        EXPECT_FALSE(ovra::features::temp_sessions::is_valid_session_id(id)) << id;
    EXPECT_TRUE(ovra::features::temp_sessions::is_valid_session_id("legacy"));
    EXPECT_THROW(ovra::features::temp_sessions::session_dir(".."), ValueError);
    // a stored session with such an id can be closed, but no folder is touched
    fs::create_directories(ovra::features::temp_sessions::temp_records_dir() / "keep");
    ovra::features::temp_sessions::write_store(Json{{"sessions", Json::array({Json{{"session_id", ".."}}})}});
    EXPECT_TRUE(ovra::features::temp_sessions::clear_session_by_id(".."));
    ovra::features::temp_sessions::_cleanup_session_dir("..");
    ovra::features::temp_sessions::_cleanup_session_dir("   ");
    EXPECT_TRUE(fs::exists(ovra::features::temp_sessions::temp_records_dir() / "keep"));
}

TEST_F(TempSessionStore, PruningKeepsTheTenNewestAndDropsThoseOlderThanFourteenDays) {
    Json sessions = Json::array();
    for (int h = 1; h <= 12; ++h)
        sessions.push_back(Json{{"session_id", sid(h)}, {"updated_at", hours_ago(h)}});
    ovra::features::temp_sessions::write_store(Json{{"sessions", sessions}});
    EXPECT_EQ(ovra::features::temp_sessions::prune_old_temp_sessions(), 2);
    std::vector<std::string> expected;
    for (int h = 1; h <= 10; ++h)
        expected.push_back(sid(h));
    EXPECT_EQ(stored_ids(), expected);

    ovra::features::temp_sessions::write_store(
        Json{{"sessions", Json::array({Json{{"session_id", sid(1)}, {"updated_at", hours_ago(15 * 24)}},
                                       Json{{"session_id", sid(2)}, {"updated_at", hours_ago(3 * 24)}},
                                       Json{{"session_id", sid(3)}, {"updated_at", hours_ago(24)}}})}});
    fs::create_directories(ovra::features::temp_sessions::temp_records_dir() / sid(1));
    EXPECT_EQ(ovra::features::temp_sessions::prune_old_temp_sessions(), 1);
    EXPECT_FALSE(fs::exists(ovra::features::temp_sessions::temp_records_dir() / sid(1)));
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{sid(2), sid(3)}));
    EXPECT_EQ(ovra::features::temp_sessions::prune_old_temp_sessions(14, 0), 2);
}

TEST_F(TempSessionStore, RecordKindByNameThenHeader) {
    const struct {
        const char* name;
        const char* header;  // nullptr: no CSV path
        const char* kind;
    } cases[] = {
        {"고객A_처방조제.csv", "진료일자", "prescription_records"},
        {"PRESCRIPTION_2024.CSV", nullptr, "prescription_records"},
        {"기본진료내역_처방조제정보.csv", nullptr, "prescription_records"},
        {"기본진료내역_세부진료내역.csv", nullptr, "basic_records"},
        {"기본진료내역.pdf", "약품명", "basic_records"},
        {"세부진료정보.csv", nullptr, "detail_records"},
        {"a.csv", "진료일자,병·의원&약국,주상병명", "detail_records"},
        {"a.csv", "진료시작일,병·의원&약국,주상병명", "basic_records"},
        {"a.csv", "약품명,진료내역", "prescription_records"},
        {"a.csv", " 약품명 ", "prescription_records"},
        {"a.csv", "약품명(성분)", ""},
        {"a.csv", "", ""},
        {"a.csv", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + (c.header ? c.header : "(none)"));
        fs::path csv;
        if (c.header)
            csv = input("probe.csv", c.header + std::string("\r\n1,2,3\r\n"));
        EXPECT_EQ(infer_record_kind(c.name, csv), c.kind);
    }
    // encodings and protection
    write_bytes(m_in / "cp949.csv", common::encode("약품명,성분명\r\n", "cp949"));
    EXPECT_EQ(infer_record_kind("x.csv", m_in / "cp949.csv"), "prescription_records");
    write_bytes(m_in / "bom.csv", "\xEF\xBB\xBF약품명\r\n");
    EXPECT_EQ(infer_record_kind("x.csv", m_in / "bom.csv"), "prescription_records");
    m_root.set_local_encryption(true);
    ovra::storage::write_encrypted_file(m_in / "sealed.csv", "진료내역\r\n");
    EXPECT_EQ(infer_record_kind("x.csv", m_in / "sealed.csv"), "detail_records");
    write_bytes(m_in / "probe.txt", "약품명\r\n");
    EXPECT_EQ(infer_record_kind("x", m_in / "probe.txt"), "");
    EXPECT_EQ(infer_record_kind("x", m_in / "missing.csv"), "");
    EXPECT_EQ(infer_record_file_type("scan.PDF"), "pdf_raw");
    EXPECT_EQ(infer_record_file_type("x.csv", m_in / "sealed.csv"), "detail_records_csv");
    EXPECT_EQ(infer_record_file_type("x.csv"), "other");
}

TEST_F(TempSessionStore, NamesDatesAndMedicationSignals) {
    const std::pair<const char*, const char*> names[] = {
        {"[1024] 고객A 기본진료내역.csv", "고객A"},
        {"[1024]고객A.csv", "고객A"},
        {"고객A 세부진료정보.pdf", "고객A"},
        {"처방조제정보.csv", "처방조제정보"},
        {"고객E.2024.csv", "고객E.2024"},
        {"[A12]", "[A12]"},
        {"[] 고객D.csv", "[]"},
        {"  ", ""},
    };
    for (const auto& [name, expected] : names)
        EXPECT_EQ(ovra::features::temp_sessions::_extract_customer_name(name), expected) << name;

    EXPECT_EQ(ovra::features::temp_sessions::_latest_iso_datetime({"2025-03-01 10:00:00", "", "no date", "2025-03-02"}),
              "2025-03-02 00:00:00");
    EXPECT_EQ(ovra::features::temp_sessions::_latest_iso_datetime({"2025-03-01T10:00:00.123456", "2025-03-01 09:00"}),
              "2025-03-01 10:00:00");
    EXPECT_EQ(ovra::features::temp_sessions::_latest_iso_datetime({}), "");

    const std::pair<const char*, const char*> births[] = {
        {"1980.02.29", "1980-02-29"}, {"19810229", ""}, {"1980-05-21", "1980-05-21"}, {"800521", ""},
        {"1980052100", ""},           {"  ", ""},       {"1980/02/30", ""},
    };
    for (const auto& [typed, expected] : births)
        EXPECT_EQ(ovra::features::temp_sessions::_normalize_birth_date_input(typed), expected) << typed;

    Json rows = Json::array();
    for (int i = 0; i < 25; ++i)
        rows.push_back(Json{{"ingredient", "  "}});
    EXPECT_FALSE(ovra::features::temp_sessions::_looks_like_medication(rows));
    rows[20]["drug_code"] = "A1";
    EXPECT_FALSE(ovra::features::temp_sessions::_looks_like_medication(rows));
    rows[19]["dispensary"] = "약국";
    EXPECT_TRUE(ovra::features::temp_sessions::_looks_like_medication(rows));
    EXPECT_TRUE(ovra::features::temp_sessions::_is_medication_record_name("개인투약이력_2024.xls"));
    EXPECT_FALSE(ovra::features::temp_sessions::_is_medication_record_name("투약 이력.xls"));

    const common::Regex id_form(R"(^\d{8}_\d{6}_\d{6}$)");
    std::string previous;
    for (int i = 0; i < 50; ++i) {
        const std::string id = ovra::features::temp_sessions::_session_id();
        EXPECT_TRUE(id_form.match(id)) << id;
        EXPECT_GT(id, previous);
        previous = id;
    }
}

TEST_F(TempSessionStore, RowsAndMergeKeys) {
    write_bytes(m_in / "bom.csv", "\xEF\xBB\xBF진료시작일,약품명\r\n2024-01-01,가\r\n\r\n2024-01-02\r\n");
    write_bytes(m_in / "cp.csv", "x,y\r\n1,2\r\n" + common::encode("진료,약\r\n", "cp949"));
    auto [rows, ok] = ovra::features::temp_sessions::_read_rows(m_in / "bom.csv");
    EXPECT_TRUE(ok);
    EXPECT_EQ(
        rows,
        Json::parse(R"([{"진료시작일": "2024-01-01", "약품명": "가"}, {"진료시작일": "2024-01-02", "약품명": null}])"));
    auto [cp_rows, cp_ok] = ovra::features::temp_sessions::_read_rows(m_in / "cp.csv");
    EXPECT_TRUE(cp_ok);
    EXPECT_EQ(cp_rows[1]["x"], "진료");
    EXPECT_FALSE(ovra::features::temp_sessions::_read_rows(m_in / "missing.csv").second);
    EXPECT_FALSE(ovra::features::temp_sessions::_read_rows("").second);

    EXPECT_EQ(
        ovra::features::temp_sessions::_rx_key(Json{
            {"진료시작일", ""}, {"조제일자", "2024-01-01"}, {"제품명", " 약 "}, {"병·의원&약국", " 온 누리 약국 "}}),
        ovra::features::temp_sessions::RxKey("2024-01-01", "약", "온누리약국"));
    EXPECT_EQ(
        ovra::features::temp_sessions::_rx_key(Json{{"진료시작일", "  "}, {"조제일자", "2024-01-01"}, {"코드명", "c"}}),
        ovra::features::temp_sessions::RxKey("", "c", ""));
    EXPECT_EQ(ovra::features::temp_sessions::_rx_key(Json::object()), ovra::features::temp_sessions::RxKey("", "", ""));
    // A drug name read from a wrapped cell is the name printed on one line.
    EXPECT_EQ(ovra::features::temp_sessions::_rx_key(Json{
                  {"진료시작일", "2024-06-03"}, {"약품명", "세파클러캡슐250밀리그 램"}, {"병·의원&약국", "A약국"}}),
              ovra::features::temp_sessions::RxKey("2024-06-03", "세파클러캡슐250밀리그램", "A약국"));
}

TEST_F(TempSessionStore, StagingRefusesBeyondTenSessionsAndUnknownTypes) {
    const fs::path csv = input("고객A 기본진료내역.csv", "진료일자\r\n2024-01-01\r\n");
    store_sessions(10);
    try {
        stage_temp_session({csv.string()});
        FAIL() << "staged an eleventh session";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), kLimitMessage);
    }
    EXPECT_TRUE(folder_names(ovra::features::temp_sessions::temp_records_dir()).empty());
    ovra::features::temp_sessions::StageOptions loose;
    loose.persist = false;
    const Json unstored = stage_temp_session({csv.string()}, loose);
    EXPECT_EQ(ovra::features::temp_sessions::read_store()["sessions"].size(), 10u);
    ovra::features::temp_sessions::_cleanup_session_dir(unstored["session_id"]);

    store_sessions(0);
    EXPECT_THROW(stage_temp_session({" ", ""}), ValueError);
    std::vector<std::string> ids;
    ovra::features::temp_sessions::StageOptions options;
    options.session_id_out = &ids;
    try {
        stage_temp_session({input("a.txt", "x").string()}, options);
        FAIL() << "staged a text file";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "a.txt 파일은 CSV·PDF·엑셀(XLS/XLSX)만 업로드할 수 있습니다.");
    }
    // a staging that fails leaves no folder and no session
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_FALSE(fs::exists(ovra::features::temp_sessions::temp_records_dir() / ids[0]));
    EXPECT_TRUE(stored_ids().empty());

    const struct {
        fs::path path;
        const char* message;
    } refusals[] = {
        {input("scan.pdf", "%PDF"), "scan.pdf PDF를 처리할 수 없습니다."},
        {input("plain.csv", "열\r\n1\r\n"),
         "plain.csv 파일 유형을 구분할 수 없습니다. 기본/세부 파일명 또는 헤더를 확인해 주세요."},
    };
    for (const auto& r : refusals) {
        try {
            stage_temp_session({r.path.string()});
            ADD_FAILURE() << r.message;
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
    }
    EXPECT_TRUE(folder_names(ovra::features::temp_sessions::temp_records_dir()).empty());
}

// The first file that cannot be staged ends the staging with its own sentence: the files after
// it are not looked at, and nothing is stored or left behind.
TEST_F(TempSessionStore, AFileThatCannotBeStagedFailsTheStaging) {
    const fs::path csv = input("고객A 기본진료내역.csv", "진료일자\r\n2024-01-01\r\n");
    const fs::path fake = input("고객A 세부진료정보.pdf", "this is a text file");
    const fs::path locked = input("고객A 처방조제정보.pdf", "%PDF");
    const fs::path note = input("메모.txt", "x");
    const fs::path plain = input("plain.csv", "열\r\n1\r\n");
    std::vector<std::string> read;
    ovra::features::temp_sessions::StageOptions options;
    options.extractor = [&](const fs::path& src, const fs::path&) {
        read.push_back(src.filename().string());
        if (src.filename() == fake.filename())
            throw ovra::documents::PdfOpenError(ovra::documents::kPdfOpenFailedMessage, "no objects found");
        throw ovra::documents::PdfPasswordError(ovra::documents::kPdfPasswordMissingMessage, false);
    };
    const struct {
        std::vector<fs::path> files;
        std::string error;
        std::vector<std::string> read;
    } cases[] = {
        {{csv, fake, locked}, ovra::documents::kPdfOpenFailedMessage, {"고객A 세부진료정보.pdf"}},
        {{locked, fake}, ovra::documents::kPdfPasswordMissingMessage, {"고객A 처방조제정보.pdf"}},
        {{csv, note, fake}, "메모.txt 파일은 CSV·PDF·엑셀(XLS/XLSX)만 업로드할 수 있습니다.", {}},
        {{plain, locked}, "plain.csv 파일 유형을 구분할 수 없습니다. 기본/세부 파일명 또는 헤더를 확인해 주세요.", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        read.clear();
        std::vector<std::string> paths;
        for (const fs::path& file : c.files)
            paths.push_back(file.string());
        try {
            stage_temp_session(paths, options);
            FAIL() << "staged";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_EQ(read, c.read);
        EXPECT_TRUE(stored_ids().empty());
        EXPECT_TRUE(!fs::exists(temp_records_dir()) || fs::is_empty(temp_records_dir()));
    }
}

TEST_F(TempSessionStore, StagingBuildsTheSessionAndMergesPrescriptionsOfPdfAndWorkbook) {
    const fs::path workbook = m_in / "고객A 개인투약이력.xlsx";
    fs::create_directories(m_in);
    fs::copy_file(fs::path(OVRA_TEST_FIXTURES) / "medication_xls" / "history_plain.xlsx", workbook);
    const Json workbook_rows = disclosure::to_prescription_csv_rows(disclosure::parse_medication_xls(workbook)["rows"]);
    ASSERT_GE(workbook_rows.size(), 2u);
    const Json& shared = workbook_rows[0];
    const fs::path pdf = input("[7] 고객A 처방조제정보.pdf", "%PDF");
    const fs::path basic = input("고객A 기본진료내역.csv", "진료일자\r\n2024-01-01\r\n");

    m_root.set_local_encryption(true);
    std::vector<std::pair<std::string, long long>> progress;
    ovra::features::temp_sessions::StageOptions options;
    options.password = "1980.05.21";
    options.source = "  ";
    options.progress_cb = [&](const std::string& text, const std::string& sub, long long current, long long total) {
        // One text for every kind of file.
        EXPECT_EQ(text, "PDF 분석 중...") << sub;
        progress.emplace_back(sub, current * 10 + total);
        throw std::runtime_error("ignored");
    };
    options.metadata_extractor = [](const fs::path&) {
        return ovra::features::temp_sessions::RecordPdfFacts{Json{{"data_issued_at", "2024-06-01T10:20:30"}}, ""};
    };
    options.extractor = [&](const fs::path& src, const fs::path& dst) {
        EXPECT_EQ(src.filename(), pdf.filename());
        // the PDF table shares its first row (spacing aside) with the workbook
        std::string text = "\xEF\xBB\xBF진료시작일,약품명,병·의원&약국,조제일자\r\n";
        text += shared["진료시작일"].get<std::string>() + "," + shared["약품명"].get<std::string>() + ", " +
                shared["병·의원&약국"].get<std::string>() + " ,\r\n";
        text += "2023-12-31,PDF약,,\r\n";
        write_bytes(dst, text);
    };
    const Json session = stage_temp_session({basic.string(), pdf.string(), workbook.string()}, options);

    EXPECT_EQ(progress,
              (std::vector<std::pair<std::string, long long>>{
                  {basic.filename().string(), 13}, {pdf.filename().string(), 23}, {workbook.filename().string(), 33}}));
    const std::string id = session["session_id"];
    EXPECT_EQ(session["code"], "__temp_records__:" + id);
    EXPECT_EQ(session["name"], "고객A");
    EXPECT_EQ(session["display_name"], "고객A (임시)");
    EXPECT_EQ(session["source"], "manual_upload");
    EXPECT_EQ(session["data_issued_at"], "2024-06-01 10:20:30");
    EXPECT_EQ(session["data_issued_date"], "2024-06-01");
    EXPECT_EQ(session["data_issued_source"], "pdf_metadata");
    EXPECT_TRUE(ovra::storage::is_pii_encrypted(session["birth_date"]));
    EXPECT_EQ(ovra::features::temp_sessions::session_birth_date(session), "1980-05-21");
    EXPECT_EQ(stored_ids(), std::vector<std::string>{id});

    const Json& files = session["files"];
    ASSERT_EQ(files.size(), 2u);  // the workbook's entry went into the PDF's
    EXPECT_EQ(files[0]["record_kind"], "basic_records");
    EXPECT_EQ(files[0]["csv_path"], files[0]["path"]);
    EXPECT_EQ(files[1]["file_name"], pdf.filename().string());
    EXPECT_EQ(files[1]["file_type"], "prescription_records_csv");
    EXPECT_EQ(files[1]["source_ext"], ".pdf");
    EXPECT_EQ(files[1]["metadata"]["data_issued_at"], "2024-06-01T10:20:30");
    // staged CSVs are protected
    EXPECT_TRUE(read_bytes(files[0]["csv_path"].get<std::string>()).starts_with("OVRAENC1\n"));
    const std::string merged_bytes = read_bytes(files[1]["csv_path"].get<std::string>());
    ASSERT_TRUE(merged_bytes.starts_with("OVRAENC1\n"));
    const common::CsvTable merged = common::csv_table_from_records(
        common::parse_csv(common::decode(ovra::storage::decrypt_file_bytes(merged_bytes), "utf-8-sig")));
    EXPECT_EQ(merged.columns.front(), "진료시작일");
    EXPECT_EQ(merged.columns[3], "조제일자");
    EXPECT_EQ(merged.rows.size(), 2 + workbook_rows.size() - 1);
    EXPECT_EQ(merged.get(merged.rows[0], "병·의원&약국"), " " + shared["병·의원&약국"].get<std::string>() + " ");
    EXPECT_EQ(merged.get(merged.rows[2], "출처"), "심평원투약이력");
}

// The same history protected three ways, dropped together: its six dispensing lines once,
// the lines without a date under their dated line included.
TEST_F(TempSessionStore, ThreeWorkbooksOfOnePersonGiveTheirLinesOnce) {
    fs::create_directories(m_in);
    std::vector<std::string> paths;
    for (const char* name : {"history_agile.xlsx", "history_standard.xls", "history_legacy_protected.xls"}) {
        const fs::path copy = m_in / (std::string("홍길동_투약이력_") + name);
        fs::copy_file(fs::path(OVRA_TEST_FIXTURES) / "medication_xls" / name, copy);
        paths.push_back(copy.string());
    }
    StageOptions options;
    options.password = "19800521";
    const Json session = stage_temp_session(paths, options);
    ASSERT_EQ(session["files"].size(), 1u) << session.dump();
    const common::CsvTable merged = common::csv_table_from_records(
        common::parse_csv(ovra::storage::read_decrypted_text(session["files"][0]["csv_path"].get<std::string>())));
    std::vector<std::string> drugs;
    for (const auto& row : merged.rows)
        drugs.push_back(merged.get(row, "약품명"));
    EXPECT_EQ(drugs, (std::vector<std::string>{"타이레놀정500mg", "가스터정20mg", "무코스타정", "단독약",
                                               "쎄레브렉스캡슐", "아모잘탄정"}));
}

TEST_F(TempSessionStore, WorkbooksThatAreNoMedicationHistoryAreSkipped) {
    const fs::path protected_book = m_in / "history.xlsx";
    fs::create_directories(m_in);
    fs::copy_file(fs::path(OVRA_TEST_FIXTURES) / "medication_xls" / "history_agile.xlsx", protected_book);
    const Json session = stage_temp_session({protected_book.string(), input("b.xls", "junk").string()});
    EXPECT_EQ(session["files"], Json::array());
    EXPECT_EQ(
        session["skipped_files"],
        Json::parse(R"([{"name": "history.xlsx", "reason": "password"}, {"name": "b.xls", "reason": "format"}])"));
    EXPECT_EQ(session["display_name"], "업로드 분석 (임시)");
    EXPECT_EQ(session["birth_date"], "");
    EXPECT_EQ(stored_ids().size(), 1u);
}

TEST_F(TempSessionStore, EightThreadsStagingAndClosingLeaveExactlyTheSurvivors) {
    const fs::path csv = input("고객 기본진료내역.csv", "진료일자\r\n2024-01-01\r\n");
    // two sessions are there before; threads 0 and 1 close them
    const std::string before0 = sid(1);
    const std::string before1 = sid(2);
    ovra::features::temp_sessions::write_store(
        Json{{"sessions", Json::array({Json{{"session_id", before0}}, Json{{"session_id", before1}}})}});
    constexpr int kThreads = 8;
    std::vector<std::string> staged(kThreads);
    std::vector<std::string> errors(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            try {
                for (int round = 0; round < 3; ++round) {
                    const Json session = stage_temp_session({csv.string()});
                    staged[t] = session["session_id"];
                    if (round < 2 && !ovra::features::temp_sessions::clear_session_by_id(staged[t]))
                        errors[t] = "session " + staged[t] + " was lost";
                }
                if (t < 2)
                    ovra::features::temp_sessions::clear_session_by_id(t == 0 ? before0 : before1);
                if (t % 2 == 1 && !ovra::features::temp_sessions::clear_session_by_id(staged[t]))
                    errors[t] = "session " + staged[t] + " was lost";
            } catch (const std::exception& e) {
                errors[t] = e.what();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& error : errors)
        EXPECT_EQ(error, "");
    std::vector<std::string> expected;
    for (int t = 0; t < kThreads; t += 2)
        expected.push_back(staged[t]);
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> remaining = stored_ids();
    std::sort(remaining.begin(), remaining.end());
    EXPECT_EQ(remaining, expected);
    EXPECT_EQ(folder_names(ovra::features::temp_sessions::temp_records_dir()), expected);
    EXPECT_EQ(folder_names(ovra::storage::get_records_temp_root()),
              (std::vector<std::string>{"temp_records_session.json", "uploads"}));
}

TEST_F(TempSessionStore, PrivacyCleanupTakesTheStoreLock) {
    store_sessions(1);
    std::unique_lock held(ovra::features::temp_sessions::temp_store_lock());
    std::atomic<bool> cleared{false};
    std::thread cleanup([&] {
        ovra::storage::clear_temp_sessions();
        cleared = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(cleared.load());
    held.unlock();
    cleanup.join();
    EXPECT_TRUE(cleared.load());
    EXPECT_FALSE(fs::exists(ovra::features::temp_sessions::temp_records_store_file()));
}

TEST_F(TempSessionStore, MigrationMovesLegacySessionsOnce) {
    ovra::storage::configure_records_temp_root(m_root.path() / "customers");
    const fs::path legacy = storage_paths().legacy_records_temp_root;
    write_bytes(legacy / "temp_records_session.json",
                R"({"files": [{"file_name": "고객 기본진료내역.csv"}], "updated_at": "2025-01-02 03:04:05"})");
    write_bytes(legacy / "uploads" / "records" / "legacy" / "uploads" / "a.csv", "x");
    EXPECT_EQ(ovra::features::temp_sessions::migrate_legacy_temp_sessions(),
              Json({{"migrated", 1}, {"skipped", false}, {"reason", ""}}));
    EXPECT_EQ(stored_ids(), std::vector<std::string>{"legacy"});
    EXPECT_EQ(read_bytes(ovra::features::temp_sessions::temp_records_dir() / "legacy" / "uploads" / "a.csv"), "x");
    // the legacy side is left as it was
    EXPECT_TRUE(read_bytes(legacy / "temp_records_session.json").starts_with(R"({"files")"));
    EXPECT_TRUE(fs::exists(get_records_temp_root() / ".migration_v1_complete"));
    ovra::features::temp_sessions::clear_session_by_id("legacy");
    EXPECT_EQ(ovra::features::temp_sessions::migrate_legacy_temp_sessions()["reason"], "already");
    EXPECT_TRUE(stored_ids().empty());
    ovra::storage::configure_records_temp_root(std::nullopt);
}

// A session taken over names the copies in its new folder, so it still reads when the legacy
// folder goes (the temp clean-up) and the switch of protection converts its tables; a table
// stored elsewhere stays where it was.
TEST_F(TempSessionStore, MigratedSessionsNameTheirCopiedTables) {
    features::settings::load_settings_runtime();
    ovra::storage::configure_records_temp_root(m_root.path() / "customers");
    const std::string id = sid(7);
    const fs::path legacy_folder = storage_paths().legacy_records_temp_root / "uploads" / "records" / id;
    const auto fixture = [](const std::string& name) {
        return read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / name);
    };
    const fs::path basic = legacy_folder / "uploads" / "김민준 기본진료내역.csv";
    const fs::path pdf = legacy_folder / "uploads" / "김민준 세부진료정보.pdf";
    const fs::path detail = legacy_folder / "processed" / "김민준 세부진료정보.csv";
    write_bytes(basic, fixture("basic_utf8.csv"));
    write_bytes(pdf, "%PDF-1.4 kept original");
    write_bytes(detail, fixture("detail_utf8.csv"));
    const fs::path elsewhere = input("김민준 처방조제정보.csv", fixture("prescription_utf8.csv"));
    const auto entry = [](const fs::path& path, const fs::path& table, const char* kind) {
        return Json{{"path", path.string()},
                    {"csv_path", table.string()},
                    {"file_name", path.filename().string()},
                    {"record_kind", kind}};
    };
    const Json legacy_session{
        {"session_id", id},
        {"code", "__temp_records__:" + id},
        {"name", "김민준"},
        {"display_name", "김민준 (임시)"},
        {"source", "manual_upload"},
        {"created_at", hours_ago(1)},
        {"updated_at", hours_ago(1)},
        {"files", Json::array({entry(basic, basic, "basic_records"), entry(pdf, detail, "detail_records"),
                               entry(elsewhere, elsewhere, "prescription_records")})},
        {"skipped_files", Json::array()}};
    write_bytes(storage_paths().legacy_records_temp_root / "temp_records_session.json",
                Json{{"sessions", Json::array({legacy_session})}}.dump());

    EXPECT_EQ(migrate_legacy_temp_sessions(), Json({{"migrated", 1}, {"skipped", false}, {"reason", ""}}));
    const fs::path folder = temp_records_dir() / id;
    Json expected = legacy_session;
    expected["files"][0]["path"] = (folder / "uploads" / "김민준 기본진료내역.csv").string();
    expected["files"][0]["csv_path"] = (folder / "uploads" / "김민준 기본진료내역.csv").string();
    expected["files"][1]["path"] = (folder / "uploads" / "김민준 세부진료정보.pdf").string();
    expected["files"][1]["csv_path"] = (folder / "processed" / "김민준 세부진료정보.csv").string();
    ASSERT_EQ(read_store()["sessions"], Json::array({expected}));

    // (kind, a plain column of its file) per row: 진단과 of the basic table, 병·의원&약국 of the
    // detail table, 성분명 of the prescriptions.
    const auto summary = [](const Json& rows) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const Json& row : rows) {
            const std::string kind = row["record_kind"];
            const char* column = kind == "basic_records"    ? "진단과"
                                 : kind == "detail_records" ? "병·의원&약국"
                                                            : "성분명";
            out.emplace_back(kind, row.value(column, "?"));
        }
        return out;
    };
    const std::vector<std::pair<std::string, std::string>> read_rows = {{"basic_records", "내과"},
                                                                        {"basic_records", "순환기내과"},
                                                                        {"basic_records", ""},
                                                                        {"basic_records", "정형외과"},
                                                                        {"basic_records", "외과"},
                                                                        {"basic_records", "내과"},
                                                                        {"basic_records", "내과"},
                                                                        {"detail_records", "서울내과의원"},
                                                                        {"detail_records", "강남세브란스병원"},
                                                                        {"detail_records", "온누리약국"},
                                                                        {"detail_records", "중앙병원"},
                                                                        {"prescription_records", "amlodipine"},
                                                                        {"prescription_records", "atorvastatin"}};
    const Json rows = features::records::load_temp_session_records(id);
    EXPECT_EQ(summary(rows), read_rows);
    fs::remove_all(legacy_folder);
    EXPECT_EQ(features::records::load_temp_session_records(id), rows);

    const Json summary_on = testing::run_protection_switch(m_root, true).first;
    EXPECT_EQ(summary_on["failed"], 0) << summary_on.dump();
    EXPECT_EQ(session_record_tables(), (std::vector<fs::path>{folder / "processed" / "김민준 세부진료정보.csv",
                                                              folder / "uploads" / "김민준 기본진료내역.csv"}));
    EXPECT_TRUE(is_file_encrypted(folder / "uploads" / "김민준 기본진료내역.csv"));
    EXPECT_EQ(read_decrypted_bytes(folder / "uploads" / "김민준 기본진료내역.csv"), fixture("basic_utf8.csv"));
    EXPECT_TRUE(is_file_encrypted(folder / "processed" / "김민준 세부진료정보.csv"));
    EXPECT_EQ(read_decrypted_bytes(folder / "processed" / "김민준 세부진료정보.csv"), fixture("detail_utf8.csv"));
    EXPECT_EQ(read_bytes(folder / "uploads" / "김민준 세부진료정보.pdf"), "%PDF-1.4 kept original");
    EXPECT_EQ(read_bytes(elsewhere), fixture("prescription_utf8.csv"));
    EXPECT_EQ(features::records::load_temp_session_records(id), rows);
    ovra::storage::configure_records_temp_root(std::nullopt);
}

}  // namespace
}  // namespace ovra
