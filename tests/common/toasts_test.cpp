#include "app/common/toasts.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/common/errors.h"

using ovra::Json;
using ovra::KeyError;
using ovra::common::TOAST_MESSAGES;
using ovra::common::toast_text;

TEST(ToastText, FillsNamedValues) {
    EXPECT_EQ(toast_text("customer.added", {{"name", "홍길동"}}), "홍길동 고객을 등록했습니다.");
    EXPECT_EQ(toast_text("insurance.snapshots_deleted", {{"count", 3}}), "보장 분석 결과 3건을 삭제했습니다.");
    EXPECT_EQ(toast_text("customer_files.copy_failed", {{"file", "a.pdf"}, {"error", "disk full"}}),
              "a.pdf 복사 실패: disk full");
    EXPECT_EQ(toast_text("customer_files.imported", {{"count", 2}, {"suffix", ""}}), "파일 2개를 가져왔습니다.");
    EXPECT_EQ(toast_text("privacy.cleanup_completed", {{"files", 0}, {"dirs", 12}}),
              "개인정보/캐시 정리 완료: 파일 0개, 폴더 12개");
}

TEST(ToastText, IgnoresExtraValuesAndKeepsValuesVerbatim) {
    EXPECT_EQ(toast_text("settings.saved"), "설정을 저장했습니다.");
    EXPECT_EQ(toast_text("settings.saved", {{"error", "x"}}), "설정을 저장했습니다.");
    // An inserted value is not scanned for placeholders again.
    EXPECT_EQ(toast_text("settings.load_failed", {{"detail", " {error} "}}), "앱 설정 로딩 실패:  {error} ");
}

TEST(ToastText, UnknownKeyOrMissingValueFails) {
    EXPECT_THROW(toast_text("settings.unknown"), KeyError);
    EXPECT_THROW(toast_text("Settings.saved"), KeyError);
    EXPECT_THROW(toast_text("customer.added"), KeyError);
    EXPECT_THROW(toast_text("customer_files.copy_failed", {{"file", "a.pdf"}}), KeyError);
    try {
        toast_text("customer.added", {{"nam", "x"}});
        FAIL();
    } catch (const KeyError& e) {
        EXPECT_NE(std::string(e.what()).find("name"), std::string::npos);
    }
}

TEST(ToastCatalog, KeysAreUniqueAndPlaceholdersKnown) {
    const std::set<std::string> names = {"detail", "error", "count", "name",     "site_name", "file",      "suffix",
                                         "failed", "files", "dirs",  "imported", "updated",   "dest_path", "size"};
    std::set<std::string_view> keys;
    for (const auto& entry : TOAST_MESSAGES) {
        EXPECT_TRUE(keys.insert(entry.key).second) << entry.key;
        std::string_view text = entry.text;
        for (size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
            const size_t close = text.find('}', open);
            ASSERT_NE(close, std::string_view::npos) << entry.key;
            EXPECT_TRUE(names.count(std::string(text.substr(open + 1, close - open - 1)))) << entry.key;
        }
    }
    EXPECT_EQ(toast_text("main_window.pdf_only"), "PDF 파일만 업로드할 수 있습니다.");
    EXPECT_EQ(toast_text("insurance.workspace.load_failed", {{"detail", "x"}}), "보장분석 로딩 실패: x");
}
