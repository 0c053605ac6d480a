// The announcement pop-up window: its palettes, its place over the main window, its rounded
// card, and the queue's succession as a planner sees it (close, system close, minimised owner).

#include <filesystem>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/features/settings/runtime.h"
#include "app/main_window/announcement_popup_window.h"
#include "app/main_window/window_rules.h"
#include "app/storage/storage_paths.h"
#include "app/support/announcement_queue.h"
#include "tests/support/test_env.h"
#include "tests/support/url_catcher.h"
#include "tests/support/wait.h"

namespace ovra::main_window {
namespace {

namespace fs = std::filesystem;

Json records(std::initializer_list<std::pair<const char*, const char*>> items) {
    Json list = Json::array();
    for (const auto& [title, body] : items)
        list.push_back(Json{{"title", title}, {"body", body}});
    return list;
}

class AnnouncementPopupTest : public ::testing::Test {
protected:
    void SetUp() override {
        features::settings::load_settings_runtime(storage::storage_paths());
        owner.resize(1000, 700);
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    }
    void TearDown() override { features::settings::update_app_settings(Json{{"theme", "original"}}); }

    testing::TempRoot root;
    QWidget owner;
};

TEST(AnnouncementPalette, ThreeThemesAndTheFallback) {
    const struct {
        Json theme;
        const char* shell;
        const char* body;
    } cases[] = {
        {" DARK ", "#05070d", "#c6d4e8"}, {"Light", "#ffffff", "#486076"}, {"original", "#101827", "#d7e3f4"},
        {"", "#101827", "#d7e3f4"},       {Json(), "#101827", "#d7e3f4"},  {"blue", "#101827", "#d7e3f4"},
    };
    for (const auto& c : cases) {
        const auto palette = announcement_palette(c.theme);
        EXPECT_EQ(palette.at("shell_bg"), c.shell) << c.theme.dump();
        EXPECT_EQ(palette.at("body"), c.body) << c.theme.dump();
        EXPECT_EQ(palette.size(), 9u);
    }
    const std::string sheet = announcement_style_sheet(announcement_palette("light"));
    EXPECT_NE(sheet.find("QFrame#announcementPopupShell { background: #ffffff; border: 1px solid "
                         "rgba(18,29,46,0.12); border-radius: 14px; }"),
              std::string::npos);
    EXPECT_NE(sheet.find("QPushButton#announcementPopupClose:hover { background: #4a88ff; }"), std::string::npos);
}

TEST(AnnouncementPlacement, CentredOnTheOwnersFrameNeverPastItsTopLeft) {
    EXPECT_EQ(centred_on(QRect(100, 50, 1001, 700), QSize(520, 360)), QPoint(340, 220));
    EXPECT_EQ(centred_on(QRect(100, 50, 400, 300), QSize(520, 360)), QPoint(100, 50));
}

TEST_F(AnnouncementPopupTest, OneAtATimeClosedWithTheBoxTickedAndTheNextFollows) {
    AnnouncementPopupWindow popup(&owner);
    EXPECT_EQ(popup.windowFlags() & (Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    QSignalSpy closed(&popup, &AnnouncementPopupWindow::popupClosed);

    popup.queue_announcements(records({{"", "본문만 있는 공지"}, {"두 번째", "둘"}}), false);
    EXPECT_FALSE(popup.isVisible()) << "not shown until asked";
    ASSERT_TRUE(popup.show_next_if_available());
    EXPECT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.title_label()->text(), QStringLiteral("공지사항"));
    EXPECT_EQ(popup.body_label()->text(), QStringLiteral("본문만 있는 공지"));
    EXPECT_EQ(popup.pos(), centred_on(owner.frameGeometry(), popup.size()));
    EXPECT_FALSE(popup.show_next_if_available()) << "one at a time";

    // The window manager's close is the close button: the box ticked is kept for 7 days.
    popup.skip_checkbox()->setChecked(true);
    popup.close();
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(closed.count(), 1);
    const Json state = common::json_parse(testing::read_bytes(support::announcement_state_file()));
    EXPECT_TRUE(state.contains(support::announcement_key("", "본문만 있는 공지")));

    // The next one on the next turn of the event loop, with the box unticked again.
    ASSERT_TRUE(testing::wait_until([&] { return popup.isVisible(); }, 5000));
    EXPECT_EQ(popup.title_label()->text(), QStringLiteral("두 번째"));
    EXPECT_FALSE(popup.skip_checkbox()->isChecked());
    QTest::mouseClick(popup.close_button(), Qt::LeftButton);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(closed.count(), 2);
    EXPECT_EQ(common::json_parse(testing::read_bytes(support::announcement_state_file())).size(), 1u);
}

// The server's markup keeps its text formatting and loses everything that could load a
// resource or run: images, scripts, styles naming an address, links other than web addresses.
TEST(AnnouncementRichText, KeepsTextFormattingOnly) {
    const struct {
        const char* html;
        const char* shown;
    } cases[] = {
        {"<img src=\"x.png\"> 점검 <B>안내</B>", " 점검 <b>안내</b>"},
        {"<p style=\"color: red; background: url(http://e.example/x.png)\" onclick=\"x()\">빨강</p>",
         "<p style=\"color: red\">빨강</p>"},
        {"<a href=\"https://e.example/a?b=1&amp;c=2\" target=_blank>링크</a>",
         "<a href=\"https://e.example/a?b=1&amp;c=2\">링크</a>"},
        {"<a href=\"javascript:alert(1)\">j</a><a href='file:///etc/passwd'>f</a>", "<a>j</a><a>f</a>"},
        {"<script>alert('<b>x</b>')</script><style>p{}</style>본문<br/>끝", "본문<br>끝"},
        {"<font color=\"#ff0000\" face=\"x\">f</font><table><tr><td>칸</td></tr></table>",
         "<font color=\"#ff0000\">f</font>칸"},
        {"<!-- <img src=x> -->1 < 2 &amp; <svg><image href=\"http://e.example/i\"/></svg>3", "1 &lt; 2 &amp; 3"},
        {"<iframe src=\"https://e.example\">대체</iframe><u>밑줄</u>", "<u>밑줄</u>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(announcement_rich_text(QString::fromUtf8(c.html)), QString::fromUtf8(c.shown)) << c.html;
}

TEST_F(AnnouncementPopupTest, MarkupShowsFormattedAndPlainTextAsItIs) {
    AnnouncementPopupWindow popup(&owner);
    popup.queue_announcements(
        records({{"<img src=\"x.png\"> 점검 <b>안내</b>", "<a href=\"https://e.example/n\">링크</a>"},
                 {"A & B", "첫 줄\n둘째 줄 <3"}}),
        false);
    ASSERT_TRUE(popup.show_next_if_available());
    for (const QLabel* label : {popup.title_label(), popup.body_label()})
        EXPECT_EQ(label->textFormat(), Qt::RichText);
    EXPECT_EQ(popup.title_label()->text(), QStringLiteral(" 점검 <b>안내</b>"));
    EXPECT_EQ(popup.body_label()->text(), QStringLiteral("<a href=\"https://e.example/n\">링크</a>"));

    popup.close_button()->click();
    ASSERT_TRUE(testing::wait_until([&] { return popup.isVisible(); }, 5000));
    for (const QLabel* label : {popup.title_label(), popup.body_label()})
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(popup.title_label()->text(), QStringLiteral("A & B"));
    EXPECT_EQ(popup.body_label()->text(), QStringLiteral("첫 줄\n둘째 줄 <3"));
    popup.close();
}

// A link in an announcement is shown as the server marked it up but never followed, clicked in
// the title or in the body; the body's text stays selectable.
TEST_F(AnnouncementPopupTest, LinksAreShownButNeverFollowed) {
    testing::UrlCatcher catcher;
    for (const char* scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    AnnouncementPopupWindow popup(&owner);
    popup.queue_announcements(records({{"<a href=\"https://e.example/t\">제목링크제목링크</a>",
                                        "<a href=\"https://e.example/n\">본문링크본문링크</a>"}}));
    ASSERT_TRUE(popup.isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    EXPECT_EQ(popup.body_label()->textInteractionFlags(), Qt::TextSelectableByMouse);
    EXPECT_EQ(popup.body_label()->text(), QStringLiteral("<a href=\"https://e.example/n\">본문링크본문링크</a>"));
    for (QLabel* label : {popup.title_label(), popup.body_label()}) {
        // On the link's first letters, where the label begins.
        const QPoint on_link(8, label->height() / 2);
        QTest::mouseMove(label, on_link);
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, on_link);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(catcher.urls.empty()) << catcher.urls.front().toString().toStdString();
    for (const char* scheme : {"http", "https"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

TEST_F(AnnouncementPopupTest, AMinimisedOwnerKeepsThemWaiting) {
    AnnouncementPopupWindow popup(&owner);
    owner.showMinimized();
    ASSERT_TRUE(testing::wait_until([&] { return owner.isMinimized(); }, 5000));
    popup.queue_announcements(records({{"점검", "새벽 2시"}}));
    EXPECT_FALSE(popup.isVisible());
    EXPECT_TRUE(popup.has_pending());
    owner.showNormal();
    ASSERT_TRUE(testing::wait_until([&] { return !owner.isMinimized(); }, 5000));
    EXPECT_TRUE(popup.show_next_if_available());
}

TEST_F(AnnouncementPopupTest, ARoundedCardInTheThemeOfItsShow) {
    AnnouncementPopupWindow popup(&owner);
    features::settings::update_app_settings(Json{{"theme", "dark"}});
    EXPECT_FALSE(popup.shell()->styleSheet().contains(QStringLiteral("#05070d"))) << "hidden: unchanged";
    popup.queue_announcements(records({{"점검", "새벽 2시"}}));
    ASSERT_TRUE(popup.isVisible());
    EXPECT_TRUE(popup.shell()->styleSheet().contains(QStringLiteral("background: #05070d")));
    features::settings::update_app_settings(Json{{"theme", "light"}});
    EXPECT_FALSE(popup.shell()->styleSheet().contains(QStringLiteral("background: #ffffff"))) << "visible: unchanged";

    popup.resize(600, 400);
    EXPECT_EQ(popup.shell()->size(), QSize(584, 384));
    EXPECT_EQ(popup.shell()->mask(), rounded_region(QRect(0, 0, 584, 384), 16));
    // The window is cut to the card, so no square corner shows around it.
    EXPECT_EQ(popup.mask(), rounded_region(QRect(8, 8, 584, 384), 16));
}

TEST_F(AnnouncementPopupTest, EscapeAndEnterCloseItAndItCountsItsPlace) {
    AnnouncementPopupWindow popup(&owner);
    QSignalSpy closed(&popup, &AnnouncementPopupWindow::popupClosed);
    popup.queue_announcements(records({{"하나", "1"}, {"둘", "2"}, {"셋", "3"}}));
    ASSERT_TRUE(popup.isVisible());
    EXPECT_TRUE(popup.counter_label()->isVisible());
    EXPECT_EQ(popup.counter_label()->text(), QStringLiteral("1/3"));
    QTest::keyClick(&popup, Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 1);
    ASSERT_TRUE(testing::wait_until([&] { return popup.isVisible(); }, 5000));
    EXPECT_EQ(popup.title_label()->text(), QStringLiteral("둘"));
    EXPECT_EQ(popup.counter_label()->text(), QStringLiteral("2/3"));
    QTest::keyClick(&popup, Qt::Key_Return);
    ASSERT_TRUE(testing::wait_until([&] { return popup.isVisible(); }, 5000));
    EXPECT_EQ(popup.counter_label()->text(), QStringLiteral("3/3"));
    QTest::keyClick(&popup, Qt::Key_Enter);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(closed.count(), 3);

    // A lone announcement later shows no count.
    popup.queue_announcements(records({{"넷", "4"}}));
    ASSERT_TRUE(popup.isVisible());
    EXPECT_FALSE(popup.counter_label()->isVisible());
}

TEST_F(AnnouncementPopupTest, ShutdownKeepsATickedBoxAndEmptiesTheQueue) {
    AnnouncementPopupWindow popup(&owner);
    QSignalSpy closed(&popup, &AnnouncementPopupWindow::popupClosed);
    popup.queue_announcements(records({{"A", "a"}, {"B", "b"}}));
    popup.skip_checkbox()->setChecked(true);
    popup.prepare_for_shutdown();
    EXPECT_FALSE(popup.isVisible());
    EXPECT_FALSE(popup.has_pending());
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(fs::exists(support::announcement_state_file()));
}

}  // namespace
}  // namespace ovra::main_window
