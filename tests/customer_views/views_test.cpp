#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/features/customer_views/views.h"
#include "app/features/customers/lookup.h"
#include "app/features/dashboard/statistics.h"
#include "tests/customers/customers_fixture.h"

using ovra::Json;
using namespace ovra::features::customer_register;
using namespace ovra::features::customers;
using namespace ovra::features::customer_views;
using namespace ovra::features::customers::test;

namespace {

constexpr const char* kNow = "2025-03-05 10:00:00";

Json list_row(const std::string& code, const std::string& name) {
    return Json{{"code", code}, {"이름", name}};
}

Json meta_row(const std::string& code, const std::string& created, const std::string& updated,
              const std::string& folder_status = "자료대기") {
    return Json{
        {"code", code},       {"grade", "VIP"},        {"consent_status", "동의"}, {"folder_status", folder_status},
        {"last_contact", ""}, {"created_at", created}, {"updated_at", updated},    {"interest_tags", ""}};
}

// The basic list over rows and metadata in memory; what was written is kept.
struct MemoryList {
    Json rows = Json::array();
    Json meta = Json::array();
    std::optional<Json> written_meta;
    bool meta_write_fails = false;

    Json basic() { return get_customers_basic(store(), ovra::features::customer_register::CUSTOMER_META_FIELDS); }

    RegisterStore store() {
        RegisterStore s;
        s.customers_file = "고객리스트.csv";
        s.read_original_customers_csv = [this](const fs::path&) { return rows; };
        s.write_original_customers_csv = [](const fs::path&, Json) {};
        s.load_customer_meta = [this] { return written_meta.value_or(meta); };
        s.write_customer_meta = [this](const Json& out) {
            if (meta_write_fails)
                throw ovra::OSError(13, "customer_meta.csv");
            written_meta = out;
        };
        s.now = [] { return std::string(kNow); };
        return s;
    }
};

std::vector<std::string> codes_of(const Json& customers) {
    std::vector<std::string> codes;
    for (const Json& customer : customers)
        codes.push_back(customer["code"]);
    return codes;
}

TEST(CustomerViews, BasicListRepairsTheMetadataAndOrdersNewestFirst) {
    MemoryList list;
    list.rows = Json{list_row("1", "가"), list_row("2", "나"), list_row("3", "다"), list_row("3", "다2")};
    list.meta = Json{meta_row("1", "2024-01-01 09:00:00", ""), meta_row("2", "", ""), meta_row("9", "x", "x"),
                     meta_row("", "y", "y")};
    const Json customers = list.basic();

    // 2 and 3 got the call's time; two rows of code 3 share one metadata row.
    EXPECT_EQ(codes_of(customers), (std::vector<std::string>{"3", "3", "2", "1"}));
    EXPECT_EQ(customers[0]["name"], "다");
    EXPECT_EQ(customers[1]["name"], "다2");
    EXPECT_EQ(customers[0]["grade"], "일반");
    EXPECT_EQ(customers[0]["consent_status"], "동의대기");
    EXPECT_EQ(customers[0]["folder_status"], "자료대기");
    EXPECT_EQ(customers[0]["created_at"], kNow);
    EXPECT_EQ(customers[2]["created_at"], kNow);
    EXPECT_EQ(customers[2]["updated_at"], kNow);
    EXPECT_EQ(customers[2]["grade"], "VIP");
    EXPECT_EQ(customers[3]["updated_at"], "2024-01-01 09:00:00");
    EXPECT_EQ(customers[3].size(), 27u);

    ASSERT_TRUE(list.written_meta.has_value());
    const Json stored = *list.written_meta;
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0]["code"], "1");
    EXPECT_EQ(stored[1]["code"], "2");
    EXPECT_EQ(stored[2], make_default_meta("3", kNow));

    // Consistent data is not written again.
    list.written_meta.reset();
    list.meta = stored;
    list.basic();
    EXPECT_FALSE(list.written_meta.has_value());
}

TEST(CustomerViews, BasicListEdges) {
    // An empty list empties the metadata.
    MemoryList empty;
    empty.meta = Json{meta_row("1", "a", "a")};
    EXPECT_EQ(empty.basic(), Json::array());
    EXPECT_EQ(empty.written_meta, Json::array());

    // Equal stamps: codes descend as text.
    MemoryList same;
    same.rows = Json{list_row("1", "a"), list_row("10", "b"), list_row("9", "c")};
    same.meta = Json{meta_row("1", "t", "t"), meta_row("10", "t", "t"), meta_row("9", "t", "t")};
    EXPECT_EQ(codes_of(same.basic()), (std::vector<std::string>{"9", "10", "1"}));

    // A metadata file that cannot be written still gives the repaired list.
    MemoryList locked;
    locked.rows = Json{list_row("1", "a")};
    locked.meta_write_fails = true;
    const Json customers = locked.basic();
    EXPECT_EQ(customers[0]["created_at"], kNow);
}

// Stamps and codes that are numbers or carry spaces sort by their trimmed texts; equal keys
// keep their order, and the register rows move with their customers.
TEST(CustomerViews, SortingReadsStampsAndCodesThatAreNoPlainTexts) {
    Json customers = Json{{{"code", 1}, {"updated_at", " t "}},
                          {{"code", "2"}, {"updated_at", 5}},
                          {{"code", 9}, {"updated_at", "t"}},
                          {{"code", " 10"}, {"updated_at", "t"}, {"n", 1}},
                          {{"code", "10"}, {"updated_at", "t"}, {"n", 2}},
                          {{"code", "3"}}};
    std::vector<size_t> rows = {10, 11, 12, 13, 14, 15};
    sort_customers_newest_first(customers, &rows);
    EXPECT_EQ(rows, (std::vector<size_t>{12, 13, 14, 10, 11, 15}));
    EXPECT_EQ(customers[0]["code"], 9);
    EXPECT_EQ(customers[1]["n"], 1);
    EXPECT_EQ(customers[2]["n"], 2);
    EXPECT_EQ(customers[5]["code"], "3");
}

// The full list over a basic list, file statistics and insurance statistics in memory.
struct MemoryFullList {
    MemoryList list;
    Json file_stats = Json::object();
    Json insurance = Json::object();

    FullListSources sources() {
        FullListSources s;
        s.get_customers_basic = [this] { return list.basic(); };
        s.build_customer_file_stats = [this](const Json&) { return file_stats; };
        s.build_customer_insurance_stats = [this] { return insurance; };
        s.load_customer_meta = [this] { return list.written_meta.value_or(list.meta); };
        s.write_customer_meta = [this](const Json& rows) { list.store().write_customer_meta(rows); };
        s.now = [] { return std::string(kNow); };
        return s;
    }
};

TEST(CustomerViews, FullListAddsFileAndInsuranceFigures) {
    MemoryFullList full;
    full.list.rows = Json{list_row("1", "가"), list_row("2", "나"), list_row("3", "다")};
    full.list.meta =
        Json{meta_row("1", "t1", "t1", "분석중"), meta_row("2", "t2", "t2", "이상한값"), meta_row("3", "t3", "t3", "")};
    Json stats = Json{{"file_count", 2},
                      {"has_basic", true},
                      {"has_detail", false},
                      {"has_pdf", true},
                      {"has_insurance", true},
                      {"insurance_file_count", 1},
                      {"latest_insurance_at", "2024-02-01"},
                      {"latest_file_at", "2024-03-01"},
                      {"file_items", Json{{{"file_name", "a.csv"}}}}};
    full.file_stats = Json{{"2", stats}};
    // Statistics under the code hide those under the name.
    full.insurance = Json{{"1", {{"insurance_snapshot_count", 2}, {"latest_insurance_at", "2024-05-05"}}},
                          {"가", {{"insurance_snapshot_count", 9}, {"latest_insurance_at", "2030-01-01"}}},
                          {"다", {{"insurance_snapshot_count", "1"}, {"latest_insurance_at", ""}}}};
    const Json customers = get_customers(full.sources());
    ASSERT_EQ(codes_of(customers), (std::vector<std::string>{"3", "2", "1"}));

    const Json& c3 = customers[0];
    EXPECT_EQ(c3["file_count"], "0");
    EXPECT_EQ(c3["file_status"], "파일없음");
    EXPECT_EQ(c3["file_items"], Json::array());
    EXPECT_EQ(c3["latest_file_at"], "");
    EXPECT_EQ(c3["insurance_snapshot_count"], 1);
    EXPECT_EQ(c3["has_insurance"], true);
    EXPECT_EQ(c3["folder_status"], "자료대기");

    const Json& c2 = customers[1];
    EXPECT_EQ(c2["file_count"], "2");
    EXPECT_EQ(c2["file_status"], "기본만");
    EXPECT_EQ(c2["file_items"], stats["file_items"]);
    EXPECT_EQ(c2["latest_file_at"], "2024-03-01");
    EXPECT_EQ(c2["insurance_snapshot_count"], 0);
    EXPECT_EQ(c2["latest_insurance_at"], "2024-02-01");
    EXPECT_EQ(c2["has_insurance"], true);
    EXPECT_EQ(c2["folder_status"], "분석대기");

    const Json& c1 = customers[2];
    EXPECT_EQ(c1["insurance_snapshot_count"], 2);
    EXPECT_EQ(c1["latest_insurance_at"], "2024-05-05");
    EXPECT_EQ(c1["folder_status"], "분석대기");
    EXPECT_EQ(c1.size(), 34u);

    // The corrected statuses are stored; the stamps stay, so the order does not move.
    const Json stored = *full.list.written_meta;
    EXPECT_EQ(stored[0]["folder_status"], "분석대기");
    EXPECT_EQ(stored[0]["updated_at"], "t1");
    EXPECT_EQ(stored[1]["folder_status"], "분석대기");
    EXPECT_EQ(stored[2]["folder_status"], "자료대기");

    // Nothing to correct: nothing written; a status to store on a locked file fails the list.
    full.list.written_meta.reset();
    full.list.meta = stored;
    get_customers(full.sources());
    EXPECT_FALSE(full.list.written_meta.has_value());
    full.list.meta[0]["folder_status"] = "서류대기";
    full.list.meta_write_fails = true;
    EXPECT_THROW(get_customers(full.sources()), ovra::OSError);
}

// A basic list given out of order, or carrying figures of its own, still gives the full list
// newest first with each figure once and current.
TEST(CustomerViews, FullListOverAnUnsortedBasicListWithStaleFigures) {
    FullListSources s;
    s.get_customers_basic = [] {
        return Json{{{"code", "1"}, {"updated_at", "2024-01-01"}, {"file_count", "7"}, {"folder_status", "자료대기"}},
                    {{"code", "2"}, {"updated_at", "2024-03-01"}, {"folder_status", "자료대기"}},
                    {{"code", "3"}, {"updated_at", "2024-02-01"}, {"folder_status", "자료대기"}}};
    };
    s.build_customer_file_stats = [](const Json&) { return Json::object(); };
    s.build_customer_insurance_stats = [] { return Json::object(); };
    s.load_customer_meta = [] { return Json::array(); };
    s.write_customer_meta = [](const Json&) {};
    s.now = [] { return std::string(kNow); };
    const Json customers = get_customers(s);
    EXPECT_EQ(codes_of(customers), (std::vector<std::string>{"2", "3", "1"}));
    const Json& stale = customers[2];
    EXPECT_EQ(stale["file_count"], "0");
    EXPECT_EQ(stale.size(), 10u);
    EXPECT_EQ(std::count_if(stale.items().begin(), stale.items().end(),
                            [](const auto& member) { return member.key() == "file_count"; }),
              1);
}

// Two customers stored under one code both show that code's files.
TEST(CustomerViews, CustomersSharingACodeEachListItsFiles) {
    MemoryFullList full;
    full.list.rows = Json{list_row("2", "나"), list_row("2", "나")};
    full.list.meta = Json{meta_row("2", "t2", "t2", "분석대기")};
    const Json items = Json{{{"file_name", "a.csv"}}, {{"file_name", "b.pdf"}}};
    full.file_stats = Json{{"2", {{"file_count", 2}, {"has_basic", true}, {"file_items", items}}}};
    const Json customers = get_customers(full.sources());
    ASSERT_EQ(customers.size(), 2u);
    EXPECT_EQ(customers[0]["file_items"], items);
    EXPECT_EQ(customers[1]["file_items"], items);
    EXPECT_EQ(customers[1]["file_count"], "2");
}

TEST(CustomerViews, FileStatusLabelsAndCoverageNames) {
    struct Case {
        Json stat;
        const char* label;
    };
    const std::vector<Case> cases = {
        {nullptr, "파일없음"},
        {Json::object(), "파일없음"},
        {{{"file_count", 0}, {"has_basic", true}}, "파일없음"},
        {{{"file_count", 3}, {"has_basic", true}, {"has_detail", true}}, "기본/세부"},
        {{{"file_count", 1}, {"has_basic", true}, {"has_pdf", true}}, "기본만"},
        {{{"file_count", 2}, {"has_detail", true}, {"has_pdf", true}}, "세부만"},
        {{{"file_count", 1}, {"has_pdf", true}}, "PDF"},
        {{{"file_count", 1}, {"has_insurance", true}}, "기타"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe_customer_file_status(c.stat), c.label) << c.stat.dump();
    EXPECT_TRUE(is_insurance_file_name("  홍길동 보장분석.pdf  "));
    EXPECT_FALSE(is_insurance_file_name("   "));
    EXPECT_FALSE(is_insurance_file_name(nullptr));
    EXPECT_FALSE(is_insurance_file_name("기본진료내역.csv"));
}

// Through the data layer, on files in a fresh customer-data root.
class StoredViews : public CustomersTest {
protected:
    std::string code_of(const std::string& name) { return add_customer({{"name", name}})["code"]; }
    fs::path dated(const fs::path& relative, const char* day) {
        const fs::path path = put(relative);
        set_day(path, day);
        return path;
    }
    static void set_day(const fs::path& path, const char* day) {
        std::tm tm{};
        strptime(day, "%Y-%m-%d", &tm);
        tm.tm_hour = 12;
        tm.tm_isdst = -1;
        const std::time_t t = std::mktime(&tm);
        const struct timespec times[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
};

TEST_F(StoredViews, FileStatisticsOfStoredFiles) {
    const std::string a = code_of("가나다");
    const std::string b = code_of("라마바");
    dated(a + "/[" + a + "] 가나다 기본진료내역.csv", "2024-01-10");
    dated(a + "/가나다 보장분석.pdf", "2024-02-20");
    dated(a + "/_merged_prescription_records.csv", "2024-02-25");  // the records' own, no file of hers
    dated("라마바 보장분석.PDF", "2024-03-30");  // loose, by name only: moved into its folder
    dated("[999] 없는사람 세부진료정보.csv", "2024-04-01");
    const Json customers = get_customers_basic();
    const Json stats = _build_customer_file_stats(customers);
    ASSERT_EQ(stats.size(), 2u);

    const Json& sa = stats[a];
    EXPECT_EQ(sa["file_count"], 2);
    EXPECT_EQ(sa["has_basic"], true);
    EXPECT_EQ(sa["has_pdf"], true);
    EXPECT_EQ(sa["has_insurance"], true);
    EXPECT_EQ(sa["insurance_file_count"], 1);
    EXPECT_EQ(sa["latest_insurance_at"], "2024-02-20");
    EXPECT_EQ(sa["latest_file_at"], "2024-02-20");
    ASSERT_EQ(sa["file_items"].size(), 2u);
    EXPECT_EQ(sa["file_items"][0], (Json{{"file_path", (db() / a / ("[" + a + "] 가나다 기본진료내역.csv")).string()},
                                         {"file_name", "[" + a + "] 가나다 기본진료내역.csv"},
                                         {"file_type", "basic_records_csv"},
                                         {"collected_at", "2024-01-10"},
                                         {"status", "collected"}}));
    EXPECT_EQ(sa["file_items"][1]["file_type"], "insurance_pdf");

    const Json& sb = stats[b];
    EXPECT_EQ(sb["file_count"], 1);
    EXPECT_EQ(sb["has_pdf"], true);
    EXPECT_EQ(sb["has_basic"], false);
    EXPECT_EQ(sb["file_items"][0]["file_path"], (db() / b / "라마바 보장분석.PDF").string());
    EXPECT_EQ(describe_customer_file_status(sb), "PDF");

    // The full list carries the same figures.
    const Json full = get_customers();
    const Json& first = full[0]["code"] == b ? full[0] : full[1];
    EXPECT_EQ(first["file_count"], "1");
    EXPECT_EQ(first["file_status"], "PDF");
    EXPECT_EQ(first["has_insurance"], true);
    EXPECT_EQ(first["latest_insurance_at"], "2024-03-30");
    EXPECT_EQ(first["folder_status"], "자료대기");
}

TEST_F(StoredViews, FullListReadsTheSnapshotIndex) {
    const std::string code = code_of("홍길동");
    const fs::path index = m_root.local_data() / "insurance_snapshots.json";
    // Without an index every customer has no snapshot, and the index is created empty.
    Json customers = get_customers();
    EXPECT_EQ(customers[0]["insurance_snapshot_count"], 0);
    EXPECT_EQ(customers[0]["has_insurance"], false);
    EXPECT_EQ(ovra::Json::parse(ovra::testing::read_bytes(index)), (Json{{"snapshots", Json::array()}}));

    // A name not in normalised form is stored normalised at the first read, and matches.
    ovra::testing::write_bytes(
        index,
        Json{{"snapshots", {{{"customer_code", ""}, {"customer_name", " 홍*길동 "}, {"captured_at", "2024-06-01"}}}}}
            .dump());
    customers = get_customers();
    EXPECT_EQ(customers[0]["insurance_snapshot_count"], 1);
    EXPECT_EQ(customers[0]["latest_insurance_at"], "2024-06-01");
    EXPECT_EQ(customers[0]["has_insurance"], true);
    EXPECT_EQ(ovra::Json::parse(ovra::testing::read_bytes(index))["snapshots"][0]["customer_name"], "홍길동");
    EXPECT_EQ(customers[0]["code"], code);
}

// The list kept between reads is the one on disk: each change of what it is made from shows at
// the next read, a change back to an earlier state too, and readers at once share the read.
TEST_F(StoredViews, AKeptListFollowsEveryChangeOfWhatItIsMadeFrom) {
    const std::string code = code_of("홍길동");
    auto one = [] { return get_customers().at(0); };
    EXPECT_EQ(one()["phone"], "");
    for (const char* phone : {"010-1111-2222", "010-3333-4444", "010-1111-2222"}) {
        ASSERT_TRUE(update_customer(Json(code), Json{{"phone", phone}}));
        EXPECT_EQ(one()["phone"], phone);
    }
    const fs::path file = dated(code + "/[" + code + "] 홍길동 기본진료내역.csv", "2024-01-10");
    EXPECT_EQ(one()["file_count"], "1");
    EXPECT_EQ(one()["latest_file_at"], "2024-01-10");
    set_day(file, "2024-02-11");
    EXPECT_EQ(one()["latest_file_at"], "2024-02-11");
    ovra::testing::write_bytes(m_root.local_data() / "insurance_snapshots.json",
                               Json{{"snapshots", {{{"customer_code", code}, {"captured_at", "2024-06-01"}}}}}.dump());
    EXPECT_EQ(one()["insurance_snapshot_count"], 1);
    fs::remove(file);
    EXPECT_EQ(one()["file_count"], "0");

    std::vector<Json> seen(6);
    std::vector<std::thread> readers;
    for (Json& each : seen)
        readers.emplace_back([&each] { each = get_customers(); });
    for (std::thread& reader : readers)
        reader.join();
    for (const Json& each : seen)
        EXPECT_EQ(each, seen[0]);
    EXPECT_EQ(seen[0][0]["phone"], "010-1111-2222");
    EXPECT_EQ(seen[0][0]["file_count"], "0");
}

// A build that outlasts the bounded wait (held up here by the data lock it needs) is still
// waited for by readers that do not hold that lock: the book is built once for them all. A
// reader that holds the lock waits a while at most and builds the list itself.
TEST_F(StoredViews, ReadersWaitForALongBuildUnlessTheyHoldTheDataLock) {
    using namespace std::chrono_literals;
    const std::string code = code_of("홍길동");
    ASSERT_EQ(customer_list()->size(), 1u);
    ASSERT_TRUE(update_customer(Json(code), Json{{"phone", "010-1111-2222"}}));
    std::recursive_mutex& data_lock = dl::data_io_lock();
    std::shared_ptr<const Json> built;
    std::shared_ptr<const Json> waited;
    {
        std::unique_lock held(data_lock);
        std::thread builder([&] { built = customer_list(); });
        std::this_thread::sleep_for(100ms);
        std::thread reader([&] { waited = customer_list(); });
        std::this_thread::sleep_for(2500ms);
        held.unlock();
        builder.join();
        reader.join();
    }
    ASSERT_TRUE(built && waited);
    EXPECT_TRUE(built == waited) << "the reader built the list a second time";
    EXPECT_EQ((*built)[0]["phone"], "010-1111-2222");

    // The list changes; its build is held up again, now by a reader that holds the lock itself.
    code_of("김철수");
    std::promise<void> locked;
    auto own = std::async(std::launch::async, [&] {
        std::lock_guard held(data_lock);
        locked.set_value();
        std::this_thread::sleep_for(200ms);
        return customer_list();
    });
    locked.get_future().wait();
    std::thread builder([&] { built = customer_list(); });
    if (own.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "a reader holding the data lock waited for good";
        std::_Exit(1);
    }
    builder.join();
    EXPECT_EQ(own.get()->size(), 2u);
    EXPECT_EQ(built->size(), 2u);
}

// Readers that came while a build was held up, each after another change, share the one list
// built after it: none builds under the stamp it took before the build ended, which would leave
// a list that matches nothing on disk and the next reader building again.
TEST_F(StoredViews, ReadersThatWaitedThroughABuildShareTheListBuiltAfterIt) {
    using namespace std::chrono_literals;
    const std::string code = code_of("홍길동");
    ASSERT_EQ(customer_list()->size(), 1u);
    std::recursive_mutex& data_lock = dl::data_io_lock();
    std::shared_ptr<const Json> first;
    std::shared_ptr<const Json> second;
    std::shared_ptr<const Json> third;
    {
        std::unique_lock held(data_lock);
        ASSERT_TRUE(update_customer(Json(code), Json{{"phone", "010-1111-1111"}}));
        std::thread held_up([&] { first = customer_list(); });
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(update_customer(Json(code), Json{{"phone", "010-2222-2222"}}));
        std::thread after_one([&] { second = customer_list(); });
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(update_customer(Json(code), Json{{"phone", "010-3333-3333"}}));
        std::thread after_two([&] { third = customer_list(); });
        std::this_thread::sleep_for(100ms);
        held.unlock();
        held_up.join();
        after_one.join();
        after_two.join();
    }
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ((*second)[0]["phone"], "010-3333-3333");
    EXPECT_TRUE(second == third) << "a reader that waited built the list a second time";
    EXPECT_TRUE(customer_list() == third);
}

// The maps of the customers are the basic list's whether read from disk or taken from a list
// kept from what is on disk now.
TEST_F(StoredViews, CustomerMapsFromTheKeptListMatchTheBasicList) {
    const std::string a = code_of("가나다");
    code_of("라마바");
    dated(a + "/[" + a + "] 가나다 기본진료내역.csv", "2024-01-10");
    customer_list();  // settles the folder statuses the files call for
    const CustomerMaps read = build_customer_maps(get_customers_basic());
    ASSERT_EQ(read.by_code.size(), 2u);
    EXPECT_FALSE(read.by_code.at(a).contains("file_count"));
    customer_list();
    const CustomerMaps kept = _build_customer_maps();
    EXPECT_EQ(kept.by_code, read.by_code);
    EXPECT_EQ(kept.by_name, read.by_name);
    EXPECT_EQ(basic_customer_of(customer_list()->at(0)), get_customers_basic().at(0));
}

// The owner maps hold each customer's code, name and phone, picked as the full maps pick them
// (a repeated name by the list's order), whether a list is kept or the register is read.
TEST_F(StoredViews, OwnerMapsAreTheCustomerMapsCutToCodeNameAndPhone) {
    const std::string first = add_customer({{"name", "홍길동"}, {"phone", "010-1111-1111"}})["code"];
    const std::string second = add_customer({{"name", "홍길동"}, {"phone", "010-3333-3333"}})["code"];
    const auto expect_cut = [&](const CustomerMaps& owners) {
        const CustomerMaps full = build_customer_maps(get_customers_basic());
        ASSERT_EQ(owners.by_code.size(), full.by_code.size());
        for (const auto& [code, customer] : full.by_code)
            EXPECT_EQ(owners.by_code.at(code),
                      (Json{{"code", customer["code"]}, {"name", customer["name"]}, {"phone", customer["phone"]}}));
        ASSERT_EQ(owners.by_name.size(), 1u);
        EXPECT_EQ(owners.by_name.at("홍길동")["code"], full.by_name.at("홍길동")["code"]);
    };
    expect_cut(_build_customer_owner_maps());
    customer_list();  // makes the snapshot index a fresh folder lacks
    customer_list();
    ASSERT_TRUE(kept_customer_list());
    const CustomerMaps kept = _build_customer_owner_maps();
    expect_cut(kept);
    EXPECT_EQ(kept.by_name.at("홍길동")["code"], second);
    EXPECT_EQ(kept.by_code.at(first)["phone"], "010-1111-1111");

    // A change makes the kept list stale: the maps come from the list built again, with the
    // customer just added.
    const std::string third = add_customer({{"name", "김철수"}, {"phone", "010-2222-2222"}})["code"];
    ASSERT_FALSE(kept_customer_list());
    const CustomerMaps rebuilt = _build_customer_owner_maps();
    ASSERT_EQ(rebuilt.by_code.size(), 3u);
    EXPECT_EQ(rebuilt.by_code.at(third), (Json{{"code", third}, {"name", "김철수"}, {"phone", "010-2222-2222"}}));
    EXPECT_EQ(rebuilt.by_name.at("홍길동")["code"], second);
    EXPECT_EQ(rebuilt.by_name.at("김철수")["code"], third);
}

// The code, name and phone maps the schedules, activities and file placement use come from the
// kept list in the register's order (a repeated name keeps its first row, not the list's newest),
// and never from a list an edit has made stale.
TEST_F(StoredViews, ReferenceMapsFromTheKeptListFollowTheRegister) {
    const std::string first = add_customer({{"name", "홍길동"}, {"phone", "010-1111-1111"}})["code"];
    const std::string other = add_customer({{"name", "김철수"}, {"phone", "010-2222-2222"}})["code"];
    const std::string second = add_customer({{"name", "홍길동"}, {"phone", "010-3333-3333"}})["code"];
    const auto read_register = [&] { return build_customer_lookup_maps(read_customer_lookup_rows(list_file())); };
    const auto expect_maps = [](const CustomerMaps& got, const CustomerMaps& want) {
        EXPECT_EQ(got.by_code, want.by_code);
        EXPECT_EQ(got.by_name, want.by_name);
    };

    customer_list();                                    // makes the snapshot index a fresh folder lacks
    ASSERT_EQ(customer_list()->at(0)["code"], second);  // newest first: the register's order turned round
    ASSERT_TRUE(kept_customer_list());
    EXPECT_EQ(kept_customer_list()->register_rows, (std::vector<size_t>{2, 1, 0}));
    std::optional<CustomerMaps> kept = kept_reference_maps();
    ASSERT_TRUE(kept);
    const CustomerMaps read = read_register();
    EXPECT_EQ(read.by_name.at("홍길동"), (Json{{"code", first}, {"name", "홍길동"}, {"phone", "010-1111-1111"}}));
    EXPECT_EQ(read.by_code.at(second)["phone"], "010-3333-3333");
    expect_maps(*kept, read);
    expect_maps(load_customer_lookup_maps(), read);
    expect_maps(_build_customer_reference_maps(), read);

    // Added and removed after the list was kept: the maps see the register as it is now.
    const std::string added = add_customer({{"name", "박영희"}})["code"];
    ASSERT_TRUE(delete_customer(Json(other)));
    EXPECT_FALSE(kept_reference_maps());
    const CustomerMaps now = load_customer_lookup_maps();
    EXPECT_TRUE(now.by_code.count(added));
    EXPECT_FALSE(now.by_code.count(other));
    expect_maps(now, read_register());
    customer_list();
    expect_maps(*kept_reference_maps(), read_register());
}

// A history reads the customer's basic record, from the kept list when there is one: never the
// members the full list adds, and never a record an edit has made stale. After an edit it takes
// the list the pages share, built once, rather than reading the register beside it.
TEST_F(StoredViews, HistoryTakesTheBasicRecordOfTheKeptList) {
    const std::string code = code_of("가나다");
    dated(code + "/[" + code + "] 가나다 기본진료내역.csv", "2024-01-10");
    customer_list();  // settles the folder statuses the files call for
    ASSERT_EQ(customer_list()->at(0)["file_count"], "1");
    EXPECT_EQ(ovra::features::dashboard::get_customer_history(code)["customer"], get_customers_basic().at(0));
    ASSERT_TRUE(update_customer(Json(code), Json{{"phone", "010-4444-5555"}}));
    ASSERT_FALSE(kept_customer_list(false));
    // On a worker, as the page's fetch runs it.
    Json customer;
    std::thread([&] { customer = ovra::features::dashboard::get_customer_history(code)["customer"]; }).join();
    const std::shared_ptr<const KeptCustomerList> shared = kept_customer_list(false);
    ASSERT_TRUE(shared) << "the history read the register rather than the shared list";
    EXPECT_EQ(shared->customers.at(0)["phone"], "010-4444-5555");
    EXPECT_EQ(customer["phone"], "010-4444-5555");
    EXPECT_EQ(customer, get_customers_basic().at(0));
}

TEST_F(StoredViews, WorkspaceListRowsAndOrder) {
    const fs::path root = list_file().parent_path();
    const std::string a = code_of("완전고객");
    const std::string b = code_of("기본만고객");
    const std::string c = code_of("피디에프");
    code_of("파일없는고객");  // no file, no folder: no row
    dated(a + "/[" + a + "] 완전고객 기본진료내역.csv", "2024-01-01");
    dated(a + "/[" + a + "] 완전고객 세부진료정보.csv", "2024-01-05");
    dated(b + "/[" + b + "] 기본만고객 기본진료내역.csv", "2024-02-01");
    dated(c + "/scan.pdf", "2024-03-01");
    dated(c + "/[" + c + "] 피디에프 기본진료내역.pdf", "2023-12-01");
    dated(c + "/메모.csv", "2023-11-01");
    dated("보장만 보장분석.pdf", "2024-04-01");
    fs::create_directories(root / "옛폴더");
    set_day(root / "옛폴더", "2022-05-05");
    ovra::testing::write_bytes(root / "plain.txt", "x");

    const Json rows = get_customer_workspaces();
    std::vector<std::string> names;
    for (const Json& row : rows)
        names.push_back(row["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"완전고객", "기본만고객", "보장만", "피디에프", "옛폴더"}));

    EXPECT_EQ(rows[0], (Json{{"name", "완전고객"},
                             {"customer_code", a},
                             {"customer_exists", true},
                             {"file_count", 2},
                             {"latest_file_at", "2024-01-05"},
                             {"file_summary", "basic_records_csv, detail_records_csv"},
                             {"status_label", "완전"},
                             {"status_rank", 0},
                             {"missing_types", Json::array()},
                             {"warning_label", ""},
                             {"has_basic", true},
                             {"has_detail", true},
                             {"has_pdf", false}}));
    EXPECT_EQ(rows[1]["status_label"], "불완전");
    EXPECT_EQ(rows[1]["missing_types"], Json{"세부"});
    EXPECT_EQ(rows[1]["warning_label"], "세부");
    // A coverage PDF alone is no raw PDF: incomplete, and nobody of that name is listed.
    EXPECT_EQ(rows[2]["status_rank"], 1);
    EXPECT_EQ(rows[2]["has_pdf"], false);
    EXPECT_EQ(rows[2]["customer_exists"], false);
    EXPECT_EQ(rows[2]["customer_code"], "");
    EXPECT_EQ(rows[2]["file_summary"], "insurance_pdf");
    EXPECT_EQ(rows[3]["status_label"], "추출대기");
    EXPECT_EQ(rows[3]["file_summary"], "basic_records_csv, other, pdf_raw");
    EXPECT_EQ(rows[3]["latest_file_at"], "2024-03-01");
    EXPECT_EQ(rows[4], (Json{{"name", "옛폴더"},
                             {"customer_code", ""},
                             {"customer_exists", false},
                             {"file_count", 0},
                             {"latest_file_at", "2022-05-05"},
                             {"file_summary", ""},
                             {"status_label", "파일없음"},
                             {"status_rank", 3},
                             {"missing_types", Json{"기본", "세부"}},
                             {"warning_label", "기본 / 세부"},
                             {"has_basic", false},
                             {"has_detail", false},
                             {"has_pdf", false}}));
}

TEST_F(StoredViews, WorkspaceWithOnlyRawPdfsWaitsForExtraction) {
    const std::string code = code_of("스캔");
    dated(code + "/a.pdf", "2024-01-01");
    const Json rows = get_customer_workspaces();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["status_label"], "추출대기");
    EXPECT_EQ(rows[0]["status_rank"], 2);
    EXPECT_EQ(rows[0]["warning_label"], "기본 / 세부");
    EXPECT_EQ(rows[0]["customer_code"], code);
}

}  // namespace
