#include <gtest/gtest.h>

#include <thread>

#include "app/common/base64.h"
#include "app/common/csv.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/platform/data_protection.h"
#include "app/storage/security.h"
#include "tests/support/test_env.h"

using namespace ovra::common;
using namespace ovra::storage;
using ovra::Json;
using ovra::testing::read_bytes;
using ovra::testing::write_bytes;
namespace fs = std::filesystem;

namespace {
class SecurityTest : public ::testing::Test {
protected:
    ovra::testing::TempRoot root;
    fs::path settings() const { return root.local_data() / "app_settings.json"; }
};
}  // namespace

TEST_F(SecurityTest, ProtectionRoundTripsOnlyWithSameKeyAndEntropy) {
    const std::string blob = _protect_secure_bytes("비밀", "e1", "desc");
    EXPECT_EQ(_unprotect_secure_bytes(blob, "e1"), "비밀");
    EXPECT_THROW(_unprotect_secure_bytes(blob, "e2"), ovra::OSError);
    // The two stores' default entropies do not open each other's blobs.
    EXPECT_THROW(_unprotect_secure_bytes(protect_secure_bytes("x")), ovra::OSError);
    EXPECT_THROW(unprotect_secure_bytes(_protect_secure_bytes("x")), ovra::OSError);
    EXPECT_EQ(unprotect_secure_bytes(protect_secure_bytes("")), "");
    EXPECT_EQ(_unprotect_secure_bytes(_protect_secure_bytes("x", "e", ""), "e"), "x");
    // Another user's key refuses the blob.
    ovra::platform::set_protection_key_file(root.path() / "other.key");
    EXPECT_THROW(_unprotect_secure_bytes(blob, "e1"), ovra::OSError);
    EXPECT_EQ((fs::status(root.path() / "other.key").permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
    // Refusals leave nothing behind: the first key opens its blob again on the same thread.
    ovra::platform::set_protection_key_file(root.path() / "protection.key");
    EXPECT_EQ(_unprotect_secure_bytes(blob, "e1"), "비밀");
}

TEST_F(SecurityTest, SwitchReadsSettingStrictlyAndCachesByStamp) {
    EXPECT_FALSE(is_local_encryption_enabled());
    struct Case {
        const char* content;
        bool on;
    } cases[] = {
        {"{\"local_encryption_enabled\": true}", true}, {"{\"local_encryption_enabled\": \" TRUE \"}", true},
        {"{\"local_encryption_enabled\": \"1\"}", true}, {"{\"local_encryption_enabled\": 1}", false},
        {"{\"local_encryption_enabled\": \"yes\"}", false}, {"{\"local_encryption_enabled\": null}", false},
        {"{}", false}, {"[true]", false}, {"\xEF\xBB\xBF{\"local_encryption_enabled\": true}", false},
        {"{\"local_encryption_enabled\": tr", false},
    };
    for (const Case& c : cases) {
        write_bytes(settings(), c.content);
        invalidate_encryption_setting_cache();
        EXPECT_EQ(is_local_encryption_enabled(), c.on) << c.content;
    }
    // Same size and modification time: the cached verdict stays until invalidated.
    write_bytes(settings(), "{\"local_encryption_enabled\": true }");
    invalidate_encryption_setting_cache();
    ASSERT_TRUE(is_local_encryption_enabled());
    const auto mtime = fs::last_write_time(settings());
    write_bytes(settings(), "{\"local_encryption_enabled\": false}");
    fs::last_write_time(settings(), mtime);
    EXPECT_TRUE(is_local_encryption_enabled());
    invalidate_encryption_setting_cache();
    EXPECT_FALSE(is_local_encryption_enabled());
}

TEST_F(SecurityTest, ProtectedFieldValues) {
    EXPECT_EQ(encrypt_pii(nullptr), "");
    EXPECT_EQ(encrypt_pii("홍길동"), "홍길동");  // switch off
    root.set_local_encryption(true);
    const std::string cell = encrypt_pii("홍길동");
    EXPECT_EQ(cell.rfind("enc:v1:", 0), 0u);
    EXPECT_EQ(encrypt_pii(cell), cell);
    EXPECT_EQ(decrypt_pii(cell), "홍길동");
    EXPECT_NE(encrypt_pii("홍길동"), cell);  // fresh nonce, same text back
    EXPECT_TRUE(is_pii_encrypted(cell));
    EXPECT_FALSE(is_pii_encrypted(" enc:v1:x"));
    EXPECT_FALSE(is_pii_encrypted("ENC:V1:x"));
    EXPECT_FALSE(is_pii_encrypted(12));
    EXPECT_EQ(decrypt_pii(" enc:v1:x"), " enc:v1:x");
    EXPECT_EQ(encrypt_pii(" enc:v1:x").rfind("enc:v1:", 0), 0u);
    EXPECT_EQ(encrypt_pii(42).rfind("enc:v1:", 0), 0u);
    // Blanks inside the payload are skipped; a payload cut short fails.
    const std::string payload = cell.substr(7);
    EXPECT_EQ(decrypt_pii("enc:v1:" + payload.substr(0, 4) + " \n" + payload.substr(4)), "홍길동");
    EXPECT_THROW(decrypt_pii("enc:v1:" + payload.substr(0, payload.size() - 1)), ovra::Error);
    EXPECT_THROW(decrypt_pii("enc:v1:"), ovra::OSError);
    EXPECT_THROW(decrypt_pii("enc:v1:가"), ovra::EncodeError);
    // Still readable after the switch goes off.
    root.set_local_encryption(false);
    EXPECT_EQ(decrypt_pii(cell), "홍길동");
}

TEST_F(SecurityTest, ProtectedFilesFormatAndRecognition) {
    struct Case {
        std::string raw;
        bool is_protected;
    } cases[] = {
        {"OVRAENC1\nxx", true}, {"OVRAENC1\r\nxx", true}, {"OVRAENC1 x", false}, {"OVRAENC1", false},
        {"ovraenc1\n", false}, {"\xEF\xBB\xBFOVRAENC1\n", false}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_file_encrypted_bytes(c.raw), c.is_protected) << c.raw;
    EXPECT_EQ(encrypt_file_bytes("plain"), "plain");  // switch off
    root.set_local_encryption(true);
    EXPECT_EQ(encrypt_file_bytes(""), "");
    const std::string enc = encrypt_file_bytes("OVRAENC1 a,b\r\n");
    ASSERT_EQ(enc.rfind("OVRAENC1\n", 0), 0u);
    EXPECT_EQ(encrypt_file_bytes(enc), enc);
    EXPECT_EQ(decrypt_file_bytes(enc), "OVRAENC1 a,b\r\n");
    EXPECT_EQ(decrypt_file_bytes("OVRAENC1\r\n\n" + enc.substr(9) + "\n"), "OVRAENC1 a,b\r\n");
    EXPECT_EQ(decrypt_file_bytes("OVRAENC1 plain"), "OVRAENC1 plain");
}

TEST_F(SecurityTest, ProtectedFileConversionsAndReaders) {
    const fs::path p = root.path() / "db" / "1" / "basic.csv";
    write_encrypted_file(p, "a\n");  // switch off: plain
    EXPECT_EQ(read_bytes(p), "a\n");
    EXPECT_FALSE(encrypt_file_in_place(p));
    root.set_local_encryption(true);
    EXPECT_TRUE(encrypt_file_in_place(p));
    EXPECT_FALSE(encrypt_file_in_place(p));
    EXPECT_TRUE(is_file_encrypted(p));
    EXPECT_EQ(read_decrypted_bytes(p), "a\n");
    write_bytes(root.path() / "empty.csv", "");
    EXPECT_FALSE(encrypt_file_in_place(root.path() / "empty.csv"));
    EXPECT_FALSE(is_file_encrypted(root.path() / "missing"));
    write_bytes(root.path() / "nine", "OVRAENC1\n");
    EXPECT_TRUE(is_file_encrypted(root.path() / "nine"));

    // A file protected under another key cannot be converted back and keeps its bytes.
    const std::string before = read_bytes(p);
    ovra::platform::set_protection_key_file(root.path() / "other.key");
    EXPECT_THROW(decrypt_file_in_place(p), ovra::OSError);
    EXPECT_EQ(read_bytes(p), before);
    ovra::platform::set_protection_key_file(root.path() / "protection.key");
    EXPECT_TRUE(decrypt_file_in_place(p));  // written plain although the switch is on
    EXPECT_EQ(read_bytes(p), "a\n");
    EXPECT_FALSE(decrypt_file_in_place(p));

}

// Large contents are sealed, encoded and written in pieces: sizes around the 64 KiB sealed
// pieces and the 192 KiB encoded parts give one magic line and one base64 line of the whole blob.
TEST_F(SecurityTest, LargeProtectedFilesAreWrittenInPiecesAsOneBlob) {
    root.set_local_encryption(true);
    const fs::path p = root.path() / "db" / "1" / "result.json";
    for (size_t size :
         {size_t{1}, size_t{65'535}, size_t{65'536}, size_t{65'537}, size_t{196'608}, size_t{1'000'003}}) {
        std::string raw(size, '\0');
        for (size_t k = 0; k < raw.size(); ++k)
            raw[k] = static_cast<char>(k * 7 % 253);
        write_encrypted_file(p, raw);
        const std::string stored = read_bytes(p);
        ASSERT_EQ(stored.rfind("OVRAENC1\n", 0), 0u) << size;
        const std::string_view body = std::string_view(stored).substr(9);
        EXPECT_EQ(body.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string_view::npos)
            << size;
        // The blob: its 21-byte header, the description, the cipher text and the 16-byte tag.
        const std::string blob = base64_decode_strict(body);
        EXPECT_EQ(blob.size(), 21 + std::string_view("Ovra Customer File").size() + size + 16) << size;
        EXPECT_EQ(blob.substr(21, 18), "Ovra Customer File");
        EXPECT_EQ(read_decrypted_bytes(p), raw) << size;
        EXPECT_EQ(decrypt_file_bytes(encrypt_file_bytes(raw)), raw) << size;
        EXPECT_EQ(encrypt_file_bytes(raw).size(), stored.size()) << size;
    }
    // Protected or empty contents are written as they are.
    write_encrypted_file(p, "");
    EXPECT_EQ(read_bytes(p), "");
    const std::string sealed = encrypt_file_bytes("x");
    write_encrypted_file(p, sealed);
    EXPECT_EQ(read_bytes(p), sealed);
}

// A file's start is read alone: a protected file's is opened from as much of the file as
// holds it, one read whole is opened (and checked) whole.
TEST_F(SecurityTest, TheStartOfAFileIsReadAlone) {
    root.set_local_encryption(true);
    std::string raw;
    for (int line = 0; raw.size() < 100000; ++line)
        raw += "2024-01-02,병원" + std::to_string(line) + "\r\n";
    const fs::path plain = root.path() / "plain.csv";
    const fs::path sealed = root.path() / "sealed.csv";
    write_bytes(plain, raw);
    write_encrypted_file(sealed, raw);
    for (const fs::path& file : {plain, sealed}) {
        const FileHead head = read_decrypted_head(file, 100);
        EXPECT_FALSE(head.whole) << file;
        ASSERT_GE(head.bytes.size(), 100u) << file;
        EXPECT_LT(head.bytes.size(), 400u) << file;
        EXPECT_EQ(head.bytes, raw.substr(0, head.bytes.size())) << file;
        EXPECT_EQ(read_decrypted_head(file, 200000).bytes, raw) << file;
        EXPECT_TRUE(read_decrypted_head(file, 200000).whole) << file;
    }
    // Only the whole file is checked: a changed end stays unseen from its start.
    std::string damaged = read_bytes(sealed);
    damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
    write_bytes(sealed, damaged);
    EXPECT_EQ(read_decrypted_head(sealed, 100).bytes.substr(0, 100), raw.substr(0, 100));
    EXPECT_THROW(read_decrypted_head(sealed, 200000), ovra::OSError);
    EXPECT_THROW(read_decrypted_head(root.path() / "missing.csv", 100), ovra::OSError);
}

// The first record, read as far as it reaches: a quoted cell over lines, a header longer than
// the first look, a file that holds only its header or nothing.
TEST_F(SecurityTest, TheHeaderRecordOfAStoredCsv) {
    root.set_local_encryption(true);
    const std::string rows = [] {
        std::string text;
        for (int line = 0; line < 3000; ++line)
            text += "2024-01-02,외래,1\r\n";
        return text;
    }();
    const std::string wide = [] {
        std::string text;
        for (int k = 0; k < 900; ++k)
            text += (k ? ",열" : "열") + std::to_string(k);
        return text;
    }();
    const struct {
        const char* what;
        std::string bytes;
        std::optional<CsvRecord> header;
    } cases[] = {
        {"a cell over lines", encode("진료시작일,\"입원/\n내원\",진료일수\r\n" + rows, "cp949"),
         CsvRecord{"진료시작일", "입원/\n내원", "진료일수"}},
        {"UTF-8 with its mark", "\xEF\xBB\xBF진료시작일,총진료비\r\n" + rows, CsvRecord{"진료시작일", "총진료비"}},
        {"longer than the first look", wide + "\r\n" + rows, parse_csv(wide).front()},
        {"the header alone", "a,b", CsvRecord{"a", "b"}},
        {"blank lines only", "\r\n\r\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const fs::path plain = root.path() / "plain.csv";
        const fs::path sealed = root.path() / "sealed.csv";
        write_bytes(plain, c.bytes);
        write_encrypted_file(sealed, c.bytes);
        EXPECT_EQ(read_csv_header(plain), c.header) << c.what;
        EXPECT_EQ(read_csv_header(sealed), c.header) << c.what;
    }
}

TEST_F(SecurityTest, ReadDecryptedTextTriesEncodingsThenReplaces) {
    const fs::path p = root.path() / "t.csv";
    write_bytes(p, "\xB0\xA1");  // "가" in CP949
    EXPECT_EQ(read_decrypted_text(p), "가");
    write_bytes(p, "a\xFF");
    EXPECT_EQ(read_decrypted_text(p, {"utf-8"}), "a\uFFFD");
    EXPECT_THROW(read_decrypted_text(p, {"klingon"}), ovra::ValueError);
}

TEST_F(SecurityTest, ConcurrentProtectionIsConsistent) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string v = "값" + std::to_string(t * 100 + i);
                if (unprotect_secure_bytes(protect_secure_bytes(v)) != v)
                    ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}
