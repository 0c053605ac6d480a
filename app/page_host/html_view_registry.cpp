#include "app/page_host/html_view_registry.h"

#include <algorithm>

#include <QWebChannel>
#include <QWebEngineView>

#include "app/common/text.h"

namespace ovra::page_host {

namespace {

template <class Entries>
auto find_key(Entries& entries, const std::string& key) {
    return std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == key; });
}

}  // namespace

HtmlViewRegistry::HtmlViewRegistry(std::string_view default_page) {
    m_default_page = "dashboard";
    m_default_page = _normalize_page(default_page, std::string_view("dashboard"));
}

std::string HtmlViewRegistry::_normalize_page(std::string_view page, std::optional<std::string_view> fallback) const {
    std::string key = common::strip(page);
    if (!key.empty())
        return key;
    if (fallback)
        return common::strip(*fallback);
    return m_default_page;
}

std::string HtmlViewRegistry::register_view(std::string_view page, QWebEngineView* view, QWebChannel* channel) {
    const std::string key = _normalize_page(page);
    if (auto it = find_key(m_views, key); it != m_views.end())
        it->second = view;
    else
        m_views.emplace_back(key, view);
    auto channel_it = find_key(m_channels, key);
    if (channel != nullptr) {
        if (channel_it != m_channels.end())
            channel_it->second = channel;
        else
            m_channels.emplace_back(key, channel);
    } else if (channel_it != m_channels.end()) {
        m_channels.erase(channel_it);
    }
    return key;
}

QWebEngineView* HtmlViewRegistry::get_view(std::string_view page) const {
    auto it = find_key(m_views, _normalize_page(page));
    return it == m_views.end() ? nullptr : it->second.data();
}

QWebChannel* HtmlViewRegistry::get_channel(std::string_view page) const {
    auto it = find_key(m_channels, _normalize_page(page));
    return it == m_channels.end() ? nullptr : it->second.data();
}

bool HtmlViewRegistry::has_view(std::string_view page) const {
    return get_view(page) != nullptr;
}

std::string HtmlViewRegistry::mark_loaded(std::string_view page) {
    std::string key = _normalize_page(page);
    m_loaded_pages.insert(key);
    return key;
}

bool HtmlViewRegistry::is_loaded(std::string_view page) const {
    return m_loaded_pages.count(_normalize_page(page)) != 0;
}

std::vector<std::pair<std::string, QWebEngineView*>> HtmlViewRegistry::views() const {
    std::vector<std::pair<std::string, QWebEngineView*>> out;
    for (const auto& [key, view] : m_views)
        out.emplace_back(key, view.data());
    return out;
}

std::vector<std::pair<std::string, QWebChannel*>> HtmlViewRegistry::channels() const {
    std::vector<std::pair<std::string, QWebChannel*>> out;
    for (const auto& [key, channel] : m_channels)
        out.emplace_back(key, channel.data());
    return out;
}

}  // namespace ovra::page_host
