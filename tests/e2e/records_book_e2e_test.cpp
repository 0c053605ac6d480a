// The records page of the real program with a book of 300 generated customers, each with five
// years of records on disk: the page shows the whole tab list, and three customers' tabs
// clicked in turn each show that customer's dashboard, and a visit group opened shows its fee
// lines. The time from each click to the dashboard on screen is printed (the goal is measured
// by bench/records_page).

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "tests/e2e/e2e_program.h"
#include "tests/support/record_book.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& text) {
    return Json(text).dump();
}

TEST(EndToEnd, RecordsPageOfA300CustomerBookSwitchesBetweenCustomers) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "records.html"))
        FAIL() << "the build left no records page";
    testing::E2eProgram app;
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const auto people = testing::write_record_book(300, 250, 40);
    ASSERT_TRUE(app.start_signed_in()) << app.log_text();

    ASSERT_EQ(app.evaluate("sidebar",
                           "(() => { const b = document.querySelector('[data-page=records]'); "
                           "if (!b) return false; b.click(); return true; })()"),
              "true");
    const std::string page = "records.html";
    // The whole book in the tab list (a search box above it in a large book).
    ASSERT_EQ(app.evaluate(page, "document.querySelector('.rec-tab-search input') !== null && "
                                 "!!document.querySelector('#rec-dashboard-title')"),
              "true")
        << app.evaluate(page, "document.body.innerText", 5000) << app.log_text();

    for (const size_t index : {size_t{75}, size_t{150}, size_t{299}}) {
        const std::string& name = people[index].second;
        SCOPED_TRACE(name);
        // Found by name as a planner does, then clicked; the page marks when the dashboard shows.
        ASSERT_EQ(app.evaluate(page, "(() => { const box = document.querySelector('.rec-tab-search input');"
                                     " box.value = " + quoted(name) + ";"
                                     " box.dispatchEvent(new Event('input', {bubbles: true})); return true; })()"),
                  "true");
        const std::string click =
            "(() => { const tab = [...document.querySelectorAll('.rec-tab')].find(t => t.textContent.trim() === " +
            quoted(name) + "); if (!tab) return false; window.__shownAt = 0; window.__clickAt = performance.now();"
            " const wait = () => { if (document.querySelector('#rec-dashboard-title')?.textContent === " +
            quoted(name + " 전체요약") + ") window.__shownAt = performance.now(); else requestAnimationFrame(wait); };"
            " tab.click(); requestAnimationFrame(wait); return true; })()";
        ASSERT_EQ(app.evaluate(page, click), "true");
        const std::string shown = app.evaluate(page, "window.__shownAt && window.__shownAt - window.__clickAt", 60000);
        ASSERT_NE(shown, "null") << app.evaluate(page, "document.body.innerText", 5000);
        EXPECT_EQ(app.evaluate(page, "document.querySelector('.rec-tab.is-active')?.textContent.trim()"), quoted(name));
        EXPECT_EQ(app.evaluate(page, "document.querySelector('.rec-figure')?.textContent"), quoted("방문250회"));
        std::printf("tab click to %s's dashboard on screen: %.0f ms\n", name.c_str(), std::stod(shown));
    }
    // The fee lines come when a visit group opens: those of its hospital on its visit dates.
    ASSERT_EQ(app.evaluate(page, "(document.querySelector('.rec-visit-group__head').click(), true)"), "true");
    EXPECT_EQ(app.evaluate(page,
                           "document.querySelectorAll('.rec-visit-group__body table').length === 2 && "
                           "document.querySelectorAll('.rec-visit-group__body table')[1].tBodies[0].rows.length"),
              "210");
}

}  // namespace
}  // namespace ovra
