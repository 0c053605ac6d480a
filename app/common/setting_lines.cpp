#include "app/common/setting_lines.h"

#include "app/common/text.h"

namespace ovra::common {

std::vector<std::string> setting_lines(const Json& value) {
    std::vector<std::string> out;
    if (value.is_array()) {
        for (const Json& item : value) {
            std::string text = strip(item.is_string() ? item.get_ref<const std::string&>() : json_text(item));
            if (!text.empty())
                out.push_back(std::move(text));
        }
    } else if (value.is_string()) {
        const std::string text = replace_all(value.get_ref<const std::string&>(), "\r", "");
        for (const std::string& piece : split(text, "\n")) {
            std::string line = strip(piece);
            if (!line.empty())
                out.push_back(std::move(line));
        }
    }
    return out;
}

}  // namespace ovra::common
