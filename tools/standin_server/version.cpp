// GET /api/app/version?app_code=..&platform=..
// Knobs under "version": "version", "minimum_supported_version", "force_update",
// "download_url", "release_notes" (answered as given) and "sha256": a text is answered as
// given, false leaves the member out, and without it a release with a download address
// carries the digest of the test installer.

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
        Json release = state.get(Json::json_pointer("/version"), Json::object());
        if (release.contains("sha256") && release["sha256"] == false)
            release.erase("sha256");
        else if (!release.contains("sha256") && release.contains("download_url") &&
                 release["download_url"].is_string() && !release["download_url"].get<std::string>().empty())
            release["sha256"] = test_installer_sha256();
        return Reply::json(ok_envelope(release));
    });
});

}  // namespace
}  // namespace standin
