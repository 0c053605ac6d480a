#include "app/bridge/data_changes.h"

#include <map>
#include <mutex>
#include <vector>

#include "app/common/logging.h"

namespace ovra::bridge {

namespace {

struct Listeners {
    std::mutex mutex;
    std::map<DataChange, std::vector<ChangeListener>> by_change;
};

Listeners& listeners() {
    static Listeners all;
    return all;
}

}  // namespace

void listen_for_change(DataChange change, ChangeListener listener) {
    if (!listener)
        return;
    Listeners& all = listeners();
    std::lock_guard guard(all.mutex);
    all.by_change[change].push_back(std::move(listener));
}

void announce_change(DataChange change, const Json& detail) {
    std::vector<ChangeListener> heard;
    {
        Listeners& all = listeners();
        std::lock_guard guard(all.mutex);
        const auto found = all.by_change.find(change);
        if (found != all.by_change.end())
            heard = found->second;
    }
    // Called outside the lock: a listener may announce a change of its own.
    for (const ChangeListener& listener : heard) {
        try {
            listener(detail);
        } catch (const std::exception& error) {
            common::log::get("ovra.changes")->warn("a change listener failed: {}", error.what());
        } catch (...) {
            common::log::get("ovra.changes")->warn("a change listener failed");
        }
    }
}

}  // namespace ovra::bridge
