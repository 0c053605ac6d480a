#pragma once
// A page's objects on its web channel, bound to the page itself: the long texts its desk keeps
// for calls in pieces and the texts it hands out go when the page's document goes (a load, a
// reload) or its renderer ends; the page fetches only the texts its own desk handed out.

#include <QWebChannel>
#include <QWebEnginePage>

#include "app/bridge/page_desk.h"
#include "app/page_host/page_text_scheme.h"

namespace ovra::page_host {

void drop_pieces_with_page(QWebEnginePage& page, bridge::PageDesk& desk);

// Puts the shared bridge and a desk of the page's own on `channel` and gives it to `page`.
template <class PagesBridge>
bridge::PageDesk* attach_page_objects(QWebEnginePage& page, QWebChannel& channel, PagesBridge& pages_bridge) {
    bridge::PageDesk* desk = bridge::register_page_objects(channel, pages_bridge);
    drop_pieces_with_page(page, *desk);
    serve_page_texts(page, *desk, pages_bridge.parcels(), static_cast<QObject&>(pages_bridge));
    page.setWebChannel(&channel);
    return desk;
}

}  // namespace ovra::page_host
