#pragma once
// Where sponsored content comes from: the product server's API base for the ad settings and
// ad events, and the product web site's "/ads" for the banner pages. Both are built in and do
// not follow OVRA_SERVER_BASE; OVRA_ADS_BASE_URL (one origin for both, read on every call)
// points them at a stand-in server.

#include <string>

namespace ovra::features::ads {

// DEFAULT_SERVER_BASE + "/api".
std::string ads_api_base();
// PRODUCT_WEB_BASE + "/ads".
std::string ads_page_base();

}  // namespace ovra::features::ads
