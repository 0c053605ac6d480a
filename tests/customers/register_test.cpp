#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <thread>

#include "app/common/errors.h"
#include "app/features/customers/lookup.h"
#include "app/storage/security.h"
#include "tests/customers/customers_fixture.h"

using ovra::Json;
using namespace ovra::features::customer_register;
using namespace ovra::features::customers;
using namespace ovra::features::customers::test;

namespace {

const std::string kHeader =
    "Unnamed: 0,code,이름,성별,생년월일,나이,휴대폰 번호,이메일,주소,세부주소,직업,주민번호,통신사,계좌번호,특이사항,"
    "운전 여부,결혼기념일,자녀1 생년월일,자녀2 생년월일,증권 갱신예정일";

// One list line with the given code, name and phone, everything else empty.
std::string line(const std::string& pos, const std::string& code, const std::string& name, const std::string& phone) {
    return pos + "," + code + "," + name + ",,,," + phone +
           ",,,,,,,,,\"{'승용차': False, '승합차': False, '화물차': "
           "False, '건설기계': False}\",,,,\r\n";
}

// The stored cells of the list's data rows, by column name.
std::vector<std::map<std::string, std::string>> stored_rows(const std::string& text) {
    const auto records = ovra::common::parse_csv(text);
    std::vector<std::map<std::string, std::string>> out;
    for (size_t r = 1; r < records.size(); ++r) {
        std::map<std::string, std::string> row;
        for (size_t k = 0; k < records[0].size() && k < records[r].size(); ++k)
            row[records[0][k]] = records[r][k];
        out.push_back(row);
    }
    return out;
}

class Register : public CustomersTest {};

}  // namespace

TEST_F(Register, MissingListIsCreatedWithTheHeaderOnly) {
    EXPECT_EQ(dl::_read_original_customers_csv(list_file()), Json::array());
    EXPECT_EQ(ovra::testing::read_bytes(list_file()), ovra::common::encode(kHeader + "\r\n", "cp949"));
}

TEST_F(Register, FirstCustomerGetsCodeOneAndDefaultMetadata) {
    const Json customer = add_customer(Json{{"name", "홍 길동"}});
    EXPECT_EQ(customer["code"], "1");
    EXPECT_EQ(customer["id"], "1");
    EXPECT_EQ(customer["name"], "홍 길동");
    EXPECT_EQ(customer["grade"], "일반");
    EXPECT_EQ(customer["consent_status"], "동의대기");
    EXPECT_EQ(customer["folder_status"], "자료대기");
    EXPECT_EQ(customer.size(), 27u);
    const auto rows = stored_rows(list_text());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("Unnamed: 0"), "0");
    EXPECT_EQ(rows[0].at("운전 여부"), "{'승용차': False, '승합차': False, '화물차': False, '건설기계': False}");
    const Json meta = dl::_load_customer_meta();
    ASSERT_EQ(meta.size(), 1u);
    EXPECT_EQ(meta[0]["code"], "1");
    EXPECT_EQ(meta[0]["created_at"], meta[0]["updated_at"]);
}

TEST_F(Register, CodesAreNeverReused) {
    write_list(kHeader + "\r\n" + line("0", "3", "가", "") + line("1", "10", "나", "") + line("2", "A7", "다", ""));
    EXPECT_EQ(add_customer(Json{{"name", "라"}})["code"], "11");
    EXPECT_TRUE(delete_customer(" 11 "));
    EXPECT_EQ(add_customer(Json{{"name", "마"}})["code"], "12");
    // A code given by the caller that is taken, or that only a storage folder still holds, is replaced.
    EXPECT_EQ(add_customer(Json{{"name", "바"}, {"code", " 3 "}})["code"], "13");
    fs::create_directories(db() / "40");
    EXPECT_EQ(add_customer(Json{{"name", "사"}, {"code", "40"}})["code"], "41");
    EXPECT_EQ(add_customer(Json{{"name", "아"}, {"code", " 77 "}})["code"], "77");
    for (const char* bad : {"..", ".", "1/.."})
        EXPECT_THROW(add_customer(Json{{"name", "자"}, {"code", bad}}), ovra::ValueError) << bad;
    EXPECT_FALSE(delete_customer("999"));
    EXPECT_FALSE(delete_customer("  "));
}

TEST_F(Register, RowNormalisationFillsCodesPositionsAndDates) {
    Json rows = Json::array();
    for (const char* code : {"3", "10", "", "x7", ""})
        rows.push_back(Json{
            {"Unnamed: 0", "9"}, {"code", code}, {"이름", "가*나"}, {"생년월일", ""}, {"주민번호", "900101-1******"}});
    EXPECT_TRUE(normalize_original_customer_rows(rows));
    EXPECT_EQ(rows[2]["code"], "11");
    EXPECT_EQ(rows[3]["code"], "x7");
    EXPECT_EQ(rows[4]["code"], "12");
    EXPECT_EQ(rows[4]["Unnamed: 0"], "4");
    EXPECT_EQ(rows[0]["이름"], "가나");
    EXPECT_EQ(rows[0]["생년월일"], "1990-01-01");
    EXPECT_EQ(rows[0]["결혼기념일"], "");
    EXPECT_FALSE(normalize_original_customer_rows(rows));
    EXPECT_EQ(next_customer_code(Json::array({Json{{"code", " 5"}}, Json{{"code", "2"}}})), "6");
    EXPECT_EQ(next_id(Json::array({Json{{"id", "1"}}, Json{{"id", "2"}}, Json{{"id", " 5"}}, Json{{"id", "x"}}})), "3");
    EXPECT_EQ(next_id(Json::array()), "1");
}

TEST_F(Register, UpdateRecordsMaskedChangesInTheHistory) {
    add_customer(Json{{"name", "홍 길동"}, {"phone", "010-1234-5678"}});
    EXPECT_TRUE(update_customer(" 1 ", Json{{"phone", ""}, {"memo", "VIP 고객"}, {"age", "99"}}));
    const Json history = dl::_load_customer_history_logs();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0]["id"], "1");
    EXPECT_EQ(history[0]["field"], "phone");
    EXPECT_EQ(history[0]["before_value"], "***");
    EXPECT_EQ(history[0]["after_value"], "");
    EXPECT_EQ(history[0]["description"], "전화번호이(가) ***에서 -(으)로 변경되었습니다.");
    EXPECT_EQ(history[0]["customer_name"], "홍 길동");
    EXPECT_EQ(history[1]["description"], "메모이(가) -에서 VIP 고객(으)로 변경되었습니다.");
    EXPECT_EQ(ovra::testing::read_bytes(dl::customer_history_log_file()).find("010-1234"), std::string::npos);
    // An edit that changes nothing writes no history.
    EXPECT_TRUE(update_customer("1", Json::object()));
    EXPECT_EQ(dl::_load_customer_history_logs().size(), 2u);
    EXPECT_FALSE(update_customer("01", Json{{"memo", "x"}}));
}

TEST_F(Register, ChangeEntriesCompareTrimmedValuesInLabelOrder) {
    const Json changes = collect_customer_field_changes(
        Json{{"memo", " a "}, {"age", "1"}, {"zeta", ""}, {"folder_status", "자료대기"}},
        Json{{"memo", "a"}, {"age", "2"}, {"zeta", "z"}, {"beta", "b"}, {"folder_status", "분석대기"}});
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0]["description"], "자료 상태이(가) 자료대기에서 분석대기(으)로 변경되었습니다.");
    EXPECT_EQ(changes[1]["field"], "beta");
    EXPECT_EQ(changes[2]["field"], "zeta");
}

TEST_F(Register, ProtectedCellsAreStoredSealedAndReadPlain) {
    m_root.set_local_encryption(true);
    add_customer(Json{{"name", "똠방"}, {"phone", "010-1"}, {"job", "교사"}});
    const auto rows = stored_rows(list_text());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].at("이름").starts_with("enc:v1:"));
    EXPECT_TRUE(rows[0].at("휴대폰 번호").starts_with("enc:v1:"));
    EXPECT_EQ(rows[0].at("이메일"), "");
    EXPECT_EQ(rows[0].at("직업"), "교사");
    const Json read = dl::_read_original_customers_csv(list_file());
    EXPECT_EQ(read[0]["이름"], "똠방");
    EXPECT_EQ(read[0]["휴대폰 번호"], "010-1");
    // The history keeps the name sealed too, and reads it back plain.
    EXPECT_TRUE(update_customer("1", Json{{"job", "의사"}}));
    const auto history = ovra::common::parse_csv(
        ovra::common::decode(ovra::testing::read_bytes(dl::customer_history_log_file()), "utf-8-sig"));
    EXPECT_TRUE(history.at(1).at(2).starts_with("enc:v1:"));
    EXPECT_EQ(dl::_load_customer_history_logs()[0]["customer_name"], "똠방");
}

// A plain register's records as last written go to the next reader whole; the reads and the
// edit after it read the file, and give the same records.
TEST_F(Register, ReadsAfterAWriteGiveTheWrittenRecords) {
    add_customer(Json{{"name", "가"}, {"phone", "010-1"}});
    add_customer(Json{{"name", "나"}, {"phone", "010-2"}});
    const Json first = dl::_read_original_customers_csv(list_file());
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0]["이름"], "가");
    EXPECT_EQ(first[1]["휴대폰 번호"], "010-2");
    EXPECT_EQ(dl::_read_original_customers_csv(list_file()), first);
    EXPECT_TRUE(update_customer("1", Json{{"phone", "010-3"}}));
    const Json after = dl::_read_original_customers_csv(list_file());
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0]["휴대폰 번호"], "010-3");
    EXPECT_EQ(after[1], first[1]);
}

TEST_F(Register, AnEditKeepsTheStoredTextOfUnchangedProtectedCells) {
    m_root.set_local_encryption(true);
    add_customer(Json{{"name", "가"}, {"address", "서울"}});
    add_customer(Json{{"name", "나"}, {"address", "부산"}});
    const auto before = stored_rows(list_text());
    EXPECT_TRUE(update_customer("2", Json{{"address", "대구"}}));
    const auto after = stored_rows(list_text());
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1].at("이름"), before[1].at("이름"));
    EXPECT_NE(after[1].at("주소"), before[1].at("주소"));
    // A cell read back from another process's write is opened afresh.
    ovra::testing::write_bytes(list_file(), ovra::testing::read_bytes(list_file()));
    EXPECT_EQ(dl::_read_original_customers_csv(list_file())[1]["주소"], "대구");
}

TEST_F(Register, UnreadableCellSurvivesEveryWrite) {
    write_list(kHeader + "\r\n" + line("0", "1", "enc:v1:AAAAbroken", "010-9") + line("1", "2", "을", ""));
    const Json read = dl::_read_original_customers_csv(list_file());
    EXPECT_EQ(read[0]["이름"], "");
    EXPECT_EQ(read[0][kPiiDecryptFailed], true);
    EXPECT_FALSE(read[1].contains(kPiiDecryptFailed));
    EXPECT_TRUE(update_customer("2", Json{{"memo", "메모"}}));
    add_customer(Json{{"name", "병"}});
    EXPECT_TRUE(delete_customer("3"));
    auto rows = stored_rows(list_text());
    EXPECT_EQ(rows[0].at("이름"), "enc:v1:AAAAbroken");
    EXPECT_EQ(rows[0].at("휴대폰 번호"), "010-9");
    EXPECT_EQ(rows[1].at("특이사항"), "메모");
    EXPECT_EQ(list_text().find(kPiiDecryptFailed), std::string::npos);
    const Json result = migrate_decrypt_original_customers(dl::register_store());
    EXPECT_EQ(result, (Json{{"status", "failed"}, {"reason", "decrypt_unavailable"}, {"rows", 1}}));
    EXPECT_FALSE(fs::exists(list_file().string() + ".encbak"));
    // Protecting the rest of the list keeps the unreadable cell as it was stored.
    m_root.set_local_encryption(true);
    EXPECT_EQ(migrate_encrypt_original_customers(dl::register_store()), (Json{{"status", "done"}, {"rows", 2}}));
    rows = stored_rows(list_text());
    EXPECT_EQ(rows[0].at("이름"), "enc:v1:AAAAbroken");
    EXPECT_TRUE(rows[0].at("휴대폰 번호").starts_with("enc:v1:"));
}

TEST_F(Register, AnAddStoppedBetweenItsWritesLeavesNoCustomerWithoutMeta) {
    add_customer(Json{{"name", "가"}});
    RegisterStore store = dl::register_store();
    const auto write_meta = store.write_customer_meta;
    store.write_customer_meta = [](const Json&) { throw ovra::OSError(EIO, "disk full"); };
    EXPECT_THROW(ovra::features::customer_register::add_customer(Json{{"name", "나"}}, store), ovra::OSError);
    const Json listed = dl::_read_original_customers_csv(list_file());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["이름"], "가");
    // The other way round the meta row may be ahead of the list: its code is not issued again.
    store.write_customer_meta = write_meta;
    store.write_original_customers_csv = [](const fs::path&, Json) { throw ovra::OSError(EIO, "disk full"); };
    EXPECT_THROW(ovra::features::customer_register::add_customer(Json{{"name", "다"}}, store), ovra::OSError);
    EXPECT_EQ(add_customer(Json{{"name", "라"}})["code"], "3");
}

TEST_F(Register, SyllablesOutsideEucKrRoundTripAndEmojiFailTheWrite) {
    add_customer(Json{{"name", "똠"}});
    EXPECT_EQ(dl::_read_original_customers_csv(list_file())[0]["이름"], "똠");
    const std::string before = ovra::testing::read_bytes(list_file());
    EXPECT_THROW(update_customer("1", Json{{"memo", "좋아요 😀"}}), ovra::EncodeError);
    EXPECT_EQ(ovra::testing::read_bytes(list_file()), before);
}

// A customer registered under protection whose name the list in clear cannot hold: the list
// is not converted, and every other customer is still added and edited, with that one's cells
// kept as they were stored until it is renamed.
TEST_F(Register, AProtectedNameTheListInClearCannotHoldBlocksNoOtherCustomer) {
    m_root.set_local_encryption(true);
    add_customer(Json{{"name", "박보람 😀"}, {"phone", "010-1111-2222"}});
    add_customer(Json{{"name", "José Kim"}});
    add_customer(Json{{"name", "한가람"}, {"phone", "010-3333-4444"}});
    const std::string sealed = ovra::testing::read_bytes(list_file());
    m_root.set_local_encryption(false);
    EXPECT_EQ(migrate_decrypt_original_customers(dl::register_store()),
              (Json{{"status", "failed"}, {"reason", "unencodable"}, {"rows", 2}}));
    EXPECT_EQ(ovra::testing::read_bytes(list_file()), sealed);
    EXPECT_FALSE(fs::exists(list_file().string() + ".encbak"));
    EXPECT_EQ(dl::customers_the_plain_list_cannot_hold(), (std::vector<std::string>{"박보람 😀", "José Kim"}));

    EXPECT_EQ(add_customer(Json{{"name", "최예린"}, {"phone", "010-5555-6666"}})["code"], "4");
    EXPECT_TRUE(update_customer("4", Json{{"phone", "010-7777-8888"}}));
    EXPECT_TRUE(update_customer("1", Json{{"phone", "010-9999-0000"}}));
    auto rows = stored_rows(list_text());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(rows[0].at("이름").starts_with("enc:v1:"));
    EXPECT_EQ(rows[0].at("휴대폰 번호"), "010-9999-0000");
    EXPECT_TRUE(rows[1].at("이름").starts_with("enc:v1:"));
    EXPECT_EQ(rows[2].at("이름"), "한가람");
    EXPECT_EQ(rows[2].at("휴대폰 번호"), "010-3333-4444");
    EXPECT_EQ(rows[3].at("이름"), "최예린");
    EXPECT_EQ(rows[3].at("휴대폰 번호"), "010-7777-8888");
    const Json read = dl::_read_original_customers_csv(list_file());
    EXPECT_EQ(read[0]["이름"], "박보람 😀");
    EXPECT_EQ(read[1]["이름"], "José Kim");

    // A new name of its own that the list cannot hold still fails that customer's write alone.
    EXPECT_THROW(update_customer("4", Json{{"name", "최예린 😀"}}), ovra::EncodeError);
    // Renamed, the two go plain and the list converts.
    EXPECT_TRUE(update_customer("1", Json{{"name", "박보람"}}));
    EXPECT_TRUE(update_customer("2", Json{{"name", "Jose Kim"}}));
    EXPECT_EQ(migrate_decrypt_original_customers(dl::register_store()),
              (Json{{"status", "skip"}, {"reason", "already_plain"}}));
    rows = stored_rows(list_text());
    EXPECT_EQ(rows[0].at("이름"), "박보람");
    EXPECT_EQ(rows[1].at("이름"), "Jose Kim");
}

TEST(RegisterRows, TheCustomersTheListCannotHoldInEachForm) {
    const std::vector<std::string> fields = {"code", "이름", "휴대폰 번호", "특이사항"};
    auto row = [](const std::string& code, const std::string& name, const std::string& memo) {
        return Json{{"code", code}, {"이름", name}, {"휴대폰 번호", "010"}, {"특이사항", memo}};
    };
    Json unreadable = row("6", "", "");
    unreadable[kPiiSealedCells] = Json::array_t(2 * SENSITIVE_CUSTOMER_FIELDS.size());
    unreadable[kPiiSealedCells][0] = "enc:v1:AAAAbroken";
    unreadable[kPiiSealedCells][1] = "";
    unreadable[kPiiDecryptFailed] = true;
    const Json rows = {row("1", "박보람 😀", ""), row("2", "똠방", "😀 메모"), row("3", "José", ""),
                       row("4", "뷁", "José"),   row("5", "", "é"),          unreadable};
    // In clear every cell counts; protected only the columns that stay in clear.
    EXPECT_EQ(customers_the_list_cannot_hold(rows, fields, false),
              (std::vector<std::string>{"박보람 😀", "똠방", "José", "뷁", "코드 5"}));
    EXPECT_EQ(customers_the_list_cannot_hold(rows, fields, true), (std::vector<std::string>{"똠방", "뷁", "코드 5"}));
    EXPECT_EQ(customer_names_text({"가"}), "\"가\"");
    EXPECT_EQ(customer_names_text({"가", "나", "다", "라", "마", "바", "사"}),
              "\"가\", \"나\", \"다\", \"라\", \"마\" 외 2명");
}

TEST_F(Register, ReadingRewritesOnlyANonCanonicalList) {
    // Exact header and a short row: read as it is, never rewritten.
    write_list(kHeader + "\r\n0,1,가\r\n");
    const std::string exact = ovra::testing::read_bytes(list_file());
    const Json short_row = dl::_read_original_customers_csv(list_file());
    EXPECT_EQ(short_row[0]["이름"], "가");
    EXPECT_TRUE(short_row[0]["직업"].is_null());
    EXPECT_EQ(short_row[0]["주소"], "");
    EXPECT_EQ(ovra::testing::read_bytes(list_file()), exact);
    // Columns out of order, one missing, one extra, and a surplus cell: canonical afterwards.
    write_list("code,extra,이름\n5,x,\"a,\"\"b\"\"\nc\",surplus\n");
    const Json read = dl::_read_original_customers_csv(list_file());
    EXPECT_EQ(read[0]["이름"], "a,\"b\"\nc");
    EXPECT_EQ(read[0]["code"], "5");
    EXPECT_TRUE(list_text().starts_with(kHeader + "\r\n"));
    EXPECT_EQ(dl::_read_original_customers_csv(list_file())[0]["이름"], "a,\"b\"\nc");
}

TEST_F(Register, ProtectionConversionsRoundTrip) {
    add_customer(Json{{"name", "가"}, {"email", "a@b"}});
    add_customer(Json{{"name", "나"}});
    const RegisterStore store = dl::register_store();
    EXPECT_EQ(migrate_decrypt_original_customers(store), (Json{{"status", "skip"}, {"reason", "already_plain"}}));
    m_root.set_local_encryption(true);
    EXPECT_EQ(migrate_encrypt_original_customers(store), (Json{{"status", "done"}, {"rows", 2}}));
    EXPECT_FALSE(fs::exists(list_file().string() + ".plainbak"));
    EXPECT_TRUE(_has_encrypted_sensitive(list_file(), {}));
    EXPECT_FALSE(_has_plaintext_sensitive(list_file(), {}));
    EXPECT_EQ(migrate_encrypt_original_customers(store)["reason"], "already_encrypted");
    const std::string sealed = ovra::testing::read_bytes(list_file());
    m_root.set_local_encryption(false);
    EXPECT_EQ(migrate_decrypt_original_customers(store), (Json{{"status", "done"}, {"rows", 2}}));
    EXPECT_EQ(dl::_read_original_customers_csv(list_file())[0]["이메일"], "a@b");
    // The setting says sealed while the unprotect conversion runs: verification fails, the list is restored.
    ovra::testing::write_bytes(list_file(), sealed);
    m_root.set_local_encryption(true);
    const Json restored = migrate_decrypt_original_customers(store);
    EXPECT_EQ(restored["reason"], "verify_mismatch");
    EXPECT_EQ(ovra::testing::read_bytes(list_file()), sealed);
    EXPECT_TRUE(fs::exists(restored["backup"].get<std::string>()));
    fs::remove(list_file());
    EXPECT_EQ(migrate_encrypt_original_customers(store)["reason"], "no_file");
}

// A switch on killed after the list was rewritten but before its copy in clear went: the next
// run finds the list protected and removes the copy, unless the list does not read whole.
TEST_F(Register, APlainCopyLeftByAKilledConversionGoesOnceTheListReadsProtected) {
    add_customer(Json{{"name", "가"}, {"phone", "010-1234-5678"}});
    const RegisterStore store = dl::register_store();
    const std::string plain = ovra::testing::read_bytes(list_file());
    const fs::path copy = list_file().string() + ".plainbak";
    m_root.set_local_encryption(true);
    EXPECT_EQ(migrate_encrypt_original_customers(store), (Json{{"status", "done"}, {"rows", 1}}));
    ovra::testing::write_bytes(copy, plain);
    EXPECT_EQ(migrate_encrypt_original_customers(store), (Json{{"status", "skip"}, {"reason", "already_encrypted"}}));
    EXPECT_FALSE(fs::exists(copy));

    // A protected cell that no longer opens: the copy may be all that is left of it.
    std::string sealed = ovra::testing::read_bytes(list_file());
    const size_t at = sealed.find(ovra::storage::kPiiPrefix);
    ASSERT_NE(at, std::string::npos);
    sealed[at + ovra::storage::kPiiPrefix.size() + 12] = '*';
    ovra::testing::write_bytes(list_file(), sealed);
    ovra::testing::write_bytes(copy, plain);
    EXPECT_EQ(migrate_encrypt_original_customers(store)["reason"], "already_encrypted");
    EXPECT_EQ(ovra::testing::read_bytes(copy), plain);
}

// Only a sensitive cell that holds a protected value counts, wherever the prefix's bytes lie.
TEST_F(Register, ProtectedCellsAreFoundOnlyInSensitiveColumns) {
    m_root.set_local_encryption(true);
    const std::string sealed = ovra::storage::encrypt_pii("010-2222-3333");
    ASSERT_TRUE(sealed.starts_with("enc:v1:"));
    const struct {
        std::string lines;
        bool found;
    } cases[] = {
        {line("0", "1", "가", "\"" + sealed + "\""), true},
        {line("0", "1", "가", "") + line("1", "2", "나", sealed), true},
        {"0,1,가,,,,,,,,enc:v1:job,,,,enc:v1:memo,,,,,\r\n", false},
        {line("0", "1", "가", "010") + line("1", "2", "enc:v1", "010"), false},
        {line("0", "1", "똠방각하", "010"), false},
    };
    for (const auto& each : cases) {
        write_list(kHeader + "\r\n" + each.lines);
        EXPECT_EQ(_has_encrypted_sensitive(list_file(), {}), each.found) << each.lines;
    }
}

TEST_F(Register, AnalysisPendingMarksTheFirstCustomerOfAName) {
    add_customer(Json{{"name", "가"}});
    add_customer(Json{{"name", "가"}, {"folder_status", "분석완료"}});
    EXPECT_TRUE(_set_customer_analysis_pending("", "가"));
    Json meta = dl::_load_customer_meta();
    EXPECT_EQ(meta[0]["folder_status"], "분석대기");
    EXPECT_FALSE(_set_customer_analysis_pending("1", ""));
    EXPECT_FALSE(_set_customer_analysis_pending("2", ""));
    EXPECT_EQ(dl::_load_customer_meta()[1]["folder_status"], "분석완료");
    EXPECT_TRUE(_set_customer_analysis_pending("9", ""));  // a code without a list row still gets its row
    EXPECT_EQ(dl::_load_customer_meta().back()["code"], "9");
    EXPECT_FALSE(_set_customer_analysis_pending("", ""));
}

TEST_F(Register, ConcurrentUpdatesOfDifferentCustomersLoseNothing) {
    add_customer(Json{{"name", "가"}});
    add_customer(Json{{"name", "나"}});
    auto worker = [](const std::string& code) {
        for (int i = 0; i < 200; ++i)
            update_customer(code, Json{{"memo", code + "-" + std::to_string(i)}, {"last_contact", std::to_string(i)}});
    };
    std::thread a(worker, "1");
    std::thread b(worker, "2");
    a.join();
    b.join();
    Json customers = get_customers_basic();
    ASSERT_EQ(customers.size(), 2u);
    // The list comes newest first; which of the two was updated last is up to the threads.
    if (customers[0]["code"] == "2")
        std::swap(customers[0], customers[1]);
    EXPECT_EQ(customers[0]["memo"], "1-199");
    EXPECT_EQ(customers[1]["memo"], "2-199");
    EXPECT_EQ(customers[0]["last_contact"], "199");
    EXPECT_EQ(customers[1]["last_contact"], "199");
    EXPECT_EQ(dl::_load_customer_history_logs().size(), 800u);
}

TEST_F(Register, ListingsBringTheListInLineWithTheSetting) {
    add_customer(Json{{"name", "가"}, {"phone", "010"}});
    m_root.set_local_encryption(true);
    EXPECT_EQ(get_customers_basic()[0]["phone"], "010");
    EXPECT_TRUE(stored_rows(list_text())[0].at("휴대폰 번호").starts_with("enc:v1:"));
    m_root.set_local_encryption(false);
    EXPECT_EQ(get_customers_basic()[0]["name"], "가");
    EXPECT_EQ(stored_rows(list_text())[0].at("휴대폰 번호"), "010");
}

TEST_F(Register, AnniversariesOfOneCode) {
    ovra::testing::write_bytes(dl::_customer_anniversaries_file(),
                               "id,customer_code,kind,recurring,calendar_sync\n1, 7 ,a,true,false\n2,07,b,TRUE,x\n");
    const Json rows = dl::_read_customer_anniversaries("7");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["recurring"], true);
    EXPECT_EQ(rows[0]["calendar_sync"], false);
    EXPECT_EQ(dl::_read_customer_anniversaries("").size(), 2u);
}

// The schedules' and activities' lookup takes each customer's code, name and phone, unsealed;
// a short line gives what it has.
TEST_F(CustomersTest, TheLookupMapsTakeCodeNameAndPhoneUnsealed) {
    m_root.set_local_encryption(true);
    write_list(kHeader + "\r\n" + line("0", "7", "홍길동", ovra::storage::encrypt_pii("010-2222-3333")) +
               "1,8,김철수\r\n");
    const CustomerMaps maps = load_customer_lookup_maps();
    ASSERT_EQ(maps.by_code.size(), 2u);
    EXPECT_EQ(maps.by_code.at("7"), Json::parse(R"({"code": "7", "name": "홍길동", "phone": "010-2222-3333"})"));
    EXPECT_EQ(maps.by_code.at("8"), Json::parse(R"({"code": "8", "name": "김철수", "phone": ""})"));
    EXPECT_EQ(maps.by_name.at("홍길동"), maps.by_code.at("7"));
}
