#include "app/page_host/page_objects.h"

namespace ovra::page_host {

void drop_pieces_with_page(QWebEnginePage& page, bridge::PageDesk& desk) {
    QObject::connect(&page, &QWebEnginePage::loadStarted, &desk, [&desk] { desk.drop_pieces(); });
    QObject::connect(&page, &QWebEnginePage::renderProcessTerminated, &desk, [&desk] { desk.drop_pieces(); });
}

}  // namespace ovra::page_host
