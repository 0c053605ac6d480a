#pragma once
// The page-text scheme: a page fetches a big text its desk handed out ("ovra-text:<ticket>",
// page_desk.h) with one request of its own, outside the web channel. Only our local pages reach
// the scheme, only on the window's profile, and a page only its own desk's tickets: each once,
// within HANDOUT_LIFETIME. Nothing of a fetch is logged.

#include <QWebEnginePage>

#include "app/bridge/bridge_parcels.h"
#include "app/bridge/page_desk.h"

namespace ovra::page_host {

inline constexpr char PAGE_TEXT_SCHEME[] = "ovra-text";

// Makes the scheme known to the web engine: before the application object exists.
void register_page_text_scheme();

// Serves the texts of `parcels`' desks on `page`'s profile (once per profile) while `owner`, the
// bridge that holds them, lives, and lets `page` fetch only what `desk` handed out.
void serve_page_texts(QWebEnginePage& page, bridge::PageDesk& desk, const bridge::PageParcels& parcels, QObject& owner);

}  // namespace ovra::page_host
