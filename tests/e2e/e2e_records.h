#pragma once
// The records page of the real program as its tests begin: a customer 홍길동 with one record
// export stored, the program started signed in on its own display, the page open on the
// customer's one tab.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "tests/e2e/e2e_program.h"

namespace ovra::testing {

// Registers 홍길동 in the program's root, protection off, with the basic record export stored as
// "기본진료내역.csv"; the customer's code, "" when the export was not stored.
inline std::string customer_with_a_basic_record(const E2eProgram& app) {
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer({{"name", "홍길동"}})["code"].get<std::string>();
    const fs::path upload = app.root.path() / "in" / "기본진료내역.csv";
    write_bytes(upload, read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / "basic_utf8.csv"));
    if (features::customers::save_customer_record_uploads(code, "홍길동", {upload.string()})["saved_count"] != 1)
        return "";
    return code;
}

// Starts the program and opens the records page, until the customer's one tab is drawn, with
// the page's toasts watched.
inline ::testing::AssertionResult open_records_page_on_one_tab(E2eProgram& app) {
    app.start({.signed_in = true,
               .without_gpu = false,
               .environment = {{"OVRA_PROTECTION_KEY_FILE", (app.root.path() / "protection.key").string()}},
               .own_display = true});
    if (!app.started())
        return ::testing::AssertionFailure() << "the program did not start: " << app.describe();
    if (app.evaluate("sidebar", click("[data-page=records]")) != "true")
        return ::testing::AssertionFailure() << "no records button in the sidebar\n" << app.log_text();
    const std::string page = "records.html";
    // Once the tabs are drawn: an empty list is a true value too.
    const std::string tabs =
        app.evaluate(page,
                     "document.querySelectorAll('.rec-tab').length > 0 && "
                     "[...document.querySelectorAll('.rec-tab')].map((t) => t.textContent.trim())");
    if (tabs != R"(["홍길동"])")
        return ::testing::AssertionFailure() << "the page's tabs are " << tabs << "\n" << app.log_text();
    if (app.evaluate(page, WATCH_TOASTS_SCRIPT) != "true")
        return ::testing::AssertionFailure() << "the page's toasts cannot be watched\n" << app.log_text();
    return ::testing::AssertionSuccess();
}

// The records page's figures for the tab named `name` ("방문6회", "총 진료비230,009원", ...), once
// that tab is open and its dashboard drawn; the page must be shown.
inline std::string record_figures_of(const E2eProgram& app, const std::string& name) {
    const std::string quoted = Json(name).dump();
    return app.evaluate("records.html",
                        "document.visibilityState === 'visible' && (() => { const tab = "
                        "[...document.querySelectorAll('.rec-tab')].find((t) => t.textContent.includes(" +
                            quoted +
                            ")); if (!tab) return false; if (!tab.classList.contains('is-active')) { tab.click();"
                            " return false; } const title = document.querySelector('#rec-dashboard-title');"
                            " if (!title?.textContent.includes(" +
                            quoted +
                            ")) return false; return [...document.querySelectorAll('.rec-figure')]"
                            ".map((f) => f.textContent); })()");
}

}  // namespace ovra::testing
