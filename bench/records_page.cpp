// The records page as a planner meets it: a book of registered customers with five years of
// record files each on disk, the real main window (offscreen) with the program's own pages and
// bridge, the records page opened and the tabs of three customers clicked in turn. Times: the
// page's show request to its tab list on screen, and each tab click to that customer's
// dashboard on screen (from disk, through the slots, to the page); the peak memory of the
// program (VmHWM of this process and of its web engine processes). OVRA_BENCH_CUSTOMERS sets
// the book size (300 by default); run once per size, as the peaks only grow.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "app/main_window/main_window.h"
#include "app/storage/storage_paths.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using ovra::Json;
using ovra::main_window::MainWindow;

namespace {

constexpr int kVisits = 250;        // about 50 visits a year
constexpr int kLinesPerVisit = 40;  // 10,000 fee lines a customer

const char* kHospitals[] = {"서울대학교병원", "한국의원", "중앙병원", "동네내과", "바른정형외과", "온누리약국"};
const char* kDepartments[] = {"내과", "외과", "정형외과", "이비인후과", "피부과", ""};
const char* kFees[] = {"진찰료", "위 절제술", "수액제 주입료", "응급의료관리료", "봉합술(추가)",
                       "혈액검사", "주사료", "내시경 검사", "처치료", "투약료"};

std::string date_of(int visit) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", 2021 + visit / 50, 1 + (visit % 50) / 5, 1 + (visit % 5) * 5);
    return text;
}

std::string name_of(int i) {
    static const char* family[] = {"김", "이", "박", "최", "정", "강", "조", "윤", "장", "임"};
    static const char* given[] = {"민수", "지영", "서연", "도윤", "하늘", "예린", "현우", "수빈", "태양", "가은"};
    return std::string(family[i % 10]) + given[(i / 10) % 10] + std::to_string(i);
}

// Registers the customers and writes each one's basic and detail record files.
std::vector<std::pair<std::string, std::string>> make_book(int customers) {
    std::vector<std::pair<std::string, std::string>> people;
    const fs::path db = ovra::features::customers::file_store().test_db_dir();
    for (int i = 0; i < customers; ++i) {
        const std::string name = name_of(i);
        const std::string code = ovra::features::customers::add_customer(Json{{"name", name}})["code"];
        people.emplace_back(code, name);
        const fs::path folder = db / code;
        fs::create_directories(folder);
        std::ofstream basic(folder / ("[" + code + "] " + name + " 기본진료내역.csv"), std::ios::binary);
        basic << "진료시작일,병·의원&약국,진단과,입원/외래,주상병코드,주상병명,내원일수,총진료비(건강보험적용분),"
                 "내가낸의료비(진료비)\r\n";
        for (int v = 0; v < kVisits; ++v)
            basic << date_of(v) << ',' << kHospitals[v % 6] << ',' << kDepartments[(v / 6) % 6] << ",외래,K35,충수염,1,"
                  << 10000 + v * 997 << ",3000\r\n";
        std::ofstream detail(folder / ("[" + code + "] " + name + " 세부진료내역.csv"), std::ios::binary);
        detail << "진료시작일,병·의원&약국,진료내역,코드명,1회투약량,1회투여횟수,총투약일수\r\n";
        for (int v = 0; v < kVisits; ++v)
            for (int l = 0; l < kLinesPerVisit; ++l)
                detail << date_of(v) << ',' << kHospitals[v % 6] << ",처치 및 수술료," << kFees[(v + l) % 10] << ",1,1,"
                       << 1 + l % 3 << "\r\n";
    }
    return people;
}

// Runs `script` in the page until it gives true; milliseconds waited, or -1.
double wait_for(QWebEnginePage* page, const QString& script, int timeout_ms = 120000) {
    QElapsedTimer timer;
    timer.start();
    bool done = false;
    while (!done && timer.elapsed() < timeout_ms) {
        QEventLoop loop;
        page->runJavaScript(script, [&](const QVariant& value) {
            done = value.toBool();
            loop.quit();
        });
        loop.exec();
        if (!done) {
            QEventLoop pause;
            QTimer::singleShot(2, &pause, &QEventLoop::quit);
            pause.exec();
        }
    }
    return done ? static_cast<double>(timer.nsecsElapsed()) / 1e6 : -1;
}

// VmHWM in MB of a process.
double peak_mb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// The peaks of this process's descendants (the web engine's processes), summed.
double descendants_peak_mb() {
    std::vector<pid_t> family{getpid()};
    double total = 0;
    for (size_t i = 0; i < family.size(); ++i) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
                continue;
            std::ifstream stat(entry.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            const size_t close = text.rfind(')');
            if (close == std::string::npos)
                continue;
            int parent = 0;
            std::sscanf(text.c_str() + close + 2, "%*c %d", &parent);
            if (parent == family[i]) {
                family.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
                total += peak_mb(family.back());
            }
        }
    }
    return total;
}

QString quoted(const std::string& text) {
    return QString::fromStdString(Json(text).dump());
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QApplication app(argc, argv);
    const char* size = std::getenv("OVRA_BENCH_CUSTOMERS");
    const int customers = size ? std::atoi(size) : 300;

    ovra::testing::TempRoot root;
    ovra::features::settings::load_settings_runtime(ovra::storage::storage_paths());
    QElapsedTimer setup;
    setup.start();
    const auto people = make_book(customers);
    std::printf("%d customers, %d visits and %d fee lines each, written in %.1f s\n", customers, kVisits,
                kVisits * kLinesPerVisit, setup.elapsed() / 1000.0);

    MainWindow window(nullptr, fs::path(OVRA_SOURCE_DIR) / "app" / "assets");
    window.resize(1366, 768);
    QSignalSpy first(&window, &MainWindow::pageRevealed);
    window.show();
    if (first.count() == 0 && !first.wait(60000))
        std::fprintf(stderr, "the start page was never revealed\n");

    QElapsedTimer timer;
    timer.start();
    window._on_show_page(QStringLiteral("records"));
    QWebEngineView* view = nullptr;
    while (!(view = window.html_view_registry().get_view("records")) && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!view) {
        std::printf("the records page never opened\n");
        return 1;
    }
    const double tabs = wait_for(view->page(), QStringLiteral("document.querySelectorAll('.rec-tab').length > 0"));
    const double tab_list_ms = tabs < 0 ? -1 : static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const double first_dashboard =
        wait_for(view->page(), QStringLiteral("!!document.querySelector('#rec-dashboard-title')"));
    std::printf("show request to the tab list on screen: %.0f ms (goal < 1000 ms); first dashboard %.0f ms later\n",
                tab_list_ms, first_dashboard);

    // Three customers' tabs in turn, found by name as a planner does in a large book.
    std::vector<double> clicks;
    for (int i = 1; i <= 3 && i < static_cast<int>(people.size()); ++i) {
        const std::string& name = people[static_cast<size_t>(i * static_cast<int>(people.size()) / 4)].second;
        const QString find = QStringLiteral(
                                 "(() => { const box = document.querySelector('.rec-tab-search input');"
                                 " if (box) { box.value = %1; box.dispatchEvent(new Event('input', {bubbles: true})); }"
                                 " return true; })()")
                                 .arg(quoted(name));
        wait_for(view->page(), find);
        wait_for(view->page(),
                 QStringLiteral("[...document.querySelectorAll('.rec-tab')].some(t => t.textContent.trim() === %1)")
                     .arg(quoted(name)));
        QElapsedTimer click;
        click.start();
        view->page()->runJavaScript(
            QStringLiteral("[...document.querySelectorAll('.rec-tab')].find(t => t.textContent.trim() === %1).click()")
                .arg(quoted(name)));
        const double shown = wait_for(
            view->page(), QStringLiteral("document.querySelector('#rec-dashboard-title')?.textContent === %1")
                              .arg(quoted(name + " 전체요약")));
        clicks.push_back(shown < 0 ? -1 : static_cast<double>(click.nsecsElapsed()) / 1e6);
    }
    for (size_t i = 0; i < clicks.size(); ++i)
        std::printf("tab click %zu to the customer's dashboard on screen: %.0f ms (goal < 300 ms)\n", i + 1, clicks[i]);
    std::printf("peak memory: program %.0f MB, web engine processes %.0f MB, together %.0f MB (goal < 1024 MB)\n",
                peak_mb(getpid()), descendants_peak_mb(), peak_mb(getpid()) + descendants_peak_mb());
    return 0;
}
