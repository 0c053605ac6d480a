// Capture folders as snapshots, and the capture index with deletion.

#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <memory>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/features/customer_register/service.h"
#include "app/features/insurance/capture_page.h"
#include "app/features/insurance/service.h"
#include "app/features/insurance/service_util.h"

namespace ovra::features::insurance {

using namespace detail;
using common::strip;

namespace {

const char* const kDamagedCapture =
    "저장된 보장분석 화면 정보가 손상되어 읽을 수 없습니다. 보장분석 화면을 다시 저장해 주세요.";

}  // namespace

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
    CapturePage page_content = read_capture_page(html, text);
    const std::string& customer_name = page_content.customer_name;
    const customer_register::CustomerMaps maps =
        ctx.build_customer_maps ? ctx.build_customer_maps() : customer_register::CustomerMaps{};
    const Json context = customer_register::resolve_customer_context(Json{{"customer_name", customer_name}}, maps);

    const Json& page = meta["page"];
    const Json& frames = meta["frames"];
    if (!page.is_object() || !frames.is_array())
        throw ValueError("snapshot meta of unexpected shape: " + meta_file.string(), kDamagedCapture);
    Json main_frame = Json::object();
    for (const Json& frame : frames) {
        if (!frame.is_object())
            throw ValueError("snapshot meta frame of unexpected shape: " + meta_file.string(), kDamagedCapture);
        if (trimmed(frame, "name") == "mainIframe") {
            main_frame = frame;
            break;
        }
    }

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
    snapshot["summary"] = std::move(page_content.summary);
    snapshot["sections"] = std::move(page_content.sections);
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
        const std::string cleaned = customer_register::normalize_customer_name_text(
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
            throw ValueError(kDamagedCaptureIndex);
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
