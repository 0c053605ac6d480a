#pragma once
// The main window's content views by page key: the view, its web channel and whether its
// page has finished loading at least once. Refers to the views without owning them.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QPointer>

class QWebChannel;
class QWebEngineView;

namespace ovra::page_host {

class HtmlViewRegistry {
public:
    // A blank default page stands for "dashboard".
    explicit HtmlViewRegistry(std::string_view default_page = "dashboard");

    // Stores the view under the key (replacing an earlier one); without a channel any
    // channel stored under the key is dropped. Returns the key.
    std::string register_view(std::string_view page, QWebEngineView* view, QWebChannel* channel = nullptr);
    QWebEngineView* get_view(std::string_view page) const;
    QWebChannel* get_channel(std::string_view page) const;
    bool has_view(std::string_view page) const;
    std::string mark_loaded(std::string_view page);
    bool is_loaded(std::string_view page) const;

    // Copies, in registration order.
    std::vector<std::pair<std::string, QWebEngineView*>> views() const;
    std::vector<std::pair<std::string, QWebChannel*>> channels() const;
    std::set<std::string> loaded_pages() const { return m_loaded_pages; }

    // The page trimmed; when empty the fallback trimmed (even when empty), else the default page.
    std::string _normalize_page(std::string_view page, std::optional<std::string_view> fallback = std::nullopt) const;

private:
    std::string m_default_page;
    std::vector<std::pair<std::string, QPointer<QWebEngineView>>> m_views;
    std::vector<std::pair<std::string, QPointer<QWebChannel>>> m_channels;
    std::set<std::string> m_loaded_pages;
};

}  // namespace ovra::page_host
