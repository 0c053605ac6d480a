// Release files:
//   GET /downloads/ovra-test-installer.sh   a small installer: a script that appends the path it
//                                           was started as to the file OVRA_TEST_INSTALLER_LOG names
//   GET /downloads/redirect?to=URL          a 302 redirect to URL

#include <openssl/sha.h>

#include "tools/standin_server/standin.h"

namespace standin {

const std::string& test_installer() {
    static const std::string script =
        "#!/bin/sh\n"
        "# Test installer of the stand-in server: records that it ran.\n"
        "printf '%s\\n' \"$0\" >> \"${OVRA_TEST_INSTALLER_LOG:-/dev/null}\"\n";
    return script;
}

std::string test_installer_sha256() {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(test_installer().data()), test_installer().size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0x0F]);
    }
    return out;
}

namespace {

GroupRegistration downloads("downloads", [](Registry& r) {
    r.route("GET", TEST_INSTALLER_PATH,
            [](const Call&, State&) { return Reply::text(test_installer(), 200, "application/octet-stream"); });
    r.route("GET", "/downloads/redirect", [](const Call& call, State&) {
        Reply reply = Reply::text("", 302);
        reply.headers.emplace_back("Location", call.param("to"));
        return reply;
    });
});

}  // namespace
}  // namespace standin
