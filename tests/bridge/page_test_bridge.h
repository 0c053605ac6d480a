#pragma once
// A bridge with one extra slot for the page round-trip test: it starts a data fetch that
// reports progress from its worker thread, and shows a toast at once.

#include <QString>

#include "app/bridge/bridge.h"
#include "app/page_host/page_bridge.h"

namespace ovra::testing {

class PageTestBridge : public ovra::page_host::PageBridge {
    Q_OBJECT
public:
    using ovra::page_host::PageBridge::PageBridge;

public slots:
    void loadCustomers(const QString& action);
};

}  // namespace ovra::testing
