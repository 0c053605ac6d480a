// Captured coverage pages: the text helpers, the HTML sections and tables (libxml2's lenient
// HTML parser), one capture folder as a snapshot, and the capture index with deletion.

#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <memory>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/features/customers/service.h"
#include "app/features/html_document.h"
#include "app/features/insurance/service.h"
#include "app/features/insurance/service_util.h"

namespace ovra::features::insurance {

using namespace detail;
using common::strip;

namespace {

bool is_hidden_container(const xmlNode* node) {
    return is_element_named(node, "script") || is_element_named(node, "style") || is_element_named(node, "template");
}

// The element's text strings in document order, each trimmed, empty ones dropped.
void collect_strings(const xmlNode* node, std::vector<std::string>& out) {
    if (node == nullptr)
        return;
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content != nullptr) {
                std::string piece = strip(reinterpret_cast<const char*>(child->content));
                if (!piece.empty())
                    out.push_back(std::move(piece));
            }
        } else if ((child->type == XML_ELEMENT_NODE && !is_hidden_container(child)) ||
                   child->type == XML_HTML_DOCUMENT_NODE) {
            collect_strings(child, out);
        }
    }
}

std::string element_text(const xmlNode* node, std::string_view separator) {
    std::vector<std::string> pieces;
    collect_strings(node, pieces);
    return common::join(pieces, separator);
}

std::string collapse_spaces(std::string_view text) {
    return common::join(common::split_ws(text), " ");
}

std::string id_of(const xmlNode* node) {
    if (node == nullptr || node->type != XML_ELEMENT_NODE)
        return "";
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>("id"));
    if (value == nullptr)
        return "";
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
}

void text_nodes(xmlNode* node, std::vector<xmlNode*>& out) {
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
            out.push_back(child);
        else if (child->type == XML_ELEMENT_NODE)
            text_nodes(child, out);
    }
}

Json tables_of(const HtmlDocument& doc, xmlNode* section_root) {
    Json tables = Json::array();
    if (section_root == nullptr)
        return tables;
    for (xmlNode* table : doc.select(".//table", section_root)) {
        std::vector<Json> kept;
        for (xmlNode* row : doc.select(".//tr", table)) {
            Json cells = Json::array();
            bool any = false;
            for (xmlNode* cell : doc.select(".//*[self::th or self::td]", row)) {
                std::string text = collapse_spaces(element_text(cell, " "));
                any = any || !text.empty();
                cells.push_back(std::move(text));
            }
            if (any)
                kept.push_back(std::move(cells));
        }
        if (kept.size() < 2)
            continue;
        if (kept.front().size() < 2 && kept.size() - 1 < 2)
            continue;
        Json rows = Json::array();
        for (size_t i = 1; i < kept.size(); ++i)
            rows.push_back(std::move(kept[i]));
        tables.push_back(Json{{"headers", std::move(kept.front())}, {"rows", std::move(rows)}});
    }
    return tables;
}

xmlNode* find_section_root_by_title(const HtmlDocument& doc, const std::string& title, const std::string& hint) {
    const std::string wanted = strip(title);
    std::vector<xmlNode*> nodes;
    text_nodes(doc.root(), nodes);
    for (xmlNode* node : nodes) {
        if (node->content == nullptr || collapse_spaces(reinterpret_cast<const char*>(node->content)) != wanted)
            continue;
        for (xmlNode* up = node->parent; up != nullptr; up = up->parent)
            if (id_of(up).find(hint) != std::string::npos)
                return up;
    }
    for (xmlNode* element : doc.select("//*[@id]"))
        if (id_of(element).find(hint) != std::string::npos)
            return element;
    return nullptr;
}

Json extract_section_payload(const HtmlDocument& doc, const std::string& title, const std::string& hint) {
    static const common::Regex many_breaks(R"(\n{3,})");
    xmlNode* section_root = find_section_root_by_title(doc, title, hint);
    std::string text;
    if (section_root != nullptr)
        text = strip(many_breaks.sub(element_text(section_root, "\n"), "\n\n"));
    Json lines = Json::array();
    for (std::string& line : clean_text_lines(text))
        lines.push_back(std::move(line));
    return Json{
        {"title", title}, {"text", text}, {"lines", std::move(lines)}, {"tables", tables_of(doc, section_root)}};
}

std::vector<std::string> lines_of(const Json& payload) {
    std::vector<std::string> out;
    for (const Json& line : list_of(payload, "lines"))
        out.push_back(value_text(line));
    return out;
}

bool is_line_break(char32_t cp) {
    return cp == U'\n' || cp == U'\r' || cp == U'\v' || cp == U'\f' || (cp >= 0x1C && cp <= 0x1E) || cp == 0x85 ||
           cp == 0x2028 || cp == 0x2029;
}

}  // namespace

std::vector<std::string> clean_text_lines(const std::string& value) {
    std::vector<std::string> out;
    const std::u32string text = common::to_u32(value);
    size_t start = 0;
    const auto take = [&](size_t end) {
        std::string line = collapse_spaces(common::from_u32(std::u32string_view(text).substr(start, end - start)));
        if (!line.empty() && std::find(out.begin(), out.end(), line) == out.end())
            out.push_back(std::move(line));
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (!is_line_break(text[i]))
            continue;
        take(i);
        if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        take(text.size());
    return out;
}

std::string find_customer_name_in_text(const std::string& value) {
    static const common::Regex joined("([가-힣]{2,})고객님");
    static const common::Regex spaced("([가-힣]{2,}) 고객님");
    auto match = joined.search_match(value);
    if (!match)
        match = spaced.search_match(value);
    if (!match)
        return "";
    return customers::normalize_customer_name_text(match->group(value, 1).value_or(""));
}

std::string find_line_after(const std::vector<std::string>& lines, const std::string& label) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == label)
            return i + 1 < lines.size() ? lines[i + 1] : std::string();
    return "";
}

std::string extract_amount_from_lines(const std::vector<std::string>& lines) {
    static const common::Regex amount(R"(([\d,]+원))");
    for (const std::string& line : lines)
        if (auto match = amount.search_match(line))
            return match->group(line, 1).value_or("");
    return "";
}

Json extract_html_tables_from_text(const std::string& html) {
    const HtmlDocument doc(html);
    return tables_of(doc, doc.root());
}

Json parse_insurance_snapshot_dir(const fs::path& snapshot_dir, const InsuranceContext& ctx) {
    const fs::path meta_file = snapshot_dir / "snapshot_meta.json";
    const fs::path html_file = snapshot_dir / "01_mainIframe.html";
    std::error_code ec;
    if (!fs::exists(meta_file, ec) || !fs::exists(html_file, ec))
        return Json();
    const Json meta =
        common::read_json(meta_file, Json{{"page", Json::object()}, {"frames", Json::array()}}, *ctx.data_lock);
    const std::string html = common::read_text_file(html_file);
    const std::string text = common::read_text_file(snapshot_dir / "01_mainIframe.txt");
    if (html.empty())
        return Json();
    const HtmlDocument doc(html);
    const std::vector<std::string> full_lines = clean_text_lines(text.empty() ? element_text(doc.root(), "\n") : text);
    const std::string customer_name =
        customers::normalize_customer_name_text(find_customer_name_in_text(common::join(full_lines, "\n")));
    const customers::CustomerMaps maps =
        ctx.build_customer_maps ? ctx.build_customer_maps() : customers::CustomerMaps{};
    const Json context = customers::resolve_customer_context(Json{{"customer_name", customer_name}}, maps);

    Json sections = Json::object();
    sections["overall_summary"] = extract_section_payload(doc, "전체요약", "contents_content1");
    sections["subscription_status"] = extract_section_payload(doc, "가입현황", "contents_content2");
    sections["diagnosis_analysis"] = extract_section_payload(doc, "진단/분석", "contents_content3");
    sections["consulting"] = extract_section_payload(doc, "컨설팅", "contents_content4");

    const Json& page = meta["page"];
    const Json& frames = meta["frames"];
    if (!page.is_object() || !frames.is_array())
        throw ValueError("snapshot meta of unexpected shape: " + meta_file.string());
    Json main_frame = Json::object();
    for (const Json& frame : frames) {
        if (!frame.is_object())
            throw ValueError("snapshot meta frame of unexpected shape: " + meta_file.string());
        if (trimmed(frame, "name") == "mainIframe") {
            main_frame = frame;
            break;
        }
    }

    const std::vector<std::string> overview = lines_of(sections["overall_summary"]);
    Json summary = Json::object();
    std::string label = customers::normalize_customer_name_text(find_line_after(full_lines, "스마트보장분석"));
    summary["customer_label"] = label.empty() ? customer_name : label;
    std::string contract = find_line_after(overview, "계약현황");
    summary["contract_status"] = contract.empty() ? find_line_after(full_lines, "계약현황") : contract;
    std::string premium = find_line_after(full_lines, "월보험료");
    summary["monthly_premium"] = premium.empty() ? extract_amount_from_lines(overview) : premium;
    std::string coverage = find_line_after(overview, "보장현황");
    summary["coverage_status"] = coverage.empty() ? find_line_after(full_lines, "보장현황") : coverage;
    summary["base_coverage"] = find_line_after(overview, "기준담보");
    summary["recommended_amount"] = find_line_after(overview, "권장금액");

    std::string captured_at = trimmed(meta, "captured_at");
    if (captured_at.empty())
        captured_at = file_mtime_text(snapshot_dir).value_or("");
    const std::string folder_name = snapshot_dir.filename().string();

    Json snapshot = Json::object();
    snapshot["id"] = common::safe_name(customer_name.empty() ? folder_name : customer_name + "_" + folder_name);
    snapshot["customer_code"] = text_of(context, "customer_code");
    snapshot["customer_name"] = customer_name;
    snapshot["captured_at"] = captured_at;
    snapshot["source_dir"] = snapshot_dir.string();
    snapshot["page_url"] = page.contains("href") ? page["href"] : Json("");
    snapshot["page_title"] = page.contains("title") ? page["title"] : Json("");
    snapshot["frame_url"] = main_frame.contains("href") ? main_frame["href"] : Json("");
    snapshot["summary"] = std::move(summary);
    snapshot["sections"] = std::move(sections);
    return snapshot;
}

// --- the capture index

namespace {

Json read_index_list(const InsuranceContext& ctx) {
    const Json data =
        common::read_json(ctx.insurance_snapshots_file, Json{{"snapshots", Json::array()}}, *ctx.data_lock);
    return data.is_object() && data.contains("snapshots") ? data["snapshots"] : Json::array();
}

std::vector<fs::path> sorted_folders(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        throw_os_error(ec.value(), folder.string());
    for (const fs::directory_entry& entry : it)
        if (entry.is_directory(ec))
            out.push_back(entry.path());
    std::stable_sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return common::lower(a.filename().string()) < common::lower(b.filename().string());
    });
    return out;
}

bool holds_meta(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(folder / "snapshot_meta.json", ec));
}

}  // namespace

void write_insurance_snapshots(const InsuranceContext& ctx, const Json& snapshots) {
    common::write_json(ctx.insurance_snapshots_file, Json{{"snapshots", snapshots}}, *ctx.data_lock);
}

Json sync_insurance_capture_index(const InsuranceContext& ctx) {
    std::lock_guard guard(*ctx.store_lock);
    std::error_code ec;
    fs::create_directories(ctx.analysis_scrapes_dir, ec);
    if (ec)
        throw_os_error(ec.value(), ctx.analysis_scrapes_dir.string());
    Json kept = Json::array();
    for (const fs::path& folder : sorted_folders(ctx.analysis_scrapes_dir)) {
        std::vector<fs::path> candidates;
        if (holds_meta(folder))
            candidates.push_back(folder);
        for (const fs::path& sub : sorted_folders(folder))
            if (holds_meta(sub))
                candidates.push_back(sub);
        for (const fs::path& candidate : candidates) {
            Json snapshot = parse_insurance_snapshot_dir(candidate, ctx);
            if (snapshot.is_object() && !text_of(snapshot, "customer_name").empty())
                kept.push_back(std::move(snapshot));
        }
    }
    // Snapshots saved from upload sessions have no capture folder to be found again: keep them.
    for (const Json& entry : read_index_list(ctx))
        if (entry.is_object() && !trimmed(entry, "saved_at").empty())
            kept.push_back(entry);
    sort_newest_first(kept, "captured_at", "customer_name");
    write_insurance_snapshots(ctx, kept);
    return kept;
}

Json get_insurance_snapshots(const InsuranceContext& ctx, bool sync) {
    if (sync)
        return sync_insurance_capture_index(ctx);
    // Only the data lock around the name cleaning: the customer list reads the index while it
    // holds that lock, so taking the store lock here could deadlock against an upload.
    std::lock_guard guard(*ctx.data_lock);
    Json snapshots = read_index_list(ctx);
    if (!snapshots.is_array())
        return snapshots;
    bool changed = false;
    for (Json& entry : snapshots) {
        if (!entry.is_object())
            continue;
        const std::string cleaned = customers::normalize_customer_name_text(
            entry.contains("customer_name") ? entry["customer_name"] : Json(""));
        if (cleaned != trimmed(entry, "customer_name")) {
            entry["customer_name"] = cleaned;
            changed = true;
        }
    }
    if (changed)
        write_insurance_snapshots(ctx, snapshots);
    return snapshots;
}

bool delete_insurance_snapshot(const InsuranceContext& ctx, const Json& snapshot_id) {
    std::lock_guard guard(*ctx.store_lock);
    const std::string target = strip(value_text(snapshot_id));
    Json store = read_temp_insurance_store(ctx);
    Json kept_sessions = Json::array();
    Json deleted;
    for (const Json& session : list_of(store, "sessions")) {
        if (deleted.is_null() && trimmed(record_of(session, "snapshot"), "id") == target)
            deleted = session;
        else
            kept_sessions.push_back(session);
    }
    if (!deleted.is_null()) {
        store["sessions"] = kept_sessions;
        if (trimmed(store, "active_session_id") == trimmed(deleted, "id"))
            store["active_session_id"] = kept_sessions.empty() ? std::string() : trimmed(kept_sessions[0], "id");
        store["updated_at"] = common::now_text();
        write_temp_insurance_store(ctx, store);
        delete_temp_insurance_session_files(ctx, deleted);
        return true;
    }
    const Json snapshots = get_insurance_snapshots(ctx, false);
    if (!snapshots.is_array())
        return false;
    Json kept = Json::array();
    Json found;
    for (const Json& entry : snapshots) {
        if (!entry.is_object())
            throw ValueError("capture index entry is not a record");
        if (found.is_null() && trimmed(entry, "id") == target)
            found = entry;
        else
            kept.push_back(entry);
    }
    if (found.is_null())
        return false;
    const Json source_dir = Json(text_of(found, "source_dir"));
    remove_dir_if_managed(source_dir, ctx.analysis_scrapes_dir);
    remove_dir_if_managed(source_dir, ctx.insurance_upload_root());
    write_insurance_snapshots(ctx, kept);
    return true;
}

long long delete_all_insurance_snapshots(const InsuranceContext& ctx) {
    std::lock_guard guard(*ctx.store_lock);
    long long count = static_cast<long long>(list_of(read_temp_insurance_store(ctx), "sessions").size());
    const Json snapshots = get_insurance_snapshots(ctx, false);
    if (snapshots.is_array())
        count += static_cast<long long>(snapshots.size());
    std::error_code ec;
    if (fs::is_directory(ctx.analysis_scrapes_dir, ec)) {
        fs::directory_iterator it(ctx.analysis_scrapes_dir, ec);
        if (ec)
            throw_os_error(ec.value(), ctx.analysis_scrapes_dir.string());
        for (const fs::directory_entry& entry : it) {
            std::error_code e;
            if (entry.is_directory(e) && !entry.is_symlink(e)) {
                fs::remove_all(entry.path(), e);
            } else if (entry.is_regular_file(e) || entry.is_symlink(e)) {
                if (::unlink(entry.path().c_str()) != 0 && errno != ENOENT)
                    throw_os_error(errno, entry.path().string());
            }
        }
    }
    write_insurance_snapshots(ctx, Json::array());
    clear_temp_insurance_session(ctx);
    return count;
}

}  // namespace ovra::features::insurance
