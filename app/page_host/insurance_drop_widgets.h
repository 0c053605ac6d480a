#pragma once
// The content area's drop-aware widgets: the page view every content page lives in, the
// content shell around the page stack, and the insurance drop banner (kept hidden). Each
// asks one drop handler about every drag: true takes the drag, false leaves it to the
// widget's own handling (for a page view, the page's own drag and drop).

#include <functional>
#include <string>
#include <vector>

#include <QWebEngineView>
#include <QWidget>

class QLabel;
class QPushButton;
class QHBoxLayout;

namespace ovra::page_host {

// (phase "enter" / "move" / "drop", local file paths) -> take the drag.
using DropHandler = std::function<bool(const std::string& phase, const std::vector<std::string>& paths)>;

inline constexpr const char* ALLOW_ADMIN_CONTEXT_MENU_PROPERTY = "allow_admin_context_menu";

class InsuranceDropWebView : public QWebEngineView {
    Q_OBJECT
public:
    explicit InsuranceDropWebView(DropHandler drop_handler);

    void set_page_key(const QString& page_key);
    const QString& page_key() const { return m_page_key; }
    // Saves the page's current HTML into the downloads folder and opens it; `done` gets the file.
    void download_rendered_html(std::function<void(const QString& path)> done = {});
    // The actions of the context menu, in order ("" stands for a separator).
    QStringList context_menu_entries() const;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool ask(const char* phase, QDropEvent* event);

    DropHandler m_drop_handler;
    QString m_page_key;
};

class InsuranceDropSurface : public QWidget {
    Q_OBJECT
public:
    explicit InsuranceDropSurface(DropHandler drop_handler);
    void set_resize_callback(std::function<void()> callback) { m_resize_callback = std::move(callback); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    DropHandler m_drop_handler;
    std::function<void()> m_resize_callback;
};

class InsuranceDropBanner : public QWidget {
    Q_OBJECT
public:
    InsuranceDropBanner(DropHandler drop_handler, std::function<void()> click_handler,
                        std::function<void()> customer_handler = {});

    QPushButton* upload_button() const { return m_upload_button; }
    QPushButton* customer_button() const { return m_customer_button; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    DropHandler m_drop_handler;
    std::function<void()> m_click_handler;
    std::function<void()> m_customer_handler;
    QPushButton* m_upload_button = nullptr;
    QPushButton* m_customer_button = nullptr;
};

}  // namespace ovra::page_host
