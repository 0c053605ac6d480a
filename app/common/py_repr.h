#pragma once
// Python's repr() of a text, as log lines show texts inside lists and dicts: single quotes,
// or double quotes when the text holds a single quote and no double quote; backslashes doubled.

#include <string>
#include <string_view>
#include <vector>

namespace ovra::common {

std::string py_repr(std::string_view text);
// repr() of a list of texts: "['a', 'b']".
std::string py_repr_list(const std::vector<std::string>& items);

}  // namespace ovra::common
