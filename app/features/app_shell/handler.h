#pragma once
// The page-shell operations every page needs: navigation requests, toasts, render reports,
// outside and single sign-on links, the isolated browser, the system clipboard, the updater
// and the login token for administrator pages.

#include <string>

#include "app/bridge/bridge_lifecycle.h"

namespace ovra::bridge {
class Bridge;
}

namespace ovra::features::app_shell {

class AppShellBridgeHandler : public bridge::FeatureHandler {
public:
    // The version is kept trimmed.
    AppShellBridgeHandler(bridge::Bridge& bridge, const std::string& app_version);

    const std::string& app_version() const { return m_app_version; }

    // True once the system clipboard demonstrably holds `text`: up to 8 tries, 40 ms apart,
    // because other programs can hold the clipboard open for a moment and a set then fails
    // without an error.
    bool copy_text_to_clipboard(const std::string& text);
    // showPage with the page text unchanged.
    void navigate_to(const std::string& page);
    // The trimmed page becomes the current page and pageReady carries it. Leaving the page
    // while the AI analysis runs cancels that analysis.
    void page_render_ready(const std::string& page);
    // toastMessage with both texts unchanged.
    void notify(const std::string& message, const std::string& level = "info");
    // Opens a trimmed address that begins with "https://" or "http://" with the desktop's
    // handler; anything else is ignored without a word.
    void open_external(const std::string& url);
    // The product web site signed in through a one-time ticket ("home", "mypage",
    // "support"); without a login or on any failure the site's base address, signed out.
    void open_sso_page(const std::string& redirect = "home");
    // "sandboxLaunchResult" with the launcher's result, then a success or failure toast.
    void launch_sandbox_url(const std::string& url);
    // Starts the updater beside the executable and answers "vantrelStarted" or
    // "vantrelFailed"; never waits for it.
    void run_vantrel();
    // "jwtToken": the raw token only for an administrator while OVRA_DEV_ALLOW_RAW_JWT is set.
    void get_jwt_token();

private:
    bridge::Bridge& m_bridge;
    std::string m_app_version;
};

}  // namespace ovra::features::app_shell
