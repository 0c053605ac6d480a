#include "app/features/records/record_file_items.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>

#include "app/bridge/bridge_utils.h"
#include "app/common/base64.h"
#include "app/common/errors.h"
#include "app/common/exception_hooks.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/disclosure/medication_xls.h"
#include "app/documents/pdf_document.h"
#include "app/features/records/pdf_extraction.h"
#include "app/features/records/runtime.h"

namespace ovra::features::records {

namespace {

namespace fs = std::filesystem;

struct FileItem {
    std::string name;
    std::string content_base64;
};

std::string item_text(const Json& item, const char* key) {
    const auto it = item.find(key);
    return it == item.end() ? std::string() : common::strip(common::text_form(*it));
}

// The items with a name and a content, in order; an empty value gives none.
std::vector<FileItem> usable_items(const Json& file_items) {
    std::vector<FileItem> items;
    if (!common::json_truthy(file_items))
        return items;
    if (!file_items.is_array())
        throw ValueError("파일 목록은 배열이어야 합니다.");
    for (const Json& item : file_items) {
        if (!item.is_object())
            throw ValueError("파일 항목은 객체여야 합니다.");
        FileItem usable{item_text(item, "name"), item_text(item, "content_base64")};
        if (!usable.name.empty() && !usable.content_base64.empty())
            items.push_back(std::move(usable));
    }
    return items;
}

// The name's last component (either separator), so that every file lands inside `folder`.
fs::path file_in(const fs::path& folder, const std::string& name) {
    const size_t cut = name.find_last_of("/\\");
    const std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
    if (last.empty() || last == "." || last == "..")
        throw ValueError("파일 이름이 올바르지 않습니다: " + name);
    // Longer than a file system takes: said in Korean before the system says it in English.
    if (last.size() > 255)
        throw ValueError("파일 이름이 너무 깁니다. 이름을 줄여 다시 올려 주세요.");
    return folder / fs::path(last);
}

fs::path write_item(const fs::path& folder, const FileItem& item) {
    const fs::path path = file_in(folder, item.name);
    const std::string bytes = common::base64_decode(item.content_base64);
    common::atomic_write_bytes(path, bytes);
    return path;
}

// How a PDF fares with the password: its first page's text, or why it stays shut.
struct FirstPage {
    std::string text;
    bool password_refused = false;
    std::string failure_type;  // the kind of any other failure; "" when the page was read
};

FirstPage first_page_when_open(const fs::path& path, const std::string& password) {
    FirstPage out;
    try {
        const auto document = documents::PdfDocument::open(path, password);
        if (document->page_count() <= 0) {
            out.failure_type = "NoPagesError";
            return out;
        }
        out.text = document->page_text(0);
    } catch (const documents::PdfPasswordError&) {
        out.password_refused = true;
    } catch (const std::exception&) {
        out.failure_type = common::exception_type_name(std::current_exception());
    }
    return out;
}

using Clock = std::chrono::system_clock;

double seconds_now() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

std::string three_decimals(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

// The timing lines of one upload job, measured from its start and from the previous line.
class UploadTimer {
public:
    UploadTimer() : m_start(seconds_now()), m_last(m_start) {}

    void stamp(const std::string& label) { line("[fetcher-rec] +", label); }
    void progress(const std::string& text, long long current, long long total) {
        line("[progress-emit] +", text + " | " + std::to_string(current) + "/" + std::to_string(total));
    }

private:
    void line(const char* tag, const std::string& tail) {
        const double now = seconds_now();
        std::cout << tag << three_decimals(now - m_start) << "s (dt=" << three_decimals(now - m_last) << "s) " << tail
                  << std::endl;
        m_last = now;
    }

    double m_start;
    double m_last;
};

}  // namespace

Json read_record_file_items(const std::vector<std::string>& paths) {
    std::vector<fs::path> files;
    for (const std::string& text : paths) {
        const fs::path path = fs::path(text);
        std::error_code ec;
        if (!fs::is_regular_file(path, ec))
            continue;  // gone since it was chosen
        // Refused by its size on disk before a byte of any file is read: reading and encoding a
        // file of hundreds of megabytes held the window's thread, and every page, for seconds.
        const std::uintmax_t size = fs::file_size(path, ec);
        if (!ec)
            bridge::check_upload_file_size(path.filename().string(), size);
        files.push_back(path);
    }
    Json items = Json::array();
    for (const fs::path& path : files)
        items.push_back(Json{{"name", path.filename().string()},
                             {"content_base64", common::base64_encode(common::read_file_bytes(path))}});
    return items;
}

Json verify_record_file_passwords(const Json& file_items, const std::string& password) {
    common::TempFolder folder("ovra_verify_");
    Json people = Json::array();
    // The first file that fails is the answer; the ones after it are not even written.
    for (const FileItem& item : usable_items(file_items)) {
        const std::string lowered = common::lower(item.name);
        const bool is_pdf = common::ends_with(lowered, ".pdf");
        const bool is_workbook = common::ends_with(lowered, ".xls") || common::ends_with(lowered, ".xlsx");
        if (!is_pdf && !is_workbook)
            continue;
        const fs::path path = write_item(folder.path(), item);
        if (is_pdf) {
            const FirstPage first_page = first_page_when_open(path, password);
            if (first_page.password_refused)
                return Json{{"ok", false}, {"error", PDF_PASSWORD_WRONG}, {"file", item.name}};
            if (!first_page.failure_type.empty())
                return Json{
                    {"ok", false}, {"error", PDF_CANNOT_OPEN_PREFIX + first_page.failure_type}, {"file", item.name}};
            if (const std::string person = record_pdf_person_name(first_page.text); !person.empty())
                people.push_back(Json{{"file", item.name}, {"person", person}});
            continue;
        }
        const Json parsed = disclosure::parse_medication_xls(path, password);
        if (!parsed.value("ok", false) && parsed.value("error", "") == "password")
            return Json{{"ok", false}, {"error", WORKBOOK_PASSWORD_WRONG}, {"file", item.name}};
    }
    // The reply is {"ok": true} as such; a name line read from a first page goes beside it.
    Json opened{{"ok", true}};
    if (!people.empty())
        opened["people"] = std::move(people);
    return opened;
}

std::vector<fs::path> write_record_file_items(const Json& file_items, const fs::path& folder) {
    std::vector<fs::path> paths;
    for (const FileItem& item : usable_items(file_items))
        paths.push_back(write_item(folder, item));
    return paths;
}

Json stage_record_file_items(const Json& file_items, const std::optional<std::string>& password,
                             const std::string& source, const features::temp_sessions::ProgressCallback& progress) {
    UploadTimer timer;
    timer.stamp("START");
    std::optional<common::TempFolder> folder;
    folder.emplace("ovra_rec_");
    const auto clean_up = [&] {
        folder.reset();
        timer.stamp("END (cleanup)");
    };
    Json result;
    try {
        std::vector<std::string> paths;
        for (const fs::path& path : write_record_file_items(file_items, folder->path()))
            paths.push_back(path.string());
        timer.stamp("base64 decode + tmp write 완료 (files=" + std::to_string(paths.size()) + ")");
        if (paths.empty())
            throw ValueError(NO_FILES_TO_PROCESS);
        timer.stamp("records_runtime.stage_temp_record_files 호출 직전");
        const features::temp_sessions::ProgressCallback report =
            [&timer, &progress](const std::string& text, const std::string& sub, long long current, long long total) {
                timer.progress(text, current, total);
                if (progress)
                    progress(text, sub, current, total);
            };
        result = stage_temp_record_files(paths, source, password, report);
        timer.stamp("records_runtime.stage_temp_record_files 완료 (CSV+세션 저장 포함)");
    } catch (...) {
        clean_up();
        throw;
    }
    clean_up();
    return result;
}

}  // namespace ovra::features::records
