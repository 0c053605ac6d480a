#include "app/features/records/service.h"
#include "app/features/customer_register/files.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>
#include <utility>

#include "app/common/csv.h"
#include "app/common/digest.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/documents/pdf_document.h"
#include "app/documents/record_columns.h"
#include "app/drug_master/drug_text.h"
#include "app/features/records/pdf_parser.h"
#include "app/storage/security.h"

namespace ovra::features::records {

namespace {

const char* const kNoSession = "저장할 진료기록 임시 세션을 찾을 수 없습니다.";
const std::vector<std::string> kMergeEncodings = {"utf-8-sig", "cp949", "euc-kr", "utf-8"};

std::string trimmed(const Json& object, const char* key) {
    return common::strip(common::text_form(common::member_or_null(object, key)));
}

Json sessions_in(const Json& store) {
    const Json& sessions = common::member_or_null(store, "sessions");
    return sessions.is_array() ? sessions : Json::array();
}

Json files_of(const Json& session) {
    const Json& files = common::member_or_null(session, "files");
    return files.is_array() ? files : Json::array();
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

std::string base_name_of(const Json& session) {
    std::string name = trimmed(session, "name");
    return name.empty() ? features::temp_sessions::DEFAULT_SESSION_NAME : name;
}

}  // namespace

// --- thin store operations

Json read_temp_records_store() {
    return features::temp_sessions::read_store();
}

void write_temp_records_store(const Json& data) {
    features::temp_sessions::write_store(data);
}

void clear_temp_record_session() {
    features::temp_sessions::clear_store();
}

bool clear_temp_record_session_by_id(const std::string& session_id) {
    return features::temp_sessions::clear_session_by_id(session_id);
}

Json get_records(const std::function<Json(const fs::path&, const std::vector<std::string>&)>& read_csv,
                 const fs::path& records_file, const std::vector<std::string>& records_fields) {
    return read_csv(records_file, records_fields);
}

std::string source_group_of(const Json& session) {
    return trimmed(session, "source") == DISCLOSURE_UPLOAD_SOURCE ? "disclosure" : "records";
}

// --- display names

std::string make_temp_display_name(const std::string& base_name, const std::string& current_session_id,
                                   const std::optional<std::string>& source_group, const DisplayNameSources& sources) {
    std::string name = common::strip(base_name);
    if (name.empty())
        name = features::temp_sessions::DEFAULT_SESSION_NAME;
    int earlier = 0;
    try {
        const std::string current = common::strip(current_session_id);
        const Json sessions = sources.list_temp_sessions ? sources.list_temp_sessions() : Json::array();
        for (const Json& session : sessions) {
            if (trimmed(session, "name") != name)
                continue;
            if (source_group && source_group_of(session) != *source_group)
                continue;
            const std::string id = trimmed(session, "session_id");
            if (current.empty() || id < current)
                ++earlier;
        }
    } catch (...) {
        // A listing that fails keeps the count reached.
    }
    std::unordered_map<std::string, Json> by_name;
    try {
        if (sources.customers_by_name)
            by_name = sources.customers_by_name();
    } catch (...) {
        by_name.clear();
    }
    int counter = earlier + (by_name.count(name) ? 1 : 0);
    if (counter == 0)
        return name + " (" + features::temp_sessions::TEMP_LABEL + ")";
    for (;; ++counter) {
        std::string candidate = name + " (" + features::temp_sessions::TEMP_LABEL + "-" + std::to_string(counter) + ")";
        if (!by_name.count(candidate))
            return candidate;
    }
}

Json build_temp_record_customers(const std::function<Json()>& read_store,
                                 const std::function<Json(const Json&)>& build_temp_record_customer) {
    Json out = Json::array();
    for (const Json& session : sessions_in(read_store())) {
        Json customer = build_temp_record_customer(session);
        if (common::json_truthy(customer))
            out.push_back(std::move(customer));
    }
    return out;
}

// --- same-kind merge

namespace {

// A cell as two rows are told apart: white space runs as one blank, and none in a drug column,
// where a name read from a wrapped cell ("세파클러캡슐250밀리그 램", as the pdf.js reader once
// stored it) is the one printed ("세파클러캡슐250밀리그램").
std::string normalized_cell(const std::optional<std::string>& value, bool drug_column) {
    if (!value)
        return {};
    const std::string text = common::nfkc(*value);
    return drug_column ? drug_master::drug_name_key(text) : common::join(common::split_ws(text), " ");
}

// The blanks between Korean letters in a row's drug cells: of two rows told equal, the one with
// fewer keeps its spelling, as a wrapped name runs on there ("세파클러캡슐250밀리그램").
size_t drug_blanks(const std::vector<std::string>& cells, const std::vector<bool>& drug) {
    size_t blanks = 0;
    for (size_t c = 0; c < cells.size(); ++c) {
        if (!drug[c])
            continue;
        const std::u32string text = common::to_u32(cells[c]);
        for (size_t i = 1; i + 1 < text.size(); ++i)
            if (common::is_py_space(text[i]) && common::is_hangul_syllable(text[i - 1])) {
                size_t after = i;
                while (after < text.size() && common::is_py_space(text[after]))
                    ++after;
                blanks += after < text.size() && common::is_hangul_syllable(text[after]);
                i = after - 1;
            }
    }
    return blanks;
}

struct MergeRow {
    const common::CsvTable* table;
    size_t index;
};

// The contents of a session's uploaded copies, as digests; empty when one cannot be read.
std::multiset<std::string> upload_digests(const Json& session) {
    std::multiset<std::string> digests;
    const Json& files = common::member_or_null(session, "files");
    for (const Json& file : files.is_array() ? files : Json::array()) {
        try {
            digests.insert(common::sha256_hex(
                storage::read_decrypted_bytes(fs::path(common::text_form(common::member_or_null(file, "path"))))));
        } catch (const std::exception&) {
            return {};
        }
    }
    return digests;
}

// The name of an earlier session made of the very same files as `session`, or "": as its tab in
// `workspace` shows it ("박서윤 (임시-1)"), else its stored display name.
std::string earlier_session_of_same_files(const Json& session, const Json& workspace) {
    const std::multiset<std::string> mine = upload_digests(session);
    if (mine.empty())
        return {};
    const std::string id = common::text_form(common::member_or_null(session, "session_id"));
    try {
        for (const Json& other : features::temp_sessions::list_sessions()) {
            const std::string other_id = common::text_form(common::member_or_null(other, "session_id"));
            if (other_id == id || upload_digests(other) != mine)
                continue;
            const Json& tabs = common::member_or_null(workspace, "customers");
            for (const Json& tab : tabs.is_array() ? tabs : Json::array())
                if (tab.is_object() && common::text_form(common::member_or_null(tab, "temp_session_id")) == other_id)
                    return common::text_form(common::member_or_null(tab, "name"));
            return common::text_form(common::member_or_null(other, "display_name"));
        }
    } catch (const std::exception&) {
    }
    return {};
}

}  // namespace

std::optional<std::string> _concat_same_kind_csv(const std::vector<fs::path>& paths, const fs::path& out_path) {
    try {
        std::vector<common::CsvTable> tables;
        tables.reserve(paths.size());
        std::vector<std::string> header;
        std::vector<MergeRow> rows;
        for (const fs::path& path : paths) {
            const std::string text = storage::read_decrypted_text(path, kMergeEncodings);
            common::CsvTable& table = tables.emplace_back(common::csv_table_from_records(common::parse_csv(text)));
            // An older copy of a table lines up with a newer one under the stored names.
            documents::to_stored_record_header(table.columns);
        }
        for (const common::CsvTable& table : tables) {
            for (size_t r = 0; r < table.rows.size(); ++r) {
                for (const std::string& column : table.columns) {
                    if (!column.empty() && std::find(header.begin(), header.end(), column) == header.end())
                        header.push_back(column);
                }
                rows.push_back({&table, r});
            }
        }
        if (rows.empty() || header.empty())
            return std::nullopt;
        using Key = std::pair<std::vector<std::pair<std::string, std::string>>, std::vector<std::string>>;
        std::map<Key, size_t> seen;
        std::vector<bool> drug;
        for (const std::string& column : header)
            drug.push_back(is_drug_column(column));
        std::vector<std::vector<std::string>> kept;
        for (const MergeRow& ref : rows) {
            const common::CsvTable& table = *ref.table;
            const common::CsvTable::Row& row = table.rows[ref.index];
            Key key;
            for (size_t c = 0; c < table.columns.size(); ++c) {
                const std::string name = common::strip(table.columns[c]);
                if (name == "순번" || name == "번호")
                    continue;
                key.first.emplace_back(name, normalized_cell(row.values[c], is_drug_column(name)));
            }
            std::sort(key.first.begin(), key.first.end());
            for (const std::string& cell : row.surplus)
                key.second.push_back(normalized_cell(cell, false));
            std::vector<std::string> cells;
            cells.reserve(header.size());
            for (const std::string& column : header)
                cells.push_back(table.get(row, column));
            const auto [at, fresh] = seen.try_emplace(std::move(key), kept.size());
            if (fresh)
                kept.push_back(std::move(cells));
            else if (drug_blanks(cells, drug) < drug_blanks(kept[at->second], drug))
                kept[at->second] = std::move(cells);
        }
        std::string out = "\xEF\xBB\xBF";
        common::append_csv_record(out, header);
        for (const std::vector<std::string>& cells : kept)
            common::append_csv_record(out, cells);
        storage::write_encrypted_file(out_path, out);
        return out_path.string();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// --- the analyses' view of a session

namespace {

// The stored session of the id (the first stored one for an empty id), or null.
Json find_temp_session(const std::string& target_session_id, const std::function<Json()>& read_store) {
    const Json sessions = sessions_in(read_store());
    if (target_session_id.empty())
        return sessions.empty() ? Json() : (sessions.front().is_null() ? Json::object() : sessions.front());
    const std::string target = common::strip(target_session_id);
    for (const Json& candidate : sessions) {
        if (trimmed(candidate, "session_id") == target)
            return candidate.is_null() ? Json::object() : candidate;
    }
    return nullptr;
}

struct SessionRecordFiles {
    std::vector<fs::path> basic;
    std::vector<fs::path> detail;
    std::vector<fs::path> rx;
};

// The session's record CSVs that exist, by the kind the analyses read them as.
SessionRecordFiles session_record_files(const Json& session) {
    SessionRecordFiles out;
    for (const Json& entry : files_of(session)) {
        if (!entry.is_object())
            throw ValueError("a staged file entry must be a mapping");
        const std::string path = trimmed(entry, "csv_path");
        if (!path_exists(path))
            continue;
        const std::string kind = trimmed(entry, "record_kind");
        const std::string file_name = trimmed(entry, "file_name");
        if (kind == features::temp_sessions::BASIC_RECORD_KIND)
            out.basic.emplace_back(path);
        else if (kind == features::temp_sessions::DETAIL_RECORD_KIND)
            out.detail.emplace_back(path);
        else if (kind == features::temp_sessions::PRESCRIPTION_RECORD_KIND ||
                 file_name.find("처방조제") != std::string::npos ||
                 common::lower(file_name).find("prescription") != std::string::npos)
            out.rx.emplace_back(path);
    }
    return out;
}

}  // namespace

Json temp_session_record_files(const std::string& target_session_id, const std::function<Json()>& read_store) {
    const Json session = find_temp_session(target_session_id, read_store);
    if (session.is_null())
        return nullptr;
    const SessionRecordFiles files = session_record_files(session);
    const auto listed = [](const std::vector<fs::path>& paths) {
        Json out = Json::array();
        for (const fs::path& path : paths)
            out.push_back(path.string());
        return out;
    };
    return Json{{"basic", listed(files.basic)}, {"detail", listed(files.detail)}, {"rx", listed(files.rx)}};
}

Json load_temp_session_record_paths(const std::string& target_session_id, const std::function<Json()>& read_store,
                                    const MakeDisplayName& make_display_name) {
    const Json session = find_temp_session(target_session_id, read_store);
    if (session.is_null())
        return nullptr;
    auto [basic, detail, rx] = session_record_files(session);
    if (basic.empty())
        return nullptr;
    const std::string session_id = trimmed(session, "session_id");
    const fs::path merge_dir = basic.front().parent_path();
    auto resolve = [&](const std::vector<fs::path>& paths, const char* merged_name) -> Json {
        if (paths.empty())
            return nullptr;
        if (paths.size() == 1)
            return paths.front().string();
        // Under the lock the switch of protection converts the session's tables under.
        std::lock_guard guard(features::temp_sessions::temp_store_lock());
        const auto merged = _concat_same_kind_csv(paths, merge_dir / merged_name);
        return merged && !merged->empty() ? *merged : paths.front().string();
    };
    const Json basic_path = resolve(basic, "_merged_basic_records.csv");
    const Json detail_path = resolve(detail, "_merged_detail_records.csv");
    const Json rx_path = resolve(rx, "_merged_prescription_records.csv");
    const std::string display = make_display_name(base_name_of(session), session_id, source_group_of(session));
    Json bundle = Json::object();
    bundle["customer_code"] =
        session_id.empty() ? std::string("__temp_records__") : features::temp_sessions::TEMP_CODE_PREFIX + session_id;
    bundle["customer_name"] = display;
    bundle["basic_csv_path"] = basic_path;
    bundle["detail_csv_path"] = detail_path;
    bundle["rx_csv_path"] = rx_path;
    bundle["basic"] = basic_path;
    bundle["data_issued_at"] = trimmed(session, "data_issued_at");
    bundle["data_issued_date"] = trimmed(session, "data_issued_date");
    bundle["data_issued_source"] = trimmed(session, "data_issued_source");
    return bundle;
}

Json load_temp_session_records(const std::string& target_session_id,
                               const std::function<Json(const fs::path&)>& read_external_csv,
                               const MakeDisplayName& make_display_name) {
    const Json sessions = features::temp_sessions::list_sessions();
    const std::string target = common::strip(target_session_id);
    Json out = Json::array();
    for (const Json& session : sessions) {
        const std::string session_id = trimmed(session, "session_id");
        if (!target.empty() && session_id != target)
            continue;
        const std::string base_name = base_name_of(session);
        const std::string display = make_display_name(base_name, session_id, source_group_of(session));
        std::string code = trimmed(session, "code");
        if (code.empty())
            code = features::temp_sessions::TEMP_CODE_PREFIX + session_id;
        for (const Json& entry : files_of(session)) {
            const std::string csv_path = trimmed(entry, "csv_path");
            if (!path_exists(csv_path))
                continue;
            const std::string kind = trimmed(entry, "record_kind");
            std::string source_file = trimmed(entry, "file_name");
            if (source_file.empty())
                source_file = fs::path(csv_path).filename().string();
            for (Json row : read_external_csv(csv_path)) {
                row["customer_code"] = code;
                row["customer_name"] = display;
                row["base_customer_name"] = base_name;
                row["temp_session_id"] = session_id;
                row["record_kind"] = kind;
                row["source_file"] = source_file;
                out.push_back(std::move(row));
            }
        }
    }
    return out;
}

// --- staging uploads

namespace {

bool names_pdf(const std::string& path_text) {
    return common::lower(fs::path(common::strip(path_text)).extension().string()) == ".pdf";
}

}  // namespace

Json stage_temp_record_files(const std::vector<std::string>& source_paths, const std::string& source,
                             const std::optional<std::string>& password,
                             const features::temp_sessions::ProgressCallback& progress_cb,
                             const StageRecordFilesCollaborators& collaborators) {
    const char* const tag = "stage_temp_record_files";
    const bool encrypted = password && !password->empty();
    records_debug(tag, "START files=" + std::to_string(source_paths.size()) + " source=" + source +
                           " encrypted=" + (encrypted ? "Y" : "N"));
    std::vector<fs::path> pdfs;
    for (const std::string& path : source_paths)
        if (names_pdf(path))
            pdfs.emplace_back(common::strip(path));
    const int pdf_total = static_cast<int>(pdfs.size());
    // The upload's PDFs are read by pdf.js from here on, side by side, while the pages are
    // counted and each file is staged in turn.
    std::optional<PdfJsSession> pdfjs_session(std::in_place, pdfs, password.value_or(""));
    std::map<std::string, int> page_counts;
    std::map<std::string, long long> cumulative_offset;
    long long running = 0;
    for (const std::string& entry : source_paths) {
        const std::string path = common::strip(entry);
        if (!names_pdf(path))
            continue;
        int count = 0;
        try {
            count = documents::PdfDocument::open(path, password.value_or(""))->page_count();
        } catch (const std::exception& error) {
            records_debug(tag, "WARN: page count failed index=" + std::to_string(page_counts.size() + 1) +
                                   " error=" + error_type_name(error));
            count = 0;
        }
        page_counts[path] = count;
        cumulative_offset[fs::path(path).filename().string()] = running;
        running += count;
    }
    const long long total_pages_all = running;
    records_debug(tag, "page count complete total_pages=" + std::to_string(total_pages_all) +
                           " documents=" + std::to_string(page_counts.size()));

    int pdf_idx_holder = 0;
    std::vector<std::string> session_ids;
    features::temp_sessions::StageOptions options;
    options.error_type_name = [](const std::exception& error) { return error_type_name(error); };
    options.session_id_out = &session_ids;
    options.source = source;
    options.password = password;
    options.progress_cb = progress_cb;
    options.metadata_extractor = [&](const fs::path& src) -> temp_sessions::RecordPdfFacts {
        try {
            return read_record_pdf_facts(src, password);
        } catch (const std::exception& error) {
            records_debug(tag, "WARN: pdf metadata failed error=" + error_type_name(error));
            return {};
        }
    };
    options.extractor = [&](const fs::path& src, const fs::path& dst) {
        ++pdf_idx_holder;
        records_debug(tag, "_extractor[" + std::to_string(pdf_idx_holder) + "/" + std::to_string(pdf_total) + "]");
        const auto found = cumulative_offset.find(src.filename().string());
        const long long base = found == cumulative_offset.end() ? 0 : found->second;
        PageProgressCallback page_cb = [&, base](const std::string& file_name, int page_idx, int page_total) {
            if (!progress_cb)
                return;
            try {
                const long long current = base + page_idx;
                const long long total = total_pages_all > 0 ? total_pages_all : page_total;
                const std::string sub =
                    file_name + " (페이지 " + std::to_string(page_idx) + "/" + std::to_string(page_total) + ")";
                progress_cb("PDF 분석 중...", sub, current, total);
            } catch (...) {
            }
        };
        collaborators.extract_temp_record_pdf(src, dst, password, page_cb);
    };
    records_debug(tag, "temp_record_session.stage_temp_session 호출 직전 (pdf_total=" + std::to_string(pdf_total) +
                           " total_pages=" + std::to_string(total_pages_all) + ")");
    const Json session = collaborators.stage_temp_session(source_paths, options);
    pdfjs_session.reset();
    records_debug(tag, "stage_temp_session 완료 -> get_record_workspace 호출");
    Json workspace = collaborators.get_record_workspace();
    long long customers = 0;
    long long temporary = 0;
    if (workspace.is_object()) {
        const Json& list = common::member_or_null(workspace, "customers");
        if (list.is_array()) {
            customers = static_cast<long long>(list.size());
            for (const Json& customer : list) {
                if (customer.is_object() && common::json_truthy(common::member_or_null(customer, "is_temp_session")))
                    ++temporary;
            }
        }
    }
    if (workspace.is_object() && session.is_object()) {
        const Json& skipped = common::member_or_null(session, "skipped_files");
        workspace["skipped_files"] = common::json_truthy(skipped) ? skipped : Json::array();
        // The new session, also for a page whose tab list leaves this source out.
        if (!session_ids.empty())
            workspace["staged"] =
                Json{{"code", std::string(features::temp_sessions::TEMP_CODE_PREFIX) + session_ids.back()},
                     {"temp_session_id", session_ids.back()},
                     {"temp_source", source}};
        // The same files staged before: the page says so, so the planner is not left with twins.
        if (const std::string earlier = earlier_session_of_same_files(session, workspace); !earlier.empty())
            workspace["same_files_as"] = earlier;
    }
    long long skipped_count = 0;
    if (workspace.is_object()) {
        const Json& skipped = common::member_or_null(workspace, "skipped_files");
        skipped_count = skipped.is_array() ? static_cast<long long>(skipped.size()) : 0;
    }
    records_debug(tag, "END workspace customers=" + std::to_string(customers) + " temp=" + std::to_string(temporary) +
                           " skipped=" + std::to_string(skipped_count));
    return workspace;
}

// --- saving a session into a customer

Json save_temp_record_session(const std::string& session_id, const std::string& customer_code,
                              const SaveSessionCollaborators& c) {
    const std::string id = common::strip(session_id);
    const std::string wanted_code = common::strip(customer_code);
    if (id.empty())
        throw ValueError(kNoSession);
    if (wanted_code.empty())
        throw ValueError("연결할 고객을 선택해 주세요.");
    Json customer;
    for (const Json& candidate : c.get_customers()) {
        if (trimmed(candidate, "code") == wanted_code) {
            customer = candidate;
            break;
        }
    }
    if (customer.is_null())
        throw ValueError("선택한 고객을 찾을 수 없습니다.");
    // Only ids the store makes may name the session's folder.
    if (!features::temp_sessions::is_valid_session_id(id))
        throw ValueError(kNoSession);
    const Json session = features::temp_sessions::find_session_by_id(id);
    if (session.is_null() || trimmed(session, "session_id") != id)
        throw ValueError(kNoSession);
    const Json files = files_of(session);
    if (files.empty())
        throw ValueError("저장할 진료기록 파일이 없습니다.");
    const std::string code = trimmed(customer, "code");
    const std::string name = trimmed(customer, "name");

    for (const Json& entry : files) {
        const std::string upload = trimmed(entry, "path");
        const std::string csv = trimmed(entry, "csv_path");
        const std::string ext = common::lower(trimmed(entry, "source_ext"));
        const std::string kind = trimmed(entry, "record_kind");
        std::error_code ec;
        if (c.store_original_uploads && ext == ".pdf" && !upload.empty() && fs::is_regular_file(upload, ec))
            c.copy_customer_import_file(code, name, upload);
        if (!path_exists(csv))
            continue;
        const std::string label = c.canonical_record_label(kind);
        if (label.empty()) {
            c.copy_customer_import_file(code, name, csv);
            continue;
        }
        const fs::path folder = c.customer_storage_dir(code);
        fs::create_directories(folder);
        const std::string file_name = trimmed(entry, "file_name");
        const std::string stem =
            fs::path(file_name.empty() ? fs::path(csv).filename().string() : file_name).stem().string();
        const std::string canonical = label + " " + stem + ".csv";
        const fs::path target = c.unique_path(folder / c.normalized_import_name(code, name, canonical));
        try {
            storage::write_encrypted_file(target, common::read_file_bytes(csv));
        } catch (const std::exception& error) {
            common::log::get("ovra.p2b_step3")
                ->error("temporary session record not stored at {}: {}", target.string(), error.what());
            throw;
        }
        c.set_customer_analysis_pending(code, name);
    }
    c.sync_customer_files_index();

    // Disclosure results go along with their per-criteria folders.
    try {
        const fs::path session_folder = features::temp_sessions::session_dir(id);
        std::vector<fs::path> candidates{session_folder / "disclosure"};
        std::error_code ec;
        if (fs::is_directory(session_folder, ec)) {
            for (const fs::directory_entry& child : fs::directory_iterator(session_folder)) {
                if (child.is_directory())
                    candidates.push_back(child.path() / "disclosure");
            }
        }
        for (const fs::path& candidate : candidates) {
            if (fs::is_directory(candidate, ec)) {
                common::copy_tree_with_times(candidate, c.customer_storage_dir(code) / "disclosure");
                break;
            }
        }
    } catch (const fs::filesystem_error&) {
    } catch (const OSError&) {
    }
    features::temp_sessions::clear_session_by_id(id);
    return c.get_record_workspace();
}

}  // namespace ovra::features::records
