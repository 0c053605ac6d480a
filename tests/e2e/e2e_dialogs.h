#pragma once
// The program's file dialogs answered by the tests' own driver (a platform plugin the test build
// makes), and the customers page's pick of files through them.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_program.h"

namespace ovra::testing {

// The program's variables that hand its file dialogs to the driver: each dialog it shows is
// logged to `log` as "kind|title|text"; an open dialog answers with the files listed in
// `answers`, one a line (without it, none).
inline std::vector<std::pair<std::string, std::string>> dialog_driver(const fs::path& log,
                                                                      const fs::path& answers = {}) {
    std::vector<std::pair<std::string, std::string>> environment = {{"QT_PLUGIN_PATH", OVRA_TEST_PLUGINS},
                                                                    {"QT_QPA_GENERIC_PLUGINS", "ovradialogdriver"},
                                                                    {"OVRA_E2E_DIALOG_LOG", log.string()}};
    if (!answers.empty())
        environment.emplace_back("OVRA_E2E_OPEN_FILES", answers.string());
    return environment;
}

// Starts the program signed in on its own display and, on the customers page with its toasts
// watched, picks `files` with the first customer's "파일 선택", until its dialog was answered.
inline ::testing::AssertionResult pick_files_for_first_customer(E2eProgram& app, const std::vector<fs::path>& files) {
    const fs::path answers = app.root.path() / "open-files.txt", log = app.root.path() / "dialogs.log";
    std::string listed;
    for (const fs::path& file : files)
        listed += file.string() + "\n";
    write_bytes(answers, listed);
    app.start(
        {.signed_in = true, .without_gpu = false, .environment = dialog_driver(log, answers), .own_display = true});
    if (!app.started())
        return ::testing::AssertionFailure() << "the program did not start: " << app.describe();
    const std::string customers = "customers.html";
    if (app.evaluate("sidebar", click("[data-page=customers]")) != "true")
        return ::testing::AssertionFailure() << "no customers button in the sidebar\n" << app.log_text();
    if (app.evaluate(customers, WATCH_TOASTS_SCRIPT) != "true")
        return ::testing::AssertionFailure() << "the customers page did not load\n" << app.log_text();
    if (app.evaluate(customers,
                     "document.visibilityState === 'visible' && (() => { const r = "
                     "document.querySelector('.ovra-table tbody tr:not(.ovra-table__spacer)');"
                     " if (!r) return false; r.click(); return true; })()") != "true")
        return ::testing::AssertionFailure() << "no customer to select\n" << app.log_text();
    if (app.evaluate(customers, click_button_later("파일 선택")) != "true")
        return ::testing::AssertionFailure() << "no 파일 선택 button\n"
                                             << app.evaluate(customers, "document.body.innerText", 5000);
    if (!wait_for_text(log, "open|고객 파일 선택|", 30000))
        return ::testing::AssertionFailure() << "the file dialog was not answered\n" << app.log_text();
    return ::testing::AssertionSuccess();
}

}  // namespace ovra::testing
