// The product server's account replies: the first byte picks the status, the rest is the body
// of a "/auth/me" reply and of a "/auth/sso-ticket" reply.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/common/http_client.h"
#include "app/common/json.h"
#include "app/session/account_api.h"

namespace session = ovra::session;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static const long kStatuses[] = {200, 201, 204, 301, 400, 401, 403, 404, 429, 500, 502, 503, 504};
    ovra::common::HttpResponse reply;
    reply.status = kStatuses[data[0] % (sizeof kStatuses / sizeof kStatuses[0])];
    reply.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    const ovra::Json snapshot = {{"email", "held@example.com"}, {"phone", "010-0000-0000"}};
    try {
        const ovra::Json profile = session::read_profile_reply(reply, snapshot);
        // A profile always has every member.
        if (!profile.is_object() || profile.size() != 13 || !profile["is_admin"].is_boolean())
            __builtin_trap();
    } catch (const session::AccountApiError& error) {
        if (std::string(error.what()).empty())
            __builtin_trap();
        // Only a refusal of the server names its status, and only those of 500-504 are retried.
        const bool retried = session::is_retryable_account_error(std::current_exception());
        if (retried && !(reply.status >= 500 && reply.status <= 504))
            __builtin_trap();
    }
    try {
        if (session::read_sso_ticket_reply(reply).empty())
            __builtin_trap();
    } catch (const session::AccountApiError& error) {
        if (std::string(error.what()).empty())
            __builtin_trap();
    }
    try {
        const ovra::Json payload = session::read_api_json(reply);
        (void)session::sanitize_update_patch(payload);
        (void)session::unwrap_profile(payload);
    } catch (const session::AccountApiError&) {
    }
    return 0;
}
