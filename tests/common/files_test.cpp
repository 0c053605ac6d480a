#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"
#include "tests/support/test_env.h"

using namespace ovra::common;
using namespace ovra::storage;
using ovra::Json;
using ovra::testing::read_bytes;
using ovra::testing::write_bytes;
namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
protected:
    ovra::testing::TempRoot root;
    DataLock lock;
    fs::path dir() const { return root.path() / "store"; }

    std::vector<std::string> names_in(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace

TEST_F(FilesTest, ReadJsonMissingFileWritesDefaults) {
    const fs::path p = dir() / "sub" / "s.json";
    const Json defaults = {{"a", 0}, {"b", "홍"}};
    EXPECT_EQ(read_json(p, defaults, lock), defaults);
    EXPECT_EQ(read_bytes(p), "{\r\n  \"a\": 0,\r\n  \"b\": \"홍\"\r\n}");
}

TEST_F(FilesTest, ReadJsonMergesFileOverDefaultsInOrder) {
    const fs::path p = dir() / "s.json";
    write_bytes(p, "{\"a\":1}");
    const Json got = read_json(p, Json{{"a", 0}, {"b", 2}}, lock);
    EXPECT_EQ(json_compact(got), "{\"a\": 1, \"b\": 2}");
    EXPECT_EQ(read_bytes(p), "{\"a\":1}");  // not rewritten
}

TEST_F(FilesTest, ReadJsonSetsDamagedStoresAside) {
    // Invalid JSON, a byte-order mark and valid JSON of another shape are all set aside.
    for (const std::string content : {"{", "", "\xEF\xBB\xBF{\"a\":1}", "[1,2]"}) {
        fs::remove_all(dir());
        const fs::path p = dir() / "s.json";
        write_bytes(p, content);
        EXPECT_EQ(read_json(p, Json{{"d", 1}}, lock), (Json{{"d", 1}}));
        const auto names = names_in(dir());
        ASSERT_EQ(names.size(), 2u) << content;
        EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(s\.json\.corrupt_\d{8}_\d{6}_\d{6})"))) << names[1];
        EXPECT_EQ(read_bytes(dir() / names[1]), content);
        EXPECT_EQ(read_bytes(p), "{\r\n  \"d\": 1\r\n}");
    }
}

TEST_F(FilesTest, ReadJsonRaisesOnBytesThatAreNotUtf8) {
    const fs::path p = dir() / "s.json";
    write_bytes(p, "{\"a\": \"\xff\"}");
    EXPECT_THROW(read_json(p, Json::object(), lock), ovra::DecodeError);
    EXPECT_EQ(names_in(dir()).size(), 1u);
}

TEST_F(FilesTest, AtomicCsvWritesBomHeaderAndQuotedCells) {
    const fs::path p = dir() / "t.csv";
    atomic_write_csv(p, {"a", "b"}, Json::array());
    EXPECT_EQ(read_bytes(p), "\xEF\xBB\xBF" "a,b\r\n");
    Json rows = Json::array({Json{{"a", "x,\"y\""}, {"b", 3.0}}, Json{{"b", true}}, Json{{"a", nullptr}, {"b", 7}}});
    atomic_write_csv(p, {"a", "b"}, rows);
    EXPECT_EQ(read_bytes(p), "\xEF\xBB\xBF" "a,b\r\n\"x,\"\"y\"\"\",3.0\r\n,True\r\n,7\r\n");
}

TEST_F(FilesTest, OneColumnRowWithAnEmptyCellIsQuotedAndReadsBack) {
    const fs::path p = dir() / "one.csv";
    write_csv(p, {"memo"}, Json::array({Json{{"memo", ""}}, Json{{"memo", "x"}}}), lock);
    EXPECT_EQ(read_bytes(p), "\xEF\xBB\xBF" "memo\r\n\"\"\r\nx\r\n");
    EXPECT_EQ(json_compact(read_csv(p, {"memo"}, lock)), "[{\"memo\": \"\"}, {\"memo\": \"x\"}]");
}

TEST_F(FilesTest, FailedWritesKeepTargetAndLeaveNoTemporaryFile) {
    const fs::path p = dir() / "t.csv";
    write_bytes(p, "old");
    EXPECT_THROW(atomic_write_csv(p, {"a"}, Json::array({Json{{"zz", 1}}})), ovra::ValueError);
    EXPECT_THROW(atomic_write_csv(p, {"a"}, Json::array({Json{{"a", "똠"}}}), "euc-kr"), ovra::EncodeError);
    EXPECT_THROW(atomic_write_text(p, "똠", "euc-kr"), ovra::EncodeError);
    EXPECT_EQ(read_bytes(p), "old");
    EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"t.csv"}));
    // A rename onto a folder fails after the temporary file exists: it is removed.
    fs::create_directories(dir() / "taken" / "inner");
    EXPECT_THROW(atomic_write_text(dir() / "taken", "x"), ovra::OSError);
    EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"t.csv", "taken"}));
}

// A write made in pieces fails as a whole: the target keeps its bytes and no temporary file stays.
TEST_F(FilesTest, AWriteInPiecesLandsWholeOrNotAtAll) {
    const fs::path p = dir() / "r.json";
    write_bytes(p, "old");
    EXPECT_THROW(atomic_write_pieces(p,
                                     [](const ByteSink& write) {
                                         write("new ");
                                         write(std::string(300'000, 'x'));
                                         throw ovra::OSError(28, "no space left");
                                     }),
                 ovra::OSError);
    EXPECT_EQ(read_bytes(p), "old");
    EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"r.json"}));
    atomic_write_pieces(p, [](const ByteSink& write) {
        write("a");
        write("");
        write("bc");
    });
    EXPECT_EQ(read_bytes(p), "abc");
}

// Names up to the file system's 255 bytes are written and copied to, Hangul cut in the
// temporary name included; the temporary sibling is still one the start-up sweep knows. A copy
// keeps the original's modification time and permissions.
TEST_F(FilesTest, AtomicWritesAndCopiesTakeNamesUpToTheLimit) {
    std::string hangul;
    for (int i = 0; i < 80; ++i)
        hangul += "가";  // 240 bytes, cut on a character boundary in the temporary name
    const fs::path source = dir() / "in" / "source.pdf";
    write_bytes(source, "%PDF-1.4 copied");
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write);
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(50);
    fs::last_write_time(source, stamp);
    const fs::path out = dir() / "out";
    fs::create_directories(out);
    for (const std::string& name : {std::string(239, 'a') + ".pdf", hangul + ".pdf", std::string(251, 'c') + ".pdf"}) {
        SCOPED_TRACE(name.size());
        atomic_write_bytes(out / name, "x");
        EXPECT_EQ(read_bytes(out / name), "x");
        EXPECT_EQ(names_in(out), (std::vector<std::string>{name}));
        fs::remove(out / name);

        copy_file_with_times(source, out / name);
        EXPECT_EQ(read_bytes(out / name), "%PDF-1.4 copied");
        EXPECT_EQ(names_in(out), (std::vector<std::string>{name}));
        EXPECT_EQ(fs::last_write_time(out / name), stamp);
        EXPECT_EQ(fs::status(out / name).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        fs::remove(out / name);
    }
    // A copy that cannot be made leaves nothing behind.
    EXPECT_THROW(copy_file_with_times(dir() / "in" / "missing.pdf", out / "x.pdf"), ovra::OSError);
    EXPECT_THROW(copy_file_with_times(source, out / (std::string(252, 'd') + ".pdf")), ovra::OSError);
    EXPECT_TRUE(names_in(out).empty());
}

TEST_F(FilesTest, AtomicTextStoresCrLfAndEncodes) {
    const fs::path p = dir() / "a" / "b.txt";
    atomic_write_text(p, "가\nb", "cp949");
    EXPECT_EQ(read_bytes(p), encode("가", "cp949") + "\r\nb");
}

TEST_F(FilesTest, ReadCsvCreatesFileAndShapesRows) {
    const fs::path p = dir() / "r.csv";
    EXPECT_EQ(read_csv(p, {"a", "b"}, lock), Json::array());
    EXPECT_EQ(read_bytes(p), "\xEF\xBB\xBF" "a,b\r\n");
    write_bytes(p, "b,a,x\r\n1,2,3\r\n\"l1\r\nl2\"\r\n\r\n9,8,7,6\r\n");
    const Json rows = read_csv(p, {"a", "b", "c"}, lock);
    EXPECT_EQ(json_compact(rows), "[{\"a\": \"2\", \"b\": \"1\", \"c\": \"\"}, {\"a\": null, \"b\": \"l1\\nl2\", \"c\": \"\"}, "
                                  "{\"a\": \"8\", \"b\": \"9\", \"c\": \"\"}]");
}

TEST_F(FilesTest, ReadTextFileAndTokens) {
    EXPECT_EQ(read_text_file(dir() / "none.txt"), "");
    EXPECT_EQ(read_text_file(dir() / "none.txt", "dflt"), "dflt");
    write_bytes(dir() / "t.txt", "a\r\nb");
    EXPECT_EQ(read_text_file(dir() / "t.txt"), "a\nb");
    EXPECT_EQ(timestamp_token().size(), 22u);
    quarantine_corrupt_file(dir() / "none.json");  // nothing happens
}

TEST_F(FilesTest, CustomerStorageDirRefusesPathsOutsideDb) {
    const fs::path db = dir() / "db";
    EXPECT_EQ(customer_storage_dir(" 12 ", db), db / "12");
    EXPECT_EQ(customer_storage_dir("  ", db), db);
    for (const char* bad : {"../x", "..", ".", "a/b", "/etc", "a\\b"})
        EXPECT_THROW(customer_storage_dir(bad, db), ovra::ValueError) << bad;
}

TEST_F(FilesTest, SafeNameAndUniquePath) {
    EXPECT_EQ(safe_name("  "), "snapshot");
    EXPECT_EQ(safe_name("a b  c"), "a_b__c");
    EXPECT_EQ(safe_name("홍길동/보험.pdf"), "홍길동_보험.pdf");
    EXPECT_EQ(safe_name(".."), "..");
    write_bytes(dir() / "report.pdf", "");
    write_bytes(dir() / "report_2.pdf", "");
    write_bytes(dir() / "report_3.pdf", "");
    EXPECT_EQ(unique_path(dir() / "report.pdf"), dir() / "report_4.pdf");
    EXPECT_EQ(unique_path(dir() / "free.pdf"), dir() / "free.pdf");
    write_bytes(dir() / ".env", "");
    EXPECT_EQ(unique_path(dir() / ".env"), dir() / ".env_2");
    write_bytes(dir() / "a.tar.gz", "");
    EXPECT_EQ(unique_path(dir() / "a.tar.gz"), dir() / "a.tar_2.gz");
}

TEST_F(FilesTest, IterCustomerFilePathsSortsByLowerCasedComponents) {
    const fs::path db = dir() / "db";
    for (const char* f : {"2/a.CSV", "10/b.Pdf", "10/c.txt", "1/z.csv", "1/[1] 진료B.csv", "1/[1] 진료a.csv"})
        write_bytes(db / f, "");
    fs::create_directories(db / "2" / "x.csv");
    const auto files = iter_customer_file_paths(db);
    const std::vector<fs::path> sorted{db / "1/[1] 진료a.csv", db / "1/[1] 진료B.csv", db / "1/z.csv", db / "10/b.Pdf",
                                       db / "2/a.CSV"};
    EXPECT_EQ(files, sorted);
    // The same walk of the folder named with a closing separator.
    EXPECT_EQ(iter_customer_file_paths(db / ""), sorted);
    EXPECT_TRUE(iter_customer_file_paths(dir() / "missing").empty());
}

// A book's folders are walked apart: files beside the folders and deeper down are all found,
// each once.
TEST_F(FilesTest, RecordFileWalksFindFilesAtEveryDepth) {
    const fs::path db = dir() / "db";
    for (const char* f : {"[3] 기본진료내역.csv", "1/a.csv", "1/sub/b.pdf", "1/sub/deeper/c.csv", "2/d.csv", "3/e.txt"})
        write_bytes(db / f, "");
    for (int i = 10; i < 40; ++i)
        write_bytes(db / std::to_string(i) / "f.csv", "");
    const std::vector<fs::path> files = iter_customer_file_paths(db);
    ASSERT_EQ(files.size(), 35u);
    EXPECT_EQ(files[0], db / "1/a.csv");
    EXPECT_EQ(files[1], db / "1/sub/b.pdf");
    EXPECT_EQ(files[2], db / "1/sub/deeper/c.csv");
    EXPECT_EQ(files[34], db / "[3] 기본진료내역.csv");
    const std::string stamp = record_files_stamp(db);
    for (const fs::path& file : files) {
        const size_t at = stamp.find(file.string() + ':');
        EXPECT_NE(at, std::string::npos) << file;
        EXPECT_EQ(stamp.find(file.string() + ':', at + 1), std::string::npos) << file;
    }
    EXPECT_EQ(std::count(stamp.begin(), stamp.end(), '|'), 35);
}

TEST_F(FilesTest, IterCustomerFilePathsNamesLinkedFilesBelowDb) {
    const fs::path db = dir() / "db";
    write_bytes(dir() / "elsewhere" / "x.csv", "");
    fs::create_directories(db / "7");
    fs::create_symlink(dir() / "elsewhere" / "x.csv", db / "7" / "link.csv");
    EXPECT_EQ(iter_customer_file_paths(db), (std::vector<fs::path>{db / "7/link.csv"}));
}

// The stamp of the stored files changes with each file added, renamed, rewritten or touched,
// and with nothing else below the folder.
TEST_F(FilesTest, RecordFilesStampFollowsEveryRecordFile) {
    const fs::path db = dir() / "db";
    write_bytes(db / "1/[1] 기본진료내역.csv", "a");
    write_bytes(db / "1/메모.txt", "x");
    const std::string first = record_files_stamp(db);
    EXPECT_NE(first.find("[1] 기본진료내역.csv"), std::string::npos);
    EXPECT_EQ(first.find("메모.txt"), std::string::npos);
    EXPECT_EQ(record_files_stamp(db), first);
    write_bytes(db / "1/메모.txt", "longer");
    fs::create_directories(db / "2");
    EXPECT_EQ(record_files_stamp(db), first);

    std::vector<std::string> seen{first};
    const auto changed = [&] {
        const std::string now = record_files_stamp(db);
        const bool is_new = std::find(seen.begin(), seen.end(), now) == seen.end();
        seen.push_back(now);
        return is_new;
    };
    const fs::path file = db / "1/[1] 기본진료내역.csv";
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(30));
    EXPECT_TRUE(changed());
    write_bytes(file, "ab");
    EXPECT_TRUE(changed());
    write_bytes(db / "2/[2] 보장분석.PDF", "%PDF");
    EXPECT_TRUE(changed());
    fs::rename(db / "2/[2] 보장분석.PDF", db / "2/[2] 보장분석 2.PDF");
    EXPECT_TRUE(changed());
    fs::remove(file);
    EXPECT_TRUE(changed());
    EXPECT_EQ(record_files_stamp(dir() / "missing"), "");
}

TEST_F(FilesTest, ResetDirAndPathWithin) {
    write_bytes(dir() / "r" / "f.txt", "x");
    write_bytes(dir() / "r" / "sub" / "g.txt", "x");
    reset_dir(dir() / "r");
    EXPECT_TRUE(fs::is_directory(dir() / "r"));
    EXPECT_TRUE(fs::is_empty(dir() / "r"));
    reset_dir(dir() / "new");
    EXPECT_TRUE(fs::is_directory(dir() / "new"));

    fs::create_directories(dir() / "data" / "x");
    fs::create_directories(dir() / "data2");
    EXPECT_TRUE(path_within(dir() / "data", dir() / "data"));
    EXPECT_TRUE(path_within(dir() / "data" / "x" / "f", dir() / "data"));
    EXPECT_FALSE(path_within(dir() / "data2" / "f", dir() / "data"));
    EXPECT_FALSE(path_within(dir() / "data" / ".." / "data2", dir() / "data"));
    fs::create_directory_symlink(dir() / "data2", dir() / "data" / "link");
    EXPECT_FALSE(path_within(dir() / "data" / "link" / "f", dir() / "data"));
}

TEST_F(FilesTest, ResetDirLeavesLinksToFoldersAndTheirTargets) {
    write_bytes(dir() / "kept" / "k.txt", "x");
    write_bytes(dir() / "r" / "f.txt", "x");
    fs::create_directory_symlink(dir() / "kept", dir() / "r" / "link");
    fs::create_symlink(dir() / "gone", dir() / "r" / "dangling");
    reset_dir(dir() / "r");
    EXPECT_EQ(names_in(dir() / "r"), (std::vector<std::string>{"link"}));
    EXPECT_TRUE(fs::is_symlink(dir() / "r" / "link"));
    EXPECT_EQ(read_bytes(dir() / "kept" / "k.txt"), "x");
}

TEST_F(FilesTest, ResolveOriginalSavePath) {
    const fs::path settings = dir() / "app_settings.json";
    const fs::path ini = dir() / "settings.ini";
    const fs::path dflt = dir() / "default";
    auto legacy = [&](const fs::path& p) { return p == dir() / "legacy"; };
    EXPECT_EQ(resolve_original_save_path(settings, ini, dflt, legacy), dflt);
    write_bytes(ini, "\xEF\xBB\xBF[Settings]\r\nSave_Path = " + encode("", "utf-8") + (dir() / "ini").string() + "\r\n");
    EXPECT_EQ(resolve_original_save_path(settings, ini, dflt, legacy), dir() / "ini");
    write_bytes(ini, encode("[Settings]\nsave_path = /고객\n", "cp949"));
    EXPECT_EQ(resolve_original_save_path(settings, ini, dflt, legacy), fs::path("/고객"));
    write_bytes(settings, "{\"customer_data_dir\": \" " + (dir() / "legacy").string() + " \"}");
    EXPECT_EQ(resolve_original_save_path(settings, ini, dflt, legacy), fs::path("/고객"));
    write_bytes(settings, "{\"customer_data_dir\": \"/mine\"}");
    EXPECT_EQ(resolve_original_save_path(settings, ini, dflt, legacy), fs::path("/mine"));
    write_bytes(settings, "not json");
    write_bytes(ini, "[Settings]\nsave_path =   \n");
    EXPECT_EQ(resolve_original_save_path(settings, ini, dflt, legacy), dflt);
    write_bytes(ini, "[Other]\nsave_path = /x\n");
    EXPECT_EQ(resolve_original_save_path(settings, ini, dflt, legacy), dflt);
}

TEST_F(FilesTest, ReadExternalCsvDecodesEncodingsAndProtectedFiles) {
    const std::string text = "진료시작일,병·의원&약국\r\n2024-11-23,서울병원\r\n";
    write_bytes(dir() / "u.csv", "\xEF\xBB\xBF" + text);
    write_bytes(dir() / "c.csv", encode(text, "cp949"));
    root.set_local_encryption(true);
    write_encrypted_file(dir() / "p.csv", text);
    ASSERT_TRUE(is_file_encrypted(dir() / "p.csv"));
    for (const char* name : {"u.csv", "c.csv", "p.csv"}) {
        const CsvTable t = ovra::storage::read_external_csv(dir() / name);
        EXPECT_EQ(t.columns, (std::vector<std::string>{"진료시작일", "병·의원&약국"})) << name;
        ASSERT_EQ(t.rows.size(), 1u);
        EXPECT_EQ(t.get(t.rows[0], "병·의원&약국"), "서울병원");
    }
    write_bytes(dir() / "기본진료내역.csv", "\xff\xfe\xff\x80");
    try {
        ovra::storage::read_external_csv(dir() / "기본진료내역.csv");
        FAIL() << "no error";
    } catch (const ovra::DecodeError& e) {
        EXPECT_EQ(e.reason(), "Unable to decode 기본진료내역.csv");
        EXPECT_EQ(e.codec(), "csv");
    }
    EXPECT_THROW(ovra::storage::read_external_csv(dir() / "missing.csv"), ovra::FileNotFoundError);
    write_bytes(dir() / "empty.csv", "");
    EXPECT_TRUE(ovra::storage::read_external_csv(dir() / "empty.csv").rows.empty());
}

TEST_F(FilesTest, ReadExternalCsvTakesALeadingEmptyLineAsTheHeader) {
    write_bytes(dir() / "blank_head.csv", "\xEF\xBB\xBF\r\na,b\r\n\r\n1,2\r\n");
    const CsvTable t = ovra::storage::read_external_csv(dir() / "blank_head.csv");
    EXPECT_TRUE(t.columns.empty());
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0].surplus, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(t.rows[1].surplus, (std::vector<std::string>{"1", "2"}));
}

TEST_F(FilesTest, ReadFileBytesReadsWholeFiles) {
    for (size_t size : {0, 1, 65535, 65536, 65537, 300001}) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 7 % 251);
        const fs::path p = root.path() / ("f" + std::to_string(size));
        write_bytes(p, bytes);
        EXPECT_EQ(read_file_bytes(p), bytes) << size;
    }
    // One buffer read into again and again, larger files and smaller: each read gives that file's
    // bytes alone, none of an earlier file's that the buffer still holds.
    std::string room;
    for (size_t size : {300001, 1, 0, 65537, 65536, 300001, 65535}) {
        const std::string bytes = read_bytes(root.path() / ("f" + std::to_string(size)));
        EXPECT_EQ(read_file_bytes_into(root.path() / ("f" + std::to_string(size)), room), bytes) << size;
    }
    EXPECT_EQ(read_file_bytes_into("/proc/self/status", room).substr(0, 5), "Name:");
    // A file that reports no size is read to its end all the same.
    const std::string status = read_file_bytes("/proc/self/status");
    EXPECT_NE(status.find("Name:"), std::string::npos);
    EXPECT_NE(status.find("VmRSS:"), std::string::npos);
}

TEST_F(FilesTest, TempFolderIsPrivateAndGoesWithEverythingInIt) {
    const fs::path tmp = root.path() / "tmp";
    fs::create_directories(tmp);
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    fs::path made;
    {
        TempFolder folder("ovra_verify_");
        made = folder.path();
        EXPECT_EQ(made.parent_path(), tmp);
        EXPECT_TRUE(starts_with(made.filename().string(), "ovra_verify_"));
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        write_bytes(made / "a" / "b.pdf", "x");
    }
    EXPECT_FALSE(fs::exists(made));
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// A killed run's folder is swept at the next start; a folder a live TempFolder holds (in this
// process or another), a look-alike name, a link, a file and another user's folder all stay.
TEST_F(FilesTest, AbandonedTempFoldersAreSweptAndHeldOnesStay) {
    const fs::path tmp = root.path() / "tmp";
    ovra::testing::SystemTempScope scope(tmp);
    TempFolder live("ovra_pdf_");
    write_bytes(live.path() / "report.pdf", "x");
    // Kept: five and seven random characters, characters the folder maker never uses, a name
    // that only ends alike, a prefix not asked for.
    const std::vector<std::string> swept = {"ovra_pdf_Ab3xY9", "ovra_insurance_000000"};
    const std::vector<std::string> kept = {"ovra_pdf_Ab3xY", "ovra_pdf_Ab3xY90", "ovra_pdf_Ab3-Y9", "xovra_pdf_Ab3xY9",
                                           "ovra_ia_Ab3xY9"};
    for (const std::vector<std::string>* names : {&swept, &kept})
        for (const std::string& name : *names)
            write_bytes(tmp / name / "page" / "report.html", "010-1234-5678");
    write_bytes(root.path() / "elsewhere" / "keep.txt", "x");
    fs::create_directory_symlink(root.path() / "elsewhere", tmp / "ovra_pdf_Link01");
    write_bytes(tmp / "ovra_pdf_File01", "x");
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        fs::create_directories(tmp / "ovra_pdf_Other1");
        ASSERT_EQ(::chown((tmp / "ovra_pdf_Other1").c_str(), 12345, 12345), 0);
    }

    EXPECT_EQ(sweep_abandoned_temp_folders({"ovra_pdf_", "ovra_insurance_"}), 2);
    for (const std::string& name : swept)
        EXPECT_FALSE(fs::exists(tmp / name)) << name;
    for (const std::string& name : kept)
        EXPECT_TRUE(fs::exists(tmp / name / "page" / "report.html")) << name;
    EXPECT_EQ(read_bytes(live.path() / "report.pdf"), "x");
    EXPECT_TRUE(fs::is_symlink(tmp / "ovra_pdf_Link01"));
    EXPECT_TRUE(fs::exists(root.path() / "elsewhere" / "keep.txt"));
    EXPECT_TRUE(fs::is_regular_file(tmp / "ovra_pdf_File01"));
    if (as_root) {
        EXPECT_TRUE(fs::is_directory(tmp / "ovra_pdf_Other1"));
    }
    EXPECT_EQ(sweep_abandoned_temp_folders({"ovra_pdf_", "ovra_insurance_"}), 0);
}

// Writes held for a set land at its commit, all of them; a set that ends without one leaves
// every target as it was and no sibling behind.
TEST_F(FilesTest, WritesInOneSetLandTogetherOrNotAtAll) {
    const fs::path journals = root.path() / "journals";
    write_bytes(dir() / "a.txt", "old a");
    write_bytes(dir() / "gone" / "x.pdf", "x");
    {
        FileSetWrite set(journals);
        atomic_write_bytes(dir() / "a.txt", "first a");
        atomic_write_bytes(dir() / "a.txt", "new a");  // the later write of a target wins
        {
            FileSetWrite inner(journals);  // joins the outer set
            atomic_write_bytes(dir() / "b.txt", "new b");
            inner.commit();
        }
        set.remove_after(dir() / "gone");
        EXPECT_TRUE(FileSetWrite::holds(dir() / "a.txt"));
        EXPECT_FALSE(FileSetWrite::holds(dir() / "gone"));
        EXPECT_EQ(read_bytes(dir() / "a.txt"), "old a");
        EXPECT_FALSE(fs::exists(dir() / "b.txt"));
        set.commit();
    }
    EXPECT_EQ(read_bytes(dir() / "a.txt"), "new a");
    EXPECT_EQ(read_bytes(dir() / "b.txt"), "new b");
    EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(fs::is_empty(journals));
    EXPECT_FALSE(FileSetWrite::holds(dir() / "a.txt"));

    try {
        FileSetWrite set(journals);
        atomic_write_bytes(dir() / "a.txt", "lost a");
        atomic_write_bytes(dir() / "c.txt", "lost c");
        throw ovra::ValueError("stop");
    } catch (const ovra::ValueError&) {
    }
    EXPECT_EQ(read_bytes(dir() / "a.txt"), "new a");
    EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"a.txt", "b.txt"}));
    // Outside a set every write lands at once again.
    atomic_write_bytes(dir() / "c.txt", "c");
    EXPECT_EQ(read_bytes(dir() / "c.txt"), "c");
}

// A journal left by a kill in the middle of a commit: the next start carries out what is left.
TEST_F(FilesTest, ASetCutOffAfterItsJournalIsFinishedLater) {
    const fs::path journals = root.path() / "journals";
    write_bytes(dir() / "a.txt", "new a");                // already renamed
    write_bytes(dir() / ".b.txt.0f3a9c41.tmp", "new b");  // not yet
    write_bytes(dir() / "b.txt", "old b");
    write_bytes(dir() / "session" / "upload.pdf", "pdf");
    const Json steps =
        Json::array({{{"from", (dir() / ".a.txt.1a2b3c4d.tmp").string()}, {"to", (dir() / "a.txt").string()}},
                     {{"from", (dir() / ".b.txt.0f3a9c41.tmp").string()}, {"to", (dir() / "b.txt").string()}},
                     {{"from", (dir() / "session").string()}, {"remove", true}}});
    write_bytes(journals / "file_set_20260101_000000_000000_abcdef01.json", Json{{"steps", steps}}.dump());
    write_bytes(journals / "file_set_20260101_000001_000000_abcdef02.json", "{\"ste");  // never put in place

    EXPECT_EQ(finish_file_sets(journals), 1);
    EXPECT_EQ(read_bytes(dir() / "a.txt"), "new a");
    EXPECT_EQ(read_bytes(dir() / "b.txt"), "new b");
    EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(fs::is_empty(journals));
    EXPECT_FALSE(FileSetWrite::holds(dir() / "a.txt"));
    EXPECT_EQ(finish_file_sets(journals), 0);
}
