#include "app/features/account/handler.h"

#include <utility>

#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

#include "app/common/account_state.h"
#include "app/common/text.h"
#include "app/session/account_api.h"

namespace ovra::features::account {

namespace {

// The page's patch: an empty text stands for "{}"; the parser's error text otherwise.
Json parsed_patch(const std::string& json_str) {
    const std::string text = common::strip(json_str);
    if (text.empty())
        return Json::object();
    Json patch = common::json_parse(text);
    return patch.is_null() ? Json::object() : patch;
}

}  // namespace

WithdrawConfirmation native_withdraw_confirmation() {
    return [] {
        return QMessageBox::question(nullptr, QStringLiteral("회원 탈퇴"),
                                     QStringLiteral("계정을 탈퇴하시겠습니까?\n서버의 계정과 프로필이 삭제되고 "
                                                    "프로그램이 종료됩니다."),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
}

WithdrawConfirmation& withdraw_confirmation() {
    static WithdrawConfirmation confirm = native_withdraw_confirmation();
    return confirm;
}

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
    auto failed = [this](const std::string& error) { _bridge._toast("settings.save_failed", "error", {{"error", error}}); };
    Json patch;
    try {
        patch = parsed_patch(json_str);
    } catch (const std::exception& error) {
        failed(error.what());
        return;
    }
    const std::string token = common::get_token();
    _bridge._run_job(
        "updateCurrentAccount", [token, patch] { return session::update_current_account(token, patch); },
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
    if (!withdraw_confirmation()())
        return;
    const std::string token = common::get_token();
    _bridge._run_job(
        "withdrawCurrentAccount", [token] { return session::withdraw_current_account(token); },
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
