#include "app/page_host/devtools_web_view.h"

#include <map>

#include <QContextMenuEvent>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QWebEnginePage>

#include "app/common/account_state.h"

namespace ovra::page_host {

namespace {

std::map<QWebEnginePage*, QPointer<QMainWindow>>& devtools_windows() {
    static std::map<QWebEnginePage*, QPointer<QMainWindow>> windows;
    return windows;
}

}  // namespace

QWidget* devtools_window_for(QWebEnginePage* page) {
    auto it = devtools_windows().find(page);
    return it == devtools_windows().end() ? nullptr : it->second.data();
}

void open_devtools(QWebEnginePage* page, const QString& label) {
    if (page == nullptr)
        return;
    if (QMainWindow* open = qobject_cast<QMainWindow*>(devtools_window_for(page))) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* window = new QMainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("DevTools — ") + (label.isEmpty() ? QStringLiteral("DevTools") : label));
    auto* view = new QWebEngineView(window);
    window->setCentralWidget(view);
    window->resize(1100, 680);
    page->setDevToolsPage(view->page());
    devtools_windows()[page] = window;
    QObject::connect(window, &QObject::destroyed, [page] { devtools_windows().erase(page); });
    // The page going first leaves a tools window with nothing to show.
    QObject::connect(page, &QObject::destroyed, window, [window] { window->close(); });
    window->show();
}

DevToolsWebView::DevToolsWebView(QWidget* parent, const QString& label) : QWebEngineView(parent), m_label(label) {}

QString DevToolsWebView::devtools_title() const {
    if (!m_label.isEmpty())
        return m_label;
    const QString address = page() ? page()->url().toString() : QString();
    return address.isEmpty() ? QStringLiteral("DevTools") : address;
}

void DevToolsWebView::contextMenuEvent(QContextMenuEvent* event) {
    if (!common::is_admin_account()) {
        event->accept();
        return;
    }
    QMenu menu(this);
    QAction* tools = menu.addAction(QStringLiteral("개발자 도구"));
    connect(tools, &QAction::triggered, this, [this] { open_devtools(page(), devtools_title()); });
    menu.exec(event->globalPos());
}

}  // namespace ovra::page_host
