#pragma once
// What a drag over the content area means: on the insurance page its PDF files go to the
// insurance upload; everywhere else the native side leaves the drag to the page.

#include <string>
#include <string_view>
#include <vector>

#include <QList>
#include <QUrl>

class QMimeData;

namespace ovra::page_host {

inline constexpr std::string_view INSURANCE_PAGE = "insurance";
inline constexpr std::string_view DROP_PHASE = "drop";

// Local file paths of the URLs in order, trimmed, blanks left out, duplicates kept.
std::vector<std::string> extract_local_file_paths(const QList<QUrl>& urls);
// The same for a drag's data (empty without data or URLs).
std::vector<std::string> extract_local_file_paths(const QMimeData* mime);
// Paths whose lower-cased text ends in ".pdf", in order.
std::vector<std::string> filter_pdf_files(const std::vector<std::string>& paths);

struct DropDecision {
    std::string action;  // "ignore", "accept_drag", "process_pdfs" or "pdf_only_toast"
    bool accept = false;
    std::vector<std::string> pdf_files;

    bool operator==(const DropDecision&) const = default;
};

DropDecision build_content_drop_decision(std::string_view phase, const std::vector<std::string>& paths,
                                         std::string_view current_page);

// --- what a drag carries, for the drag logs

inline constexpr size_t MAX_FORMAT_LEN = 160;

// ".pdf" and the other known extensions by name, "(other)" for an unknown one, "(none)"
// without one (a leading or trailing dot is no extension).
std::string safe_extension(std::string_view path);

struct DropDiagnostics {
    std::vector<std::string> formats;  // longer than 160 characters: cut, "...(truncated)"
    bool has_urls = false;
    int local_file_count = 0;
    std::vector<std::string> extensions;  // distinct, in code-point order
};
DropDiagnostics drop_diagnostics(const QMimeData* mime);
// "drag-enter page=%s formats=%s has_urls=%s local_files=%d ext=%s" and the same for "drop".
std::string drop_log_line(std::string_view what, std::string_view page_key, const DropDiagnostics& diagnostics);

}  // namespace ovra::page_host
