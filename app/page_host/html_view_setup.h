#pragma once
// The page key of a content view and the two load-state properties every content view
// carries ("html_load_started", "html_loaded"; unset reads as false).

#include <string>
#include <string_view>

class QObject;

namespace ovra::page_host {

inline constexpr const char* HTML_LOAD_STARTED_PROPERTY = "html_load_started";
inline constexpr const char* HTML_LOADED_PROPERTY = "html_loaded";

// The page trimmed, else the default trimmed, else "dashboard": never empty.
std::string normalize_html_page_key(std::string_view page, std::string_view default_page = "dashboard");

// Reads "html_load_started" (unset is false), writes it back and returns it.
bool preserve_load_started_property(QObject* view);
void mark_load_started(QObject* view);
void mark_html_loaded(QObject* view);
bool is_html_loaded(const QObject* view);
bool is_load_started(const QObject* view);

}  // namespace ovra::page_host
