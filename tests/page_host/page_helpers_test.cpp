// The page host's rules without widgets: routes, keys, the view registry, reveal rules,
// the preloader, sidebar widths, theme colours and drop decisions.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <set>

#include <QMimeData>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineView>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/main_window/window_shutdown_helpers.h"
#include "app/page_host/content_drop_helpers.h"
#include "app/page_host/devtools_web_view.h"
#include "app/page_host/html_view_registry.h"
#include "app/page_host/html_view_setup.h"
#include "app/page_host/page_preloader.h"
#include "app/page_host/page_reveal_tracker.h"
#include "app/page_host/page_routes.h"
#include "app/page_host/sidebar_host_helpers.h"
#include "app/page_host/ui_host_theme.h"
#include "tests/support/test_env.h"

namespace ovra::page_host {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

ShowPageAction A(std::string action, std::string page, std::string data_type = {}, std::string fallback = {}) {
    return ShowPageAction{std::move(action), std::move(page), std::move(data_type), std::move(fallback)};
}

TEST(PageRoutes, ShowPageActions) {
    struct Case {
        std::string page, current;
        bool admin;
        ShowPageAction expected;
    };
    const Case cases[] = {
        {"  ", "dashboard", false, A("ignore", "")},
        {" logout ", "dashboard", false, A("logout", "logout")},
        {"logout", "logout", false, A("logout", "logout")},
        {"export:a:b", "dashboard", false, A("export", "export:a:b", "a:b")},
        {"export:", "dashboard", false, A("export", "export:", "")},
        {"Export:customers", "dashboard", false, A("show_html", "Export:customers")},
        {" records", "records", false, A("ignore", "records")},
        {"support_center", "dashboard", false, A("support_center", "support_center")},
        {"manual", "dashboard", false, A("manual", "manual")},
        {"ad_remote", "dashboard", false, A("blocked_admin_page", "ad_remote", "", "dashboard")},
        {"ad_remote", "dashboard", true, A("show_html", "ad_remote")},
        {"ad_remote", "ad_remote", false, A("ignore", "ad_remote")},
        {"customers", "dashboard", false, A("show_html", "customers")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(build_show_page_action(c.page, c.current, c.admin), c.expected) << c.page << " on " << c.current;
}

TEST(PageRoutes, KeysAndPageFiles) {
    EXPECT_EQ(normalize_page_key("  records  "), "records");
    EXPECT_EQ(normalize_page_key(" ", "customers"), "customers");
    EXPECT_EQ(normalize_page_key(" ", " "), "");

    testing::TempRoot root;
    const fs::path dir = root.path() / "assets";
    fs::create_directories(dir / "folder.html");
    testing::write_bytes(dir / "records.html", "<html></html>");
    using Result = std::pair<std::string, fs::path>;
    EXPECT_EQ(resolve_html_page(dir, " records "), Result("records", dir / "records.html"));
    EXPECT_EQ(resolve_html_page(dir, "folder"), Result("folder", dir / "folder.html"));
    EXPECT_EQ(resolve_html_page(dir, "missing"), Result("dashboard", dir / "dashboard.html"));
    EXPECT_EQ(resolve_html_page(dir, ""), Result("dashboard", dir / "dashboard.html"));
    EXPECT_EQ(resolve_html_page(dir, "missing", "customers"), Result("customers", dir / "customers.html"));
    EXPECT_EQ(resolve_html_page(dir, "missing", " "), Result("dashboard", dir / "dashboard.html"));

    EXPECT_EQ(normalize_html_page_key(" Records "), "Records");
    EXPECT_EQ(normalize_html_page_key(""), "dashboard");
    EXPECT_EQ(normalize_html_page_key("", "customers"), "customers");
    EXPECT_EQ(normalize_html_page_key(" ", " "), "dashboard");
}

TEST(HtmlViewRegistry, KeysChannelsAndLoadedPages) {
    QWebEngineView view_a, view_b;
    QWebChannel web_channel;
    QWebEngineView* first = &view_a;
    QWebEngineView* second = &view_b;
    QWebChannel* channel = &web_channel;

    HtmlViewRegistry registry;
    EXPECT_EQ(registry.register_view(" ", first, channel), "dashboard");
    EXPECT_EQ(registry.get_view("dashboard"), first);
    EXPECT_EQ(registry.get_view(""), first);
    EXPECT_EQ(registry.get_channel(" dashboard "), channel);
    EXPECT_EQ(registry.get_view("unknown"), nullptr);
    EXPECT_FALSE(registry.has_view("unknown"));

    registry.register_view("dashboard", second);
    EXPECT_EQ(registry.get_view("dashboard"), second);
    EXPECT_EQ(registry.get_channel("dashboard"), nullptr);
    EXPECT_EQ(registry.views().size(), 1u);

    EXPECT_FALSE(registry.is_loaded("records"));
    EXPECT_EQ(registry.mark_loaded(" records "), "records");
    registry.mark_loaded("records");
    EXPECT_TRUE(registry.is_loaded("records"));
    EXPECT_EQ(registry.loaded_pages().size(), 1u);

    auto copy = registry.views();
    copy.clear();
    EXPECT_EQ(registry.views().size(), 1u);

    EXPECT_EQ(HtmlViewRegistry(" ")._normalize_page(""), "dashboard");
    EXPECT_EQ(HtmlViewRegistry("customers")._normalize_page(" "), "customers");
    EXPECT_EQ(HtmlViewRegistry()._normalize_page("", std::string_view("")), "");
}

TEST(PageReveal, ReadyAndLoadRules) {
    PageRevealTracker tracker;
    EXPECT_EQ(tracker.mark_ready("  "), "");
    EXPECT_FALSE(tracker.is_revealed(""));
    EXPECT_TRUE(tracker.should_reveal_ready_page(" records ", "records"));
    EXPECT_FALSE(tracker.should_reveal_ready_page("records", "customers"));
    EXPECT_FALSE(tracker.should_reveal_ready_page("", ""));
    tracker.mark_revealed(" records");
    EXPECT_TRUE(tracker.is_revealed("records"));
    EXPECT_FALSE(tracker.should_reveal_ready_page("records", "records"));

    EXPECT_TRUE(should_reveal_after_load("records", "records", " records "));
    EXPECT_FALSE(should_reveal_after_load("records", "", "records"));
    EXPECT_FALSE(should_reveal_after_load("customers", "records", "records"));
    EXPECT_FALSE(should_reveal_after_load("", "", ""));

    EXPECT_TRUE(is_view_already_loading(true, false));
    EXPECT_FALSE(is_view_already_loading(true, true));
    EXPECT_FALSE(is_view_already_loading(false, false));

    EXPECT_EQ(build_admin_context_script(true),
              "window.__OVRA_IS_ADMIN_ACCOUNT__ = true; window.__OVRA_ALLOW_NATIVE_CONTEXT_MENU__ = true;");
    EXPECT_EQ(build_admin_context_script(false),
              "window.__OVRA_IS_ADMIN_ACCOUNT__ = false; window.__OVRA_ALLOW_NATIVE_CONTEXT_MENU__ = true;");
    EXPECT_EQ(build_page_show_script(),
              "if (typeof window.__OVRA_ON_PAGE_SHOW__ === 'function') window.__OVRA_ON_PAGE_SHOW__();");
}

// A preloader whose timers are recorded and fired by the test.
struct PreloadRig {
    std::string current = "dashboard";
    std::set<std::string> loaded;
    Strings shown;
    std::vector<std::pair<int, std::function<void()>>> armed;
    PagePreloader make(const Strings& pages) {
        return PagePreloader(
            pages, [this](const std::string& page) { return page == current; },
            [this](const std::string& page) { return loaded.count(page) != 0; },
            [this](const std::string& page) { shown.push_back(page); },
            [this](int delay, std::function<void()> step) { armed.emplace_back(delay, std::move(step)); });
    }
    void fire() {
        auto step = std::move(armed.front().second);
        armed.erase(armed.begin());
        step();
    }
};

TEST(PagePreloader, PacesLoadsAndSkipsWhatIsCurrentOrLoaded) {
    EXPECT_TRUE(preload_pages().empty());

    PreloadRig rig;
    PagePreloader empty = rig.make(preload_pages());
    empty.start(2000);
    EXPECT_TRUE(empty.started());
    EXPECT_TRUE(rig.armed.empty());
    empty.schedule_next(90);
    EXPECT_TRUE(rig.armed.empty());

    PagePreloader preloader =
        rig.make({" records ", "", "dashboard", "customers", "records", "schedules", "insurance"});
    EXPECT_EQ(preloader.pages(), (Strings{"records", "dashboard", "customers", "records", "schedules", "insurance"}));
    rig.loaded.insert("customers");
    preloader.start(2000);
    EXPECT_EQ(preloader.queue(), (Strings{"records", "schedules", "insurance"}));
    ASSERT_EQ(rig.armed.size(), 1u);
    EXPECT_EQ(rig.armed[0].first, 2000);
    preloader.start(10);  // only the first start counts
    preloader.schedule_next(90);
    EXPECT_EQ(rig.armed.size(), 1u);

    rig.fire();
    EXPECT_EQ(rig.shown, (Strings{"records"}));
    ASSERT_EQ(rig.armed.size(), 1u);
    EXPECT_EQ(rig.armed[0].first, 220);

    rig.current = "schedules";  // the user opened it meanwhile
    rig.fire();
    EXPECT_EQ(rig.shown, (Strings{"records", "insurance"}));
    EXPECT_TRUE(rig.armed.empty());  // drained: nothing left to arm
    EXPECT_TRUE(preloader.queue().empty());
}

TEST(SidebarHost, FilesScriptsAndWidths) {
    testing::TempRoot root;
    const fs::path dir = root.path();
    EXPECT_EQ(resolve_sidebar_file(dir), dir / "sidebar.html");
    testing::write_bytes(dir / "sidebar_host.html", "x");
    EXPECT_EQ(resolve_sidebar_file(dir), dir / "sidebar_host.html");

    EXPECT_EQ(build_active_nav_script(""),
              "if (typeof window.__OVRA_SET_ACTIVE_NAV__ === 'function') window.__OVRA_SET_ACTIVE_NAV__(\"\");");
    EXPECT_EQ(
        build_active_nav_script("a\"b\\c"),
        "if (typeof window.__OVRA_SET_ACTIVE_NAV__ === 'function') window.__OVRA_SET_ACTIVE_NAV__(\"a\\\"b\\\\c\");");
    EXPECT_NE(build_active_nav_script("고객").find("(\"고객\")"), std::string::npos);

    using Size = std::optional<std::pair<double, double>>;
    const std::pair<Size, int> widths[] = {
        {Size({500.9, 800}), 320}, {Size({100, 800}), 240}, {Size({287.6, 10}), 287},
        {Size({0, 0}), 240},       {std::nullopt, 240},     {Size({-5, 3}), 240},
    };
    for (const auto& [size, width] : widths)
        EXPECT_EQ(sidebar_width_for_contents(size), width) << (size ? size->first : -1);

    const std::pair<const char*, int> scales[] = {{"100", 240}, {"110", 270}, {"125", 310}, {"90", 240}, {"", 240}};
    for (const auto& [scale, width] : scales)
        EXPECT_EQ(sidebar_width_for_font_scale(scale), width) << scale;
}

TEST(Theme, PaletteByThemeValue) {
    const std::pair<Json, std::string> cases[] = {
        {" Dark ", "#05070d"}, {"light", "#ffffff"}, {"original", "#0b1320"},
        {"", "#0b1320"},       {nullptr, "#0b1320"}, {"sepia", "#0b1320"},
    };
    for (const auto& [value, bg] : cases)
        EXPECT_EQ(theme_palette_for(value).bg, bg) << value.dump();
    EXPECT_EQ(theme_palette_for("LIGHT").label, "#4f6076");
    EXPECT_EQ(background_style_sheet("#ffffff"), "background:#ffffff;");
}

TEST(ContentDrop, DecisionsByPagePhaseAndFiles) {
    const Strings mixed = {"/in/a.pdf", "/in/b.PNG", "/in/c.PDF"};
    struct Case {
        std::string phase, page;
        Strings paths;
        DropDecision expected;
    };
    const Case cases[] = {
        {"drop", "insurance", mixed, {"process_pdfs", true, {"/in/a.pdf", "/in/c.PDF"}}},
        {"drop", " insurance ", {"/a.pdf", "/a.pdf"}, {"process_pdfs", true, {"/a.pdf", "/a.pdf"}}},
        {"drop", "insurance", {"/in/b.png"}, {"pdf_only_toast", true, {}}},
        {"drop", "insurance", {}, {"pdf_only_toast", true, {}}},
        {" enter ", "insurance", mixed, {"accept_drag", true, {"/in/a.pdf", "/in/c.PDF"}}},
        {"move", "insurance", {"/x.pdf.txt", "/y.pdfx"}, {"ignore", false, {}}},
        {"leave", "insurance", mixed, {"ignore", false, {"/in/a.pdf", "/in/c.PDF"}}},
        {"drop", "Insurance", mixed, {"ignore", false, {}}},
        {"drop", "records", mixed, {"ignore", false, {}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(build_content_drop_decision(c.phase, c.paths, c.page), c.expected) << c.phase << "/" << c.page;

    const QList<QUrl> urls = {QUrl::fromLocalFile(QStringLiteral("/in/a.pdf")),
                              QUrl(QStringLiteral("https://example.com/x.pdf")), QUrl(QStringLiteral("file:///")),
                              QUrl::fromLocalFile(QStringLiteral("/in/a.pdf"))};
    EXPECT_EQ(extract_local_file_paths(urls), (Strings{"/in/a.pdf", "/", "/in/a.pdf"}));
}

TEST(ContentDrop, ExtensionClassesAndDragLog) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\docs\\Report.PDF", ".pdf"}, {"/home/u/notes", "(none)"}, {"archive.tar.gz", "(other)"},
        {".profile", "(none)"},           {"memo.", "(none)"},         {"scan.JPEG", ".jpeg"},
        {"C:notes.txt", ".txt"},
    };
    for (const auto& [path, extension] : cases)
        EXPECT_EQ(safe_extension(path), extension) << path;

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/d/Report.PDF")), QUrl::fromLocalFile(QStringLiteral("/d/notes")),
                  QUrl::fromLocalFile(QStringLiteral("/d/archive.tar.gz")),
                  QUrl::fromLocalFile(QStringLiteral("/d/.profile")), QUrl::fromLocalFile(QStringLiteral("/d/memo."))});
    mime.setData(QString(160, QLatin1Char('f')), "x");
    mime.setData(QString(161, QLatin1Char('g')), "x");
    const DropDiagnostics diagnostics = drop_diagnostics(&mime);
    EXPECT_EQ(diagnostics.local_file_count, 5);
    EXPECT_EQ(diagnostics.extensions, (Strings{"(none)", "(other)", ".pdf"}));
    ASSERT_EQ(diagnostics.formats.size(), 3u);
    EXPECT_EQ(diagnostics.formats[1], std::string(160, 'f'));
    EXPECT_EQ(diagnostics.formats[2], std::string(160, 'g') + "...(truncated)");
    EXPECT_NE(drop_log_line("drop", "insurance", diagnostics)
                  .find(" has_urls=True local_files=5 ext=['(none)', '(other)', '.pdf']"),
              std::string::npos);

    EXPECT_EQ(drop_log_line("drag-enter", "", drop_diagnostics(nullptr)),
              "drag-enter page=unknown formats=[] has_urls=False local_files=0 ext=[]");
}

// Surfaces that record what was done to them; any step may be told to fail.
struct Surfaces {
    std::vector<std::string> log;
    std::string failing;
    struct Scheduler : main_window::AdScheduler {
        Surfaces* s;
        void start(bool) override {}
        void stop() override { s->step("stop"); }
    } scheduler;
    struct Popup : main_window::AdPopup {
        Surfaces* s;
        bool isVisible() const override { return false; }
        void hide() override { s->step("hide"); }
        void set_config(const Json&) override {}
        void show_banner(const QString&) override {}
        void show_advertise(const QString&) override {}
    } popup;
    struct Announcement : main_window::AnnouncementPopup {
        Surfaces* s;
        void queue_announcements(const Json&, bool, bool) override {}
        bool show_next_if_available() override { return false; }
        void prepare_for_shutdown() override { s->step("prepare_for_shutdown"); }
        bool isVisible() const override { return false; }
        void hide() override {}
    } announcement;
    Surfaces() { scheduler.s = popup.s = announcement.s = this; }
    void step(const std::string& name) {
        if (name == failing)
            throw RuntimeError(name + " failed");
        log.push_back(name);
    }
};

TEST(WindowShutdown, AdSurfacesInOrderUntilOneFails) {
    Surfaces healthy;
    EXPECT_TRUE(ovra::main_window::shutdown_ad_surfaces(&healthy.scheduler, &healthy.popup, &healthy.announcement));
    EXPECT_EQ(healthy.log, (Strings{"stop", "hide", "prepare_for_shutdown"}));

    Surfaces failing;
    failing.failing = "stop";
    EXPECT_FALSE(ovra::main_window::shutdown_ad_surfaces(&failing.scheduler, &failing.popup, &failing.announcement));
    EXPECT_TRUE(failing.log.empty());
}

// A window whose close fails, or that leaves the list while it closes.
class ClosingWindow : public QWidget {
public:
    ClosingWindow(bool fail, std::vector<QPointer<QWidget>>* list) : m_fail(fail), m_list(list) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        if (m_fail)
            throw RuntimeError("close failed");
        if (m_list)
            std::erase(*m_list, QPointer<QWidget>(this));
        QWidget::closeEvent(event);
    }

private:
    bool m_fail;
    std::vector<QPointer<QWidget>>* m_list;
};

TEST(WindowShutdown, CloseWindowsSafely) {
    EXPECT_EQ(ovra::main_window::close_windows_safely({}), 0);
    std::vector<QPointer<QWidget>> windows;
    ClosingWindow first(false, &windows), second(true, nullptr), third(false, &windows);
    auto* gone = new QWidget;
    windows = {&first, &second, gone, &third};
    delete gone;
    for (QWidget* window :
         {static_cast<QWidget*>(&first), static_cast<QWidget*>(&second), static_cast<QWidget*>(&third)})
        window->show();
    EXPECT_EQ(ovra::main_window::close_windows_safely(windows), 2);
    EXPECT_FALSE(first.isVisible());
    EXPECT_FALSE(third.isVisible());
    EXPECT_EQ(windows.size(), 2u);  // the two that left on closing
}

TEST(DevTools, WindowTitleNamesTheLabelAfterTheDash) {
    QWebEngineView plain, named;
    open_devtools(plain.page());
    open_devtools(named.page(), QStringLiteral("sidebar"));
    DevToolsWebView view;
    open_devtools(view.page(), view.devtools_title());
    for (auto [page, title] :
         {std::pair{plain.page(), "DevTools — DevTools"}, std::pair{named.page(), "DevTools — sidebar"},
          std::pair{view.page(), "DevTools — DevTools"}}) {
        QWidget* window = devtools_window_for(page);
        ASSERT_NE(window, nullptr) << title;
        EXPECT_EQ(window->windowTitle().toStdString(), title);
        EXPECT_EQ(window->size(), QSize(1100, 680));
        delete window;
        EXPECT_EQ(devtools_window_for(page), nullptr);
    }
}

}  // namespace
}  // namespace ovra::page_host
