// The session store: creation, lookup, trimming to 20, deletion, and staging of picked files.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "app/common/datetime.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/documents/pdf_document.h"
#include "app/features/insurance/service_util.h"
#include "app/features/integrated_analysis/service.h"
#include "app/features/records/pdf_extraction.h"
#include "app/features/records/pdf_parser.h"
#include "app/features/records/record_file_items.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/storage/security.h"

namespace ovra::features::integrated_analysis {

using common::strip;
using insurance::detail::trimmed;
using insurance::detail::value_text;

namespace {

// A damaged integrated-analysis store: what the planner reads.
constexpr const char* kDamagedSessionStore =
    "통합분석 저장 정보가 손상되었습니다: 분석 기록을 읽을 수 없습니다. 분석을 다시 실행해 주세요.";
}  // namespace

bool is_protected_pdf(const fs::path& path) {
    try {
        documents::PdfDocument::open(path);
        return false;
    } catch (const documents::PdfPasswordError&) {
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

Json& sessions_of(Json& store) {
    Json& sessions = store["sessions"];
    if (sessions.is_null())
        sessions = Json::array();
    if (!sessions.is_array())
        throw ValueError(kDamagedSessionStore);
    for (const Json& entry : sessions)
        if (!entry.is_object())
            throw ValueError(kDamagedSessionStore);
    return sessions;
}

namespace {

std::string target_id(const Json& store, const std::string& session_id) {
    std::string target = strip(session_id);
    if (target.empty())
        target = strip(value_text(store.contains("active_session_id") ? store["active_session_id"] : Json()));
    return target;
}

Json* find_session(Json& store, const std::string& target) {
    for (Json& entry : sessions_of(store))
        if (trimmed(entry, "id") == target)
            return &entry;
    return nullptr;
}

void remove_session_dir(const IntegratedContext& ctx, const std::string& session_id) {
    // Only a folder that is one entry of the sessions folder; failures leave what resists.
    if (!common::is_plain_name(session_id))
        return;
    std::error_code ec;
    fs::remove_all(ctx.integrated_analysis_dir / session_id, ec);
}

void make_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        throw_os_error(ec.value(), dir.string());
}

// The file system's error for a picked file that is no readable plain file.
void check_readable_file(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec)
        throw_os_error(ec.value(), path.string());
    if (!fs::is_regular_file(status))
        throw_os_error(fs::is_directory(status) ? EISDIR : EINVAL, path.string());
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw_os_error(errno, path.string());
    ::close(fd);
}

const FileKind* find_kind(const FileKinds& kinds, const std::string& key) {
    for (const FileKind& kind : kinds)
        if (kind.key == key)
            return &kind;
    return nullptr;
}

}  // namespace

const FileKinds& integrated_file_kinds() {
    static const FileKinds kinds = {
        {"basic_records", "심평원 기본", {".csv", ".pdf"}},
        {"detail_records", "심평원 세부", {".csv", ".pdf"}},
        {"insurance_pdf", "보장분석 PDF", {".pdf"}},
    };
    return kinds;
}

// --- the store

void put_session_first(Json& store, Json session, Json& dropped) {
    const std::string id = trimmed(session, "id");
    Json list = Json::array({std::move(session)});
    for (Json& entry : sessions_of(store))
        if (trimmed(entry, "id") != id)
            (list.size() < MAX_SESSIONS ? list : dropped).push_back(std::move(entry));
    store["sessions"] = std::move(list);
    store["active_session_id"] = id;
}

Json integrated_analysis_default_store() {
    return Json{{"active_session_id", ""}, {"sessions", Json::array()}};
}

Json read_integrated_analysis_store(const IntegratedContext& ctx) {
    return common::read_json(ctx.integrated_analysis_store_file, integrated_analysis_default_store(), *ctx.data_lock);
}

void write_integrated_analysis_store(const IntegratedContext& ctx, const Json& data) {
    common::write_json(ctx.integrated_analysis_store_file, data, *ctx.data_lock);
}

void write_store_and_remove(const IntegratedContext& ctx, const Json& store, const Json& dropped) {
    write_integrated_analysis_store(ctx, store);
    for (const Json& session : dropped)
        remove_session_dir(ctx, trimmed(session, "id"));
}

// --- sessions

Json new_integrated_session(const IntegratedContext& ctx) {
    const std::string id = ctx.new_session_id();
    if (!common::is_plain_name(id))
        throw ValueError("session id refused: " + id);
    const std::string now = common::now_text();
    const fs::path dir = ctx.integrated_analysis_dir / id;
    make_dirs(dir / "uploads");
    make_dirs(dir / "analysis");
    Json uploads = Json::object();
    for (const FileKind& kind : ctx.file_kinds)
        uploads[kind.key] = Json::array();
    Json session = Json::object();
    session["id"] = id;
    session["created_at"] = now;
    session["updated_at"] = now;
    session["status"] = "draft";
    session["uploaded_files"] = std::move(uploads);
    session["analysis"] = Json::object();
    session["saved_customer"] = Json::object();
    return session;
}

Json* get_integrated_session(Json& store, const std::string& session_id) {
    const std::string target = target_id(store, session_id);
    if (target.empty())
        return nullptr;
    Json* found = find_session(store, target);
    if (found)
        store["active_session_id"] = target;
    return found;
}

Json& get_or_create_integrated_session(const IntegratedContext& ctx, Json& store, const std::string& session_id,
                                       Json& dropped) {
    const std::string target = target_id(store, session_id);
    if (Json* found = find_session(store, target)) {
        store["active_session_id"] = target;
        return *found;
    }
    put_session_first(store, new_integrated_session(ctx), dropped);
    return store["sessions"][0];
}

fs::path session_upload_dir(const IntegratedContext& ctx, const std::string& session_id, const std::string& kind) {
    const std::string id = strip(session_id);
    const std::string key = strip(kind);
    if (!common::is_plain_name(id) || !common::is_plain_name(key))
        throw ValueError("upload folder refused: " + id + "/" + key);
    return ctx.integrated_analysis_dir / id / "uploads" / key;
}

Json create_integrated_analysis_session(const IntegratedContext& ctx) {
    {
        std::lock_guard guard(*ctx.store_lock);
        Json store = read_integrated_analysis_store(ctx);
        sessions_of(store);
        Json dropped = Json::array();
        put_session_first(store, new_integrated_session(ctx), dropped);
        write_store_and_remove(ctx, store, dropped);
    }
    return get_integrated_analysis_workspace(ctx);
}

bool delete_integrated_analysis_session(const IntegratedContext& ctx, const std::string& session_id) {
    const std::string target = strip(session_id);
    if (target.empty())
        return false;
    std::lock_guard guard(*ctx.store_lock);
    Json store = read_integrated_analysis_store(ctx);
    Json remaining = Json::array();
    for (const Json& entry : sessions_of(store))
        if (trimmed(entry, "id") != target)
            remaining.push_back(entry);
    if (remaining.size() == store["sessions"].size())
        return false;
    if (trimmed(store, "active_session_id") == target)
        store["active_session_id"] = remaining.empty() ? std::string() : trimmed(remaining[0], "id");
    store["sessions"] = std::move(remaining);
    remove_session_dir(ctx, target);
    write_integrated_analysis_store(ctx, store);
    return true;
}

long long delete_all_integrated_analysis_sessions(const IntegratedContext& ctx) {
    std::lock_guard guard(*ctx.store_lock);
    Json store = read_integrated_analysis_store(ctx);
    const long long count = static_cast<long long>(sessions_of(store).size());
    store["sessions"] = Json::array();
    store["active_session_id"] = "";
    std::error_code ec;
    if (fs::is_directory(ctx.integrated_analysis_dir, ec))
        common::reset_dir(ctx.integrated_analysis_dir);
    write_integrated_analysis_store(ctx, store);
    return count;
}

// --- staging

Json stage_integrated_analysis_files(const IntegratedContext& ctx, const std::string& session_id,
                                     const std::string& kind, const Json& source_paths,
                                     const std::map<std::string, std::string>& people,
                                     const std::map<std::string, std::string>& birth_dates) {
    const std::string key = strip(kind);
    const FileKind* file_kind = find_kind(ctx.file_kinds, key);
    if (!file_kind)
        throw ValueError("지원하지 않는 파일 구분입니다.");
    const std::vector<fs::path> sources = insurance::detail::picked_paths(source_paths);
    if (sources.empty())
        throw ValueError("선택한 파일이 없습니다.");
    // Every file is checked, and opened, before the kind's folder is emptied, so neither a refused
    // nor a missing file costs the earlier copies.
    for (const fs::path& source : sources) {
        const std::string extension = common::lower(source.extension().string());
        bool allowed = false;
        for (const std::string& candidate : file_kind->extensions)
            allowed = allowed || (!extension.empty() && candidate == extension);
        if (!allowed)
            throw ValueError(source.filename().string() + " 파일 형식은 " + file_kind->label + "에 맞지 않습니다.");
    }
    for (const fs::path& source : sources)
        check_readable_file(source);

    {
        std::lock_guard guard(*ctx.store_lock);
        Json store = read_integrated_analysis_store(ctx);
        Json dropped = Json::array();
        Json& session = get_or_create_integrated_session(ctx, store, session_id, dropped);
        const fs::path folder = session_upload_dir(ctx, trimmed(session, "id"), key);
        make_dirs(folder);
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec)
            throw_os_error(ec.value(), folder.string());
        for (const fs::directory_entry& entry : it) {
            std::error_code e;
            if (entry.is_regular_file(e) && !entry.is_symlink(e) && ::unlink(entry.path().c_str()) != 0 &&
                errno != ENOENT)
                throw_os_error(errno, entry.path().string());
        }
        Json entries = Json::array();
        for (const fs::path& source : sources) {
            const fs::path target = common::unique_path(folder / source.filename());
            common::copy_file_with_times(source, target);
            const auto size = fs::file_size(target, ec);
            if (ec)
                throw_os_error(ec.value(), target.string());
            std::string person;
            if (key != "insurance_pdf") {
                const auto named = people.find(source.string());
                person = named != people.end() ? named->second
                                               : temp_sessions::_person_in_file_name(source.filename().string());
            }
            entries.push_back(Json{{"kind", key},
                                   {"label", file_kind->label},
                                   {"file_name", target.filename().string()},
                                   {"path", target.string()},
                                   {"size", static_cast<long long>(size)},
                                   {"person", person}});
            if (const auto opens = birth_dates.find(source.string()); opens != birth_dates.end())
                entries.back()["birth_date"] = opens->second;
        }
        if (!session.contains("uploaded_files") || !session["uploaded_files"].is_object())
            session["uploaded_files"] = Json::object();
        session["uploaded_files"][key] = std::move(entries);
        session["updated_at"] = common::now_text();
        session["status"] = "staged";
        write_store_and_remove(ctx, store, dropped);
    }
    return get_integrated_analysis_workspace(ctx);
}

Json stage_integrated_analysis_uploads(const IntegratedContext& ctx, const std::string& session_id,
                                       const std::string& kind, const Json& file_items, const std::string& password,
                                       const UploadProgress& progress) {
    const std::string key = strip(kind);
    if (!find_kind(ctx.file_kinds, key))
        throw ValueError("지원하지 않는 파일 구분입니다.");
    const common::TempFolder folder("ovra_ia_");
    const fs::path received = folder.path() / "received";
    const fs::path converted = folder.path() / "csv";
    make_dirs(received);
    make_dirs(converted);
    Json paths = Json::array();
    std::map<std::string, std::string> people;
    const std::vector<fs::path> written = records::write_record_file_items(file_items, received);
    std::vector<fs::path> record_pdfs;
    for (const fs::path& path : written)
        if (key != "insurance_pdf" && common::lower(path.extension().string()) == ".pdf")
            record_pdfs.push_back(path);
    // Every record PDF of the upload is read by pdf.js from here on, side by side.
    const records::PdfJsSession pdfjs_session(record_pdfs, strip(password));
    std::map<std::string, std::string> birth_dates;
    for (const fs::path& path : written) {
        const bool is_pdf = common::lower(path.extension().string()) == ".pdf";
        if (key == "insurance_pdf" && is_pdf && is_protected_pdf(path)) {
            // Refused here when it does not open, rather than at the analysis; kept protected.
            const std::string opens = common::birth_date_password(password);
            documents::PdfDocument::open(path, opens);
            birth_dates[path.string()] = storage::encrypt_pii(opens);
        }
        if (key == "insurance_pdf" || !is_pdf) {
            paths.push_back(path.string());
            continue;
        }
        const fs::path csv = common::unique_path(converted / (path.stem().string() + ".csv"));
        // The PDF is kept as its table's CSV: whom its name line names, else its own name's person.
        std::string person = records::read_record_pdf_facts(path, strip(password)).person_name;
        people[csv.string()] = !person.empty() ? person : temp_sessions::_person_in_file_name(path.filename().string());
        ctx.extract_record_pdf(path, csv, strip(password), [&](const std::string& file_name, int page, int count) {
            if (progress)
                progress("PDF 분석 중...",
                         file_name + " (페이지 " + std::to_string(page) + "/" + std::to_string(count) + ")", page,
                         count);
        });
        paths.push_back(csv.string());
    }
    return stage_integrated_analysis_files(ctx, session_id, key, paths, people, birth_dates);
}

}  // namespace ovra::features::integrated_analysis
