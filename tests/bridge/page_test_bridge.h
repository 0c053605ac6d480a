#pragma once
// A bridge with one extra slot for the page round-trip test: it starts a data fetch that
// reports progress from its worker thread, and shows a toast at once.

#include <QString>

#include "app/main_bridge.h"

namespace ovra::testing {

class PageTestBridge : public Bridge {
    Q_OBJECT
public:
    using Bridge::Bridge;

public slots:
    void loadCustomers(const QString& action);
};

}  // namespace ovra::testing
