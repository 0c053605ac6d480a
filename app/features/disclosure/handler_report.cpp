// The disclosure report (stored HTML, its PDF preview) and the drug information lookup.

#include <cstdio>

#include <QPointer>
#include <QTimer>

#include "app/bridge/bridge.h"
#include "app/common/account_state.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/http_client.h"
#include "app/common/regex.h"
#include "app/common/server_base.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/disclosure/package.h"
#include "app/features/disclosure/handler.h"
#include "app/features/disclosure/service.h"
#include "app/features/exports/preview_callbacks.h"
#include "app/report_preview/pdf_preview.h"
#include "app/storage/security.h"
#include "app/support/external_browser.h"

namespace ovra::features::disclosure {

namespace {

namespace engine = ovra::disclosure;
using common::member_or_null;
using common::strip;
using common::text_form;

constexpr std::string_view REPORT_MARKER = "<!--REPORT_BODY-->";
constexpr std::string_view FALLBACK_BLOCK = R"(<div class="container" id="report-body-fallback")";
constexpr const char* REPORT_TITLE = "고지의무 분석 레포트";
constexpr const char* NO_REPORT = "PDF 출력용 레포트가 없습니다. 먼저 분석을 실행하세요.";
constexpr const char* EMPTY_REPORT = "PDF로 저장할 본문이 비어 있습니다. 분석을 다시 실행해 주세요.";
constexpr double DRUG_LOOKUP_TIMEOUT_SECONDS = 4.0;

const common::Regex& page_only_pattern(int which) {
    static const common::Regex groups(R"(\s*<div\s+class="group-actions">\s*.*?</div>)", common::kRegexDotAll);
    static const common::Regex copies(R"re(\s*<pre\s+class="copy-(?:summary|detail)"\s+hidden>.*?</pre>)re",
                                      common::kRegexDotAll);
    static const common::Regex toggle(R"(\s*<button[^>]*\bid="minor-toggle-btn"[^>]*>.*?</button>)",
                                      common::kRegexDotAll);
    return which == 0 ? groups : which == 1 ? copies : toggle;
}

// The stored report of the customer and criteria, read whole; fails with the page's texts.
std::string read_stored_report(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path))
        throw RuntimeError(NO_REPORT);
    std::string text = common::decode(storage::read_decrypted_bytes(path), "utf-8");
    if (strip(text).empty())
        throw RuntimeError(EMPTY_REPORT);
    return text;
}

}  // namespace

// The host of the official drug-search service is a setting of this build.
const std::string DRUG_SEARCH_URL = "https://drug-search.ovra.app/searchDrug?searchYn=true&itemName=";

std::string _drug_search_name(std::string_view name) {
    static const common::Regex package(R"(_\(.*$)", common::kRegexDotAll);
    static const common::Regex parentheses(R"(\([^)]*\))");
    static const common::Regex strength(
        R"([\d.,/]+\s*(밀리그램|마이크로그램|그램|밀리리터|단위|mg|㎎|mcg|㎍|mL|ml|g|IU))", common::kRegexIgnoreCase);
    static const common::Regex spaces(R"(\s{2,})");
    std::string text = package.sub(name, "");
    text = parentheses.sub(text, " ");
    text = strength.sub(text, "");
    text = spaces.sub(text, " ");
    return strip(text);
}

std::string drug_search_address(std::string_view term) {
    return DRUG_SEARCH_URL + common::url_encode(term, "/");
}

Json DisclosureBridgeHandler::_user_info() {
    Json profile = common::get_profile();
    if (!profile.is_object())
        profile = Json::object();
    return report_preview::normalized_user_info(profile);
}

std::string DisclosureBridgeHandler::build_report_document(const std::string& report_template,
                                                           const std::string& body_html) {
    std::string body = body_html;
    for (int which = 0; which < 3; ++which)
        body = page_only_pattern(which).sub(body, "");
    const std::string trimmed = strip(body);
    static const common::Regex wrapper(R"(^<div\s+class="container">\s*)");
    if (const auto opening = wrapper.match(trimmed); opening && trimmed.ends_with("</div>"))
        body = trimmed.substr(opening->end(), trimmed.size() - 6 - opening->end());

    const size_t at = report_template.rfind(REPORT_MARKER);
    if (at == std::string::npos)
        return body;
    std::string document = report_template.substr(0, at) + body + report_template.substr(at + REPORT_MARKER.size());
    const size_t start = document.find(FALLBACK_BLOCK);
    if (start != std::string::npos) {
        const size_t close = document.find("</div>", start);
        if (close == std::string::npos)
            throw ValueError("the report template's placeholder block has no </div>",
                             "보고서 양식 파일이 손상되어 보고서를 만들 수 없습니다. 프로그램을 다시 설치해 주세요.");
        document.erase(start, close + 6 - start);
    }
    return document;
}

void DisclosureBridgeHandler::save_report_html(const std::string& customer_id, const std::string& body_html,
                                               const std::string& criteria) {
    if (_write_report_html(customer_id, body_html, criteria))
        m_bridge._toast("disclosure.report_saved", "success");
}

bool DisclosureBridgeHandler::_write_report_html(const std::string& customer_id, const std::string& body_html,
                                                 const std::string& criteria) {
    try {
        const std::string criteria_id = engine::normalize_criteria_id(criteria);
        const std::filesystem::path template_path = m_root_dir / "app" / "assets" / "disclosure_report.html";
        const std::string report_template = common::decode(common::read_file_bytes(template_path), "utf-8");
        const std::string document = build_report_document(report_template, body_html);
        const std::filesystem::path root = m_core->root_for(customer_id);
        // Only a customer (or session) that has its folder gets a report: a page's code
        // never makes one.
        const bool temp_session = strip(customer_id).starts_with(TEMP_RECORDS_PREFIX);
        const std::filesystem::path owner =
            temp_session ? root : engine::get_disclosure_dir(root, customer_id).parent_path();
        if (!std::filesystem::is_directory(owner))
            throw ValueError("등록되지 않은 고객입니다: " + strip(customer_id));
        const std::filesystem::path path = engine::get_report_path(root, customer_id, criteria_id);
        std::filesystem::create_directories(path.parent_path());
        // Replaced whole, so that a failed write keeps the earlier report; protected like the
        // result beside it when local protection is on.
        storage::write_encrypted_file(path, document);
        return true;
    } catch (const std::exception& error) {
        m_bridge._toast("disclosure.report_save_failed", "error", {{"error", failure_text(error)}});
        return false;
    }
}

void DisclosureBridgeHandler::open_report_dialog(const std::string& customer_id, const std::string& criteria_id,
                                                 bool preview) {
    const std::filesystem::path root = m_core->root_for(customer_id);
    const std::string html = read_stored_report(engine::get_report_path(root, customer_id, criteria_id));
    // The saved PDF is named after the person: "홍길동 고지의무 분석 레포트.pdf".
    std::string title = REPORT_TITLE;
    try {
        const Json stored = m_core->load_result(customer_id, criteria_id);
        const Json& result = stored.is_object() && stored.contains("result") ? stored["result"] : stored;
        const Json& stage1 = member_or_null(result, "stage1");
        const std::string person =
            stage1.is_array() && !stage1.empty() ? strip(text_form(member_or_null(stage1[0], "name"))) : "";
        if (!person.empty())
            title = person + " " + REPORT_TITLE;
    } catch (const std::exception&) {
        // Without a stored result the report keeps its plain title.
    }
    auto holder = std::make_shared<QPointer<report_preview::PdfFilePreviewDialog>>();
    QPointer<bridge::Bridge> bridge(&m_bridge);
    report_preview::PdfFilePreviewDialog::ReadyCallback on_ready;
    report_preview::PdfFilePreviewDialog::FailedCallback on_failed;
    if (preview) {
        on_ready = [holder, bridge] {
            if (auto* dialog = holder->data())
                exports::show_preview_front(dialog);
            if (bridge)
                bridge->emit_data_ready("disclosure_report_preview_ready", "{}");
        };
        on_failed = [holder, bridge](const QString& message) {
            if (auto* dialog = holder->data()) {
                if (bridge)
                    bridge->_detach_pdf_preview(dialog);
                dialog->deleteLater();
            }
            if (bridge)
                bridge->emit_data_ready("disclosure_report_preview_failed",
                                        message.isEmpty() ? std::string("PDF 변환 실패") : message.toStdString());
        };
    }
    auto* dialog = new report_preview::PdfFilePreviewDialog(
        QString::fromStdString(title), QString::fromStdString(html), _user_info(),
        exports::preview_toast_callback(m_bridge), exports::preview_export_callback(m_bridge, "disclosure_report"),
        std::move(on_ready), std::move(on_failed));
    *holder = dialog;
    exports::register_preview_dialog(m_bridge, dialog);
    if (!preview)
        exports::show_preview_front(dialog);
}

void DisclosureBridgeHandler::export_report_pdf(const std::string& customer_id, const std::string& criteria) {
    try {
        open_report_dialog(customer_id, engine::normalize_criteria_id(criteria), false);
    } catch (const std::exception& error) {
        m_bridge._toast("disclosure.export_failed", "error", {{"error", failure_text(error)}});
    }
}

void DisclosureBridgeHandler::preview_report_pdf(const std::string& customer_id, const std::string& body_html,
                                                 const std::string& criteria) {
    try {
        const std::string criteria_id = engine::normalize_criteria_id(criteria);
        const std::string rendered = strip(body_html);
        if (!rendered.empty())
            _write_report_html(customer_id, rendered, criteria_id);
        open_report_dialog(customer_id, criteria_id, true);
    } catch (const std::exception& error) {
        m_bridge.emit_data_ready("disclosure_report_preview_failed", failure_text(error));
        m_bridge._toast("disclosure.export_failed", "error", {{"error", failure_text(error)}});
    }
}

// --- drug information

void DisclosureBridgeHandler::_open_on_main(const std::string& address) {
    QTimer::singleShot(0, &m_bridge, [opener = m_open_url, address] {
        if (opener)
            opener(address);
    });
}

void DisclosureBridgeHandler::open_drug_info(const std::string& drug_name) {
    const std::string name = strip(drug_name);
    if (name.empty())
        return;
    std::string term = _drug_search_name(name);
    if (term.empty())
        term = name;
    const std::string search_address = drug_search_address(term);
    const std::string lookup_url = common::server_base() + "/webapp/drug_itemseq.php";

    bridge::Fetcher fetcher = [name, search_address, lookup_url]() -> Json {
        try {
            const common::HttpResponse response =
                common::http_get(lookup_url, {{"name", name}}, {}, DRUG_LOOKUP_TIMEOUT_SECONDS);
            if (response.status == 200) {
                const Json reply = response.json();
                if (reply.is_object() && reply.value("ok", Json(false)) == Json(true)) {
                    const std::string detail = strip(common::truthy_text(member_or_null(reply, "detail_url")));
                    if (!detail.empty())
                        return detail;
                }
            }
        } catch (const std::exception&) {
            // Every failure ends on the search page.
        }
        return search_address;
    };
    auto on_finished = [this, search_address](const std::string&, const std::string& payload) {
        // Only an absolute web address from the server is opened; anything else gets the search page.
        const std::string detail = strip(payload);
        _open_on_main(support::external_browser::web_address(detail) ? detail : search_address);
    };
    auto on_failed = [this, search_address](const std::string&) { _open_on_main(search_address); };
    start_worker("disclosure_drug_info", std::move(fetcher), std::move(on_finished), std::move(on_failed));
}

}  // namespace ovra::features::disclosure
