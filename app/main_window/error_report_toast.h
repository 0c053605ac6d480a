#pragma once
// The error-report toast in the main window's bottom-right corner: what went wrong, a
// button that copies a report text, one that asks for a bug report and one that closes it.

#include <QDateTime>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;

namespace ovra::main_window {

inline constexpr int ERROR_TOAST_WIDTH = 420;
inline constexpr int ERROR_TOAST_DEFAULT_MS = 10000;
inline constexpr int ERROR_TOAST_MIN_MS = 3000;
inline constexpr int COPIED_FEEDBACK_MS = 1200;

// "[Ovra 오류] <time>\n앱 버전: <version>\n메시지: <message>"
QString error_report_text(const QDateTime& at, const QString& app_version, const QString& message);

class ErrorReportToast : public QWidget {
    Q_OBJECT
public:
    explicit ErrorReportToast(QWidget* parent);

    // Shows the trimmed message (a fallback text when empty) for max(3000, duration_ms) ms.
    void show_error(const QString& message, int duration_ms = ERROR_TOAST_DEFAULT_MS);
    const QString& message() const { return m_message; }
    QLabel* detail_label() const { return m_detail; }
    QPushButton* copy_button() const { return m_copy; }
    QPushButton* report_button() const { return m_report; }
    QPushButton* close_button() const { return m_close; }
    QTimer* hide_timer() const { return m_hide_timer; }
    // The clock the report text reads (tests set it).
    void set_clock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

signals:
    void reportRequested();

private:
    void copy_report();

    QString m_message;
    QLabel* m_detail = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_report = nullptr;
    QPushButton* m_close = nullptr;
    QTimer* m_hide_timer = nullptr;
    std::function<QDateTime()> m_clock;
};

}  // namespace ovra::main_window
