#pragma once
// Stands in for a web view whose site cannot be reached: the program's own message and a
// retry, in place of the web engine's English error page.

#include <QString>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QLabel;
class QPushButton;
class QWebEngineLoadingInfo;
class QWebEngineView;

namespace ovra::page_host {

class UnreachablePanel : public QWidget {
    Q_OBJECT
public:
    // Added to `layout` beside `view`, hidden. A load of the view that cannot reach its site
    // hides the view and shows `message` with "다시 시도", which shows the view again and
    // calls `retry`.
    UnreachablePanel(QWebEngineView* view, QBoxLayout* layout, const QString& message, std::function<void()> retry);

    QPushButton* retry_button() const { return m_retry; }
    QLabel* message_label() const { return m_message; }
    // A failed load of the site itself (no connection, no such host, no answer in time), not a
    // load that was stopped or replaced by another.
    static bool unreachable(const QWebEngineLoadingInfo& info);

signals:
    void offered();  // the message and the retry took the view's place

private:
    void _on_loading_changed(const QWebEngineLoadingInfo& info);

    QWebEngineView* m_view;
    QLabel* m_message;
    QPushButton* m_retry;
    std::function<void()> m_on_retry;
};

}  // namespace ovra::page_host
