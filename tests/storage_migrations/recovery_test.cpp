#include <gtest/gtest.h>

#include "app/common/base64.h"
#include "app/common/fernet.h"
#include "app/common/json.h"
#include "app/features/storage_migrations/recovery.h"
#include "tests/support/test_env.h"

using ovra::Json;
using namespace ovra::features::storage_migrations;
namespace fs = std::filesystem;
using ovra::testing::read_bytes;
using ovra::testing::write_bytes;

namespace {

const std::string kPassword = "복구용비밀번호입니다열두";  // 12 Hangul syllables, 36 bytes
const std::vector<std::string> kFields = {"이름", "전화번호", "메모"};

Json sample_rows() {
    return Json::parse(R"([{"이름": "홍길동", "전화번호": "010-1234-5678", "메모": "  쉼표, \"따옴표\"; 끝 "},
                           {"메모": "순서 그대로", "이름": "김영희", "전화번호": ""}])");
}

std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const ovra::ValueError& error) {
        return error.what();
    }
    return "(no error)";
}

class RecoveryBackup : public ::testing::Test {
protected:
    fs::path file(const std::string& name) const { return m_root.path() / name; }
    // A backup file around a payload of our choosing, sealed with kPassword.
    fs::path sealed(const std::string& payload) const {
        const std::string salt(16, 's');
        const std::string token = ovra::common::fernet_encrypt(_derive_key(kPassword, salt), payload);
        const Json doc = {{"magic", "OVRABAK1"},
                          {"salt", ovra::common::base64_encode(salt)},
                          {"data", ovra::common::base64_encode(token)},
                          {"extra", 1}};
        write_bytes(file("crafted.ovrabak"), doc.dump());
        return file("crafted.ovrabak");
    }
    std::string import_message(const fs::path& path, const std::string& password = kPassword) const {
        return message_of([&] { import_recovery_backup(path, password); });
    }

    ovra::testing::TempRoot m_root;
};

}  // namespace

TEST_F(RecoveryBackup, PasswordShorterThanTwelveIsRefusedBeforeWriting) {
    for (const std::string& password :
         {std::string("12345678901"), std::string(), std::string("가나다라마바사아자차카")}) {
        EXPECT_EQ(message_of([&] { export_recovery_backup(sample_rows(), kFields, file("a.ovrabak"), password); }),
                  "복구 비밀번호는 12자 이상이어야 합니다.");
    }
    EXPECT_FALSE(fs::exists(file("a.ovrabak")));
    EXPECT_FALSE(fs::exists(file("a.ovrabak.tmp")));
    EXPECT_EQ(export_recovery_backup(sample_rows(), kFields, file("b.ovrabak"), "123456789012"),
              Json::parse(R"({"status": "ok", "rows": 2})"));
}

TEST_F(RecoveryBackup, OneLineFileRoundTripsHangulValuesInOrder) {
    EXPECT_EQ(export_recovery_backup(sample_rows(), kFields, file("a.ovrabak"), kPassword),
              Json::parse(R"({"status": "ok", "rows": 2})"));
    const std::string text = read_bytes(file("a.ovrabak"));
    ASSERT_EQ(text.rfind(R"({"magic": "OVRABAK1", "salt": ")", 0), 0u) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const Json doc = Json::parse(text);
    EXPECT_EQ(doc["salt"].get<std::string>().size(), 24u);
    EXPECT_EQ(ovra::common::base64_decode(doc["salt"].get<std::string>()).size(), 16u);
    // "data" is the token text encoded once more; the token itself starts with version 0x80.
    const std::string token = ovra::common::base64_decode(doc["data"].get<std::string>());
    EXPECT_EQ(token.rfind("gAAAAA", 0), 0u);
    EXPECT_FALSE(fs::exists(file("a.ovrabak.tmp")));

    const auto [fields, rows] = import_recovery_backup(file("a.ovrabak"), kPassword);
    EXPECT_EQ(fields, Json(kFields));
    EXPECT_EQ(rows.dump(), sample_rows().dump());  // member order kept too
}

TEST_F(RecoveryBackup, EveryExportIsFreshAndTheLatestReplacesTheFile) {
    export_recovery_backup(sample_rows(), kFields, file("a.ovrabak"), kPassword);
    const Json first = Json::parse(read_bytes(file("a.ovrabak")));
    export_recovery_backup(sample_rows(), kFields, file("b.ovrabak"), kPassword);
    const Json second = Json::parse(read_bytes(file("b.ovrabak")));
    EXPECT_NE(first["salt"], second["salt"]);
    EXPECT_NE(first["data"], second["data"]);
    EXPECT_EQ(import_recovery_backup(file("b.ovrabak"), kPassword).second, sample_rows());

    EXPECT_EQ(export_recovery_backup(Json::array(), kFields, file("a.ovrabak"), kPassword),
              Json::parse(R"({"status": "ok", "rows": 0})"));
    const auto [fields, rows] = import_recovery_backup(file("a.ovrabak"), kPassword);
    EXPECT_EQ(fields, Json(kFields));
    EXPECT_EQ(rows, Json::array());
}

TEST_F(RecoveryBackup, AnotherPasswordIsRefused) {
    export_recovery_backup(sample_rows(), kFields, file("a.ovrabak"), kPassword);
    EXPECT_EQ(import_message(file("a.ovrabak"), kPassword + " "), "복구 비밀번호가 올바르지 않습니다.");
    EXPECT_EQ(import_message(file("a.ovrabak"), ""), "복구 비밀번호가 올바르지 않습니다.");
}

TEST_F(RecoveryBackup, DamagedFilesAreRefusedWithTheirMessage) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{not json", "복구 백업 파일을 읽을 수 없습니다."},
        {"\xEF\xBB\xBF{\"magic\": \"OVRABAK1\"}", "복구 백업 파일을 읽을 수 없습니다."},
        {"{\"magic\": \"\xFF\"}", "복구 백업 파일을 읽을 수 없습니다."},
        {"[\"OVRABAK1\"]", "올바른 복구 백업 파일이 아닙니다."},
        {R"({"magic": "OVRABAK2", "salt": "", "data": ""})", "올바른 복구 백업 파일이 아닙니다."},
        {R"({"salt": "", "data": ""})", "올바른 복구 백업 파일이 아닙니다."},
        {R"({"magic": "OVRABAK1", "data": "QUJD"})", "복구 백업 파일이 손상되었습니다."},
        {R"({"magic": "OVRABAK1", "salt": 5, "data": "QUJD"})", "복구 백업 파일이 손상되었습니다."},
        {R"({"magic": "OVRABAK1", "salt": "QUJD", "data": "QUJDR"})", "복구 백업 파일이 손상되었습니다."},
        {R"({"magic": "OVRABAK1", "salt": "QU가JD", "data": "QUJD"})", "복구 백업 파일이 손상되었습니다."},
        {R"({"data": "QUJD", "salt": "QUJD", "magic": "OVRABAK1"})", "복구 비밀번호가 올바르지 않습니다."},
    };
    for (const auto& [content, message] : cases) {
        write_bytes(file("bad.ovrabak"), content);
        EXPECT_EQ(import_message(file("bad.ovrabak")), message) << content;
    }
    EXPECT_EQ(import_message(file("missing.ovrabak")), "복구 백업 파일을 읽을 수 없습니다.");
    EXPECT_EQ(import_message(m_root.path()), "복구 백업 파일을 읽을 수 없습니다.");
}

TEST_F(RecoveryBackup, PayloadShapesAreChecked) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xFF{}", "복구 백업 내용이 손상되었습니다."},
        {"{\"fields\": [", "복구 백업 내용이 손상되었습니다."},
        {"[1, 2]", "복구 백업 형식이 올바르지 않습니다."},
        {R"({"rows": []})", "복구 백업 구조가 올바르지 않습니다."},
        {R"({"fields": [], "rows": {}})", "복구 백업 구조가 올바르지 않습니다."},
        {R"({"fields": [], "rows": [{"a": "1"}, ["b"], null]})", "복구 백업 행 형식이 올바르지 않습니다."},
    };
    for (const auto& [payload, message] : cases)
        EXPECT_EQ(import_message(sealed(payload)), message) << payload;

    // Extra members and values that are not text pass unchanged.
    const auto [fields, rows] = import_recovery_backup(
        sealed(R"({"fields": ["이름", 3], "rows": [{"이름": 7, "x": null}], "more": true})"), kPassword);
    EXPECT_EQ(fields, Json::parse(R"(["이름", 3])"));
    EXPECT_EQ(rows, Json::parse(R"([{"이름": 7, "x": null}])"));
}

TEST(RecoveryKey, DerivedKeyMatchesAnIndependentComputation) {
    std::string salt;
    for (int i = 0; i < 16; ++i)
        salt.push_back(static_cast<char>(i));
    EXPECT_EQ(_derive_key(kPassword, salt), "fxa6rRy57vfTsWpZIEwrKD-yj4t9ARVP_QqF-Q41OF4=");
}
