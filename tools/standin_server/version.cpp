// GET /api/app/version?app_code=..&platform=..
// Knobs under "version": "version", "minimum_supported_version", "force_update",
// "download_url", "release_notes" (answered as given).

#include "tools/standin_server/standin.h"

namespace standin {
namespace {

GroupRegistration version("version", [](Registry& r) {
    r.defaults(Json{{"version",
                     {{"version", "1.3.7"},
                      {"minimum_supported_version", "1.0.0"},
                      {"force_update", false},
                      {"download_url", ""},
                      {"release_notes", ""}}}});
    r.route("GET", "/api/app/version", [](const Call&, State& state) {
        return Reply::json(ok_envelope(state.get(Json::json_pointer("/version"), Json::object())));
    });
});

}  // namespace
}  // namespace standin
