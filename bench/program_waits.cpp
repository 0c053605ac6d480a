// The waits a planner meets in the real program, on an X display of its own against the stand-in
// server: each timed in the page from the click or drop to the first frame that shows its
// result, five runs each in a program started afresh, their median beside the goal and the
// machine's load. A coverage report of 27 pages dropped on the coverage page (five producers'
// prints), its report preview (to the report's first page in the preview window), four record PDFs dropped on the
// records page (a temporary session), three record PDFs dropped on a customer on the customers
// page, the disclosure run of a customer with 40 visits, the disclosure run of the heavy person
// and a criteria switch of that person's result, and the integrated analysis of two basic record
// files, a detail record file and a coverage report.
//   OVRA_BENCH_RUNS sets the runs of each wait (5 by default), OVRA_BENCH_ONLY one wait by name,
//   OVRA_BENCH_PROTECTION=on runs with local protection on, OVRA_BENCH_SHOW=1 prints what the
//   page showed when each wait ended, the program's log and its standard output.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/base64.h"
#include "app/common/json.h"
#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "bench/heavy_person.h"
#include "bench/machine_load.h"
#include "tests/e2e/e2e_program.h"
#include "tests/support/record_book.h"

namespace fs = std::filesystem;
using ovra::Json;
using ovra::bench::median;
using ovra::testing::E2eProgram;

namespace {

const fs::path kData = fs::path(OVRA_BENCH_DATA);

// A page script: `prepare` (statements, which may end the script with false), then the clock
// starts, `act` runs, and window.__waited gets the milliseconds until the first animation frame
// in which `done` holds.
std::string timed(const std::string& prepare, const std::string& act, const std::string& done) {
    return "(() => {\n" + prepare +
           "\n  window.__waited = null;\n"
           "  const holds = () => { try { return !!(" +
           done +
           "); } catch (e) { return false; } };\n"
           "  const t0 = performance.now();\n"
           "  const tick = () => { if (holds()) { window.__waited = performance.now() - t0; window.__shown = "
           "document.body.innerText.slice(0, 600); } else requestAnimationFrame(tick); };\n  " +
           act + ";\n  requestAnimationFrame(tick);\n  return true;\n})()";
}

// The statements that build a drop of `files` on the element `zone` selects (const data, zone).
std::string drop_prepare(const std::vector<fs::path>& files, const std::string& zone = ".ovra-dropzone") {
    std::string list;
    for (const fs::path& file : files)
        list += "[" + Json(file.filename().string()).dump() + ", " +
                Json(ovra::common::base64_encode(ovra::testing::read_bytes(file))).dump() + "],";
    return "  const zone = document.querySelector(" + Json(zone).dump() +
           ");\n  if (!zone) return false;\n"
           "  const data = new DataTransfer();\n"
           "  for (const [name, b64] of [" +
           list +
           "])\n"
           "    data.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name));";
}

constexpr const char* kDropAct =
    "for (const type of ['dragenter', 'dragover', 'drop'])"
    " zone.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }))";

// Runs the timed `script` in `page`; the milliseconds it measured, or -1.
double run_timed(const E2eProgram& app, const std::string& page, const std::string& script, int ms = 120000) {
    const fs::path file = app.root.path() / "timed.js";
    ovra::testing::write_bytes(file, script);
    if (app.evaluate(page, "@" + file.string()) != "true")
        return -1;
    const std::string waited = app.evaluate(page, "window.__waited !== null && window.__waited", ms);
    if (std::getenv("OVRA_BENCH_SHOW"))
        std::fprintf(stderr, "%s: %s\n", page.c_str(), app.evaluate(page, "window.__shown", 2000).c_str());
    return waited == "null" || waited == "false" ? -1 : std::atof(waited.c_str());
}

bool open_page(const E2eProgram& app, const std::string& key, const std::string& ready) {
    if (app.evaluate("sidebar", ovra::testing::click("[data-page=" + key + "]")) != "true")
        return false;
    return app.evaluate(key + ".html", "document.visibilityState === 'visible' && (" + ready + ")") == "true";
}

// One run: the program started afresh on a root of its own; `set_up` before the start.
struct Run {
    std::function<void(E2eProgram&)> set_up;
    std::function<double(E2eProgram&)> measure;
};

double one_run(const Run& run) {
    E2eProgram app;
    const char* protection = std::getenv("OVRA_BENCH_PROTECTION");
    app.root.set_local_encryption(protection != nullptr && std::string(protection) == "on");
    ovra::features::settings::load_settings_runtime();
    if (run.set_up)
        run.set_up(app);
    // The program opens what the set-up stored protected with the same key.
    app.start({.signed_in = true,
               .without_gpu = false,
               .environment = {{"OVRA_PROTECTION_KEY_FILE", (app.root.path() / "protection.key").string()}},
               .own_display = true});
    if (!app.started() || !ovra::testing::wait_for_text(app.log, "page reveal: dashboard", 60000)) {
        std::fprintf(stderr, "the program never showed its dashboard\n%s\n", app.log_text().c_str());
        return -1;
    }
    const double ms = run.measure(app);
    if (std::getenv("OVRA_BENCH_SHOW"))
        std::fprintf(stderr, "the program's log:\n%s\nits standard output:\n%s\n", app.log_text().c_str(),
                     ovra::testing::read_text(app.root.path() / "logs" / "launcher-child.out.log").c_str());
    if (ms < 0)
        std::fprintf(stderr, "a run could not measure; the program's log:\n%s\n", app.log_text().c_str());
    return ms;
}

const std::vector<fs::path> kReports = {kData / "coverage_pdf" / "full_27pages.pdf",
                                        kData / "coverage_pdf" / "producers" / "chromium_full_27pages.pdf",
                                        kData / "coverage_pdf" / "producers" / "cairo_full_27pages.pdf",
                                        kData / "coverage_pdf" / "producers" / "calc_full_27pages.pdf",
                                        kData / "coverage_pdf" / "producers" / "reportlab_ttf_full_27pages.pdf"};

constexpr const char* kUploadDone =
    "document.querySelector('.ins-upload-item[data-state=done]') && !document.querySelector('.ovra-progress') && "
    "document.querySelector('.ins-person.is-active')";

double coverage_upload(E2eProgram& app, const fs::path& report) {
    if (!open_page(app, "insurance", "!!document.querySelector('.ovra-dropzone')"))
        return -1;
    return run_timed(app, "insurance.html", timed(drop_prepare({report}), kDropAct, kUploadDone));
}

// To the report's first page in the preview window: the page hears of it only once the
// window shows that page, and its button leaves "레포트 만드는 중..." then.
double coverage_preview(E2eProgram& app, const fs::path& report) {
    if (coverage_upload(app, report) < 0)
        return -1;
    const std::string buttons = "[...document.querySelectorAll('.ovra-page-header__actions button')]";
    const double ms =
        run_timed(app, "insurance.html",
                  timed("  const b = " + buttons +
                            ".find(b => b.textContent.trim() === '레포트 미리보기 · PDF 저장');\n"
                            "  if (!b || b.disabled) return false;\n  window.__sawBusy = false;",
                        "b.click()",
                        "(window.__sawBusy = window.__sawBusy || " + buttons +
                            ".some(b => b.textContent.trim() === '레포트 만드는 중...')) && " + buttons +
                            ".some(b => b.textContent.trim() === '레포트 미리보기 · PDF 저장' && !b.disabled)"));
    if (ms < 0)
        return -1;
    // A failed preview frees the button too: it counts only with no error and its window up.
    if (app.evaluate("insurance.html", "!document.querySelector('.ins-error')", 2000) != "true" ||
        app.wait_for_window("보장분석 레포트 PDF 미리보기", 10000).empty())
        return -1;
    return ms;
}

double records_drop(E2eProgram& app) {
    if (!open_page(app, "records", "!!document.querySelector('.ovra-dropzone')"))
        return -1;
    const fs::path pdfs = kData / "record_pdf";
    return run_timed(app, "records.html",
                     timed(drop_prepare({pdfs / "basic_1page.pdf", pdfs / "detail_9pages.pdf",
                                         pdfs / "prescription_continued.pdf", pdfs / "detail_with_surgery.pdf"}),
                           kDropAct,
                           "document.querySelector('.rec-tab.is-active .ovra-badge')?.textContent === '임시' && "
                           "!document.querySelector('.rec-upload .ovra-progress') && "
                           "!!document.querySelector('#rec-dashboard-title')"));
}

double customers_drop(E2eProgram& app) {
    if (!open_page(app, "customers", "document.querySelectorAll('.cu-list-card tbody tr').length > 0"))
        return -1;
    if (app.evaluate("customers.html",
                     "(() => { const row = document.querySelector('.cu-list-card tbody tr:not(.ovra-table__spacer)');"
                     " if (!row) return false; row.click(); return true; })()") != "true" ||
        app.evaluate("customers.html", "!!document.querySelector('.cu-detail .ovra-dropzone')") != "true")
        return -1;
    const fs::path pdfs = kData / "record_pdf";
    return run_timed(
        app, "customers.html",
        timed(drop_prepare({pdfs / "basic_1page.pdf", pdfs / "detail_9pages.pdf", pdfs / "prescription_continued.pdf"},
                           ".cu-detail .ovra-dropzone"),
              kDropAct,
              "document.querySelectorAll('.cu-file__name').length === 3 && "
              "!document.querySelector('.cu-detail .ovra-progress')"));
}

double disclosure_run(E2eProgram& app) {
    if (!open_page(app, "disclosure_analysis", "!!document.querySelector('[data-run]:not([disabled])')"))
        return -1;
    return run_timed(app, "disclosure_analysis.html",
                     timed("  const run = document.querySelector('[data-run]');", "run.click()",
                           "document.querySelectorAll('.da-table tbody tr').length > 0 && "
                           "!!document.querySelector('.da-summary h2')"));
}

// The heavy person registered as a customer, with the three record files stored as the
// program finds a customer's files.
void heavy_customer(E2eProgram&) {
    const std::string code = ovra::features::customers::add_customer({{"name", "홍길동"}})["code"];
    const fs::path folder = ovra::features::customers::file_store().test_db_dir() / code;
    const ovra::bench::PersonFiles files = ovra::bench::write_person(1, folder / "heavy");
    fs::rename(files.basic, folder / ("[" + code + "] 기본진료내역.csv"));
    fs::rename(files.detail, folder / ("[" + code + "] 세부진료내역.csv"));
    fs::rename(files.rx, folder / ("[" + code + "] 처방조제정보.csv"));
    fs::remove_all(folder / "heavy");
}

// The result of the criteria `label` on screen: its title and its table.
std::string result_shown(const std::string& label) {
    return "document.querySelector('.da-summary h2')?.textContent.includes(" + Json(label).dump() +
           ") && document.querySelectorAll('.da-table tbody tr').length > 0";
}

// The heavy person's result under the first criteria, then the switch to the second one timed
// from the choice to that criteria's result drawn.
double heavy_criteria_switch(E2eProgram& app) {
    if (disclosure_run(app) < 0)
        return -1;
    const std::string page = "disclosure_analysis.html";
    if (app.evaluate(page, result_shown("일반심사 33155")) != "true")
        return -1;
    return run_timed(app, page,
                     timed("  const select = document.querySelector('select[name=criteria]');\n"
                           "  if (!select || select.value !== '33155_general') return false;",
                           "select.value = '3n5_simple'; select.dispatchEvent(new Event('change', {bubbles: true}))",
                           result_shown("3N5 간편심사")));
}

const char* const kBasic2023 =
    "진료시작일,병·의원&약국,진단과,입원/외래,주상병코드,주상병명,총진료비(건강보험적용분),내가낸의료비(진료비)\r\n"
    "20230310,서울내과의원,내과,외래,I10,본태성 고혈압,15000,4500\r\n";
const char* const kBasic2024 =
    "진료시작일,병·의원&약국,진단과,입원/외래,주상병코드,주상병명,총진료비(건강보험적용분),내가낸의료비(진료비)\r\n"
    "20240105,연세외과의원,외과,입원,K35,급성 충수염,1200000,240000\r\n"
    "20240201,서울내과의원,내과,외래,I10,본태성 고혈압,15000,4500\r\n";
const char* const kDetail2024 =
    "진료시작일,병·의원&약국,진료내역,코드명,1회투약량,1회투여횟수,총투약일수,금액\r\n"
    "20240105,연세외과의원,처치및수술료,충수절제술,1,1,1,850000\r\n";

void integrated_files(E2eProgram& app) {
    ovra::testing::write_bytes(app.downloads() / "basic_2023.csv", kBasic2023);
    ovra::testing::write_bytes(app.downloads() / "basic_2024.csv", kBasic2024);
    ovra::testing::write_bytes(app.downloads() / "detail_2024.csv", kDetail2024);
    ovra::testing::write_bytes(app.downloads() / "coverage.pdf",
                               ovra::testing::read_bytes(kData / "coverage_pdf" / "full_27pages.pdf"));
}

double integrated_run(E2eProgram& app) {
    const std::string page = "integrated_analysis.html";
    if (!open_page(app, "integrated_analysis", "true"))
        return -1;
    const auto click = [&](const std::string& selector_script, bool later) {
        return app.evaluate(page,
                            "(() => { const b = " + selector_script +
                                "; if (!b || b.disabled || document.visibilityState !== 'visible') return false;" +
                                (later ? " setTimeout(() => b.click(), 50);" : " b.click();") + " return true; })()");
    };
    if (click("[...document.querySelectorAll('button')].find(b => b.textContent.trim() === '새 세션 만들기')", false) !=
            "true" ||
        app.evaluate(page, "document.querySelector('.ia-session.is-active') !== null") != "true")
        return -1;
    struct Pick {
        const char* kind;
        const char* title;
        const char* names;
        int count;
    };
    for (const Pick& pick :
         {Pick{"basic_records", "기본 진료 기록 파일 선택", "\"basic_2023.csv\" \"basic_2024.csv\"", 2},
          Pick{"detail_records", "상세 진료 기록 파일 선택", "detail_2024.csv", 1},
          Pick{"insurance_pdf", "KB 보장분석 PDF 선택", "coverage.pdf", 1}}) {
        if (click(std::string("document.querySelector('[data-kind=") + pick.kind + "] button')", true) != "true")
            return -1;
        const std::string dialog = app.wait_for_window(pick.title);
        if (dialog.empty())
            return -1;
        app.xdotool("windowfocus --sync " + dialog + " key --clearmodifiers ctrl+a type --delay 5 " +
                    ovra::testing::shell_quote(pick.names));
        app.xdotool("key --clearmodifiers Return");
        if (app.evaluate(page, std::string("document.querySelectorAll('[data-kind=") + pick.kind +
                                   "] .ia-file').length === " + std::to_string(pick.count)) != "true")
            return -1;
    }
    return run_timed(
        app, page,
        timed("  const run = document.querySelector('[data-run]');\n  if (!run || run.disabled) return false;",
              "run.click()", "document.querySelectorAll('.ia-stat').length === 4"));
}

struct Wait {
    const char* name;
    const char* what;
    double goal_ms;
    std::function<Run(int)> run;
};

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int runs = std::getenv("OVRA_BENCH_RUNS") ? std::max(1, std::atoi(std::getenv("OVRA_BENCH_RUNS"))) : 5;
    const char* only = std::getenv("OVRA_BENCH_ONLY");
    const std::vector<Wait> waits = {
        {"coverage_upload", "a coverage report of 27 pages dropped, to its upload done", 600,
         [](int i) {
             return Run{{}, [i](E2eProgram& app) { return coverage_upload(app, kReports[i % kReports.size()]); }};
         }},
        {"coverage_preview", "the coverage report preview, to its first page in the window", 1000,
         [](int i) {
             return Run{{}, [i](E2eProgram& app) { return coverage_preview(app, kReports[i % kReports.size()]); }};
         }},
        {"records_drop", "four record PDFs dropped on the records page, to the temporary session", 500,
         [](int) {
             return Run{{}, records_drop};
         }},
        {"customers_drop", "three record PDFs dropped on a customer, to the files listed", 500,
         [](int) {
             return Run{[](E2eProgram&) {
                            ovra::features::customers::add_customer({{"name", "홍길동"}});
                        },
                        customers_drop};
         }},
        {"disclosure_run", "분석 실행 for a customer with 40 visits, to the result", 300,
         [](int) {
             return Run{[](E2eProgram&) { ovra::testing::write_record_book(1, 40, 6); }, disclosure_run};
         }},
        {"heavy_run", "분석 실행 for the heavy person, to the result", 300,
         [](int) {
             return Run{heavy_customer, disclosure_run};
         }},
        {"heavy_switch", "a criteria switch of the heavy person's result, to the result", 100,
         [](int) {
             return Run{heavy_customer, heavy_criteria_switch};
         }},
        {"integrated_run", "통합 분석 of three record files and a coverage report, to its cards", 500,
         [](int) {
             return Run{integrated_files, integrated_run};
         }},
    };
    int failed = 0;
    std::printf("local protection %s, %d runs a wait, each in a program started afresh\n",
                std::getenv("OVRA_BENCH_PROTECTION") && std::string(std::getenv("OVRA_BENCH_PROTECTION")) == "on"
                    ? "on"
                    : "off",
                runs);
    std::printf("%-18s %-26s %-10s %s\n", "wait", "median (min-max) of runs", "goal", "load");
    for (const Wait& wait : waits) {
        if (only && std::string(only) != wait.name)
            continue;
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            const double ms = one_run(wait.run(i));
            if (ms < 0) {
                std::fprintf(stderr, "the benchmark cannot measure: %s (%s), run %d\n", wait.name, wait.what, i + 1);
                ++failed;
                break;
            }
            times.push_back(ms);
        }
        if (times.size() < static_cast<size_t>(runs))
            continue;
        const auto [least, most] = std::minmax_element(times.begin(), times.end());
        char spread[64];
        std::snprintf(spread, sizeof spread, "%.0f ms (%.0f-%.0f)", median(times), *least, *most);
        char goal[32];
        std::snprintf(goal, sizeof goal, "< %.0f ms", wait.goal_ms);
        std::printf("%-18s %-26s %-10s %s  (%s)\n", wait.name, spread, goal, ovra::bench::machine_load().c_str(),
                    wait.what);
    }
    return failed == 0 ? 0 : 1;
}
