// The change list: a kind reaches its own listeners in order, a failing listener keeps none of
// the others from hearing, and a listener may announce a change of its own.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/bridge/data_changes.h"

namespace ovra::bridge {
namespace {

TEST(DataChanges, EachKindReachesItsOwnListenersInOrderWhateverOneOfThemDoes) {
    auto heard = std::make_shared<std::vector<std::string>>();
    listen_for_change(DataChange::CustomerDeleted,
                      [heard](const Json& detail) { heard->push_back("first " + detail.value("code", "")); });
    listen_for_change(DataChange::CustomerDeleted, [](const Json&) { throw std::runtime_error("broken listener"); });
    listen_for_change(DataChange::CustomerDeleted,
                      [heard](const Json& detail) { heard->push_back("third " + detail.value("code", "")); });
    listen_for_change(DataChange::RecordsChanged,
                      [heard](const Json& detail) { heard->push_back("records " + detail.value("code", "")); });
    listen_for_change(DataChange::ProtectionSwitched, [](const Json& detail) {
        announce_change(DataChange::RecordsChanged, Json{{"code", detail["enabled"] ? "on" : "off"}});
    });

    EXPECT_NO_THROW(announce_change(DataChange::CustomerDeleted, Json{{"code", "C001"}}));
    EXPECT_EQ(*heard, (std::vector<std::string>{"first C001", "third C001"}));

    announce_change(DataChange::SettingsSaved, Json{{"keys", Json::array({"theme"})}});
    EXPECT_EQ(heard->size(), 2u);

    announce_change(DataChange::ProtectionSwitched, Json{{"enabled", true}});
    EXPECT_EQ(*heard, (std::vector<std::string>{"first C001", "third C001", "records on"}));
}

}  // namespace
}  // namespace ovra::bridge
