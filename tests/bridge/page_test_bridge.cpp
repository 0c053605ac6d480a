#include "tests/bridge/page_test_bridge.h"

namespace ovra::testing {

void PageTestBridge::loadCustomers(const QString& action) {
    _toast("customer.added", "success", {{"name", "홍길동"}});
    _start_data_fetch(
        action.toStdString(),
        [this] {
            _emit_progress("고객 불러오는 중", "1/2", 1, 2);
            return Json{{"이름", "홍길동"}, {"count", 2}};
        },
        "customers.load_failed");
}

}  // namespace ovra::testing
