#include "app/page_host/insurance_drop_widgets.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>

#include "app/common/logging.h"
#include "app/page_host/content_drop_helpers.h"
#include "app/page_host/devtools_web_view.h"
#include "app/page_host/ui_host_theme.h"

namespace ovra::page_host {

namespace {

// The drag rule the three widgets share: ask the handler, take the drag on true.
template <class Event>
bool take_drag(const DropHandler& handler, const char* phase, Event* event) {
    if (!handler)
        return false;
    if (!handler(phase, extract_local_file_paths(event->mimeData())))
        return false;
    event->acceptProposedAction();
    return true;
}

const char* const BANNER_STYLE = R"(
QWidget { background: rgba(21,35,56,0.96); border: 1px dashed rgba(82,168,255,0.45); border-radius: 14px; }
QPushButton { min-height: 34px; padding: 0 14px; border-radius: 8px; border: 1px solid rgba(255,255,255,0.10); background: rgba(255,255,255,0.04); color: #e8edf5; font-size: 12px; font-weight: 600; }
QPushButton:hover { background: rgba(255,255,255,0.08); }
QPushButton#uploadBtn { border-color: rgba(82,168,255,0.30); background: rgba(82,168,255,0.10); color: #52a8ff; }
QPushButton#uploadBtn:hover { background: rgba(82,168,255,0.16); }
QLabel#title { color: #e8edf5; font-size: 15px; font-weight: 600; }
QLabel#sub { color: #b2c0d4; font-size: 12px; }
QLabel#icon { color: #52a8ff; font-size: 34px; font-weight: 700; }
)";

}  // namespace

// --- page view

InsuranceDropWebView::InsuranceDropWebView(DropHandler drop_handler) : m_drop_handler(std::move(drop_handler)) {
    setAcceptDrops(true);
    const std::string color = theme_background_color();
    setStyleSheet(QString::fromStdString(background_style_sheet(color)));
    page()->setBackgroundColor(QColor(QString::fromStdString(color)));
}

void InsuranceDropWebView::set_page_key(const QString& page_key) {
    m_page_key = page_key.trimmed();
    setAcceptDrops(true);
}

bool InsuranceDropWebView::ask(const char* phase, QDropEvent* event) {
    return take_drag(m_drop_handler, phase, event);
}

void InsuranceDropWebView::dragEnterEvent(QDragEnterEvent* event) {
    common::log::get("ovra.dnd")
        ->info(drop_log_line("drag-enter", m_page_key.toStdString(), drop_diagnostics(event->mimeData())));
    if (!ask("enter", event))
        QWebEngineView::dragEnterEvent(event);
}

void InsuranceDropWebView::dragMoveEvent(QDragMoveEvent* event) {
    if (!ask("move", event))
        QWebEngineView::dragMoveEvent(event);
}

void InsuranceDropWebView::dropEvent(QDropEvent* event) {
    common::log::get("ovra.dnd")
        ->info(drop_log_line("drop", m_page_key.toStdString(), drop_diagnostics(event->mimeData())));
    if (!ask("drop", event))
        QWebEngineView::dropEvent(event);
}

QStringList InsuranceDropWebView::context_menu_entries() const {
    QStringList entries = {QStringLiteral("개발자 도구")};
    if (property(ALLOW_ADMIN_CONTEXT_MENU_PROPERTY).toBool())
        entries << QString() << QStringLiteral("Download HTML");
    return entries;
}

void InsuranceDropWebView::contextMenuEvent(QContextMenuEvent* event) {
    const QString label = m_page_key.isEmpty() ? QStringLiteral("content") : m_page_key;
    QMenu menu(this);
    for (const QString& entry : context_menu_entries()) {
        if (entry.isEmpty()) {
            menu.addSeparator();
        } else if (entry == QStringLiteral("개발자 도구")) {
            connect(menu.addAction(entry), &QAction::triggered, this, [this, label] { open_devtools(page(), label); });
        } else {
            connect(menu.addAction(entry), &QAction::triggered, this, [this] { download_rendered_html(); });
        }
    }
    menu.exec(event->globalPos());
}

void InsuranceDropWebView::download_rendered_html(std::function<void(const QString&)> done) {
    if (page() == nullptr)
        return;
    const QString key = m_page_key.isEmpty() ? QStringLiteral("page") : m_page_key;
    QPointer<InsuranceDropWebView> self(this);
    page()->toHtml([key, done = std::move(done)](const QString& html) {
        const QString home = QDir::homePath();
        QString folder = QDir(home).filePath(QStringLiteral("Downloads"));
        if (!QDir(folder).exists())
            folder = home;
        if (!QDir().mkpath(folder))
            return;
        const QString name = key + QStringLiteral("_") +
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss_zzz")) +
                             QStringLiteral(".html");
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        QByteArray bytes = html.toUtf8();
        bytes.replace("\n", "\r\n");
        if (file.write(bytes) != bytes.size())
            return;
        file.close();
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        if (done)
            done(path);
    });
}

// --- content shell

InsuranceDropSurface::InsuranceDropSurface(DropHandler drop_handler) : m_drop_handler(std::move(drop_handler)) {
    setAcceptDrops(true);
}

void InsuranceDropSurface::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_resize_callback)
        m_resize_callback();
}

void InsuranceDropSurface::dragEnterEvent(QDragEnterEvent* event) {
    if (!take_drag(m_drop_handler, "enter", event))
        QWidget::dragEnterEvent(event);
}

void InsuranceDropSurface::dragMoveEvent(QDragMoveEvent* event) {
    if (!take_drag(m_drop_handler, "move", event))
        QWidget::dragMoveEvent(event);
}

void InsuranceDropSurface::dropEvent(QDropEvent* event) {
    if (!take_drag(m_drop_handler, "drop", event))
        QWidget::dropEvent(event);
}

// --- drop banner

InsuranceDropBanner::InsuranceDropBanner(DropHandler drop_handler, std::function<void()> click_handler,
                                         std::function<void()> customer_handler)
    : m_drop_handler(std::move(drop_handler)),
      m_click_handler(std::move(click_handler)),
      m_customer_handler(std::move(customer_handler)) {
    setAcceptDrops(true);
    installEventFilter(this);
    setFixedSize(420, 180);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QString::fromUtf8(BANNER_STYLE));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(8);
    auto make_label = [this](const QString& text, const QString& name) {
        auto* label = new QLabel(text, this);
        label->setObjectName(name);
        label->setAlignment(Qt::AlignCenter);
        return label;
    };
    QLabel* icon = make_label(QStringLiteral("+"), QStringLiteral("icon"));
    QLabel* title = make_label(QStringLiteral("고객 선택 또는 파일을 업로드해 주세요"), QStringLiteral("title"));
    QLabel* sub = make_label(QStringLiteral("이 영역에 PDF를 끌어놓거나 클릭해서 보장분석 파일을 불러옵니다."),
                             QStringLiteral("sub"));
    sub->setWordWrap(true);
    for (QLabel* label : {icon, title, sub})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* button_row = new QHBoxLayout;
    button_row->setContentsMargins(0, 4, 0, 0);
    button_row->setSpacing(8);
    button_row->setAlignment(Qt::AlignCenter);
    m_upload_button = new QPushButton(QStringLiteral("파일 추가"), this);
    m_upload_button->setObjectName(QStringLiteral("uploadBtn"));
    m_upload_button->setAcceptDrops(true);
    m_upload_button->installEventFilter(this);
    connect(m_upload_button, &QPushButton::clicked, this, [this] {
        if (m_click_handler)
            m_click_handler();
    });
    button_row->addWidget(m_upload_button);
    if (m_customer_handler) {
        m_customer_button = new QPushButton(QStringLiteral("고객 선택"), this);
        m_customer_button->setAcceptDrops(true);
        m_customer_button->installEventFilter(this);
        connect(m_customer_button, &QPushButton::clicked, this, [this] { m_customer_handler(); });
        button_row->addWidget(m_customer_button);
    }
    layout->addStretch(1);
    layout->addWidget(icon);
    layout->addWidget(title);
    layout->addWidget(sub);
    layout->addLayout(button_row);
    layout->addStretch(1);
}

bool InsuranceDropBanner::eventFilter(QObject* watched, QEvent* event) {
    const char* phase = nullptr;
    switch (event->type()) {
        case QEvent::DragEnter:
            phase = "enter";
            break;
        case QEvent::DragMove:
            phase = "move";
            break;
        case QEvent::Drop:
            phase = "drop";
            break;
        default:
            return QWidget::eventFilter(watched, event);
    }
    if (take_drag(m_drop_handler, phase, static_cast<QDropEvent*>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

void InsuranceDropBanner::mousePressEvent(QMouseEvent* event) {
    if (m_click_handler)
        m_click_handler();
    QWidget::mousePressEvent(event);
}

void InsuranceDropBanner::dragEnterEvent(QDragEnterEvent* event) {
    if (!take_drag(m_drop_handler, "enter", event))
        QWidget::dragEnterEvent(event);
}

void InsuranceDropBanner::dragMoveEvent(QDragMoveEvent* event) {
    if (!take_drag(m_drop_handler, "move", event))
        QWidget::dragMoveEvent(event);
}

void InsuranceDropBanner::dropEvent(QDropEvent* event) {
    if (!take_drag(m_drop_handler, "drop", event))
        QWidget::dropEvent(event);
}

}  // namespace ovra::page_host
