#pragma once
// The announcement pop-up: a frameless card above the main window, centred on it, showing the
// server's announcements one at a time with "7일간 보지 않기" and "닫기". Its queue and the
// 7-day suppressions are the support room's AnnouncementQueue.

#include <map>
#include <string>

#include <QWidget>

#include "app/common/json.h"
#include "app/support/announcement_queue.h"

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

namespace ovra::main_window {

// The nine colours of the card for the theme setting ("light", "dark", anything else).
std::map<std::string, std::string> announcement_palette(const Json& theme);
// The card's style sheet with `palette`'s colours.
std::string announcement_style_sheet(const std::map<std::string, std::string>& palette);
// A server text marked up as HTML with only its text formatting kept: other elements go (what
// they hold stays, but for scripts, styles and the like), and so does every attribute but a
// link's web address, a font's colour and size and a style's text properties; nothing in it
// can load an image or anything else from anywhere.
QString announcement_rich_text(const QString& html);

class AnnouncementPopupWindow : public QWidget {
    Q_OBJECT
public:
    explicit AnnouncementPopupWindow(QWidget* parent = nullptr);

    void queue_announcements(const Json& items, bool show_immediately = true, bool force = false);
    // Puts the next waiting announcement on screen unless one is visible or current, none
    // waits, or the parent window is hidden or minimised.
    bool show_next_if_available();
    bool has_pending() const { return m_queue.has_pending(); }
    // Keeps a ticked suppression, forgets the queue and hides.
    void prepare_for_shutdown();

    support::AnnouncementQueue& queue() { return m_queue; }
    QFrame* shell() const { return m_shell; }
    QLabel* title_label() const { return m_title_label; }
    QLabel* body_label() const { return m_body_label; }
    QCheckBox* skip_checkbox() const { return m_skip_checkbox; }
    QPushButton* close_button() const { return m_close_button; }
    QLabel* counter_label() const { return m_counter_label; }

    void _dismiss_current_item();
    void _apply_item(const support::AnnouncementItem& item);
    void _reposition();
    void _apply_theme();
    void _refresh_masks();

signals:
    void popupClosed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    support::AnnouncementQueue m_queue;
    QFrame* m_shell = nullptr;
    QLabel* m_title_label = nullptr;
    QLabel* m_body_label = nullptr;
    QCheckBox* m_skip_checkbox = nullptr;
    QPushButton* m_close_button = nullptr;
    QLabel* m_counter_label = nullptr;
    int m_position = 0;  // the one on screen, counted from 1 since the queue was last empty
};

}  // namespace ovra::main_window
