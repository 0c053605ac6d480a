#pragma once
// The page-shell operations every page needs: navigation requests, render reports and the
// system clipboard.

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

private:
    bridge::Bridge& m_bridge;
    std::string m_app_version;
};

}  // namespace ovra::features::app_shell
