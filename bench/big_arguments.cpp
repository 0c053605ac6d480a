// Page calls with big arguments in the real main window (offscreen), with the program's own
// pages and bridge: the calls with a 10 MB argument the schedules page answers within 1 s (a
// notice, a schedule, an activity and a customer in turn, each with a 10 MB text), and the
// longest another page waits while a 45 MB file is dropped on the coverage page: its round
// trip to its renderer and back, and the longest the GUI thread was held meanwhile.

#include <algorithm>
#include <cstdio>
#include <string>

#include <QElapsedTimer>
#include <QEventLoop>

#include "app/common/base64.h"
#include "app/common/json.h"
#include "app/main_window/main_window.h"
#include "app/page_host/page_bridge.h"
#include "bench/machine_load.h"
#include "bench/window_bench.h"

using ovra::bench::wait_for;
using ovra::main_window::MainWindow;

namespace {

// Calls with a 10 MB argument, one after the other, from the moment the script starts: how
// many were answered within 1 s, and how long the first of each slot took.
const QString kCalls = QStringLiteral(R"((async () => {
  const kit = await import(new URL('js/bridge.js', location.href).href);
  const big = 'a'.repeat(10 * 1024 * 1024);
  const calls = [
    ['notify', big, 'info'],
    ['addSchedule', JSON.stringify({ title: '상담', schedule_date: '2026-01-06', description: big })],
    ['addActivity', JSON.stringify({ activity_type: '방문', activity_date: '2026-01-06', result: big })],
    ['addCustomer', JSON.stringify({ name: '김철수', memo: big })],
  ];
  const took = [];
  let within = 0;
  const t0 = performance.now();
  for (let i = 0; ; i += 1) {
    const start = performance.now();
    await kit.call(...calls[i % calls.length]);
    const end = performance.now();
    took.push(end - start);
    if (end - t0 > 1000 && i >= calls.length - 1) break;
    if (end - t0 <= 1000) within += 1;
  }
  window.__bigCalls = [within, ...took.slice(0, calls.length)];
})())");

// A 45 MB file dropped on the coverage page's drop zone, as a planner drops it.
const QString kDrop = QStringLiteral(R"((() => {
  const zone = document.querySelector('.ovra-dropzone');
  if (!zone) return false;
  const bytes = new Uint8Array(45 * 1024 * 1024);
  bytes.set(new TextEncoder().encode('%PDF-1.4\n'));
  const data = new DataTransfer();
  data.items.add(new File([bytes], '보장분석.pdf', { type: 'application/pdf' }));
  for (const type of ['dragenter', 'dragover', 'drop'])
    zone.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
  return true;
})())");

const QString kDropDone = QStringLiteral(
    "!!document.querySelector('.ins-upload-item[data-state=done], .ins-upload-item[data-state=failed]')");

bool run_script(QWebEnginePage* page, const QString& script) {
    QEventLoop loop;
    bool ok = false;
    page->runJavaScript(script, [&](const QVariant& value) {
        ok = value.toBool();
        loop.quit();
    });
    loop.exec();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    ovra::bench::WindowBench bench(argc, argv, 0);
    MainWindow window(nullptr, std::filesystem::path(OVRA_SOURCE_DIR) / "app" / "assets");
    ovra::bench::WindowBench::show(window);

    // The schedules page on screen, the dashboard and the sidebar beside it.
    ovra::bench::require(ovra::bench::until_revealed(window, QStringLiteral("schedules")),
                         "the schedules page never showed");
    QWebEnginePage* schedules = ovra::bench::page_of(window, QStringLiteral("schedules"));
    QElapsedTimer timer;
    timer.start();
    schedules->runJavaScript(kCalls);
    ovra::bench::require(wait_for(schedules, QStringLiteral("!!window.__bigCalls"), 300000),
                         "the calls with 10 MB arguments never ended");
    {
        QEventLoop loop;
        schedules->runJavaScript(QStringLiteral("window.__bigCalls"), [&](const QVariant& value) {
            const QVariantList figures = value.toList();
            if (figures.size() == 5)
                std::printf(
                    "calls with a 10 MB argument answered within 1 s: %.0f (goal: each within 1 s); the first "
                    "notify %.0f ms, addSchedule %.0f ms, addActivity %.0f ms, addCustomer %.0f ms; %s\n",
                    figures[0].toDouble(), figures[1].toDouble(), figures[2].toDouble(), figures[3].toDouble(),
                    figures[4].toDouble(), ovra::bench::machine_load().c_str());
            loop.quit();
        });
        loop.exec();
    }

    // The coverage page on screen takes the drop; the schedules page, loaded beside it, is
    // asked for a round trip every 10 ms meanwhile.
    ovra::bench::require(ovra::bench::until_revealed(window, QStringLiteral("insurance")),
                         "the coverage page never showed");
    QWebEnginePage* insurance = ovra::bench::page_of(window, QStringLiteral("insurance"));
    ovra::bench::require(wait_for(insurance, QStringLiteral("!!document.querySelector('.ovra-dropzone')"), 60000),
                         "the coverage page has no drop zone");
    double longest_round_trip = 0;
    int asked = 0;
    int answered = 0;
    ovra::bench::ThreadHoldMeter beat([&] {
        if (asked != answered)
            return;
        ++asked;
        QElapsedTimer sent;
        sent.start();
        schedules->runJavaScript(QStringLiteral("1"), [&, sent](const QVariant&) {
            longest_round_trip = std::max(longest_round_trip, static_cast<double>(sent.nsecsElapsed()) / 1e6);
            ++answered;
        });
    });
    beat.start();
    timer.restart();
    if (!run_script(insurance, kDrop))
        std::fprintf(stderr, "the drop could not be made\n");
    const double done_ms = wait_for(insurance, kDropDone, 300000);
    beat.stop();
    // The last round trip is counted too, and none answers after its figures are gone.
    while (answered != asked)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf(
        "a 45 MB drop on the coverage page, answered after %.0f ms: the schedules page's longest wait %.0f ms "
        "(a round trip every 10 ms), the GUI thread held at most %.0f ms; %s\n",
        done_ms < 0 ? -1.0 : static_cast<double>(timer.nsecsElapsed()) / 1e6, longest_round_trip, beat.longest_ms(),
        ovra::bench::machine_load().c_str());

    // Of that hold, the slot's own share: the same text handed to it natively, past the channel.
    std::string bytes(45 * 1024 * 1024, '\0');
    bytes.replace(0, 9, "%PDF-1.4\n");
    const QString text =
        QString::fromStdString(ovra::Json::array({ovra::Json{{"name", "보장분석.pdf"},
                                                             {"content_base64", ovra::common::base64_encode(bytes)}}})
                                   .dump());
    timer.restart();
    window.bridge().uploadStandaloneInsuranceFiles(text);
    std::printf("the same %lld characters handed to the upload slot natively: the slot held the GUI thread %.0f ms\n",
                static_cast<long long>(text.size()), static_cast<double>(timer.nsecsElapsed()) / 1e6);
    return 0;
}
