#include "app/features/app_shell/handler.h"

#include <cstdio>
#include <exception>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QThread>

#include "app/bridge/bridge.h"
#include "app/common/text.h"

namespace ovra::features::app_shell {

namespace {
constexpr int CLIPBOARD_TRIES = 8;
constexpr int CLIPBOARD_PAUSE_MS = 40;
constexpr const char* AI_ANALYSIS_ACTION = "aiAnalysisGemini";
}  // namespace

AppShellBridgeHandler::AppShellBridgeHandler(bridge::Bridge& bridge, const std::string& app_version)
    : m_bridge(bridge), m_app_version(common::strip(app_version)) {}

bool AppShellBridgeHandler::copy_text_to_clipboard(const std::string& text) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr)
        return false;
    const QString target = QString::fromStdString(text);
    QClipboard* clipboard = QApplication::clipboard();
    std::string last_error = "None";
    for (int attempt = 0; attempt < CLIPBOARD_TRIES; ++attempt) {
        try {
            // Replacing the content discards the old one; clearing first could leave the
            // clipboard empty when the set fails.
            auto* mime = new QMimeData;
            mime->setText(target);
            clipboard->setMimeData(mime);
            QApplication::processEvents();
            if (clipboard->text() == target)
                return true;
        } catch (const std::exception& error) {
            last_error = error.what();
        }
        if (attempt < CLIPBOARD_TRIES - 1)
            QThread::msleep(CLIPBOARD_PAUSE_MS);
    }
    std::fputs(("[clipboard] copy failed after retries: " + last_error + "\n").c_str(), stdout);
    std::fflush(stdout);
    return false;
}

void AppShellBridgeHandler::navigate_to(const std::string& page) {
    emit m_bridge.showPage(QString::fromStdString(page));
}

void AppShellBridgeHandler::page_render_ready(const std::string& page) {
    const std::string key = common::strip(page);
    if (m_bridge._current_page != key && m_bridge._data_fetch_actions_inflight.count(AI_ANALYSIS_ACTION) != 0)
        m_bridge._ai_abort_flag = true;
    m_bridge._current_page = key;
    emit m_bridge.pageReady(QString::fromStdString(m_bridge._current_page));
}

}  // namespace ovra::features::app_shell
