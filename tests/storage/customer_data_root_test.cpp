#include "app/storage/customer_data_root.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/common/ini.h"
#include "app/common/text.h"
#include "app/storage/storage_paths.h"
#include "tests/support/test_env.h"

using ovra::Json;
using ovra::common::DataLock;
using ovra::common::IniDocument;
using ovra::testing::read_bytes;
using ovra::testing::write_bytes;
namespace fs = std::filesystem;
namespace common = ovra::common;

TEST(IniDocument, ReadsTheDialect) {
    const IniDocument doc = IniDocument::parse(
        "# comment\r\n[Settings]\r\nSave_Path = /data/root \r\n  ; indented comment\r\nother: a\r\n   b\r\n\r\n"
        "[Extra]\r\nk=v=w\r\nurl = 50%\r\n[DEFAULT]\r\nd = 1\r\n");
    EXPECT_EQ(*doc.get("Settings", "save_path"), "/data/root");
    EXPECT_EQ(*doc.get("Settings", "OTHER"), "a\nb");
    EXPECT_EQ(*doc.get("Extra", "k"), "v=w");
    EXPECT_EQ(*doc.get("Extra", "url"), "50%");
    EXPECT_EQ(doc.get("settings", "save_path"), nullptr);
    EXPECT_EQ(doc.write(),
              "[DEFAULT]\r\nd = 1\r\n\r\n[Settings]\r\nsave_path = /data/root\r\nother = a\r\n\tb\r\n\r\n"
              "[Extra]\r\nk = v=w\r\nurl = 50%\r\n\r\n");
}

TEST(IniDocument, MalformedTextFails) {
    for (const char* text :
         {"save_path = x\n", "[A]\n[A]\n", "[A]\nk = 1\nK = 2\n", "[A]\njust words\n", "[A]\n= value\n", "[]\n"}) {
        EXPECT_THROW(IniDocument::parse(text), ovra::ValueError) << text;
    }
    EXPECT_NO_THROW(IniDocument::parse("[A]\nk = 1\n[B]\nk = 2\n"));
}

TEST(SettingsIni, WrittenFromScratch) {
    ovra::testing::TempRoot dir;
    DataLock lock;
    ovra::storage::write_settings_ini_save_path("/data/고객", dir.path() / "settings.ini", lock);
    EXPECT_EQ(read_bytes(dir.path() / "settings.ini"), "[Settings]\r\nsave_path = /data/고객\r\n\r\n");
}

TEST(SettingsIni, ExistingContentSurvives) {
    ovra::testing::TempRoot dir;
    DataLock lock;
    const fs::path ini = dir.path() / "settings.ini";
    write_bytes(ini, "\xEF\xBB\xBF[Settings]\nSAVE_PATH = /old\nlanguage = ko\n# note\n[Window]\nwidth = 800\n");
    ovra::storage::write_settings_ini_save_path("/new", ini, lock);
    EXPECT_EQ(read_bytes(ini),
              "[Settings]\r\nsave_path = /new\r\nlanguage = ko\r\n\r\n[Window]\r\nwidth = 800\r\n\r\n");

    write_bytes(ini, common::encode("[Window]\r\nx = 1\r\n[Settings]\r\nsave_path = D:\\고객데이터\r\n", "cp949"));
    ovra::storage::write_settings_ini_save_path("/새 폴더", ini, lock);
    EXPECT_EQ(read_bytes(ini), "[Window]\r\nx = 1\r\n\r\n[Settings]\r\nsave_path = /새 폴더\r\n\r\n");

    write_bytes(ini, "[Window]\nx = 1\n");
    ovra::storage::write_settings_ini_save_path("/r", ini, lock);
    EXPECT_EQ(read_bytes(ini), "[Window]\r\nx = 1\r\n\r\n[Settings]\r\nsave_path = /r\r\n\r\n");
}

TEST(SettingsIni, BadFilesNeverFail) {
    ovra::testing::TempRoot dir;
    DataLock lock;
    const fs::path ini = dir.path() / "settings.ini";
    // Malformed: replaced by a fresh file.
    write_bytes(ini, "save_path = /old\n[Settings]\n");
    EXPECT_NO_THROW(ovra::storage::write_settings_ini_save_path("/new", ini, lock));
    EXPECT_EQ(read_bytes(ini), "[Settings]\r\nsave_path = /new\r\n\r\n");
    // Read-only: kept as it is.
    write_bytes(ini, "[Settings]\nsave_path = /old\n");
    fs::permissions(ini, fs::perms::owner_read | fs::perms::group_read);
    EXPECT_NO_THROW(ovra::storage::write_settings_ini_save_path("/new", ini, lock));
    EXPECT_EQ(read_bytes(ini), "[Settings]\nsave_path = /old\n");
    // A folder where the file should be: nothing to read, nothing written.
    EXPECT_NO_THROW(ovra::storage::write_settings_ini_save_path("/new", dir.path(), lock));
}

TEST(StorageRows, FolderFileAndMissing) {
    ovra::testing::TempRoot dir;
    const fs::path root = dir.path() / "root";
    for (const char* name : {"a.csv", "b.csv", "c.txt", "sub1/x.csv", "sub2/y/z.csv"})
        write_bytes(root / name, "12345");
    fs::create_symlink(root / "gone", root / "dangling");

    Json row = ovra::storage::storage_path_info("고객 데이터 폴더", root, "folder", "설명", "문서/Ovra/고객데이터");
    EXPECT_EQ(row["status"], "연결됨");
    EXPECT_EQ(row["exists"], true);
    EXPECT_EQ(row["file_count"], 3);
    EXPECT_EQ(row["folder_count"], 2);
    EXPECT_EQ(row["modified_at"].get<std::string>().size(), 19u);
    EXPECT_FALSE(row.contains("size_bytes"));
    EXPECT_FALSE(row.contains("error"));
    std::vector<std::string> keys;
    for (auto it = row.begin(); it != row.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"label", "kind", "description", "source", "path", "exists", "status",
                                              "modified_at", "file_count", "folder_count"}));

    row = ovra::storage::storage_path_info("f", root / "a.csv", "folder", "d");
    EXPECT_EQ(row["size_bytes"], 5);
    EXPECT_FALSE(row.contains("file_count"));
    EXPECT_EQ(row["source"], "");

    row = ovra::storage::storage_path_info("m", dir.path() / "missing", "folder", "d", "s");
    EXPECT_EQ(row, (Json{{"label", "m"},
                         {"kind", "folder"},
                         {"description", "d"},
                         {"source", "s"},
                         {"path", (dir.path() / "missing").string()},
                         {"exists", false},
                         {"status", "미생성"}}));
}

TEST(StorageRows, UnlistableFolderNeedsChecking) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    ovra::testing::TempRoot dir;
    fs::create_directories(dir.path() / "locked");
    fs::permissions(dir.path() / "locked", fs::perms::owner_write);
    const Json row = ovra::storage::storage_path_info("l", dir.path() / "locked", "folder", "d");
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
    EXPECT_EQ(row["status"], "확인 필요");
    EXPECT_EQ(row["exists"], true);
    EXPECT_TRUE(row.contains("error"));
}

TEST(StorageInfo, FourRowsTwice) {
    ovra::testing::TempRoot dir;
    const ovra::storage::CustomerDataPaths paths =
        ovra::storage::customer_data_paths(dir.path().string() + "/a//root/");
    EXPECT_EQ(paths.original_data_dir, dir.path() / "a" / "root");
    EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "root" / "db"));
    EXPECT_FALSE(fs::exists(paths.customers_file));
    EXPECT_EQ(paths.customers_file, dir.path() / "a" / "root" / "고객리스트.csv");

    const Json info = ovra::storage::build_data_storage_info(paths.original_data_dir, paths.test_db_dir, dir.path(),
                                                             dir.path() / "integrated_analysis");
    ASSERT_EQ(info["root_data"].size(), 4u);
    EXPECT_EQ(info["folders"], info["root_data"]);
    EXPECT_EQ(info["temp_data"], Json::array());
    EXPECT_EQ(info["files"], Json::array());
    const Json& rows = info["root_data"];
    EXPECT_EQ(rows[0]["label"], "고객 데이터 폴더");
    EXPECT_EQ(rows[0]["folder_count"], 1);
    EXPECT_EQ(rows[0]["file_count"], 0);
    EXPECT_EQ(rows[1]["label"], "고객별 진료 DB 폴더");
    EXPECT_EQ(rows[1]["folder_count"], 0);
    EXPECT_EQ(rows[2]["source"], "%LOCALAPPDATA%/Ovra/data");
    EXPECT_EQ(rows[3]["description"], "통합분석 세션별 저장 데이터 폴더");
    EXPECT_EQ(rows[3]["status"], "미생성");
    EXPECT_FALSE(rows[3].contains("modified_at"));

    write_bytes(dir.path() / "file", "x");
    EXPECT_THROW(ovra::storage::customer_data_paths(dir.path() / "file"), ovra::OSError);
}

TEST(FolderText, WrittenForm) {
    EXPECT_EQ(ovra::storage::expand_folder_text("/a//b/./c/"), fs::path("/a/b/c"));
    EXPECT_EQ(ovra::storage::expand_folder_text("~/고객"), ovra::storage::home_dir() / "고객");
    EXPECT_EQ(ovra::storage::expand_folder_text("rel/x/"), fs::path("rel/x"));
}

namespace {

struct RootChangeLog {
    std::vector<std::string> calls;
    Json written;
};

ovra::storage::CustomerDataRootHooks recording_hooks(RootChangeLog& log, bool write_fails = false) {
    ovra::storage::CustomerDataRootHooks hooks;
    hooks.settings_file = "/settings/app_settings.json";
    hooks.set_customer_data_paths = [&log](const fs::path& target) {
        log.calls.push_back("set:" + target.string());
        return ovra::storage::customer_data_paths(target);
    };
    hooks.get_app_settings = [&log] {
        log.calls.push_back("get");
        return Json{{"theme", "dark"}, {"customer_data_dir", "/old"}};
    };
    hooks.write_json = [&log, write_fails](const fs::path& path, const Json& data) {
        log.calls.push_back("write:" + path.string());
        if (write_fails)
            throw ovra::OSError(28, "No space left on device");
        log.written = data;
    };
    hooks.write_settings_ini_save_path = [&log](const fs::path& root) {
        log.calls.push_back("ini:" + root.string());
        throw ovra::ValueError("malformed");
    };
    hooks.get_data_storage_info = [&log] {
        log.calls.push_back("info");
        return Json{{"root_data", Json::array()}};
    };
    return hooks;
}

}  // namespace

TEST(RootChange, BlankTextChangesNothing) {
    RootChangeLog log;
    for (const Json& value : {Json("   "), Json(""), Json(nullptr)}) {
        try {
            ovra::storage::update_customer_data_root(value, recording_hooks(log));
            FAIL();
        } catch (const ovra::ValueError& e) {
            EXPECT_STREQ(e.what(), "고객 데이터 폴더를 선택해 주세요.");
        }
    }
    EXPECT_TRUE(log.calls.empty());
}

TEST(RootChange, SettingsWrittenBeforePathsMove) {
    ovra::testing::TempRoot dir;
    RootChangeLog log;
    const std::string target = (dir.path() / "new").string();
    const Json out = ovra::storage::update_customer_data_root(" " + target + "/ ", recording_hooks(log));
    EXPECT_TRUE(fs::is_directory(dir.path() / "new" / "db"));
    EXPECT_EQ(log.calls, (std::vector<std::string>{"get", "write:/settings/app_settings.json", "set:" + target,
                                                   "ini:" + target, "get", "info"}));
    EXPECT_EQ(log.written, (Json{{"theme", "dark"}, {"customer_data_dir", target}}));
    EXPECT_EQ(out.begin().key(), "settings");
    EXPECT_EQ(out["storage_info"], (Json{{"root_data", Json::array()}}));
}

TEST(RootChange, FailedWriteLeavesOldRootInForce) {
    ovra::testing::TempRoot dir;
    RootChangeLog log;
    EXPECT_THROW(ovra::storage::update_customer_data_root((dir.path() / "new").string(), recording_hooks(log, true)),
                 ovra::OSError);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"get", "write:/settings/app_settings.json"}));

    log.calls.clear();
    write_bytes(dir.path() / "file", "x");
    EXPECT_THROW(ovra::storage::update_customer_data_root((dir.path() / "file").string(), recording_hooks(log)),
                 ovra::OSError);
    EXPECT_TRUE(log.calls.empty());
}
