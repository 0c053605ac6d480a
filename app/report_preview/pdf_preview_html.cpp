// The HTML report preview: A4 paper in a web view, white and dark themes, pagination of
// multi-page documents inside the page, and saving as PDF or HTML and printing.

#include <cmath>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPrinter>
#include <QCloseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "app/common/base64.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/report_preview/pdf_preview.h"

namespace ovra::report_preview {

namespace {

constexpr int kPageHeight = HtmlPdfPreviewDialog::_A4_PORTRAIT_HEIGHT_PX;
const int kBandHeight = static_cast<int>(std::lround(HtmlPdfPreviewDialog::_PAGE_HEADER_FOOTER_MM * A4_CSS_PX_PER_MM));

QString js_string(const QString& value) {
    return QString::fromStdString(common::json_compact(Json(value.toStdString())));
}

QString js_bool(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Fills %PAGE%, %BAND% and the named values into a page script.
QString fill(QString script, const std::vector<std::pair<QString, QString>>& values) {
    for (const auto& [name, value] : values)
        script.replace(name, value);
    return script;
}

const char* const kSplitScript = R"JS((function(){
var PAGE=%PAGE%, BAND=%BAND%;
if (document.body.classList.contains('pdf-pre-split')) {
  var cards = Array.prototype.filter.call(document.querySelectorAll('#pdf-export-shell .icd-rcard'),
    function(c){ return c.offsetHeight > 0; });
  cards.forEach(function(card){
    var top = 0, el = card;
    while (el && el !== document.body && el !== document.documentElement) { top += el.offsetTop; el = el.offsetParent; }
    var bottom = top + card.offsetHeight;
    var index = Math.floor(top / PAGE);
    var footerStart = (index + 1) * PAGE - BAND;
    if (bottom > footerStart) {
      var push = (index + 1) * PAGE + BAND - top;
      if (push > 0) {
        var current = parseFloat(getComputedStyle(card).marginTop) || 0;
        card.style.marginTop = Math.max(0, current + push) + 'px';
      }
    }
  });
  return null;
}
var LIMIT = PAGE - BAND;
var shell = document.getElementById('pdf-export-shell');
if (!shell) return;
var area = shell.querySelector('.result-area');
if (!area) return;
Array.prototype.slice.call(area.querySelectorAll('.__ovra_cont__')).forEach(function(c){ c.remove(); });
Array.prototype.slice.call(area.querySelectorAll('[data-ovra-clip]')).forEach(function(b){
  b.style.maxHeight = ''; b.style.overflow = ''; b.removeAttribute('data-ovra-clip');
});
for (var pass = 0; pass < 8; pass++) {
  var changed = false;
  wraps = Array.prototype.slice.call(area.querySelectorAll('.pdf-page-wrap'));
  for (var w = 0; w < wraps.length; w++) {
    var wrap = wraps[w];
    var wrapTop = wrap.getBoundingClientRect().top;
    var blocks = Array.prototype.slice.call(wrap.children);
    for (var b = 0; b < blocks.length; b++) {
      var block = blocks[b];
      var rect = block.getBoundingClientRect();
      if (rect.bottom - wrapTop <= LIMIT) continue;
      var fitting = 0, cut = 0;
      Array.prototype.forEach.call(block.children, function(child){
        var r = child.getBoundingClientRect();
        if (r.bottom - wrapTop <= LIMIT) { fitting++; cut = Math.max(cut, r.bottom - rect.top); }
      });
      if (fitting < 2) cut = 0;
      var available = Math.floor(cut);
      var remaining = Math.ceil(rect.height - available);
      var next = wraps[w + 1];
      if (!next) {
        next = document.createElement('div');
        next.className = 'pdf-page-wrap';
        area.appendChild(next);
        wraps.push(next);
      }
      var anchor;
      if (available > 1 && remaining > 1) {
        block.style.maxHeight = available + 'px';
        block.style.overflow = 'hidden';
        block.setAttribute('data-ovra-clip', '1');
        var cont = document.createElement('div');
        cont.className = '__ovra_cont__';
        cont.style.height = remaining + 'px';
        cont.style.overflow = 'hidden';
        var copy = block.cloneNode(true);
        copy.style.maxHeight = ''; copy.style.overflow = '';
        copy.removeAttribute('data-ovra-clip');
        copy.style.marginTop = (-available) + 'px';
        cont.appendChild(copy);
        next.insertBefore(cont, next.firstChild);
        anchor = cont;
      } else {
        next.insertBefore(block, next.firstChild);
        anchor = block;
      }
      for (var f = b + 1; f < blocks.length; f++) {
        next.insertBefore(blocks[f], anchor.nextSibling);
        anchor = blocks[f];
      }
      changed = true;
      break;
    }
  }
  if (!changed) break;
}
})())JS";

const char* const kHeightScript = R"JS((function(){
var PAGE=%PAGE%;
var shell = document.getElementById('pdf-export-shell');
var area = shell ? shell.querySelector('.result-area') : null;
var body = document.body;
if (body.classList.contains('pdf-pre-split')) {
  var icd = document.querySelectorAll('.records-icd-page').length;
  if (icd > 0) {
    var wraps = area ? area.querySelectorAll('.pdf-page-wrap').length : 0;
    return Math.max(1, wraps - 1 + icd) * PAGE;
  }
  return document.documentElement.scrollHeight;
}
if (!body.classList.contains('pdf-multi-page')) return PAGE;
var n = area ? area.querySelectorAll('.pdf-page-wrap').length : 0;
return n > 0 ? n * PAGE : document.documentElement.scrollHeight;
})())JS";

const char* const kOverlayScript = R"JS((function(){
var PAGE=%PAGE%, BAND=%BAND%, LOGO=%LOGO%, LABEL=%LABEL%, DEBUG=%DEBUG%, CHROME=%CHROME%;
var old = document.getElementById('__ovra_page_breaks__');
if (old) old.remove();
var body = document.body;
var shell = document.getElementById('pdf-export-shell');
var area = shell ? shell.querySelector('.result-area') : null;
var scroll = document.documentElement.scrollHeight;
var count;
if (body.classList.contains('pdf-pre-split')) {
  var icd = document.querySelectorAll('.records-icd-page').length;
  if (icd > 0) {
    var wraps = area ? area.querySelectorAll('.pdf-page-wrap').length : 0;
    count = Math.max(1, wraps - 1 + icd);
  } else {
    count = Math.max(1, Math.ceil((scroll - 5) / PAGE));
  }
} else if (!body.classList.contains('pdf-multi-page')) {
  count = 1;
} else if (area) {
  count = area.querySelectorAll('.pdf-page-wrap').length;
} else {
  count = Math.ceil((scroll - 5) / PAGE);
}
body.style.position = 'relative';
var overlay = document.createElement('div');
overlay.id = '__ovra_page_breaks__';
overlay.style.cssText = 'position:absolute;top:0;left:0;right:0;pointer-events:none;z-index:9999;';
function add(css, text) {
  var el = document.createElement('div');
  el.style.cssText = css;
  if (text !== undefined) el.textContent = text;
  overlay.appendChild(el);
  return el;
}
var font = 'font:9px sans-serif;';
for (var i = 0; i < count; i++) {
  var top = i * PAGE, bottom = top + PAGE;
  if (i > 0) add('position:absolute;left:0;right:0;top:' + top + 'px;height:2px;background:rgba(50,50,50,0.35);');
  if (CHROME && DEBUG && i > 0) {
    var head = add('position:absolute;left:0;right:0;top:' + top + 'px;height:' + BAND + 'px;background:rgba(82,130,255,0.10);border-bottom:1px dashed rgba(82,130,255,0.55);box-sizing:border-box;');
    var hl = document.createElement('div');
    hl.style.cssText = 'position:absolute;left:8px;top:3px;' + font + 'color:rgba(50,80,200,0.75);';
    hl.textContent = '머릿말';
    head.appendChild(hl);
  }
  if (CHROME && DEBUG) {
    var foot = add('position:absolute;left:0;right:0;top:' + (bottom - BAND) + 'px;height:' + BAND + 'px;background:rgba(220,80,80,0.10);border-top:1px dashed rgba(200,60,60,0.55);box-sizing:border-box;');
    var fl = document.createElement('div');
    fl.style.cssText = 'position:absolute;right:8px;top:3px;' + font + 'color:rgba(180,50,50,0.75);';
    fl.textContent = '바닥글';
    foot.appendChild(fl);
  }
  if (LOGO) {
    var img = document.createElement('img');
    img.src = LOGO;
    img.style.cssText = 'position:absolute;right:10px;top:' + (top + %LOGO_TOP%) + 'px;height:%LOGO_H%px;width:auto;object-fit:contain;opacity:0.85;';
    overlay.appendChild(img);
  }
  if (LABEL) add('position:absolute;left:10px;top:' + (bottom - 14) + 'px;max-width:55%;' + font + 'color:rgba(90,90,90,0.65);white-space:nowrap;overflow:hidden;text-overflow:ellipsis;', LABEL);
  add('position:absolute;left:0;right:0;text-align:center;top:' + (bottom - 14) + 'px;' + font + 'color:rgba(90,90,90,0.65);', (i + 1) + ' / ' + count + '쪽');
}
body.appendChild(overlay);
})())JS";

const char* const kDevtoolsDarkScript =
    "(function(){var s=document.createElement('style');"
    "s.textContent='html{filter:invert(0.88) hue-rotate(180deg)!important;}img,video,canvas{filter:invert(0.88) "
    "hue-rotate(180deg)!important;}';(document.head||document.documentElement).appendChild(s);})();";

}  // namespace

fs::path HtmlPdfPreviewDialog::logo_path() {
    return assets_dir() / "img" / "ovra-logo.png";
}

HtmlPdfPreviewDialog::HtmlPdfPreviewDialog(const QString& title, const QString& html, const QString& orientation,
                                           const QString& theme, ToastCallback toast_callback,
                                           ExportCallback export_callback, bool show_devtools, const Json& user_info,
                                           QWidget* parent)
    : QDialog(parent) {
    m_title = title.trimmed();
    if (m_title.isEmpty())
        m_title = QStringLiteral("오브라");
    m_html = html;
    m_toast_callback = std::move(toast_callback);
    m_export_callback = std::move(export_callback);
    m_show_devtools = show_devtools;
    m_user_info = normalized_user_info(user_info);
    m_is_multi_page = body_has_class(m_html, QStringLiteral("pdf-multi-page"));
    m_is_records_dash = body_has_class(m_html, QStringLiteral("pdf-page-records-dash"));

    // Its web page and renderer go with the window, not with the program.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(m_title + QStringLiteral(" PDF 미리보기"));
    fit_preview_window(this, QSize(1534, 860));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(14, 14, 14, 14);
    root->setSpacing(10);
    auto* toolbar = new QHBoxLayout();
    toolbar->setContentsMargins(0, 0, 0, 0);
    toolbar->setSpacing(8);
    toolbar->addWidget(new QLabel(QStringLiteral("미리보기"), this));
    toolbar->addStretch(1);
    m_orientation_label = new QLabel(QStringLiteral("방향"), this);
    m_orientation_label->hide();
    toolbar->addWidget(m_orientation_label);
    m_orientation_box = new QComboBox(this);
    m_orientation_box->addItem(QStringLiteral("세로 A4"), QStringLiteral("portrait"));
    m_orientation_box->addItem(QStringLiteral("가로 A4"), QStringLiteral("landscape"));
    m_orientation_box->setCurrentIndex(_orientation_value(orientation.toStdString()) == "landscape" ? 1 : 0);
    m_orientation_box->hide();
    toolbar->addWidget(m_orientation_box);
    toolbar->addWidget(new QLabel(QStringLiteral("테마"), this));
    m_theme_box = new QComboBox(this);
    m_theme_box->addItem(QStringLiteral("화이트"), QStringLiteral("light"));
    m_theme_box->addItem(QStringLiteral("다크"), QStringLiteral("dark"));
    m_theme_box->setCurrentIndex(_theme_value(theme.toStdString()) == "dark" ? 1 : 0);
    toolbar->addWidget(m_theme_box);
    m_font_caption = new QLabel(QStringLiteral("글자 크기"), this);
    m_font_caption->hide();
    toolbar->addWidget(m_font_caption);
    m_font_size_minus_btn = new QPushButton(QStringLiteral("\u2212"), this);
    m_font_size_minus_btn->setFixedWidth(28);
    m_font_size_minus_btn->hide();
    toolbar->addWidget(m_font_size_minus_btn);
    m_font_size_label = new QLabel(QStringLiteral("100%"), this);
    m_font_size_label->setFixedWidth(44);
    m_font_size_label->setAlignment(Qt::AlignCenter);
    m_font_size_label->hide();
    toolbar->addWidget(m_font_size_label);
    m_font_size_plus_btn = new QPushButton(QStringLiteral("+"), this);
    m_font_size_plus_btn->setFixedWidth(28);
    m_font_size_plus_btn->hide();
    toolbar->addWidget(m_font_size_plus_btn);
    m_page_chrome_check = new QCheckBox(QStringLiteral("머릿글/바닥글 영역"), this);
    m_page_chrome_check->setChecked(true);
    m_page_chrome_check->setVisible(show_devtools);
    toolbar->addWidget(m_page_chrome_check);
    m_save_btn = new QPushButton(QStringLiteral("PDF 저장"), this);
    m_save_btn->setEnabled(false);
    toolbar->addWidget(m_save_btn);
    m_print_btn = new QPushButton(QStringLiteral("프린트 출력"), this);
    m_print_btn->setEnabled(false);
    toolbar->addWidget(m_print_btn);
    m_close_btn = new QPushButton(QStringLiteral("닫기"), this);
    toolbar->addWidget(m_close_btn);

    m_preview = new QWebEngineView(this);
    m_page = new QWebEnginePage(m_preview);
    m_preview->setPage(m_page);
    m_preview->setFixedSize(_preview_size());
    m_preview->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_preview, &QWidget::customContextMenuRequested, this, &HtmlPdfPreviewDialog::_show_preview_context_menu);

    m_preview_scroll = new QScrollArea(this);
    m_preview_scroll->setWidgetResizable(false);
    m_preview_scroll->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    m_preview_scroll->setWidget(m_preview);

    m_devtools_view = new QWebEngineView(this);
    m_devtools_page = new QWebEnginePage(m_devtools_view);
    m_devtools_view->setPage(m_devtools_page);
    m_page->setDevToolsPage(m_devtools_page);
    m_devtools_view->setMinimumWidth(280);
    QWebEngineScript dark;
    dark.setName(QStringLiteral("devtools-dark-mode"));
    dark.setInjectionPoint(QWebEngineScript::DocumentReady);
    dark.setWorldId(QWebEngineScript::MainWorld);
    dark.setSourceCode(QString::fromUtf8(kDevtoolsDarkScript));
    m_devtools_page->scripts().insert(dark);

    m_content_splitter = new QSplitter(Qt::Horizontal, this);
    m_content_splitter->addWidget(m_preview_scroll);
    m_content_splitter->addWidget(m_devtools_view);
    m_content_splitter->setStretchFactor(0, 1);
    m_content_splitter->setStretchFactor(1, 1);
    m_devtools_view->setVisible(show_devtools);

    root->addLayout(toolbar);
    root->addWidget(m_content_splitter, 1);

    connect(m_orientation_box, &QComboBox::currentIndexChanged, this, [this] { _apply_orientation(); });
    connect(m_theme_box, &QComboBox::currentIndexChanged, this, [this] { _apply_theme(); });
    connect(m_font_size_minus_btn, &QPushButton::clicked, this, [this] { _on_font_size_minus(); });
    connect(m_font_size_plus_btn, &QPushButton::clicked, this, [this] { _on_font_size_plus(); });
    connect(m_page_chrome_check, &QCheckBox::toggled, this, &HtmlPdfPreviewDialog::_on_page_chrome_toggled);
    connect(m_save_btn, &QPushButton::clicked, this, [this] { _save_pdf(); });
    connect(m_print_btn, &QPushButton::clicked, this, [this] { _print_pdf(); });
    m_print_job.bind(this, m_preview, m_save_btn, m_print_btn);
    connect(m_close_btn, &QPushButton::clicked, this, &QDialog::close);
    // The desktop's save and print keys press the two buttons, while they can be pressed.
    for (auto [keys, button] : {std::pair{QKeySequence::Save, m_save_btn}, std::pair{QKeySequence::Print, m_print_btn}})
        connect(new QShortcut(keys, this), &QShortcut::activated, button, [button] {
            if (button->isEnabled())
                button->click();
        });
    connect(m_page, &QWebEnginePage::loadFinished, this, &HtmlPdfPreviewDialog::_on_load_finished);
    connect(m_page, &QWebEnginePage::pdfPrintingFinished, this, &HtmlPdfPreviewDialog::_on_pdf_printed);
    connect(m_preview, &QWebEngineView::printFinished, this, &HtmlPdfPreviewDialog::_on_print_finished);

    m_page->setHtml(m_html, _base_url());
}

HtmlPdfPreviewDialog::~HtmlPdfPreviewDialog() = default;

QString HtmlPdfPreviewDialog::_current_orientation() const {
    return QString::fromStdString(_orientation_value(m_orientation_box->currentData().toString().toStdString()));
}

QString HtmlPdfPreviewDialog::_current_theme() const {
    return QString::fromStdString(_theme_value(m_theme_box->currentData().toString().toStdString()));
}

QSize HtmlPdfPreviewDialog::_preview_size() const {
    if (m_is_multi_page)
        return {_A4_WIDTH_PX, _MULTI_PAGE_INITIAL_HEIGHT};
    if (_current_orientation() == QStringLiteral("landscape"))
        return {_A4_PORTRAIT_HEIGHT_PX, _A4_WIDTH_PX};
    return {_A4_WIDTH_PX, _A4_PORTRAIT_HEIGHT_PX};
}

QPageLayout HtmlPdfPreviewDialog::_page_layout() const {
    const auto orientation =
        _current_orientation() == QStringLiteral("landscape") ? QPageLayout::Landscape : QPageLayout::Portrait;
    return QPageLayout(QPageSize(QPageSize::A4), orientation, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

void HtmlPdfPreviewDialog::_notify(const QString& message, const QString& level) {
    send_notice(m_toast_callback, message, level);
}

void HtmlPdfPreviewDialog::_on_font_size_minus() {
    m_font_scale = std::max(_FONT_SCALE_MIN, std::round((m_font_scale - _FONT_SCALE_STEP) * 100.0) / 100.0);
    _update_font_size_label();
    _apply_font_size();
    if (m_is_multi_page)
        QTimer::singleShot(200, this, [this] { _measure_and_resize(); });
}

void HtmlPdfPreviewDialog::_on_font_size_plus() {
    m_font_scale = std::round((m_font_scale + _FONT_SCALE_STEP) * 100.0) / 100.0;
    _update_font_size_label();
    _apply_font_size();
    if (m_is_multi_page)
        QTimer::singleShot(200, this, [this] { _measure_and_resize(); });
}

void HtmlPdfPreviewDialog::_update_font_size_label() {
    m_font_size_label->setText(QString::number(std::lround(m_font_scale * 100.0)) + QStringLiteral("%"));
    m_font_size_minus_btn->setEnabled(m_font_scale > _FONT_SCALE_MIN);
}

void HtmlPdfPreviewDialog::run_script(const QString& script) {
    m_page->runJavaScript(script, QWebEngineScript::MainWorld);
}

void HtmlPdfPreviewDialog::_apply_font_size() {
    if (!m_loaded)
        return;
    run_script(QStringLiteral("if (typeof window.__OVRA_SET_PDF_FONT_SIZE__ === 'function') { "
                              "window.__OVRA_SET_PDF_FONT_SIZE__(%1); }")
                   .arg(QString::fromStdString(common::json_compact(Json(m_font_scale)))));
}

void HtmlPdfPreviewDialog::_apply_orientation() {
    if (!m_loaded)
        return;
    m_preview->setFixedSize(_preview_size());
    run_script(QStringLiteral("if (typeof window.__OVRA_SET_PDF_ORIENTATION__ === 'function') { "
                              "window.__OVRA_SET_PDF_ORIENTATION__('%1'); }")
                   .arg(_current_orientation()));
}

void HtmlPdfPreviewDialog::_apply_theme() {
    if (!m_loaded)
        return;
    run_script(QStringLiteral("if (typeof window.__OVRA_SET_PDF_THEME__ === 'function') { "
                              "window.__OVRA_SET_PDF_THEME__('%1'); }")
                   .arg(_current_theme()));
}

void HtmlPdfPreviewDialog::_on_page_chrome_toggled(bool checked) {
    m_show_page_chrome = checked;
    if (m_loaded)
        _inject_page_breaks();
}

int HtmlPdfPreviewDialog::height_result(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return 0;
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const int number = value.toString().trimmed().toInt(&ok);
        return ok ? number : 0;
    }
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return 0;
    return static_cast<int>(std::trunc(number));
}

void HtmlPdfPreviewDialog::_measure_and_resize() {
    QPointer<HtmlPdfPreviewDialog> self(this);
    m_page->runJavaScript(QStringLiteral("document.documentElement.scrollHeight"), QWebEngineScript::MainWorld,
                          [self](const QVariant& result) {
                              if (!self)
                                  return;
                              const int height = height_result(result);
                              if (height > 100)
                                  self->m_preview->setFixedSize(_A4_WIDTH_PX, height);
                              QTimer::singleShot(50, self.data(), [self] {
                                  if (self)
                                      self->_split_pages();
                              });
                          });
}

void HtmlPdfPreviewDialog::_show_preview_context_menu(const QPoint& pos) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(QStringLiteral("HTML 파일로 저장")), &QAction::triggered, this,
            [this] { _save_html_file(); });
    menu->popup(m_preview->mapToGlobal(pos));
}

// --- pagination

void HtmlPdfPreviewDialog::_on_load_finished(bool ok) {
    m_loaded = ok;
    m_save_btn->setEnabled(ok);
    m_print_btn->setEnabled(ok);
    if (!ok) {
        preview_prompts().message(this, QMessageBox::Warning, QStringLiteral("미리보기 오류"),
                                  QStringLiteral("PDF 미리보기를 표시하지 못했습니다."));
        return;
    }
    _apply_theme();
    _apply_font_size();
    if (m_is_multi_page) {
        QTimer::singleShot(500, this, [this] { _measure_and_resize(); });
        return;
    }
    _apply_orientation();
    if (m_is_records_dash)
        QTimer::singleShot(300, this, [this] { _inject_page_breaks(); });
}

void HtmlPdfPreviewDialog::_split_pages() {
    if (!m_is_multi_page || !m_loaded) {
        QTimer::singleShot(50, this, [this] { _inject_page_breaks(); });
        return;
    }
    const QString script =
        fill(QString::fromUtf8(kSplitScript), {{QStringLiteral("%PAGE%"), QString::number(kPageHeight)},
                                               {QStringLiteral("%BAND%"), QString::number(kBandHeight)}});
    QPointer<HtmlPdfPreviewDialog> self(this);
    m_page->runJavaScript(script, QWebEngineScript::MainWorld, [self](const QVariant&) {
        if (self)
            QTimer::singleShot(120, self.data(), [self] {
                if (self)
                    self->_finalize_layout();
            });
    });
}

void HtmlPdfPreviewDialog::_finalize_layout() {
    const QString script =
        fill(QString::fromUtf8(kHeightScript), {{QStringLiteral("%PAGE%"), QString::number(kPageHeight)}});
    QPointer<HtmlPdfPreviewDialog> self(this);
    m_page->runJavaScript(script, QWebEngineScript::MainWorld, [self](const QVariant& result) {
        if (self)
            self->_on_height(result);
    });
}

void HtmlPdfPreviewDialog::_on_height(const QVariant& value) {
    const int height = height_result(value);
    if (height > 100)
        m_preview->setFixedSize(_A4_WIDTH_PX, height);
    QTimer::singleShot(50, this, [this] { _inject_page_breaks(); });
}

void HtmlPdfPreviewDialog::_inject_page_breaks() {
    if (!m_loaded)
        return;
    QString logo;
    try {
        const fs::path path = logo_path();
        std::error_code ec;
        if (!path.empty() && fs::exists(path, ec))
            logo = QStringLiteral("data:image/png;base64,") +
                   QString::fromStdString(common::base64_encode(common::read_file_bytes(path)));
    } catch (const std::exception&) {
        logo.clear();
    }
    const int logo_height = static_cast<int>(std::lround(kBandHeight * 0.6));
    const int logo_top = static_cast<int>(std::lround((kBandHeight - logo_height) / 2.0));
    const QString script =
        fill(QString::fromUtf8(kOverlayScript), {{QStringLiteral("%PAGE%"), QString::number(kPageHeight)},
                                                 {QStringLiteral("%BAND%"), QString::number(kBandHeight)},
                                                 {QStringLiteral("%LOGO_TOP%"), QString::number(logo_top)},
                                                 {QStringLiteral("%LOGO_H%"), QString::number(logo_height)},
                                                 {QStringLiteral("%LOGO%"), js_string(logo)},
                                                 {QStringLiteral("%LABEL%"), js_string(user_label(m_user_info))},
                                                 {QStringLiteral("%DEBUG%"), js_bool(m_show_devtools)},
                                                 {QStringLiteral("%CHROME%"), js_bool(m_show_page_chrome)}});
    QPointer<HtmlPdfPreviewDialog> self(this);
    m_page->runJavaScript(script, QWebEngineScript::MainWorld, [self](const QVariant&) {
        if (self)
            emit self->pageBreaksInjected();
    });
}

// --- save and print

void HtmlPdfPreviewDialog::_save_pdf() {
    if (!m_loaded) {
        preview_prompts().message(this, QMessageBox::Information, QStringLiteral("미리보기 준비 중"),
                                  QStringLiteral("미리보기가 준비되면 다시 시도해 주세요."));
        return;
    }
    const std::string name = _sanitize_file_stem(m_title.toStdString()) + ".pdf";
    const QString path =
        preview_prompts().save_path(this, QStringLiteral("PDF 저장"), QString::fromStdString(_default_pdf_path(name)),
                                    QStringLiteral("PDF 파일 (*.pdf)"));
    if (path.isEmpty())
        return;
    m_pending_pdf_path = path;
    m_save_btn->setEnabled(false);
    m_page->printToPdf(m_pending_pdf_path, _page_layout());
}

void HtmlPdfPreviewDialog::_on_pdf_printed(const QString& file_path, bool success) {
    const QString target = file_path.trimmed();
    if (target.isEmpty() || target != m_pending_pdf_path)
        return;
    m_pending_pdf_path.clear();
    m_save_btn->setEnabled(m_loaded);
    m_print_btn->setEnabled(m_loaded && !m_print_job.active());
    if (success) {
        if (m_export_callback) {
            try {
                m_export_callback(Json{{"action", "save_pdf"},
                                       {"orientation", _current_orientation().toStdString()},
                                       {"theme", _current_theme().toStdString()}});
            } catch (const std::exception&) {
                // The opener's bookkeeping never spoils a saved file.
            }
        }
        _notify(QStringLiteral("PDF 저장 완료: ") + target, QStringLiteral("success"));
        preview_prompts().message(this, QMessageBox::Information, QStringLiteral("저장 완료"),
                                  QStringLiteral("PDF를 저장했습니다.\n") + target);
        return;
    }
    _notify(QStringLiteral("PDF 저장에 실패했습니다."), QStringLiteral("error"));
    preview_prompts().message(this, QMessageBox::Warning, QStringLiteral("저장 실패"),
                              QStringLiteral("PDF 저장에 실패했습니다."));
}

void HtmlPdfPreviewDialog::_print_pdf() {
    m_print_job.start(
        m_loaded, QStringLiteral("미리보기가 준비되면 다시 시도해 주세요."), _page_layout(), [this](QPrinter& printer) {
            if (!prints_to_pdf_file(printer)) {
                m_preview->print(&printer);
                return;
            }
            // The view's own print would draw each page as a picture into the file.
            m_page->printToPdf(
                [self = QPointer<HtmlPdfPreviewDialog>(this), file = printer.outputFileName()](const QByteArray& pdf) {
                    if (self)
                        self->_on_print_finished(write_printer_pdf_file(file, pdf.toStdString()));
                },
                printer.pageLayout());
        });
}

void HtmlPdfPreviewDialog::_on_print_finished(bool success) {
    m_print_job.finish(success, m_loaded, m_toast_callback);
    if (std::exchange(m_close_when_printed, false))
        close();
}

void HtmlPdfPreviewDialog::closeEvent(QCloseEvent* event) {
    if (m_print_job.active()) {
        m_close_when_printed = true;
        hide();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void HtmlPdfPreviewDialog::_save_html_file() {
    const std::string name = _sanitize_file_stem(m_title.toStdString()) + ".html";
    const QString path =
        preview_prompts().save_path(this, QStringLiteral("HTML 저장"), QString::fromStdString(_default_pdf_path(name)),
                                    QStringLiteral("HTML 파일 (*.html)"));
    if (path.isEmpty())
        return;
    try {
        common::atomic_write_text(path.toStdString(), m_html.toStdString(), "utf-8");
    } catch (const std::exception& error) {
        preview_prompts().message(
            this, QMessageBox::Warning, QStringLiteral("저장 실패"),
            QStringLiteral("HTML 저장에 실패했습니다.\n") + QString::fromStdString(failure_text(error)));
        return;
    }
    _notify(QStringLiteral("HTML 저장 완료: ") + path, QStringLiteral("success"));
}

}  // namespace ovra::report_preview
