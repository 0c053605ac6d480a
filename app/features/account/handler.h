#pragma once
// The signed-in account for the pages: read it, change its name, phone and e-mail, and
// withdraw it. Every server call runs on a worker of the bridge (the account client waits up
// to its time-out); the pages hear the answers as events and toasts.

#include <functional>
#include <string>

#include "app/bridge/bridge.h"
#include "app/bridge/bridge_lifecycle.h"
#include "app/common/json.h"

namespace ovra::features::account {

inline constexpr int WITHDRAW_QUIT_DELAY_MS = 1200;

class AccountBridgeHandler : public bridge::FeatureHandler {
public:
    // `quit` ends the application after a withdrawal; the Qt application's quit by default.
    explicit AccountBridgeHandler(bridge::Bridge& bridge, std::function<void()> quit = {});

    // "currentAccount": the server's profile, or the login snapshot with the reason in _meta.
    void get_current_account();
    // "currentAccountUpdated", then "currentAccount", then the toast "설정을 저장했습니다.";
    // any failure is the toast "설정 저장 실패: {error}", in planner words.
    void update_current_account(const std::string& json_str);
    // "accountWithdrawn" {"ok": true}, the farewell toast, and the quit 1200 ms later; a failure
    // is the toast "설정 저장 실패: {error}". The page asks the planner first.
    void withdraw_current_account();

private:
    bridge::Bridge& _bridge;
    std::function<void()> m_quit;
};

}  // namespace ovra::features::account
