#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/features/customer_views/workspaces.h"
#include "app/features/schedules/runtime.h"
#include "tests/customers/customers_fixture.h"

using ovra::Json;
using namespace ovra::features::customer_register;
using namespace ovra::features::customers;
using namespace ovra::features::customer_views;
using namespace ovra::features::customers::test;
namespace schedules = ovra::features::schedules;

namespace {

class Workspaces : public CustomersTest {
protected:
    fs::path root() const { return list_file().parent_path(); }
    std::string code_of(const std::string& name) { return add_customer({{"name", name}})["code"]; }
};

std::string value_error(const std::function<void()>& run) {
    try {
        run();
    } catch (const ovra::ValueError& error) {
        return error.what();
    }
    return "no error";
}

TEST_F(Workspaces, NamesThatAreNotPlainFolderNamesAreRefusedWithNothingMoved) {
    const std::string code = code_of("고객1");
    const fs::path loose = put("[" + code + "] 고객1 기본진료내역.csv");
    ovra::testing::write_bytes(root() / "고객1" / "메모.txt", "x");
    for (const char* bad : {"  ", "", "..", ".", "a/b", "a\\b", "c:", "../고객2"}) {
        EXPECT_EQ(value_error([&] { rename_customer_workspace("고객1", bad); }), "작업공간 이름을 확인해 주세요.")
            << bad;
        EXPECT_EQ(value_error([&] { rename_customer_workspace(bad, "고객2"); }), "작업공간 이름을 확인해 주세요.")
            << bad;
        EXPECT_FALSE(delete_customer_workspace(bad)) << bad;
    }
    EXPECT_TRUE(fs::exists(loose));
    EXPECT_TRUE(fs::exists(root() / "고객1" / "메모.txt"));
    EXPECT_TRUE(fs::exists(root() / "db"));
    EXPECT_EQ(get_customers_basic()[0]["name"], "고객1");
    EXPECT_TRUE(rename_customer_workspace(" 고객1 ", "고객1"));
}

TEST_F(Workspaces, RenameCarriesTheNameIntoFilesFolderCustomerAndSchedules) {
    const std::string code = code_of("가나다");
    put("[" + code + "] 가나다 기본진료내역.csv");
    put("가*나다 처방조제정보.PDF");
    put("가나다_기본진료내역.csv");
    put(code + "/[" + code + "] 가나다 세부진료정보.csv");
    ovra::testing::write_bytes(root() / "가나다" / "a.txt", "x");
    schedules::add_schedule({{"customer_name", " 가나다 "}, {"title", "상담"}});
    schedules::add_schedule({{"customer_name", "가나다라"}, {"title", "다른"}});
    EXPECT_TRUE(rename_customer_workspace("가나다", "라마바"));
    // The index rebuild then tidies the renamed loose files into the customer's folder.
    EXPECT_TRUE(fs::exists(db() / code / ("[" + code + "] 라마바 기본진료내역.csv")));
    EXPECT_TRUE(fs::exists(db() / code / "라마바 처방조제정보.PDF"));
    EXPECT_TRUE(fs::exists(db() / "가나다_기본진료내역.csv"));
    EXPECT_TRUE(fs::exists(db() / code / ("[" + code + "] 가나다 세부진료정보.csv")));
    EXPECT_TRUE(fs::exists(root() / "라마바" / "a.txt"));
    EXPECT_EQ(get_customers_basic()[0]["name"], "라마바");
    const Json rows = schedules::get_schedules();
    EXPECT_EQ(rows[0]["customer_name"], "라마바");
    EXPECT_EQ(rows[1]["customer_name"], "가나다라");
    // A customer with no file and no folder of its name: nothing to rename.
    code_of("홍길동");
    EXPECT_FALSE(rename_customer_workspace("홍길동", "김철수"));
    EXPECT_EQ(get_customers_basic().size(), 2u);
}

TEST_F(Workspaces, ATakenFolderNameStopsTheRenameBeforeAnythingMoves) {
    const std::string code = code_of("가나다");
    const fs::path loose = put("[" + code + "] 가나다 기본진료내역.csv");
    fs::create_directories(root() / "가나다");
    fs::create_directories(root() / "라마바");
    EXPECT_EQ(value_error([&] { rename_customer_workspace("가나다", "라마바"); }),
              "같은 이름의 작업공간이 이미 있습니다.");
    EXPECT_TRUE(fs::exists(loose));
    EXPECT_EQ(get_customers_basic()[0]["name"], "가나다");
}

TEST_F(Workspaces, OpenTargetsPreferTheCustomersFolderThenTheRootsFolderThenAFile) {
    const std::string code = code_of("가나다");
    EXPECT_EQ(get_customer_workspace_open_target("가나다"), nullptr);
    put("[77] 라마바 기본진료내역.csv");
    // Listing the customers first gathers the loose file into the folder of its code.
    EXPECT_EQ(get_customer_workspace_open_target(" 라마바 "),
              (Json{{"mode", "select"}, {"path", (db() / "77" / "[77] 라마바 기본진료내역.csv").string()}}));
    fs::create_directories(root() / "가나다");
    EXPECT_EQ(get_customer_workspace_open_target("가나다"),
              (Json{{"mode", "folder"}, {"path", (root() / "가나다").string()}}));
    fs::create_directories(db() / code);
    EXPECT_EQ(get_customer_workspace_open_target("가나다"),
              (Json{{"mode", "folder"}, {"path", (db() / code).string()}}));
    for (const char* name : {"  ", "..", "db"})
        EXPECT_EQ(get_customer_workspace_open_target(name), nullptr) << name;
}

TEST_F(Workspaces, DeleteTouchesOnlyTheCustomerAskedFor) {
    const std::string first = code_of("가나다");
    const std::string second = code_of("가나다");
    put(first + "/[" + first + "] 가나다 기본진료내역.csv");
    const fs::path second_file = put(second + "/[" + second + "] 가나다 기본진료내역.csv");
    const fs::path loose = put("[" + first + "] 가나다 세부진료정보.csv");
    const fs::path unclaimed = put("가나다 처방조제정보.pdf");
    const fs::path other = put("[" + second + "] 가나다 처방조제정보.csv");
    ovra::testing::write_bytes(root() / "가나다" / "a.txt", "x");
    EXPECT_TRUE(delete_customer_workspace("가나다", first));
    EXPECT_FALSE(fs::exists(db() / first));
    EXPECT_FALSE(fs::exists(loose));
    // A file of the name alone belongs to the most recently updated customer of that name.
    EXPECT_TRUE(fs::exists(db() / second / unclaimed.filename()));
    EXPECT_FALSE(fs::exists(root() / "가나다"));
    EXPECT_TRUE(fs::exists(second_file));
    EXPECT_TRUE(fs::exists(db() / second / other.filename()));
    EXPECT_TRUE(fs::exists(db()));
    EXPECT_EQ(get_customers_basic().size(), 2u);
    EXPECT_EQ(get_customer_files(false).size(), 3u);
    EXPECT_FALSE(delete_customer_workspace("없는이름"));
}

}  // namespace
