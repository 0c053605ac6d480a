#pragma once
// The exports and preview handler of the bridge: CSV exports by data type and of the records
// screen's table, the HTML report preview and the reports' PDF file preview (the coverage
// report's, and any other report a feature prints on the same template).

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "app/bridge/bridge_lifecycle.h"
#include "app/common/json.h"
#include "app/report_preview/pdf_preview.h"

class QDialog;

namespace ovra::bridge {
class Bridge;
}

namespace ovra::features::exports {

class ExportsBridgeHandler : public bridge::FeatureHandler {
public:
    ExportsBridgeHandler(bridge::Bridge& bridge, std::filesystem::path root_dir);

    // Writes only to an absolute path the user chose in a save dialog (each choice once);
    // any other destination is refused with a Korean toast and nothing is written.
    void export_csv(const std::string& data_type, const std::string& dest_path);
    // Records `dest_path` as the user's answer in a save dialog.
    void allow_export_destination(const std::string& dest_path);
    void export_records_screen_csv(const std::string& payload_json);
    void preview_html_pdf(const std::string& title, const std::string& html, const std::string& orientation,
                          const std::string& theme);
    void preview_insurance_report_pdf(const std::string& body_html, const std::string& head_markup = "");

    // The report template of the coverage preview.
    std::filesystem::path insurance_template() const;
    // {"name", "phone", "email"} of the signed-in account, each trimmed text.
    static Json user_info_from_profile(const Json& profile);
    // The HTML preview's developer-tools switch: the admin flag, or an admin role.
    static bool shows_devtools(const Json& profile);
    // The template with its last head-styles and report-body markers replaced, and its title
    // marker by `title` as HTML text.
    static std::string fill_insurance_template(std::string text, const std::string& body_html,
                                               const std::string& head_markup, const std::string& title = "");

private:
    report_preview::ToastCallback toast_callback();
    report_preview::ExportCallback export_callback(const std::string& source);
    void register_dialog(QDialog* dialog);

    bridge::Bridge& m_bridge;
    std::filesystem::path m_root_dir;
    std::set<std::string> m_chosen_destinations;
};

// A report printed on the coverage report's template into the PDF file preview, whose page
// header and footer carry the site, the planner and the page numbers.
struct ReportPdfPreview {
    std::string title;  // of the page, the window and the saved file
    std::string body_html;
    std::string head_markup;
    std::string source;         // of the "pdf_export" usage event
    std::string ready_action;   // data-ready "{}" once the window shows
    std::string failed_action;  // data-ready with the failure text
};
// Opens the preview hidden and shows it once its PDF is made; a blank body fails with
// `empty_text`. Failures go to `failed_action` and the "pdf.preview_failed" toast.
void open_report_pdf_preview(bridge::Bridge& bridge, const std::filesystem::path& root_dir,
                             const ReportPdfPreview& report, const std::string& empty_text);

// The window's export: `dest_path` is the save dialog's answer; the bridge's exportCsv then
// writes `data_type` there.
void export_chosen_csv(bridge::Bridge& bridge, const std::string& data_type, const std::string& dest_path);

}  // namespace ovra::features::exports
