#include "app/page_host/kept_profile.h"

#include <vector>

#include <QWebEngineProfile>

namespace ovra::page_host {

QWebEngineProfile* new_kept_profile(const QString& storage_name) {
    // Held here so that the profiles stay reachable: kept on purpose, not lost.
    static std::vector<QWebEngineProfile*> kept;
    kept.push_back(new QWebEngineProfile(storage_name));
    return kept.back();
}

}  // namespace ovra::page_host
