#include "app/main_window/logging_web_engine_page.h"

#include <cstdio>
#include <exception>

#include <QAction>
#include <QTimer>

#include "app/common/logging.h"
#include "app/common/text.h"

namespace ovra::main_window {

namespace {

std::string page_name_rule(const QString& name) {
    std::string key = common::strip(name.toStdString());
    return key.empty() ? std::string("unknown") : key;
}

const char* level_name(QWebEnginePage::JavaScriptConsoleMessageLevel level) {
    switch (level) {
        case QWebEnginePage::InfoMessageLevel:
            return "InfoMessageLevel";
        case QWebEnginePage::WarningMessageLevel:
            return "WarningMessageLevel";
        case QWebEnginePage::ErrorMessageLevel:
            return "ErrorMessageLevel";
    }
    return "UnknownMessageLevel";
}

RendererEnd renderer_end(QWebEnginePage::RenderProcessTerminationStatus status) {
    switch (status) {
        case QWebEnginePage::NormalTerminationStatus:
            return RendererEnd::Normal;
        case QWebEnginePage::AbnormalTerminationStatus:
            return RendererEnd::Abnormal;
        case QWebEnginePage::CrashedTerminationStatus:
            return RendererEnd::Crashed;
        case QWebEnginePage::KilledTerminationStatus:
            return RendererEnd::Killed;
    }
    return RendererEnd::Abnormal;
}

void write_stderr(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

LoggingWebEnginePage::LoggingWebEnginePage(const QString& page_name, QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), m_page_name(page_name_rule(page_name)) {
    connect(this, &QWebEnginePage::renderProcessTerminated, this,
            [this](RenderProcessTerminationStatus status, int exit_code) {
                handle_render_process_terminated(renderer_end(status), exit_code);
            });
}

void LoggingWebEnginePage::set_page_name(const QString& page_name) {
    m_page_name = page_name_rule(page_name);
    m_render_crash_count = 0;
}

void LoggingWebEnginePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                                    int line_number, const QString& source_id) {
    auto line =
        console_line(m_page_name, level_name(level), source_id.toStdString(), line_number, message.toStdString());
    if (!line)
        return;
    write_stderr(*line);
    QWebEnginePage::javaScriptConsoleMessage(level, message, line_number, source_id);
}

void LoggingWebEnginePage::handle_render_process_terminated(RendererEnd status, int exit_code) {
    const RendererEndDecision decision = decide_renderer_end(status, m_render_crash_count);
    m_render_crash_count = decision.count;
    const std::string status_name = renderer_end_name(status);
    auto logger = common::log::get("ovra.render");
    logger->error("renderer terminated: page={} status={} exit_code={} (count={})", m_page_name, status_name, exit_code,
                  m_render_crash_count);
    write_stderr("[render-crash] page=" + m_page_name + " status=" + status_name +
                 " exit_code=" + std::to_string(exit_code));
    if (decision.gave_up) {
        logger->error("renderer terminated again on page={} — 자동 복구 중단(반복 크래시)", m_page_name);
        return;
    }
    if (decision.reload)
        QTimer::singleShot(RENDER_CRASH_RELOAD_DELAY_MS, this, [this] { reload_once(); });
}

void LoggingWebEnginePage::reload_once() {
    try {
        triggerAction(QWebEnginePage::Reload);
        emit autoReloadTriggered();
    } catch (const std::exception& error) {
        common::log::get("ovra.render")->warn("자동 복구(reload) 실패: {}", error.what());
    }
}

}  // namespace ovra::main_window
