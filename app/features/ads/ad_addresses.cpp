#include "app/features/ads/ad_addresses.h"

#include <cstdlib>

#include "app/common/server_base.h"

namespace ovra::features::ads {

namespace {

std::string override_origin() {
    const char* value = std::getenv("OVRA_ADS_BASE_URL");
    std::string origin = value != nullptr ? value : "";
    while (!origin.empty() && origin.back() == '/')
        origin.pop_back();
    return origin;
}

}  // namespace

std::string ads_api_base() {
    const std::string origin = override_origin();
    return (origin.empty() ? std::string(common::DEFAULT_SERVER_BASE) : origin) + "/api";
}

std::string ads_page_base() {
    const std::string origin = override_origin();
    return (origin.empty() ? std::string(common::PRODUCT_WEB_BASE) : origin) + "/ads";
}

}  // namespace ovra::features::ads
