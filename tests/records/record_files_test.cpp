#include "app/features/records/record_files.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>

#include <QString>

#include "app/common/csv.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/features/customer_register/files.h"
#include "app/features/records/pdf_extraction.h"
#include "app/features/records/pdf_page_processor.h"
#include "app/storage/security.h"
#include "tests/support/old_record_book.h"
#include "tests/support/test_env.h"

namespace ovra::features::records {
namespace {

namespace fs = std::filesystem;

class CustomerRecordFiles : public ::testing::Test {
protected:
    testing::TempRoot m_root;
    fs::path m_db = m_root.path() / "db";
    std::vector<std::string> m_temp_ids;

    CustomerRecordFilesCollaborators collaborators() {
        CustomerRecordFilesCollaborators c;
        c.load_temp_session_records = [this](const std::string& id) {
            m_temp_ids.push_back(id);
            return Json{{"customer_code", "__temp_records__:" + id}};
        };
        c.customer_storage_dir = [this](const std::string& code) { return m_db / code; };
        c.is_basic_record_name = [](const std::string& n) {
            return n.find("기본진료내역") != std::string::npos && n.find("처방조제") == std::string::npos;
        };
        c.is_detail_record_name = [](const std::string& n) { return n.find("세부진료정보") != std::string::npos; };
        c.build_customer_reference_maps = [] {
            return std::pair{Json::parse(R"J({"C1": {"code": "C1", "name": " 홍길동 "}})J"), Json::object()};
        };
        c.extract_customer_name = [](const std::string& file_name) { return "from:" + file_name; };
        return c;
    }

    void write(const std::string& name, const std::string& text) {
        fs::create_directories(m_db / "C1");
        testing::write_bytes(m_db / "C1" / name, text);
    }
};

TEST_F(CustomerRecordFiles, TwoBasicFilesAreMergedAndBothListed) {
    write("홍길동_기본진료내역.csv", "진료시작일,병·의원&약국\n20240105,A\n");
    write("홍길동_자동차_기본진료내역.csv", "진료시작일,병·의원&약국\n20240106,B\n");
    write("홍길동_세부진료정보.CSV", "진료시작일,코드명\n20240105,x\n");
    write("notes.csv.bak", "x");
    write("_record_metadata.json", R"J({"data_issued_at": " 2024-05-01 10:00 "})J");
    const Json paths = load_customer_records(" C1 ", collaborators());
    ASSERT_TRUE(paths.is_object());
    const std::string merged = (m_db / "C1" / "_merged_basic_records.csv").string();
    EXPECT_EQ(paths["customer_code"], "C1");
    EXPECT_EQ(paths["customer_name"], "홍길동");
    EXPECT_EQ(paths["basic_csv_path"], merged);
    EXPECT_EQ(paths["basic"], merged);
    EXPECT_EQ(paths["detail_csv_path"], (m_db / "C1" / "홍길동_세부진료정보.CSV").string());
    EXPECT_FALSE(paths.contains("rx_csv_path"));
    EXPECT_EQ(paths["data_issued_at"], "2024-05-01 10:00");
    EXPECT_EQ(paths["data_issued_source"], "");
    EXPECT_TRUE(fs::exists(merged));

    const Json files = list_customer_record_files("C1", collaborators());
    ASSERT_EQ(files.size(), 3u);
    // Sorted by name: 기본 < 세부 < 자동차.
    EXPECT_EQ(files[0]["kind"], "basic");
    EXPECT_EQ(files[0]["is_auto"], false);
    EXPECT_EQ(files[1]["kind"], "detail");
    EXPECT_EQ(files[2]["name"], "홍길동_자동차_기본진료내역.csv");
    EXPECT_EQ(files[2]["kind"], "basic");
    EXPECT_EQ(files[2]["is_auto"], true);
}

TEST_F(CustomerRecordFiles, CodesThatAddressNoFolder) {
    EXPECT_TRUE(load_customer_records("  ", collaborators()).is_null());
    EXPECT_TRUE(load_customer_records("C9", collaborators()).is_null());
    EXPECT_TRUE(list_customer_record_files(nullptr, collaborators()).is_null());
    EXPECT_EQ(load_customer_records("__temp_records__:ab12 ", collaborators())["customer_code"],
              "__temp_records__:ab12");
    load_customer_records("__temp_records__", collaborators());
    EXPECT_EQ(m_temp_ids, (std::vector<std::string>{"ab12", ""}));
    EXPECT_TRUE(list_customer_record_files("__temp_records__:ab12", collaborators()).is_null());
    EXPECT_THROW(load_customer_records("../C1", collaborators()), ValueError);
    EXPECT_THROW(list_customer_record_files("a/b", collaborators()), ValueError);
}

TEST_F(CustomerRecordFiles, NoBasicFileMeansNoPathSetButFilesAreListed) {
    write("홍길동_세부진료정보.csv", "진료시작일,코드명\n20240105,x\n");
    write("홍길동_처방조제정보.csv", "진료시작일,약품명\n20240105,y\n");
    EXPECT_TRUE(load_customer_records("C1", collaborators()).is_null());
    EXPECT_EQ(list_customer_record_files("C1", collaborators()).size(), 2u);
    write("basic_records.csv", "진료시작일\n20240105\n");
    const Json paths = load_customer_records("C1", collaborators());
    EXPECT_EQ(paths["basic_csv_path"], (m_db / "C1" / "basic_records.csv").string());
    EXPECT_EQ(paths["rx_csv_path"], (m_db / "C1" / "홍길동_처방조제정보.csv").string());
}

const fs::path kRecordPdfs = fs::path(OVRA_TEST_DATA) / "record_pdf";

// What a drop stores of a record PDF: the plain content of its record CSV.
std::string dropped_bytes(const fs::path& pdf, const fs::path& work) {
    const fs::path csv = work / (pdf.stem().string() + ".csv");
    customer_upload_extraction().extract_temp_record_pdf(pdf, csv, "", nullptr);
    return storage::read_decrypted_bytes(csv);
}

// The record CSV bytes of the CSV text's records.
std::string csv_bytes(const std::vector<common::CsvRecord>& records) {
    documents::ExtractedTable table;
    table.columns = records.front();
    for (size_t i = 1; i < records.size(); ++i)
        table.rows.emplace_back(records[i].begin(), records[i].end());
    return record_csv_bytes(table);
}

// The bytes of every file below `folder`.
std::map<fs::path, std::string> contents_below(const fs::path& folder) {
    std::map<fs::path, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            out[entry.path()] = testing::read_bytes(entry.path());
    return out;
}

// Whether files in the watched folders are opened or read.
class FileUse {
public:
    explicit FileUse(const std::vector<fs::path>& folders) : m_watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const fs::path& folder : folders)
            EXPECT_GE(inotify_add_watch(m_watch, folder.c_str(), IN_OPEN | IN_ACCESS), 0) << folder;
    }
    ~FileUse() { ::close(m_watch); }
    FileUse(const FileUse&) = delete;
    FileUse& operator=(const FileUse&) = delete;
    // Whether any was used since the last call.
    bool any() const {
        char buffer[4096];
        bool used = false;
        while (::read(m_watch, buffer, sizeof buffer) > 0)
            used = true;
        return used;
    }

private:
    int m_watch;
};

// The bytes this thread has read from files so far.
long long bytes_read_by_this_thread() {
    const std::string io = testing::read_bytes("/proc/thread-self/io");
    return std::stoll(io.substr(io.find("rchar: ") + 7));
}

class OldRecordFiles : public ::testing::Test {
protected:
    void SetUp() override { m_root.set_local_encryption(true); }
    fs::path data() const { return m_root.path() / "data"; }
    fs::path file(const std::string& code, const std::string& kind = "기본진료내역") const {
        return data() / "db" / code / ("[" + code + "] " + kind + ".csv");
    }
    testing::TempRoot m_root;
};

// Each form the customers page's file import stored before it stored the dropped table, plain and
// protected: rewritten once, to the very bytes a drop of the same PDF stores, protected as it
// was whatever the switch says now. Stored tables, detail tables and a file with a row longer
// than its header stay as they are.
TEST_F(OldRecordFiles, AreRewrittenOnceAsTheDroppedTable) {
    const fs::path basic_pdf = kRecordPdfs / "basic_nhis_header.pdf";
    documents::ExtractedTable printed = extract_table_from_page(0, QString::fromStdString(basic_pdf.string()));
    const std::string printed_bytes = record_csv_bytes(printed);
    ASSERT_EQ(printed_bytes.substr(0, printed_bytes.find('\r')),
              common::encode("진료시작일,병·의원&약국,진단과,입원/내원,주상병코드,주상병명,진료일수,청구진료비총금액",
                             "cp949"));
    const std::string basic = dropped_bytes(basic_pdf, m_root.path());
    ASSERT_EQ(basic.substr(0, basic.find('\r')),
              common::encode("진료시작일,병·의원&약국,진단과,입원/외래,주상병코드,주상병명,내원일수,"
                             "총진료비(건강보험적용분)",
                             "cp949"));
    const auto printed_as = [&](const std::string& name) {
        documents::ExtractedTable table = printed;
        table.columns[3] = name;
        return record_csv_bytes(table);
    };
    // The prescription table the import stored had no fill columns at its end.
    const std::string rx = dropped_bytes(kRecordPdfs / "prescription_continued.pdf", m_root.path());
    ASSERT_EQ(
        rx.substr(0, rx.find('\r')),
        common::encode("진료시작일,처방/조제,처방기관,조제기관,약품명,성분명,1회투약량,총투약일수,주상병명,주상병코드",
                       "cp949"));
    std::vector<common::CsvRecord> rx_records = common::parse_csv(common::decode(rx, "cp949"));
    for (common::CsvRecord& record : rx_records)
        record.resize(record.size() - 2);
    const std::string rx_picked = csv_bytes(rx_records);
    ASSERT_EQ(std::count(rx_picked.begin(), rx_picked.end(), '\n'), std::count(rx.begin(), rx.end(), '\n'));

    const struct {
        const char* what;
        const char* kind;
        std::string old_bytes;
        std::string stored;
    } cases[] = {
        {"printed names", "기본진료내역", printed_bytes, basic},
        {"a name wrapped in its cell", "기본진료내역", printed_as("입원/\n내원"), basic},
        {"a space after the slash", "기본진료내역", printed_as("입원/ 내원"), basic},
        {"a space before the slash", "기본진료내역", printed_as("입원 /내원"), basic},
        {"no fill columns", "처방조제정보", rx_picked, rx},
    };
    ASSERT_NE(printed_as("입원/\n내원").find(common::encode("\"입원/\n내원\"", "cp949")), std::string::npos);
    int n = 0;
    for (const auto& c : cases) {
        testing::write_bytes(file("P" + std::to_string(n), c.kind), c.old_bytes);
        storage::write_encrypted_file(file("S" + std::to_string(n), c.kind), c.old_bytes);
        ++n;
    }
    const std::string detail = "진료시작일,코드명,진료내역\r\n20240105,x,1\r\n";
    const std::string longer = "진료시작일,진료일수\r\n20240105,1,surplus\r\n";
    testing::write_bytes(file("D", "세부진료정보"), detail);
    testing::write_bytes(file("L"), longer);
    testing::write_bytes(file("K"), basic);
    m_root.set_local_encryption(false);

    EXPECT_EQ(convert_printed_record_files(data()), 10);
    n = 0;
    for (const auto& c : cases) {
        const fs::path plain = file("P" + std::to_string(n), c.kind);
        const fs::path sealed = file("S" + std::to_string(n), c.kind);
        ++n;
        EXPECT_EQ(testing::read_bytes(plain), c.stored) << c.what;
        EXPECT_TRUE(storage::is_file_encrypted(sealed)) << c.what;
        EXPECT_EQ(storage::read_decrypted_bytes(sealed), c.stored) << c.what;
    }
    EXPECT_EQ(testing::read_bytes(file("D", "세부진료정보")), detail);
    EXPECT_EQ(testing::read_bytes(file("L")), longer);
    EXPECT_EQ(testing::read_bytes(file("K")), basic);
    EXPECT_TRUE(fs::exists(data() / kRecordTablesMarkName));

    // A second run changes nothing, also one that looks again past the mark.
    const std::map<fs::path, std::string> converted = contents_below(data());
    EXPECT_EQ(convert_printed_record_files(data()), 0);
    EXPECT_EQ(convert_printed_record_files(data(), true), 0);
    EXPECT_EQ(contents_below(data()), converted);
}

// A marked folder is not read at all: its files are not even opened, whatever they hold now.
// Only a look past the mark (files copied in) opens and converts them.
TEST_F(OldRecordFiles, AMarkedFolderIsNotReadAgain) {
    // A new book's folder is marked too: its files come in as the roads store them today.
    EXPECT_EQ(convert_printed_record_files(data()), 0);
    EXPECT_TRUE(fs::exists(data() / kRecordTablesMarkName)) << "a folder without record files is not marked";
    const std::string stored =
        common::encode("진료시작일,입원/외래,내원일수,주상병명,주상병코드\r\n20240105,외래,1,,\r\n", "cp949");
    for (const char* code : {"C1", "C2", "C3"})
        storage::write_encrypted_file(file(code), stored);
    EXPECT_EQ(convert_printed_record_files(data()), 0);
    ASSERT_TRUE(fs::exists(data() / kRecordTablesMarkName));

    const std::string old_form = common::encode("진료시작일,입원/내원,진료일수\r\n20240105,외래,1\r\n", "cp949");
    storage::write_encrypted_file(file("C2"), old_form);
    const FileUse use({file("C1").parent_path(), file("C2").parent_path(), file("C3").parent_path()});
    EXPECT_EQ(convert_printed_record_files(data()), 0);
    EXPECT_FALSE(use.any()) << "a record file of a marked folder was opened";
    EXPECT_EQ(storage::read_decrypted_bytes(file("C2")), old_form);
    (void)use.any();

    EXPECT_EQ(convert_printed_record_files(data(), true), 1);
    EXPECT_TRUE(use.any());
    EXPECT_EQ(storage::read_decrypted_bytes(file("C2")), stored);
    EXPECT_TRUE(fs::exists(data() / kRecordTablesMarkName));
}

// Only each file's header is read until one needs rewriting, a protected file's without its
// check (a damaged end goes unseen); the rewrite checks the whole file. A file it cannot read
// stays as it is and is named in the mark: later starts try it again, and it alone.
TEST_F(OldRecordFiles, OnlyTheHeaderTellsAndTheRewriteChecksTheWholeFile) {
    std::string stored = "진료시작일,입원/외래,내원일수,주상병명,주상병코드\r\n";
    while (stored.size() < 8'000'000)
        stored += "20240105,외래,1,,\r\n";
    testing::write_bytes(file("C1"), stored);
    storage::write_encrypted_file(file("C2"), stored);
    const auto damage = [](const fs::path& path) {
        std::string bytes = testing::read_bytes(path);
        bytes[bytes.size() - 5] = bytes[bytes.size() - 5] == 'A' ? 'B' : 'A';
        testing::write_bytes(path, bytes);
        return bytes;
    };
    const std::string damaged = damage(file("C2"));

    const long long before = bytes_read_by_this_thread();
    EXPECT_EQ(convert_printed_record_files(data()), 0);
    EXPECT_LT(bytes_read_by_this_thread() - before, 100'000);
    EXPECT_EQ(testing::read_bytes(file("C2")), damaged);
    EXPECT_EQ(Json::parse(testing::read_bytes(data() / kRecordTablesMarkName))["unreadable"], Json::array());

    const std::string old_form = common::encode("진료시작일,입원/내원,진료일수\r\n20240105,외래,1\r\n", "cp949");
    storage::write_encrypted_file(file("C3"), old_form);
    const std::string damaged_old = damage(file("C3"));
    EXPECT_EQ(convert_printed_record_files(data(), true), 0);
    EXPECT_EQ(testing::read_bytes(file("C3")), damaged_old);
    const Json unreadable = Json::array({"db/C3/[C3] 기본진료내역.csv"});
    EXPECT_EQ(Json::parse(testing::read_bytes(data() / kRecordTablesMarkName))["unreadable"], unreadable);

    {
        const FileUse others({file("C1").parent_path(), file("C2").parent_path()});
        const FileUse left({file("C3").parent_path()});
        EXPECT_EQ(convert_printed_record_files(data()), 0);
        EXPECT_FALSE(others.any()) << "a file read at the last pass was read again";
        EXPECT_TRUE(left.any());
    }
    EXPECT_EQ(Json::parse(testing::read_bytes(data() / kRecordTablesMarkName))["unreadable"], unreadable);
    storage::write_encrypted_file(file("C3"), old_form);
    EXPECT_EQ(convert_printed_record_files(data()), 1);
    EXPECT_EQ(Json::parse(testing::read_bytes(data() / kRecordTablesMarkName))["unreadable"], Json::array());
    EXPECT_EQ(convert_printed_record_files(data()), 0);
}

// Only the program's own places are looked at, and there only its old forms are rewritten: the
// planner's tables, a picked CSV's copy, tables in today's forms, a file not in one encoding and
// an old form outside those places or names stay byte for byte.
TEST_F(OldRecordFiles, OnlyTheProgramsOwnOldFormsAreRewritten) {
    m_root.set_local_encryption(false);
    const testing::OldRecordBook book = testing::write_old_record_book(data());
    EXPECT_EQ(convert_printed_record_files(data()), 5);
    testing::expect_book(book);
    EXPECT_EQ(convert_printed_record_files(data(), true), 0);
    testing::expect_book(book);
}

// A page deletes or rewrites record files while the conversion goes through them, each as soon
// as the conversion has begun writing its new form: a deleted file stays deleted and a rewritten
// one keeps the page's bytes.
TEST_F(OldRecordFiles, APageWritingBesideTheConversionLosesNothing) {
    m_root.set_local_encryption(false);
    constexpr int kFiles = 6;
    std::string old_form = common::encode("진료시작일,입원/내원,진료일수\r\n", "cp949");
    while (old_form.size() < 3'000'000)
        old_form += common::encode("2024-01-05,외래,1\r\n", "cp949");
    const std::string page_bytes =
        common::encode("진료시작일,입원/외래,내원일수,주상병명,주상병코드\r\n20240301,입원,2,,\r\n", "cp949");
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (int i = 0; i < kFiles; ++i) {
        testing::write_bytes(file("C" + std::to_string(i)), old_form);
        ASSERT_GE(::inotify_add_watch(watch, file("C" + std::to_string(i)).parent_path().c_str(), IN_CREATE), 0);
    }
    std::thread conversion([this] { convert_printed_record_files(data()); });
    std::map<fs::path, bool> deleted;
    alignas(inotify_event) char buffer[8192];
    while (deleted.size() < static_cast<size_t>(kFiles)) {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 60000) <= 0)
            break;
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const std::string name = event->len > 0 ? std::string(event->name) : std::string();
            if (!name.starts_with(".["))
                continue;
            const std::string code = name.substr(2, name.find(']') - 2);
            const fs::path target = file(code);
            if (deleted.contains(target))
                continue;
            const bool remove = std::stoi(code.substr(1)) % 2 == 0;
            deleted[target] = remove;
            if (remove)
                fs::remove(target);
            else
                storage::write_encrypted_file(target, page_bytes);
        }
    }
    conversion.join();
    ::close(watch);
    EXPECT_EQ(deleted.size(), static_cast<size_t>(kFiles));
    for (const auto& [target, removed] : deleted) {
        if (removed)
            EXPECT_FALSE(fs::exists(target)) << "a deleted file came back: " << target;
        else
            EXPECT_EQ(testing::read_bytes(target), page_bytes) << "a page's write was lost: " << target;
    }
}

}  // namespace
// What a result's kept sources say of the files now: a deleted file only when its content is gone
// and nothing came in its place; content rewritten in place (the printed names renamed) is a change.
TEST(RecordSourcesCompare, ADeleteOnlyWhenContentIsGoneWithoutAReplacement) {
    const auto sources = [](std::vector<std::string> basic, std::vector<std::string> rx) {
        return Json{{"basic", basic}, {"detail", Json::array()}, {"rx", rx}};
    };
    const struct {
        const char* what;
        Json now;
        RecordSourcesChange change;
    } cases[] = {
        {"the same", sources({"a", "b"}, {"r"}), RecordSourcesChange::none},
        {"one more", sources({"a", "b", "c"}, {"r"}), RecordSourcesChange::added},
        {"one deleted", sources({"a"}, {"r"}), RecordSourcesChange::removed},
        {"one rewritten", sources({"a", "b2"}, {"r"}), RecordSourcesChange::added},
        {"one rewritten, another kind deleted", sources({"a", "b2"}, {}), RecordSourcesChange::removed},
        {"all gone", Json::object(), RecordSourcesChange::removed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compare_record_sources(sources({"a", "b"}, {"r"}), c.now), c.change) << c.what;
}

}  // namespace ovra::features::records
