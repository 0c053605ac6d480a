#pragma once
// One page in a real web view against the fake bridge: a private copy of the assets folder
// (so a test can add or leave out page files), a profile of its own (fresh local storage) and
// helpers that run script in the page and wait for what it shows.

#include <filesystem>
#include <memory>
#include <string>

#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "app/common/json.h"
#include "tests/pages/fake_page_bridge.h"

namespace ovra::testing {

class PageHarness {
public:
    explicit PageHarness(QSize size = QSize(1366, 768));
    // Another page beside `first`: the same fake bridge and assets folder, a web channel (with
    // a desk) and a profile of its own, as each of the window's pages has.
    explicit PageHarness(PageHarness& first);
    ~PageHarness();

    // The private assets folder: the program's assets and the page fixtures of the tests.
    std::filesystem::path assets() const;
    void write_asset(const std::string& name, const std::string& content) const;

    // Loads a page of the assets folder and waits until it has loaded and its web channel
    // listens to the bridge's signals. False when either does not happen in time.
    bool load(const std::string& name, const QString& query = {});
    // Runs script in the page and returns its value.
    QVariant eval(const QString& script);
    // The value of a script expression as JSON (through JSON.stringify).
    Json json(const QString& expression);
    // Waits until the script expression is true.
    bool wait_until(const QString& expression, int timeout_ms = 10000);
    // Runs the script `action` the moment a change to the page makes `condition` true, as a
    // planner's quick hand would: before the page has drawn that change or run its effects.
    void act_as_it_appears(const QString& condition, const QString& action);
    // Waits until that action ran and the page has since drawn and run its effects.
    bool wait_until_acted_and_drawn();

    // From now on the page's long texts go astray: its desk never holds one under the id its
    // call names, as when their pieces were dropped. False when that could not be set up.
    bool lose_long_texts();

    QWebEnginePage* page() const { return m_view.page(); }
    // Saves what the view shows as build/test-output/screenshots/<name>.png, for a person to
    // look at (never compared, never committed).
    void save_screenshot(const std::string& name);

private:
    std::unique_ptr<FakePageBridge> m_own_bridge;

public:
    FakePageBridge& bridge;

private:
    QTemporaryDir m_dir;
    std::filesystem::path m_assets;
    QWebEngineProfile m_profile;
    QWebChannel m_channel;
    QWebEngineView m_view;
};

}  // namespace ovra::testing
