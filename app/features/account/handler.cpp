#include "app/features/account/handler.h"

#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QTimer>

#include "app/common/account_state.h"
#include "app/common/errors.h"
#include "app/common/http_client.h"
#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/session/account_api.h"

namespace ovra::features::account {

namespace {

// The page's patch: an empty text stands for "{}"; text that is no JSON is said in a planner's
// words, not the parser's.
Json parsed_patch(const std::string& json_str) {
    const std::string text = common::strip(json_str);
    if (text.empty())
        return Json::object();
    Json patch;
    try {
        patch = common::json_parse(text);
    } catch (const JsonError&) {
        throw ValueError("계정 정보를 읽을 수 없습니다.");
    }
    return patch.is_null() ? Json::object() : patch;
}

// An account call whose failure reads in planner words: a server that cannot be reached or
// that failed itself is said so, never with the transport's or the server's own text.
Json planner_worded(const std::function<Json()>& call) {
    try {
        return call();
    } catch (const session::AccountApiError& error) {
        if (error.status_code() && *error.status_code() >= 500)
            throw RuntimeError("서버에서 요청을 처리하지 못했습니다. 잠시 후 다시 시도해 주세요.");
        throw;
    } catch (const std::exception& error) {
        if (std::optional<std::string> said = session::transport_failure_text(std::current_exception())) {
            common::log::get("app.account")->warn("account request failed: {}", error.what());
            throw RuntimeError(*said);
        }
        throw;
    }
}

}  // namespace

AccountBridgeHandler::AccountBridgeHandler(bridge::Bridge& bridge, std::function<void()> quit)
    : _bridge(bridge), m_quit(quit ? std::move(quit) : std::function<void()>([] {
          if (QCoreApplication* app = QCoreApplication::instance())
              app->quit();
      })) {}

void AccountBridgeHandler::get_current_account() {
    _bridge._start_data_fetch(
        "currentAccount", [] { return session::get_current_account(common::get_token()); }, "settings.load_failed");
}

void AccountBridgeHandler::update_current_account(const std::string& json_str) {
    auto failed = [this](const std::string& error) {
        _bridge._toast("settings.save_failed", "error", {{"error", error}});
    };
    Json patch;
    try {
        patch = parsed_patch(json_str);
    } catch (const std::exception& error) {
        failed(error.what());
        return;
    }
    const std::string token = common::get_token();
    _bridge._run_job(
        "updateCurrentAccount",
        [token, patch] { return planner_worded([&] { return session::update_current_account(token, patch); }); },
        [this, failed](const Json& profile, const std::string& error) {
            if (!error.empty()) {
                failed(error);
                return;
            }
            const std::string text = common::json_compact(profile);
            _bridge.emit_data_ready("currentAccountUpdated", text);
            _bridge.emit_data_ready("currentAccount", text);
            _bridge._toast("settings.saved", "success");
        });
}

void AccountBridgeHandler::withdraw_current_account() {
    const std::string token = common::get_token();
    _bridge._run_job(
        "withdrawCurrentAccount",
        [token] { return planner_worded([&] { return session::withdraw_current_account(token); }); },
        [this](const Json& result, const std::string& error) {
            if (!error.empty()) {
                _bridge._toast("settings.save_failed", "error", {{"error", error}});
                return;
            }
            _bridge.emit_data_ready("accountWithdrawn", common::json_compact(result));
            emit _bridge.toastMessage(QStringLiteral("탈퇴 처리가 완료되었습니다. 앱을 종료합니다."),
                                      QStringLiteral("success"));
            if (QCoreApplication* app = QCoreApplication::instance())
                QTimer::singleShot(WITHDRAW_QUIT_DELAY_MS, app, m_quit);
        });
}

}  // namespace ovra::features::account
