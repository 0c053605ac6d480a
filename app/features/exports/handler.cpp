#include "app/features/exports/handler.h"

#include <algorithm>

#include <QCoreApplication>
#include <QPointer>

#include "app/bridge/bridge.h"
#include "app/common/account_state.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/exports/preview_callbacks.h"
#include "app/features/exports/runtime.h"

namespace ovra::features::exports {

namespace {

using report_preview::HtmlPdfPreviewDialog;
using report_preview::PdfFilePreviewDialog;

constexpr std::string_view TITLE_MARKER = "<!--REPORT_TITLE-->";
constexpr std::string_view HEAD_MARKER = "<!--HEAD_STYLES-->";
constexpr std::string_view BODY_MARKER = "<!--REPORT_BODY-->";

std::string replace_last(std::string text, std::string_view marker, const std::string& value) {
    const size_t at = text.rfind(marker);
    if (at != std::string::npos)
        text.replace(at, marker.size(), value);
    return text;
}

// The reports' one template: the coverage report's, with a title of each report's own.
std::filesystem::path report_template(const std::filesystem::path& root_dir) {
    return root_dir / "app" / "assets" / "insurance_report.html";
}

}  // namespace

ExportsBridgeHandler::ExportsBridgeHandler(bridge::Bridge& bridge, std::filesystem::path root_dir)
    : m_bridge(bridge), m_root_dir(std::move(root_dir)) {}

void ExportsBridgeHandler::allow_export_destination(const std::string& dest_path) {
    m_chosen_destinations.insert(dest_path);
}

void ExportsBridgeHandler::export_csv(const std::string& data_type, const std::string& dest_path) {
    // A page may not pick where the customer list (resident numbers in it) is written.
    const bool chosen = m_chosen_destinations.erase(dest_path) > 0;
    const bool plain = std::none_of(dest_path.begin(), dest_path.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    if (!chosen || !plain || !std::filesystem::path(dest_path).is_absolute()) {
        common::log::get("ovra.action")->warn("CSV export to a path the user did not choose refused");
        m_bridge._toast("csv.export_failed", "error",
                        {{"error", "저장 위치 선택 창에서 고른 경로에만 내보낼 수 있습니다."}});
        return;
    }
    try {
        exports::export_csv(data_type, dest_path);
        m_bridge._toast("csv.exported", "success", {{"dest_path", dest_path}});
    } catch (const std::exception& error) {
        m_bridge._toast("csv.export_failed", "error", {{"error", failure_text(error)}});
    }
}

void ExportsBridgeHandler::export_records_screen_csv(const std::string& payload_json) {
    try {
        const Json payload = common::json_parse(payload_json.empty() ? std::string("{}") : payload_json);
        const std::string path = exports::export_records_screen_csv(payload);
        try {
            m_bridge._show_export_in_explorer(path);
        } catch (const std::exception& error) {
            // The file is written; not being able to show it is no failed export.
            common::log::get("ovra.action")->warn("showing the export failed: {}", error.what());
        }
        m_bridge._toast("csv.exported", "success", {{"dest_path", path}});
    } catch (const std::exception& error) {
        m_bridge._toast("csv.export_failed", "error", {{"error", failure_text(error)}});
    }
}

void export_chosen_csv(bridge::Bridge& bridge, const std::string& data_type, const std::string& dest_path) {
    bridge.forward("_exports_handler", "allow_export_destination", &ExportsBridgeHandler::allow_export_destination,
                   dest_path);
    bridge.forward("_exports_handler", "export_csv", &ExportsBridgeHandler::export_csv, data_type, dest_path);
}

Json ExportsBridgeHandler::user_info_from_profile(const Json& profile) {
    return report_preview::normalized_user_info(profile);
}

bool ExportsBridgeHandler::shows_devtools(const Json& profile) {
    if (!profile.is_object())
        return false;
    const auto flag = profile.find("is_admin");
    if (flag != profile.end() && common::json_truthy(*flag))
        return true;
    const auto role_it = profile.find("role");
    const std::string role =
        role_it == profile.end() ? std::string() : common::lower(common::strip(common::text_form(*role_it)));
    return role == "admin" || role == "superadmin" || role == "super_admin";
}

report_preview::ToastCallback ExportsBridgeHandler::toast_callback() {
    return preview_toast_callback(m_bridge);
}

report_preview::ExportCallback ExportsBridgeHandler::export_callback(const std::string& source) {
    return preview_export_callback(m_bridge, source);
}

void ExportsBridgeHandler::register_dialog(QDialog* dialog) {
    register_preview_dialog(m_bridge, dialog);
}

void ExportsBridgeHandler::preview_html_pdf(const std::string& title, const std::string& html,
                                            const std::string& orientation, const std::string& theme) {
    try {
        if (common::strip(html).empty())
            throw ValueError("PDF로 저장할 본문을 찾을 수 없습니다.");
        Json profile = common::get_profile();
        if (!profile.is_object())
            profile = Json::object();
        auto* dialog = new HtmlPdfPreviewDialog(QString::fromStdString(title), QString::fromStdString(html),
                                                QString::fromStdString(orientation), QString::fromStdString(theme),
                                                toast_callback(), export_callback("pdf_preview"),
                                                shows_devtools(profile), user_info_from_profile(profile));
        register_dialog(dialog);
        show_preview_front(dialog);
    } catch (const std::exception& error) {
        m_bridge._toast("pdf.preview_failed", "error", {{"error", failure_text(error)}});
    }
}

std::filesystem::path ExportsBridgeHandler::insurance_template() const {
    return report_template(m_root_dir);
}

std::string ExportsBridgeHandler::fill_insurance_template(std::string text, const std::string& body_html,
                                                          const std::string& head_markup, const std::string& title) {
    text = replace_last(std::move(text), TITLE_MARKER, QString::fromStdString(title).toHtmlEscaped().toStdString());
    text = replace_last(std::move(text), HEAD_MARKER, head_markup);
    return replace_last(std::move(text), BODY_MARKER, body_html);
}

void ExportsBridgeHandler::preview_insurance_report_pdf(const std::string& body_html, const std::string& head_markup) {
    open_report_pdf_preview(m_bridge, m_root_dir,
                            {.title = "보장분석 레포트",
                             .body_html = body_html,
                             .head_markup = head_markup,
                             .source = "insurance_report",
                             .ready_action = "insurance_report_preview_ready",
                             .failed_action = "insurance_report_preview_failed"},
                            "PDF로 저장할 보장분석 본문이 비어 있습니다.");
}

void open_report_pdf_preview(bridge::Bridge& bridge, const std::filesystem::path& root_dir,
                             const ReportPdfPreview& report, const std::string& empty_text) {
    try {
        if (common::strip(report.body_html).empty())
            throw ValueError(empty_text);
        const std::string page = ExportsBridgeHandler::fill_insurance_template(
            common::decode(common::read_file_bytes(report_template(root_dir)), "utf-8"), report.body_html,
            report.head_markup, report.title);
        std::shared_ptr<common::TempFolder> folder;
        try {
            folder = std::make_shared<common::TempFolder>(report_preview::INSURANCE_REPORT_FOLDER_PREFIX);
        } catch (const OSError& error) {
            throw OSError(0, std::string("임시 폴더를 만들 수 없습니다: ") + error.what());
        }
        try {
            common::atomic_write_bytes(folder->path() / "report.html", page);
        } catch (const std::exception&) {
            // The dialog gets the page as text; the copy on disk is only for looking at.
        }
        Json profile = common::get_profile();
        if (!profile.is_object())
            profile = Json::object();

        auto dialog_ref = std::make_shared<QPointer<PdfFilePreviewDialog>>();
        QPointer<bridge::Bridge> owner(&bridge);
        auto on_ready = [owner, dialog_ref, action = report.ready_action] {
            if (PdfFilePreviewDialog* dialog = dialog_ref->data())
                show_preview_front(dialog);
            if (owner)
                owner->emit_data_ready(action, "{}");
        };
        auto on_failed = [owner, dialog_ref, action = report.failed_action](const QString& message) {
            if (PdfFilePreviewDialog* dialog = dialog_ref->data()) {
                if (owner)
                    owner->_detach_pdf_preview(dialog);
                dialog->deleteLater();
            }
            if (owner) {
                const QString text = message.isEmpty() ? QStringLiteral("PDF 변환 실패") : message;
                owner->emit_data_ready(action, text.toStdString());
            }
        };
        auto* dialog = new PdfFilePreviewDialog(QString::fromStdString(report.title), QString::fromStdString(page),
                                                ExportsBridgeHandler::user_info_from_profile(profile),
                                                preview_toast_callback(bridge),
                                                preview_export_callback(bridge, report.source), on_ready, on_failed);
        *dialog_ref = dialog;
        register_preview_dialog(bridge, dialog);
        QObject::connect(dialog, &QObject::destroyed, QCoreApplication::instance(),
                         [folder]() mutable { folder.reset(); });
    } catch (const std::exception& error) {
        bridge.emit_data_ready(report.failed_action, failure_text(error));
        bridge._toast("pdf.preview_failed", "error", {{"error", failure_text(error)}});
    }
}

}  // namespace ovra::features::exports
