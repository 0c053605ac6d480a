#pragma once
// Developer tools for administrators: one tools window per page, and the sidebar's web view
// whose context menu offers them to administrator accounts only.

#include <QString>
#include <QWebEngineView>

class QWebEnginePage;

namespace ovra::page_host {

// Opens the developer-tools window of `page` (1100 × 680, titled "DevTools — <label>"), or
// brings it to the front when it is open already.
void open_devtools(QWebEnginePage* page, const QString& label = QStringLiteral("DevTools"));
// The open tools window of `page`, or nullptr.
QWidget* devtools_window_for(QWebEnginePage* page);

class DevToolsWebView : public QWebEngineView {
    Q_OBJECT
public:
    explicit DevToolsWebView(QWidget* parent = nullptr, const QString& label = {});
    const QString& label() const { return m_label; }
    // The label, else the page address, else "DevTools".
    QString devtools_title() const;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QString m_label;
};

}  // namespace ovra::page_host
