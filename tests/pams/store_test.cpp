// The protected snapshot store, the stored login and the dashboard payload.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "app/common/digest.h"
#include "app/common/text.h"
#include "app/features/pams/dashboard.h"
#include "app/features/pams/pams_credentials.h"
#include "app/features/pams/pams_store.h"
#include "app/platform/data_protection.h"
#include "app/storage/security.h"
#include "tests/support/test_env.h"

namespace ovra::features::pams {
namespace {

using ovra::testing::TempRoot;

Json record(const std::string& policy, const std::string& agent = "김설계") {
    return Json{{"번호", "1"},        {"소속", "강남1팀"},      {"담당자", agent},      {"보험사", "한빛생명"},
                {"증권번호", policy}, {"계약일", "2026-05-03"}, {"상태", "정상"},       {"최종납월", "2026-05"},
                {"회차", "1"},        {"보험료", "204,864"},    {"계약자", "홍길동"},   {"생년월일", "1980-01-01"},
                {"상품명", "종신"},   {"납방", "월납"},         {"환산보험료", "1,024"}};
}

// Runs one statement on the database file behind the store's back.
void tamper(const fs::path& db, const std::string& sql) {
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(conn);
    sqlite3_close(conn);
}

std::string pragma_text(const fs::path& db, const char* sql) {
    sqlite3* conn = nullptr;
    sqlite3_open(db.c_str(), &conn);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(conn, sql, -1, &stmt, nullptr);
    std::string out =
        sqlite3_step(stmt) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)) : "";
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    return out;
}

class PamsStoreTest : public ::testing::Test {
protected:
    TempRoot root;
    fs::path db = pams_db_path();
};

TEST_F(PamsStoreTest, SaveIsIdempotentAndLoadsTheNewestRow) {
    PamsStore store(db);
    EXPECT_EQ(store.preflight(), "empty");
    EXPECT_FALSE(store.load_latest().has_value());
    EXPECT_EQ(store.list_snapshots(), Json::array());

    // Policy numbers long enough that random ciphertext never holds one by chance.
    const std::string p1 = "PLAIN-POLICY-0001";
    const std::string p2 = "PLAIN-POLICY-0002";
    const Json a = Json::array({record(p1), record(p2)});
    SnapshotMeta meta{"2025-06-01", "2026-05-16", "2026-05-16 10:00:00"};
    Json first = store.save_snapshot(a, meta);
    EXPECT_EQ(first["duplicated"], false);
    EXPECT_EQ(first["enc_backend"], "dpapi");
    EXPECT_EQ(first["sha256"], common::sha256_hex(common::json_canonical(a)));
    Json again = store.save_snapshot(a, {"x", "y", "z"});
    EXPECT_EQ(again,
              (Json{{"id", first["id"]}, {"record_count", 2}, {"duplicated", true}, {"sha256", first["sha256"]}}));
    EXPECT_EQ(store.list_snapshots().size(), 1u);
    EXPECT_EQ(pragma_text(db, "PRAGMA journal_mode;"), "delete");
    EXPECT_FALSE(fs::exists(db.string() + "-wal"));

    // Key order inside the maps does not make new content; list order does.
    Json reordered = Json::array();
    for (const Json& r : a) {
        Json back = Json::object();
        for (auto it = r.rbegin(); it != r.rend(); ++it)
            back[it.key()] = it.value();
        reordered.push_back(back);
    }
    EXPECT_EQ(store.save_snapshot(reordered)["duplicated"], true);
    const Json b = Json::array({record(p2), record(p1)});
    Json second = store.save_snapshot(b);
    EXPECT_EQ(second["duplicated"], false);
    // A, B, then A again: nothing moves, the newest is still B.
    EXPECT_EQ(store.save_snapshot(a)["id"], first["id"]);
    Json latest = *store.load_latest();
    EXPECT_EQ(latest["id"], second["id"]);
    EXPECT_EQ(latest["records"][0]["증권번호"], p2);
    EXPECT_EQ(latest["records"][0].begin().key(), "계약일");  // code-point order after the round trip
    Json old = *store.load_snapshot(first["id"].get<long long>());
    EXPECT_EQ(old["period_start"], "2025-06-01");
    EXPECT_EQ(old["collected_at"], "2026-05-16 10:00:00");
    EXPECT_FALSE(store.load_snapshot(99).has_value());
    EXPECT_TRUE(store.integrity_ok());

    // Nothing of the records stands in the file in plain text.
    const std::string file = ovra::testing::read_bytes(db);
    for (const std::string& plain : {std::string("홍길동"), std::string("증권번호"), p1, p2})
        EXPECT_EQ(file.find(plain), std::string::npos) << plain;

    Json empty = store.save_snapshot(Json::array());
    EXPECT_EQ(empty["record_count"], 0);
}

TEST_F(PamsStoreTest, SelfTestBlocksTheStoreWhenProtectionFails) {
    Protection liar = Protection::platform();
    liar.unprotect = [](std::string_view, std::string_view) { return std::string("other bytes"); };
    try {
        PamsStore store(db, liar);
        FAIL() << "opened";
    } catch (const EncryptionUnavailable& e) {
        EXPECT_STREQ(e.what(), "암호화 round-trip 불일치 — 저장 차단");
    }
    EXPECT_TRUE(fs::exists(db));

    Protection down = Protection::platform();
    down.protect = [](std::string_view, std::string_view) -> std::string { throw OSError(5, "service down"); };
    try {
        PamsStore store(db, down);
        FAIL() << "opened";
    } catch (const EncryptionUnavailable& e) {
        EXPECT_STREQ(e.what(), "암호화 백엔드 호출 실패: service down");
    }
}

TEST_F(PamsStoreTest, PreflightAndLoadReportDamage) {
    {
        PamsStore store(db);
        store.save_snapshot(Json::array({record("P1")}));
    }
    tamper(db, "UPDATE pams_snapshots SET record_count = 5");
    {
        PamsStore store(db);
        EXPECT_EQ(store.preflight(), "count_mismatch");
        try {
            store.load_latest();
            FAIL();
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), "스냅샷 #1 건수 불일치: 메타 5 vs 실제 1");
        }
    }
    tamper(db, "UPDATE pams_snapshots SET record_count = 1, data_sha256 = 'abc'");
    {
        PamsStore store(db);
        EXPECT_EQ(store.preflight(), "hash_mismatch");
        try {
            store.load_latest();
            FAIL();
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), "스냅샷 #1 해시 불일치 — 손상/변조 의심");
        }
    }
    // Another user's key: the old row no longer opens, new content still saves.
    platform::set_protection_key_file(root.path() / "other.key");
    PamsStore store(db);
    EXPECT_EQ(store.preflight(), "decrypt_failed");
    EXPECT_THROW(store.load_latest(), OSError);
    store.save_snapshot(Json::array({record("P9")}));
    EXPECT_EQ((*store.load_latest())["records"][0]["증권번호"], "P9");
    EXPECT_EQ(store.preflight(), "decrypt_failed");
}

TEST_F(PamsStoreTest, ExportWritesTheSnapshotAsCsv) {
    PamsStore store(db);
    EXPECT_THROW(store.export_csv(root.path() / "out.csv"), ValueError);
    store.save_snapshot(Json::array({record("P1,x"), record("P2")}));
    const fs::path out = root.path() / "sub" / "out.csv";
    EXPECT_EQ(store.export_csv(out, 0), 2u);
    const std::string text = ovra::testing::read_bytes(out);
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF"
                         "계약일,계약자,납방,담당자,번호,보험료,보험사,상태,상품명,생년월일,소속,증권번호,최종납월,"
                         "환산보험료,회차\r\n",
                         0),
              0u);
    EXPECT_NE(text.find("\"P1,x\""), std::string::npos);
    EXPECT_THROW(store.export_csv(out, 42), ValueError);
}

TEST(PamsLogin, StoredProtectedAndReadBackOrNone) {
    TempRoot root;
    EXPECT_FALSE(load_pams_login().has_value());
    EXPECT_FALSE(has_pams_login());
    clear_pams_login();

    save_pams_login("A1", "first");
    save_pams_login("A1234", "비밀\"\\ 번호");
    EXPECT_EQ(*load_pams_login(), (Json{{"sabun", "A1234"}, {"passwd", "비밀\"\\ 번호"}}));
    const std::string file = ovra::testing::read_bytes(pams_login_file());
    EXPECT_EQ(file.find("A1234"), std::string::npos);
    EXPECT_EQ(ovra::storage::unprotect_secure_bytes(file, PAMS_LOGIN_ENTROPY),
              "{\"sabun\": \"A1234\", \"passwd\": \"비밀\\\"\\\\ 번호\"}");
    EXPECT_THROW(ovra::storage::unprotect_secure_bytes(file, PAMS_ENTROPY), OSError);

    // Other shapes and other users' files count as none.
    for (const std::string plain : {"[1]", "\"text\"", "{\"sabun\": \"A\"}", "not json"}) {
        ovra::testing::write_bytes(pams_login_file(),
                                   ovra::storage::protect_secure_bytes(plain, PAMS_LOGIN_ENTROPY, ""));
        EXPECT_FALSE(has_pams_login()) << plain;
    }
    ovra::testing::write_bytes(
        pams_login_file(),
        ovra::storage::protect_secure_bytes("{\"sabun\": \"\", \"passwd\": \"\", \"x\": 1}", PAMS_LOGIN_ENTROPY, ""));
    EXPECT_EQ(*load_pams_login(), (Json{{"sabun", ""}, {"passwd", ""}}));
    platform::set_protection_key_file(root.path() / "other.key");
    EXPECT_FALSE(has_pams_login());
    clear_pams_login();
    EXPECT_FALSE(fs::exists(pams_login_file()));
}

TEST(PamsDashboard, AmountsAndPayload) {
    for (const auto& [in, out] : std::vector<std::pair<Json, long long>>{{"204,864", 204864},
                                                                         {"  1,024 ", 1024},
                                                                         {"-3,000", -3000},
                                                                         {"1.5", 0},
                                                                         {"", 0},
                                                                         {"12원", 0},
                                                                         {nullptr, 0},
                                                                         {7, 7}})
        EXPECT_EQ(_num(in), out) << in.dump();

    const Json empty = {{"records", Json::array()}, {"ts", nullptr}};
    EXPECT_EQ(_to_dashboard(std::nullopt), empty);
    EXPECT_EQ(_to_dashboard(Json{{"records", Json::array()}, {"collected_at", "t"}}), empty);

    Json no_agent = record("P2", "");
    no_agent.erase("상품명");
    Json snapshot = {{"records", Json::array({record("P1"), no_agent, record("P3", "이설계")})},
                     {"collected_at", ""},
                     {"created_at", "2026-05-16 09:00:00"}};
    Json payload = _to_dashboard(snapshot);
    EXPECT_EQ(payload["ts"], "2026-05-16 09:00:00");
    ASSERT_EQ(payload["records"].size(), 2u);
    EXPECT_EQ(payload["records"][0], (Json{{"agent", "김설계"},
                                           {"date", "2026-05-03"},
                                           {"conv", 1024},
                                           {"prem", 204864},
                                           {"status", "정상"},
                                           {"company", "한빛생명"},
                                           {"product", "종신"}}));
    EXPECT_EQ(payload["records"][1]["agent"], "이설계");
}

TEST(PamsDashboard, FetchStoredReadsTheNewestSnapshot) {
    TempRoot root;
    EXPECT_EQ(fetch_stored(pams_db_path()), (Json{{"records", Json::array()}, {"ts", nullptr}}));
    {
        PamsStore store(pams_db_path());
        store.save_snapshot(Json::array({record("P1")}), {"2025-06-01", "2026-05-16", "2026-05-16 10:00:00"});
    }
    Json payload = fetch_stored(pams_db_path());
    EXPECT_EQ(payload["ts"], "2026-05-16 10:00:00");
    EXPECT_EQ(payload["records"][0]["prem"], 204864);
    platform::set_protection_key_file(root.path() / "other.key");
    EXPECT_THROW(fetch_stored(pams_db_path()), OSError);
}

}  // namespace
}  // namespace ovra::features::pams
