#pragma once
// Points the PAMS site at a stand-in for a test's lifetime. Made before the test's web engine
// objects; afterwards the variable stays, empty (the built-in site), so that no later test of
// the process adds it while the web engine runs.

#include "app/features/pams/collect/pams_sites.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"

namespace ovra::features::pams {

struct PamsSiteAt {
    explicit PamsSiteAt(const testing::StandinServer& server) {
        testing::set_env("OVRA_PAMS_BASE_URL", server.url("/pams"));
        collect::reload_sites();
    }
    ~PamsSiteAt() {
        testing::set_env("OVRA_PAMS_BASE_URL", "");
        collect::reload_sites();
    }
    PamsSiteAt(const PamsSiteAt&) = delete;
    PamsSiteAt& operator=(const PamsSiteAt&) = delete;
};

}  // namespace ovra::features::pams
