#include "app/page_host/content_drop_helpers.h"

#include <algorithm>
#include <set>

#include <QMimeData>

#include "app/common/py_repr.h"
#include "app/common/text.h"

namespace ovra::page_host {

namespace {

const std::set<std::string> KNOWN_DROP_EXTENSIONS = {".pdf", ".hwp", ".doc", ".docx", ".xls",  ".xlsx",
                                                     ".csv", ".txt", ".png", ".jpg",  ".jpeg", ".zip"};

}  // namespace

std::vector<std::string> extract_local_file_paths(const QList<QUrl>& urls) {
    std::vector<std::string> paths;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        std::string path = common::strip(url.toLocalFile().toStdString());
        if (!path.empty())
            paths.push_back(std::move(path));
    }
    return paths;
}

std::vector<std::string> extract_local_file_paths(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls())
        return {};
    return extract_local_file_paths(mime->urls());
}

std::vector<std::string> filter_pdf_files(const std::vector<std::string>& paths) {
    std::vector<std::string> pdfs;
    for (const std::string& path : paths) {
        if (common::ends_with(common::lower(path), ".pdf"))
            pdfs.push_back(path);
    }
    return pdfs;
}

DropDecision build_content_drop_decision(std::string_view phase, const std::vector<std::string>& paths,
                                         std::string_view current_page) {
    if (common::strip(current_page) != INSURANCE_PAGE)
        return {"ignore", false, {}};
    const std::string key = common::strip(phase);
    std::vector<std::string> pdfs = filter_pdf_files(paths);
    if (key == "enter" || key == "move") {
        if (pdfs.empty())
            return {"ignore", false, {}};
        return {"accept_drag", true, std::move(pdfs)};
    }
    if (key != DROP_PHASE)
        return {"ignore", false, std::move(pdfs)};
    if (pdfs.empty())
        return {"pdf_only_toast", true, {}};
    return {"process_pdfs", true, std::move(pdfs)};
}

std::string safe_extension(std::string_view path) {
    const size_t cut = path.find_last_of("/\\");
    std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    // A drive part ("C:name") is not part of the name.
    if (name.size() >= 2 && name[1] == ':' && cut == std::string_view::npos &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        name = name.substr(2);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot == name.size() - 1)
        return "(none)";
    std::string extension = common::lower(name.substr(dot));
    return KNOWN_DROP_EXTENSIONS.count(extension) ? extension : std::string("(other)");
}

DropDiagnostics drop_diagnostics(const QMimeData* mime) {
    DropDiagnostics out;
    if (mime != nullptr) {
        for (const QString& format : mime->formats()) {
            std::string name = format.toStdString();
            if (common::cp_len(name) > MAX_FORMAT_LEN)
                name = common::cp_slice(name, 0, static_cast<long>(MAX_FORMAT_LEN)) + "...(truncated)";
            out.formats.push_back(std::move(name));
        }
        out.has_urls = mime->hasUrls();
    }
    const std::vector<std::string> paths = extract_local_file_paths(mime);
    out.local_file_count = static_cast<int>(paths.size());
    std::set<std::string> classes;
    for (const std::string& path : paths)
        classes.insert(safe_extension(path));
    out.extensions.assign(classes.begin(), classes.end());
    return out;
}

std::string drop_log_line(std::string_view what, std::string_view page_key, const DropDiagnostics& diagnostics) {
    return std::string(what) + " page=" + (page_key.empty() ? std::string("unknown") : std::string(page_key)) +
           " formats=" + common::py_repr_list(diagnostics.formats) +
           " has_urls=" + common::py_bool(diagnostics.has_urls) +
           " local_files=" + std::to_string(diagnostics.local_file_count) +
           " ext=" + common::py_repr_list(diagnostics.extensions);
}

}  // namespace ovra::page_host
