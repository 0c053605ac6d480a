#pragma once
// The web page behind every view of the main window: page console messages go to standard
// error with the page's name, and a renderer that crashed or was killed at the page's first
// renderer end gets one automatic reload.

#include <string>

#include <QWebEnginePage>

#include "app/main_window/window_rules.h"

class QWebEngineProfile;

namespace ovra::main_window {

inline constexpr int RENDER_CRASH_RELOAD_DELAY_MS = 300;

class LoggingWebEnginePage : public QWebEnginePage {
    Q_OBJECT
public:
    // A blank name becomes "unknown".
    LoggingWebEnginePage(const QString& page_name, QWebEngineProfile* profile, QObject* parent = nullptr);

    const std::string& page_name() const { return m_page_name; }
    int render_crash_count() const { return m_render_crash_count; }
    // Renames the page and gives it its automatic reload back.
    void set_page_name(const QString& page_name);

    // Handles one renderer end as Qt reports it (public so that tests can feed ends).
    void handle_render_process_terminated(RendererEnd status, int exit_code);

signals:
    // After the automatic reload was triggered.
    void autoReloadTriggered();

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line_number,
                                  const QString& source_id) override;

private:
    void reload_once();

    std::string m_page_name;
    int m_render_crash_count = 0;
};

}  // namespace ovra::main_window
