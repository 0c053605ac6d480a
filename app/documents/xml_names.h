#pragma once
// Looking up pugixml elements and attributes by local name: Office writers differ in the
// namespace prefixes they use ("x:row", "p:encryptedKey").

#include <pugixml.hpp>

#include <string_view>

namespace ovra::documents::xml {

inline std::string_view local_name(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The first child element with that local name (a null node when there is none).
inline pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && local_name(c) == name)
            return c;
    }
    return {};
}

template <typename F>
void for_children(const pugi::xml_node& node, std::string_view name, F&& f) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && local_name(c) == name)
            f(c);
    }
}

// The attribute's value by local name ("r:id" answers "id"); empty when absent.
inline std::string_view attr(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view n = a.name();
        if (n == name)
            return a.value();
        const size_t colon = n.find(':');
        if (colon != std::string_view::npos && n.substr(colon + 1) == name && n.substr(0, colon) != "xmlns")
            return a.value();
    }
    return {};
}

}  // namespace ovra::documents::xml
