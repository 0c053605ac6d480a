#include "app/main_window/announcement_popup_window.h"

#include <exception>

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSet>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/settings/runtime.h"
#include "app/main_window/external_links.h"
#include "app/main_window/window_rules.h"

namespace ovra::main_window {

namespace {

QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

// Elements whose content is no text to show either.
bool drops_content(const QString& tag) {
    static const QSet<QString> tags = {QStringLiteral("script"),  QStringLiteral("style"),  QStringLiteral("head"),
                                       QStringLiteral("title"),   QStringLiteral("svg"),    QStringLiteral("math"),
                                       QStringLiteral("object"),  QStringLiteral("iframe"), QStringLiteral("template"),
                                       QStringLiteral("textarea")};
    return tags.contains(tag);
}

bool is_formatting(const QString& tag) {
    static const QSet<QString> tags = {
        QStringLiteral("a"),   QStringLiteral("b"),     QStringLiteral("strong"),     QStringLiteral("i"),
        QStringLiteral("em"),  QStringLiteral("u"),     QStringLiteral("s"),          QStringLiteral("strike"),
        QStringLiteral("del"), QStringLiteral("ins"),   QStringLiteral("small"),      QStringLiteral("big"),
        QStringLiteral("sub"), QStringLiteral("sup"),   QStringLiteral("br"),         QStringLiteral("p"),
        QStringLiteral("div"), QStringLiteral("span"),  QStringLiteral("font"),       QStringLiteral("h1"),
        QStringLiteral("h2"),  QStringLiteral("h3"),    QStringLiteral("h4"),         QStringLiteral("h5"),
        QStringLiteral("h6"),  QStringLiteral("ul"),    QStringLiteral("ol"),         QStringLiteral("li"),
        QStringLiteral("pre"), QStringLiteral("code"),  QStringLiteral("blockquote"), QStringLiteral("hr"),
        QStringLiteral("tt"),  QStringLiteral("center")};
    return tags.contains(tag);
}

QString decoded_attribute(QString value) {
    value.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    value.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    value.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    value.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    value.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return value;
}

// The declarations of a style that only colour and shape text; none may name a resource.
QString text_style(const QString& style) {
    static const QSet<QString> properties = {QStringLiteral("color"),       QStringLiteral("background-color"),
                                             QStringLiteral("font-weight"), QStringLiteral("font-style"),
                                             QStringLiteral("font-size"),   QStringLiteral("text-decoration"),
                                             QStringLiteral("text-align")};
    QStringList kept;
    for (const QString& declaration : style.split(QLatin1Char(';'))) {
        const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        const QString property = declaration.left(colon).trimmed().toLower();
        const QString value = declaration.mid(colon + 1).trimmed();
        if (!properties.contains(property) || value.isEmpty() ||
            value.contains(QStringLiteral("url"), Qt::CaseInsensitive) || value.contains(QLatin1Char('\\')))
            continue;
        kept.push_back(property + QStringLiteral(": ") + value);
    }
    return kept.join(QStringLiteral("; "));
}

// The attributes of `tag` that are kept, written out again (each value quoted and escaped).
QString kept_attributes(const QString& tag, const QString& attributes) {
    static const QRegularExpression attribute(
        QStringLiteral(R"re(([A-Za-z_:][-A-Za-z0-9_:.]*)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))re"));
    QString out;
    for (auto it = attribute.globalMatch(attributes); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(1).toLower();
        const QString value = decoded_attribute(m.captured(2) + m.captured(3) + m.captured(4));
        QString kept;
        if (tag == QStringLiteral("a") && name == QStringLiteral("href")) {
            if (const std::optional<QString> address = web_address(value.trimmed().toStdString()))
                kept = *address;
        } else if (tag == QStringLiteral("font") &&
                   (name == QStringLiteral("color") || name == QStringLiteral("size"))) {
            static const QRegularExpression plain(QStringLiteral(R"(^[#A-Za-z0-9+\-]{1,32}$)"));
            if (plain.match(value.trimmed()).hasMatch())
                kept = value.trimmed();
        } else if (name == QStringLiteral("style")) {
            kept = text_style(value);
        }
        if (!kept.isEmpty())
            out += QLatin1Char(' ') + name + QStringLiteral("=\"") + kept.toHtmlEscaped() + QLatin1Char('"');
    }
    return out;
}

}  // namespace

QString announcement_rich_text(const QString& html) {
    static const QRegularExpression markup(
        QStringLiteral(
            R"re(<!--.*?(?:-->|$)|<!\[CDATA\[.*?(?:\]\]>|$)|<[!?][^>]*>|<(/?)([A-Za-z][A-Za-z0-9]*)((?:[^>"']|"[^"]*"|'[^']*')*)>)re"),
        QRegularExpression::DotMatchesEverythingOption);
    auto text_of = [](QStringView text) {
        // A lone "<" or ">" is text, never the start of markup.
        QString out = text.toString();
        out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
        out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
        return out;
    };
    QString out;
    QString skipping;  // the element whose content is being dropped
    qsizetype at = 0;
    for (auto it = markup.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (skipping.isEmpty())
            out += text_of(QStringView(html).mid(at, m.capturedStart() - at));
        at = m.capturedEnd();
        const QString tag = m.captured(2).toLower();
        if (tag.isEmpty())
            continue;  // a comment, a declaration or a processing instruction
        const bool closing = !m.captured(1).isEmpty();
        if (!skipping.isEmpty()) {
            if (closing && tag == skipping)
                skipping.clear();
            continue;
        }
        if (drops_content(tag)) {
            if (!closing && !m.captured(3).trimmed().endsWith(QLatin1Char('/')))
                skipping = tag;
            continue;
        }
        if (!is_formatting(tag))
            continue;
        if (closing)
            out += QStringLiteral("</") + tag + QLatin1Char('>');
        else
            out += QLatin1Char('<') + tag + kept_attributes(tag, m.captured(3)) + QLatin1Char('>');
    }
    if (skipping.isEmpty())
        out += text_of(QStringView(html).mid(at));
    return out;
}

std::map<std::string, std::string> announcement_palette(const Json& theme) {
    std::string value = common::truthy_text(theme);
    value = common::lower(common::strip(value.empty() ? std::string("original") : value));
    if (value == "light")
        return {{"shell_bg", "#ffffff"},     {"shell_border", "rgba(18,29,46,0.12)"},
                {"header", "#16324f"},       {"title", "#11263f"},
                {"body", "#486076"},         {"checkbox", "#486076"},
                {"button_bg", "#2b74ff"},    {"button_hover", "#4a88ff"},
                {"scroll", "rgba(18,29,46,0.18)"}};
    if (value == "dark")
        return {{"shell_bg", "#05070d"},     {"shell_border", "rgba(255,255,255,0.10)"},
                {"header", "#eef5ff"},       {"title", "#f8fbff"},
                {"body", "#c6d4e8"},         {"checkbox", "#d7e3f4"},
                {"button_bg", "#2b74ff"},    {"button_hover", "#4a88ff"},
                {"scroll", "rgba(255,255,255,0.18)"}};
    return {{"shell_bg", "#101827"},     {"shell_border", "rgba(255,255,255,0.12)"},
            {"header", "#eef5ff"},       {"title", "#f8fbff"},
            {"body", "#d7e3f4"},         {"checkbox", "#d7e3f4"},
            {"button_bg", "#2b74ff"},    {"button_hover", "#4a88ff"},
            {"scroll", "rgba(255,255,255,0.18)"}};
}

std::string announcement_style_sheet(const std::map<std::string, std::string>& p) {
    return "QFrame#announcementPopupShell { background: " + p.at("shell_bg") + "; border: 1px solid " +
           p.at("shell_border") +
           "; border-radius: 14px; }\n"
           "QLabel#announcementPopupHeader { color: " +
           p.at("header") +
           "; font-size: 18px; font-weight: 700; }\n"
           "QLabel#announcementPopupCounter { color: " +
           p.at("body") +
           "; font-size: 12px; }\n"
           "QLabel#announcementPopupTitle { color: " +
           p.at("title") +
           "; font-size: 15px; font-weight: 700; }\n"
           "QLabel#announcementPopupBody { color: " +
           p.at("body") +
           "; font-size: 13px; line-height: 1.55; }\n"
           "QCheckBox#announcementPopupSkip { color: " +
           p.at("checkbox") +
           "; font-size: 12px; }\n"
           "QPushButton#announcementPopupClose { min-width: 92px; padding: 10px 18px; border-radius: 10px; "
           "background: " +
           p.at("button_bg") +
           "; color: #ffffff; font-size: 12px; font-weight: 700; border: none; }\n"
           "QPushButton#announcementPopupClose:hover { background: " +
           p.at("button_hover") +
           "; }\n"
           "QScrollArea { border: none; background: transparent; }\n"
           "QWidget#announcementPopupContent { background: transparent; }\n"
           "QScrollBar:vertical { background: transparent; width: 10px; }\n"
           "QScrollBar::handle:vertical { background: " +
           p.at("scroll") + "; border-radius: 5px; min-height: 28px; }\n";
}

AnnouncementPopupWindow::AnnouncementPopupWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("공지사항"));
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_TranslucentBackground, true);
    resize(520, 360);
    setMinimumSize(460, 320);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 8);
    m_shell = new QFrame(this);
    m_shell->setObjectName(QStringLiteral("announcementPopupShell"));
    root->addWidget(m_shell);

    auto* layout = new QVBoxLayout(m_shell);
    layout->setContentsMargins(22, 20, 22, 18);
    layout->setSpacing(14);
    auto* top_row = new QHBoxLayout;
    top_row->setContentsMargins(0, 0, 0, 0);
    top_row->setSpacing(10);
    auto* header = new QLabel(QStringLiteral("공지사항"), m_shell);
    header->setObjectName(QStringLiteral("announcementPopupHeader"));
    header->setWordWrap(false);
    top_row->addWidget(header);
    top_row->addStretch(1);
    m_counter_label = new QLabel(QString(), m_shell);
    m_counter_label->setObjectName(QStringLiteral("announcementPopupCounter"));
    m_counter_label->hide();
    top_row->addWidget(m_counter_label);
    layout->addLayout(top_row);

    m_title_label = new QLabel(QString(), m_shell);
    m_title_label->setObjectName(QStringLiteral("announcementPopupTitle"));
    m_title_label->setWordWrap(true);
    layout->addWidget(m_title_label);

    auto* scroll = new QScrollArea(m_shell);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("announcementPopupContent"));
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(0, 0, 0, 0);
    m_body_label = new QLabel(QString(), content);
    m_body_label->setObjectName(QStringLiteral("announcementPopupBody"));
    m_body_label->setWordWrap(true);
    // Selectable text only: a link in an announcement is shown, never followed.
    m_body_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content_layout->addWidget(m_body_label);
    content_layout->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    auto* bottom_row = new QHBoxLayout;
    bottom_row->setContentsMargins(0, 0, 0, 0);
    bottom_row->setSpacing(12);
    m_skip_checkbox = new QCheckBox(QStringLiteral("7일간 보지 않기"), m_shell);
    m_skip_checkbox->setObjectName(QStringLiteral("announcementPopupSkip"));
    m_close_button = new QPushButton(QStringLiteral("닫기"), m_shell);
    m_close_button->setObjectName(QStringLiteral("announcementPopupClose"));
    m_close_button->setDefault(true);
    connect(m_close_button, &QPushButton::clicked, this, [this] { _dismiss_current_item(); });
    bottom_row->addWidget(m_skip_checkbox);
    bottom_row->addStretch(1);
    bottom_row->addWidget(m_close_button);
    layout->addLayout(bottom_row);

    _apply_theme();
    QTimer::singleShot(0, this, [this] { _refresh_masks(); });
}

void AnnouncementPopupWindow::queue_announcements(const Json& items, bool show_immediately, bool force) {
    m_queue.enqueue(items, force);
    if (show_immediately)
        show_next_if_available();
}

bool AnnouncementPopupWindow::show_next_if_available() {
    // An announcement hidden for a sponsored banner (still current) comes back as it was.
    const bool hidden_current = !isVisible() && m_queue.current().has_value();
    if (isVisible() || (!hidden_current && !m_queue.has_pending()))
        return false;
    if (QWidget* owner = parentWidget(); owner != nullptr && (!owner->isVisible() || owner->isMinimized()))
        return false;
    if (!hidden_current) {
        const std::optional<support::AnnouncementItem> item = m_queue.take_next();
        if (!item)
            return false;
        m_skip_checkbox->setChecked(false);
        _apply_item(*item);
        ++m_position;
        const int total = m_position + static_cast<int>(m_queue.queue().size());
        m_counter_label->setText(QStringLiteral("%1/%2").arg(m_position).arg(total));
        m_counter_label->setVisible(total > 1);
    }
    _reposition();
    show();
    raise();
    activateWindow();
    m_close_button->setFocus();
    return true;
}

void AnnouncementPopupWindow::_dismiss_current_item() {
    // A failed write of the suppression leaves the item on screen; it must not reach the
    // event loop.
    try {
        m_queue.dismiss_current(m_skip_checkbox->isChecked());
    } catch (const std::exception& error) {
        common::log::get("ovra.app")->warn("announcement dismissal failed: {}", error.what());
        return;
    }
    hide();
    if (!m_queue.has_pending())
        m_position = 0;  // the next announcements count from 1 again
    emit popupClosed();
    QTimer::singleShot(0, this, [this] { show_next_if_available(); });
}

void AnnouncementPopupWindow::keyPressEvent(QKeyEvent* event) {
    // Escape and Enter close it as the button does; the box keeps what the planner ticked.
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            _dismiss_current_item();
            event->accept();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void AnnouncementPopupWindow::prepare_for_shutdown() {
    m_queue.shutdown(m_skip_checkbox->isChecked());
    hide();
}

void AnnouncementPopupWindow::_apply_item(const support::AnnouncementItem& item) {
    // A text that looks like markup shows its formatting; any other shows as it is, line breaks kept.
    auto put = [](QLabel* label, const QString& text) {
        const bool rich = Qt::mightBeRichText(text);
        label->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
        label->setText(rich ? announcement_rich_text(text) : text);
    };
    put(m_title_label, item.title.empty() ? QStringLiteral("공지사항") : qtext(item.title));
    put(m_body_label, qtext(item.body));
}

void AnnouncementPopupWindow::_reposition() {
    QWidget* owner = parentWidget();
    if (owner == nullptr)
        return;
    move(centred_on(owner->frameGeometry(), size()));
}

void AnnouncementPopupWindow::_apply_theme() {
    if (m_shell == nullptr)
        return;
    const auto palette = announcement_palette(features::settings::get_app_setting("theme", "original"));
    m_shell->setStyleSheet(qtext(announcement_style_sheet(palette)));
}

void AnnouncementPopupWindow::_refresh_masks() {
    if (m_shell == nullptr)
        return;
    try {
        m_shell->setMask(rounded_region(QRect(QPoint(0, 0), m_shell->size()), 16));
        // The window itself is cut to the card: without a compositor its translucent margin
        // and the card's corners would show black.
        setMask(rounded_region(m_shell->geometry(), 16));
    } catch (const std::exception&) {
    }
}

void AnnouncementPopupWindow::closeEvent(QCloseEvent* event) {
    _dismiss_current_item();
    event->ignore();
}

void AnnouncementPopupWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _apply_theme();
    QTimer::singleShot(0, this, [this] { _refresh_masks(); });
}

void AnnouncementPopupWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _refresh_masks();
}

}  // namespace ovra::main_window
