#include "app/bridge/bridge_lifecycle.h"

#include "app/common/exception_hooks.h"
#include "app/common/text.h"

namespace ovra::bridge {

std::string handler_label(std::string_view member_name) {
    size_t begin = 0;
    size_t end = member_name.size();
    while (begin < end && member_name[begin] == '_')
        ++begin;
    while (end > begin && member_name[end - 1] == '_')
        --end;
    std::string label(member_name.substr(begin, end - begin));
    static constexpr std::string_view suffix = "_handler";
    for (size_t at = label.find(suffix); at != std::string::npos; at = label.find(suffix, at))
        label.erase(at, suffix.size());
    return label;
}

std::string error_repr(std::exception_ptr error) {
    const std::string type = common::exception_type_name(error);
    const std::string message = common::exception_message(error);
    // Quoted as a Python text: single quotes unless the text holds one and no double quote.
    const char quote = (message.find('\'') != std::string::npos && message.find('"') == std::string::npos) ? '"' : '\'';
    std::string out = type + "(" + quote;
    for (char c : message) {
        if (c == '\\' || c == quote)
            out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    out += quote;
    out += ")";
    return out;
}

std::string LoggingHandlerProxy::elapsed_ms(std::chrono::steady_clock::time_point start) {
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    return common::format_fixed(elapsed.count(), 0);
}

}  // namespace ovra::bridge
