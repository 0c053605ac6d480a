#include "tests/pages/page_harness.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <QUrl>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include "app/page_host/page_objects.h"

#include "tests/support/wait.h"

namespace ovra::testing {

namespace fs = std::filesystem;

PageHarness::PageHarness(QSize size)
    : m_own_bridge(std::make_unique<FakePageBridge>()),
      bridge(*m_own_bridge),
      m_assets(fs::path(m_dir.path().toStdString()) / "assets") {
    const fs::path source = fs::path(OVRA_SOURCE_DIR) / "app" / "assets";
    if (!fs::exists(source / "vendor"))
        ADD_FAILURE() << "app/assets/vendor is missing: run scripts/install";
    fs::copy(source, assets(), fs::copy_options::recursive);
    fs::copy(fs::path(OVRA_TEST_FIXTURES) / "pages", assets(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    m_view.setPage(new QWebEnginePage(&m_profile, &m_view));
    ovra::page_host::attach_page_objects(*m_view.page(), m_channel, bridge);
    bridge.run_script = [this](const QString& script) { m_view.page()->runJavaScript(script); };
    m_view.resize(size);
    m_view.show();
}

void PageHarness::save_screenshot(const std::string& name) {
    const fs::path folder = fs::path(OVRA_BINARY_DIR) / "test-output" / "screenshots";
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Drawn first: a grab right after a change may show the frame before it.
    eval(
        QStringLiteral("window.__drawn = false;"
                       " requestAnimationFrame(() => requestAnimationFrame(() => { window.__drawn = true; })); 0"));
    wait_until(QStringLiteral("window.__drawn === true"), 2000);
    m_view.grab().save(QString::fromStdString((folder / (name + ".png")).string()));
}

PageHarness::PageHarness(PageHarness& first) : bridge(first.bridge), m_assets(first.assets()) {
    m_view.setPage(new QWebEnginePage(&m_profile, &m_view));
    ovra::page_host::attach_page_objects(*m_view.page(), m_channel, bridge);
    m_view.resize(first.m_view.size());
    m_view.show();
}

PageHarness::~PageHarness() {
    if (m_own_bridge)
        bridge.run_script = nullptr;
}

fs::path PageHarness::assets() const {
    return m_assets;
}

void PageHarness::write_asset(const std::string& name, const std::string& content) const {
    std::ofstream(assets() / name, std::ios::binary) << content;
}

bool PageHarness::load(const std::string& name, const QString& query) {
    auto finished = std::make_shared<bool>(false);
    auto connection = QObject::connect(m_view.page(), &QWebEnginePage::loadFinished, m_view.page(),
                                       [finished](bool) { *finished = true; });
    QUrl url = QUrl::fromLocalFile(QString::fromStdString((assets() / name).string()));
    if (!query.isEmpty())
        url.setQuery(query);
    m_view.load(url);
    const bool loaded = ovra::testing::wait_until([&] { return *finished; }, 30000);
    QObject::disconnect(connection);
    if (!loaded)
        return false;
    if (!wait_until(QStringLiteral("typeof qt === 'object' && !!window.QWebChannel"), 15000))
        return false;
    // The kit connects on its own, a round trip after the page has run: a test's signal sent
    // before then is lost, not kept for the page.
    return ovra::testing::wait_until([&] { return bridge.page_listening(); }, 15000);
}

QVariant PageHarness::eval(const QString& script) {
    // Shared with the callback, which may come after a time-out.
    auto answer = std::make_shared<std::optional<QVariant>>();
    m_view.page()->runJavaScript(script, [answer](const QVariant& value) { *answer = value; });
    if (!ovra::testing::wait_until([&] { return answer->has_value(); }, 10000))
        ADD_FAILURE() << "no answer to " << script.toStdString();
    return answer->value_or(QVariant());
}

Json PageHarness::json(const QString& expression) {
    const QString text = eval(QStringLiteral("JSON.stringify(%1)").arg(expression)).toString();
    if (text.isEmpty())
        return nullptr;
    return ovra::common::json_parse(text.toStdString());
}

bool PageHarness::wait_until(const QString& expression, int timeout_ms) {
    const QString script = QStringLiteral("(function(){try{return !!(%1);}catch(e){return false;}})()").arg(expression);
    return ovra::testing::wait_until([&] { return eval(script).toBool(); }, timeout_ms);
}

void PageHarness::act_as_it_appears(const QString& condition, const QString& action) {
    // Effects run after the next frame; a hidden page draws none, hence the timer as well.
    eval(QStringLiteral("window.__acted = false; (() => { const seen = new MutationObserver(() => {"
                        " try { if (!(%1)) return; } catch (e) { return; } seen.disconnect(); %2;"
                        " const done = () => setTimeout(() => { window.__acted = true; });"
                        " requestAnimationFrame(done); setTimeout(done, 200); });"
                        " seen.observe(document.body, {childList: true, subtree: true, attributes: true}); })(); 0")
             .arg(condition, action));
}

bool PageHarness::wait_until_acted_and_drawn() {
    return wait_until(QStringLiteral("window.__acted === true"));
}

bool PageHarness::lose_long_texts() {
    // The page's own copy of the kit: a module is one per address.
    eval(
        QStringLiteral("import(new URL('js/bridge.js', location.href).href).then((kit) => kit.desk()).then((d) => {"
                       "  const put = d.putPiece.bind(d); d.putPiece = (id, piece) => put(`astray-${id}`, piece);"
                       "  window.__astray = true; }, (e) => { window.__astray = String(e); }); 0"));
    return wait_until(QStringLiteral("window.__astray !== undefined")) &&
           json(QStringLiteral("window.__astray")) == Json(true);
}

}  // namespace ovra::testing
