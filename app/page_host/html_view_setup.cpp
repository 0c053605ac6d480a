#include "app/page_host/html_view_setup.h"

#include <QObject>
#include <QVariant>

#include "app/common/text.h"

namespace ovra::page_host {

std::string normalize_html_page_key(std::string_view page, std::string_view default_page) {
    std::string key = common::strip(page);
    if (!key.empty())
        return key;
    key = common::strip(default_page);
    return key.empty() ? std::string("dashboard") : key;
}

bool is_load_started(const QObject* view) {
    return view->property(HTML_LOAD_STARTED_PROPERTY).toBool();
}

bool preserve_load_started_property(QObject* view) {
    const bool started = is_load_started(view);
    view->setProperty(HTML_LOAD_STARTED_PROPERTY, started);
    return started;
}

void mark_load_started(QObject* view) {
    view->setProperty(HTML_LOAD_STARTED_PROPERTY, true);
}

void mark_html_loaded(QObject* view) {
    view->setProperty(HTML_LOADED_PROPERTY, true);
}

bool is_html_loaded(const QObject* view) {
    return view->property(HTML_LOADED_PROPERTY).toBool();
}

}  // namespace ovra::page_host
