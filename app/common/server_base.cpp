#include "app/common/server_base.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace ovra::common {

namespace {

struct Bases {
    std::string server;
    std::string api;
};

std::shared_mutex g_lock;
Bases* g_bases = nullptr;
// Every value loaded so far, the current one last: callers may still hold references to
// earlier ones, so they live as long as the process (and leak checkers see them held).
std::vector<std::unique_ptr<Bases>> g_loaded;

// Called with g_lock held for writing.
Bases* load() {
    auto bases = std::make_unique<Bases>();
    bases->server = resolve_server_base(std::getenv("OVRA_SERVER_BASE"));
    bases->api = bases->server + "/api";
    g_loaded.push_back(std::move(bases));
    return g_loaded.back().get();
}

const Bases& bases() {
    {
        std::shared_lock read(g_lock);
        if (g_bases)
            return *g_bases;
    }
    std::unique_lock write(g_lock);
    if (!g_bases)
        g_bases = load();
    return *g_bases;
}

}  // namespace

std::string resolve_server_base(const char* env_value) {
    std::string base = env_value ? std::string(env_value) : std::string(DEFAULT_SERVER_BASE);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

const std::string& server_base() {
    return bases().server;
}

const std::string& api_base() {
    return bases().api;
}

std::string api_url(std::string_view path) {
    return api_base() + std::string(path);
}

void reload_server_base() {
    std::unique_lock write(g_lock);
    g_bases = load();
}

}  // namespace ovra::common
