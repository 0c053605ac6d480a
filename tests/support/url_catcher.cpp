#include "tests/support/url_catcher.h"

namespace ovra::testing {

void UrlCatcher::open(const QUrl& url) {
    urls.push_back(url);
}

}  // namespace ovra::testing
