// The settings runtime's saved site logins: the login service bound to the program's site
// definitions and store file.

#include "app/features/settings/runtime.h"
#include "app/support/browser_logins.h"

namespace ovra::features::settings {

Json get_browser_login_site_defs() {
    return support::get_browser_login_site_defs(support::browser_login_site_defs());
}

Json get_browser_login_profiles() {
    return support::get_browser_login_profiles(support::browser_login_site_defs(), browser_login_store_file());
}

Json get_browser_login_profile(const Json& site_key) {
    return support::get_browser_login_profile(support::browser_login_site_defs(), browser_login_store_file(), site_key);
}

Json save_browser_login_profile(const Json& site_key, const Json& patch) {
    return support::save_browser_login_profile(support::browser_login_site_defs(), browser_login_store_file(),
                                               site_key, patch);
}

bool delete_browser_login_profile(const Json& site_key) {
    return support::delete_browser_login_profile(support::browser_login_site_defs(), browser_login_store_file(),
                                                 site_key);
}

}  // namespace ovra::features::settings
