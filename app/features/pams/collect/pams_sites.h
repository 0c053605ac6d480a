#pragma once
// Where PAMS is and what its login page looks like. The installation's own values (base
// address, cookie domain, organisation codes) are site settings; OVRA_PAMS_BASE_URL points
// the site elsewhere (a loopback stand-in in tests), its cookie domain following the host.

#include "app/common/json.h"

namespace ovra::features::pams::collect {

// {"kestrel": site record}, built from the settings in force when first used.
const Json& SITES();
// Builds the site table again from the environment (tests that change the base address).
void reload_sites();

extern const Json CRAWL_DEFAULTS;

// The PAMS cookie domain of the site in use.
std::string pams_cookie_domain();

}  // namespace ovra::features::pams::collect
