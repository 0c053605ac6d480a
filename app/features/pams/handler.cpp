#include "app/features/pams/handler.h"

#include <algorithm>
#include <filesystem>

#include "app/common/files.h"
#include "app/common/text.h"
#include "app/features/pams/collect_run.h"
#include "app/features/pams/dashboard.h"
#include "app/features/pams/pams_credentials.h"
#include "app/features/pams/pams_store.h"

namespace ovra::features::pams {

namespace fs = std::filesystem;

std::vector<std::string> remove_pams_data() {
    std::vector<std::string> remaining;
    clear_pams_login();
    if (has_pams_login())
        remaining.push_back("로그인 계정");
    const fs::path userdata = pams_folder() / "userdata";
    std::error_code ec;
    for (const char* name : {"kestrel_qt", "kestrel"}) {
        const fs::path folder = userdata / name;
        if (fs::is_directory(folder, ec))
            common::remove_tree_best_effort(folder);
        if (fs::exists(folder, ec))
            remaining.push_back("로그인 세션");
    }
    if (fs::is_directory(pams_folder() / "tmp", ec))
        common::remove_tree_best_effort(pams_folder() / "tmp");
    const fs::path db = pams_db_path();
    fs::remove(db, ec);
    if (fs::exists(db, ec))
        remaining.push_back("실적 스냅샷");
    return remaining;
}

PamsQtCollectHandler::PamsQtCollectHandler(bridge::Bridge& bridge, std::function<double()> session_clock)
    : _bridge(bridge),
      _run(
          std::make_unique<PamsCollectRun>([this](const std::string& action, const Json& data) { _emit(action, data); },
                                           [this](const std::string& key, const std::string& detail) {
                                               _bridge._toast(key, "error", Json{{"detail", detail}});
                                           },
                                           nullptr, std::move(session_clock))) {}

PamsQtCollectHandler::~PamsQtCollectHandler() = default;

void PamsQtCollectHandler::_emit(const std::string& action, const Json& data) {
    _bridge.emit_data_ready(action, common::json_compact(data));
}

void PamsQtCollectHandler::load_data() {
    _bridge._start_data_fetch(
        "pamsData", [] { return fetch_stored(pams_db_path()); }, "pams.load_failed");
}

void PamsQtCollectHandler::run_collect(bool silent) {
    _run->run_collect(silent);
}

void PamsQtCollectHandler::submit_login(const std::string& payload) {
    _run->submit_login(payload);
}

void PamsQtCollectHandler::submit_otp(const std::string& payload) {
    _run->submit_otp(payload);
}

void PamsQtCollectHandler::abort() {
    _run->abort();
}

bool PamsQtCollectHandler::busy() const {
    return _run->busy();
}

void PamsQtCollectHandler::reset_data() {
    // The fetch cannot be cut short: it would finish into the store just emptied, and waiting
    // for it here would hold the window for as long as it takes.
    if (_run->collecting()) {
        _bridge._toast_text(
            QStringLiteral("실적을 수집하는 동안에는 초기화할 수 없습니다. 수집이 끝나거나 취소한 뒤 다시 "
                           "시도하세요."),
            QStringLiteral("warning"));
        return;
    }
    _run->reset();
    const std::vector<std::string> remaining = remove_pams_data();
    if (std::find(remaining.begin(), remaining.end(), "실적 스냅샷") == remaining.end())
        _emit("pamsData", Json{{"records", Json::array()}, {"ts", nullptr}});
    if (!remaining.empty())
        _emit("pamsError", Json{{"message", "초기화 일부 실패(" + common::join(remaining, ", ") +
                                                ") — 수집 중일 수 있으니 잠시 후 다시 시도하세요."}});
}

}  // namespace ovra::features::pams
