#include <gtest/gtest.h>

#include "app/common/text_form.h"

namespace ovra::common {
namespace {

TEST(TextForm, NoValueIsEmptyOtherValuesShowAsPythonText) {
    EXPECT_EQ(text_form(nullptr), "");
    EXPECT_EQ(text_form(" a b "), " a b ");
    EXPECT_EQ(text_form(3555), "3555");
    EXPECT_EQ(text_form(2.0), "2.0");
    EXPECT_EQ(text_form(false), "False");
    EXPECT_EQ(text_form(Json::array({1, "x"})), R"([1, "x"])");
}

}  // namespace
}  // namespace ovra::common
