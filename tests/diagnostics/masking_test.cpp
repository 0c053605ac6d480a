#include <gtest/gtest.h>

#include <filesystem>

#include "app/features/diagnostics/diagnostics.h"
#include "tests/support/test_env.h"

using namespace ovra;
namespace fs = std::filesystem;

TEST(Masking, FreeTextRules) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"010-1234-5678 홍길동 token=abc Bearer xyz", "010-****-5678 홍*동 token=[MASKED] Bearer [MASKED]"},
        {"authorization: Bearer abc.def", "authorization=[MASKED] [MASKED]"},
        {"PASSWORD = hunter2, next", "PASSWORD=[MASKED], next"},
        {"access_token:xyz rest", "access_token=[MASKED] rest"},
        {"secret:\nvalue", "secret=[MASKED]"},
        {"token= , x", "token= , x"},
        {"{\"token\": \"abc\"}", "{\"token\": \"abc\"}"},
        {"bearer\n\tAbC+/=", "Bearer [MASKED]"},
        {"010.1234.5678 010 1234 5678 01012345678", "010-****-5678 010-****-5678 010-****-5678"},
        {"010--1234-5678 010-123-5678", "010--1234-5678 010-123-5678"},
        {"2010123456789", "2010-****-56789"},
        {"주민 850101-1234567, 카드 4111-1111-1111-1234 / 4111 2222 3333 4444 / 4111222233334444",
         "주민 850101-*******, 카드 ****-****-****-1234 / ****-****-****-4444 / ****-****-****-4444"},
        {"850101-5234567 4111-2222 3333-4444", "850101-5234567 4111-2222 3333-4444"},
        {"홍길", "홍길"},
        {"홍길동순", "홍*동순"},
        {"가나다라마", "가*다라마"},
        {"가나다라마바", "가*다라*바"},
        {"홍 길 동", "홍 길 동"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ovra::features::diagnostics::mask_sensitive_text(c.in), c.out) << c.in;
    // A second pass can mask what the first one left.
    EXPECT_EQ(ovra::features::diagnostics::mask_sensitive_text(
                  ovra::features::diagnostics::mask_sensitive_text("가나다라마")),
              "가*다*마");
}

TEST(Masking, PayloadMasksSensitiveKeysWholeAndTextsInside) {
    const Json input = Json::parse(R"({"Token": {"a": 1}, "jwt": null, "name": "홍길동", "count": 3, "ok": true,
        "list": [{"phone": "x", "note": "010-1111-2222"}], "my_token": "secret=abc", "email": "a@b"})");
    const Json copy = input;
    const Json out = ovra::features::diagnostics::sanitize_payload(input);
    EXPECT_EQ(out.dump(), R"({"Token":"[MASKED]","jwt":"[MASKED]","name":"홍*동","count":3,"ok":true,)"
                          R"("list":[{"phone":"[MASKED]","note":"010-****-2222"}],"my_token":"secret=[MASKED]",)"
                          R"("email":"[MASKED]"})");
    EXPECT_EQ(input, copy);
}

TEST(Masking, LogDecodingKeepsByteOrderMarkAndFallsBack) {
    EXPECT_EQ(ovra::features::diagnostics::decode_log_bytes("\xEF\xBB\xBFok"), "\xEF\xBB\xBFok");
    EXPECT_EQ(ovra::features::diagnostics::decode_log_bytes("\xC7\xD1"), "한");          // CP949
    EXPECT_EQ(ovra::features::diagnostics::decode_log_bytes("a\xFF"), "a\xEF\xBF\xBD");  // replacement character
}

TEST(Masking, TailAndRecentErrors) {
    ovra::testing::TempRoot root;
    const fs::path dir = root.path() / "logs_here";
    fs::create_directories(dir);
    ovra::testing::write_bytes(dir / "big.log", std::string(10, 'a') + "XYZ");
    EXPECT_EQ(ovra::features::diagnostics::file_tail_bytes(dir / "big.log", 3), "XYZ");
    EXPECT_EQ(ovra::features::diagnostics::file_tail_bytes(dir / "big.log", 13).size(), 13u);
    EXPECT_EQ(ovra::features::diagnostics::file_tail_bytes(dir / "missing.log"), "");
    EXPECT_EQ(ovra::features::diagnostics::file_tail_bytes(dir), "");

    ovra::testing::write_bytes(dir / "APP.LOG.2024-01-02", "x ERROR b\r\n");
    ovra::testing::write_bytes(dir / "app.log.2024-01-01", "x ERROR a\ninfo\n");
    ovra::testing::write_bytes(dir / "app.log",
                               "2024 INFO m - ok\n2024 ERROR m - token=abc 홍길동\x0b"
                               "CRITICAL c\n  ValueError: x  \n");
    const Json all = ovra::features::diagnostics::parse_recent_errors(dir, 10);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0], Json::parse(R"({"file":"app.log.2024-01-01","message":"x ERROR a"})"));
    EXPECT_EQ(all[1]["file"], "APP.LOG.2024-01-02");
    EXPECT_EQ(all[2]["message"], "2024 ERROR m - token=[MASKED] 홍*동");
    EXPECT_EQ(all[4]["message"], "ValueError: x");
    const Json last = ovra::features::diagnostics::parse_recent_errors(dir, 2);
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[1]["message"], "ValueError: x");
    EXPECT_EQ(ovra::features::diagnostics::parse_recent_errors(root.path() / "nowhere"), Json::array());
}
