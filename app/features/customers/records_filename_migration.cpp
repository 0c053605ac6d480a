#include "app/features/customers/records_filename_migration.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/logging.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/features/storage_migrations/batch_state.h"

namespace ovra::features::customers {

namespace {

const std::vector<std::string> kCanonicalLabels = {"기본진료내역", "세부진료정보", "세부진료내역", "처방조제정보",
                                                   "처방조제내역"};

std::shared_ptr<spdlog::logger> mig_log() {
    return common::log::get("ovra.p2c_filename_mig");
}

bool is_digit_token(const std::string& token) {
    const std::u32string wide = common::to_u32(token);
    return !wide.empty() && std::all_of(wide.begin(), wide.end(), [](char32_t cp) { return common::is_digit(cp); });
}

long long number_in(const Json& state, const char* key) {
    const Json& v = state.contains(key) ? state[key] : Json(0);
    return v.is_number() ? v.get<long long>() : 0;
}

bool truthy_member(const Json& state, const char* key) {
    return state.contains(key) && common::json_truthy(state[key]);
}

}  // namespace

std::pair<std::string, std::string> _extract_code_from_bracket(const std::string& stem) {
    const std::string text = common::strip(stem);
    static const common::Regex pattern(R"(^\[([^\]]+)\]\s*(.*)$)");
    if (auto m = pattern.match(text); m && m->end() == text.size())
        return {common::strip(m->group(text, 1).value_or("")), common::strip(m->group(text, 2).value_or(""))};
    return {"", text};
}

std::pair<bool, std::string> needs_rename(const std::string& stem) {
    const auto [code, rest] = _extract_code_from_bracket(stem);
    if (code.empty() || rest.empty())
        return {false, ""};
    const std::vector<std::string> tokens = common::split_ws(rest);
    auto label = std::find_first_of(tokens.begin(), tokens.end(), kCanonicalLabels.begin(), kCanonicalLabels.end());
    if (label == tokens.end())
        return {false, ""};
    bool car = false;
    for (size_t i = 1; i < tokens.size(); ++i)
        car = car || tokens[i].find("자동차") != std::string::npos;
    const std::string target = *label + (car ? " 자동차" : "");
    std::vector<std::string> core;
    for (const std::string& token : tokens) {
        if (!is_digit_token(token))
            core.push_back(token);
    }
    if (common::join(core, " ") == target)
        return {false, ""};
    return {true, "[" + code + "] " + target};
}

bool _is_rename_target(const std::string& file_name, const RecordCsvTest& is_record_csv) {
    if (std::find(storage_migrations::kNonRecordFileNames.begin(), storage_migrations::kNonRecordFileNames.end(),
                  file_name) != storage_migrations::kNonRecordFileNames.end())
        return false;
    if (!common::ends_with(common::lower(file_name), ".csv"))
        return false;
    return is_record_csv(file_name);
}

fs::path _unique_path(const fs::path& path) {
    if (!storage_migrations::entry_exists(path))
        return path;
    const std::string stem = path.stem().string();
    const std::string ext = path.extension().string();
    for (long n = 2;; ++n) {
        const fs::path candidate = path.parent_path() / (stem + " " + std::to_string(n) + ext);
        if (!storage_migrations::entry_exists(candidate))
            return candidate;
    }
}

bool _has_rename_needed_file(const fs::path& test_db_dir, const RecordCsvTest& is_record_csv) {
    if (!storage_migrations::entry_exists(test_db_dir))
        return false;
    std::error_code ec;
    fs::directory_iterator top(test_db_dir, ec);
    if (ec)
        throw_os_error(ec.value(), test_db_dir.string());
    for (const fs::directory_entry& folder : top) {
        if (!folder.is_directory())
            continue;
        fs::directory_iterator inner(folder.path(), ec);
        if (ec)
            throw_os_error(ec.value(), folder.path().string());
        for (const fs::directory_entry& file : inner) {
            if (!file.is_regular_file())
                continue;
            const std::string name = file.path().filename().string();
            if (_is_rename_target(name, is_record_csv) && needs_rename(file.path().stem().string()).first)
                return true;
        }
    }
    return false;
}

Json _default_state() {
    return Json{{"schema_version", 1}, {"overall_status", storage_migrations::kBatchNotStarted},
                {"renamed", 0},        {"failed", 0},
                {"completed_at", ""},  {"index_sync_pending", false}};
}

Json _load_state(const fs::path& state_path) {
    return storage_migrations::load_batch_state(state_path, _default_state(), *mig_log(), "[P2-C] ");
}

bool _save_state(const fs::path& state_path, const Json& state) {
    return storage_migrations::save_batch_state(state_path, state, *mig_log(), "[P2-C] ", false);
}

Json run_records_filename_migration(const fs::path& test_db_dir, const fs::path& state_path,
                                    const RecordCsvTest& is_record_csv,
                                    const std::function<void()>& sync_customer_files_index) {
    Json summary{{"overall_status", storage_migrations::kBatchNotStarted},
                 {"renamed_this_run", 0},
                 {"renamed", 0},
                 {"failed", 0},
                 {"skipped_already_done", 0},
                 {"skipped_guard", false}};
    Json state = _load_state(state_path);
    const std::string overall = state.value("overall_status", Json(storage_migrations::kBatchNotStarted)).is_string()
                                    ? state["overall_status"].get<std::string>()
                                    : std::string();
    summary["renamed"] = number_in(state, "renamed");
    summary["failed"] = number_in(state, "failed");

    if (overall == storage_migrations::kBatchCompleted) {
        if (!truthy_member(state, "index_sync_pending")) {
            if (!_has_rename_needed_file(test_db_dir, is_record_csv)) {
                mig_log()->info("[P2-C] 완료 상태 + rename 필요 파일 없음 — skip");
                summary["overall_status"] = storage_migrations::kBatchCompleted;
                summary["skipped_guard"] = true;
                return summary;
            }
            mig_log()->info("[P2-C] 완료 상태지만 rename 필요 파일 발견 — partial 전환 후 재처리");
        } else {
            mig_log()->info("[P2-C] 완료 상태지만 인덱스 재빌드 밀림(pending) — partial 전환 후 재시도");
        }
    }

    auto rebuild = [&](bool& pending, const char* ok_line, const char* fail_line) {
        try {
            sync_customer_files_index();
            pending = false;
            if (ok_line)
                mig_log()->info(ok_line);
        } catch (const std::exception& error) {
            pending = true;
            mig_log()->error(fmt::runtime(fail_line), error.what());
        }
    };

    if (!storage_migrations::entry_exists(test_db_dir)) {
        bool pending = truthy_member(state, "index_sync_pending");
        if (pending)
            rebuild(pending, "[P2-C] db 루트 없음 — 밀린 인덱스 재빌드 재시도 성공",
                    "[P2-C] db 루트 없음 — 밀린 인덱스 재빌드 재시도 실패(partial 유지): {}");
        state["index_sync_pending"] = pending;
        if (pending) {
            state["overall_status"] = storage_migrations::kBatchPartial;
            _save_state(state_path, state);
            summary["overall_status"] = storage_migrations::kBatchPartial;
            return summary;
        }
        mig_log()->info("[P2-C] db 루트 없음({}) — 완료 처리", test_db_dir.string());
        state["overall_status"] = storage_migrations::kBatchCompleted;
        state["completed_at"] = storage_migrations::iso_now();
        _save_state(state_path, state);
        summary["overall_status"] = storage_migrations::kBatchCompleted;
        return summary;
    }

    long long renamed = 0;
    long long failed = 0;
    long long skipped = 0;
    for (const fs::directory_entry& folder : storage_migrations::folder_entries(test_db_dir, true)) {
        if (!folder.is_directory())
            continue;
        for (const fs::directory_entry& file : storage_migrations::folder_entries(folder.path(), true)) {
            if (!file.is_regular_file())
                continue;
            const std::string name = file.path().filename().string();
            if (!_is_rename_target(name, is_record_csv))
                continue;
            const auto [should, new_stem] = needs_rename(file.path().stem().string());
            if (!should) {
                ++skipped;
                continue;
            }
            const fs::path target = _unique_path(folder.path() / (new_stem + file.path().extension().string()));
            std::error_code ec;
            fs::rename(file.path(), target, ec);
            if (ec) {
                ++failed;
                mig_log()->error("[P2-C] rename 실패(원본 보존): {} — {}", file.path().string(), ec.message());
            } else {
                ++renamed;
                mig_log()->debug("[P2-C] rename: {} → {}", name, target.filename().string());
            }
        }
    }

    bool pending = truthy_member(state, "index_sync_pending");
    if (renamed > 0 || pending) {
        rebuild(pending, nullptr, "[P2-C] 인덱스 재빌드 실패 — partial 유지(다음 기동 재시도): {}");
        if (!pending)
            mig_log()->info("[P2-C] 인덱스 재빌드 완료 (renamed={})", renamed);
    }
    const long long total_renamed = number_in(state, "renamed") + renamed;
    const long long total_failed = number_in(state, "failed") + failed;
    state["index_sync_pending"] = pending;
    const bool done = failed == 0 && !pending && !_has_rename_needed_file(test_db_dir, is_record_csv);
    const char* new_overall = done ? storage_migrations::kBatchCompleted : storage_migrations::kBatchPartial;
    state["overall_status"] = new_overall;
    state["renamed"] = total_renamed;
    state["failed"] = total_failed;
    if (done)
        state["completed_at"] = storage_migrations::iso_now();
    _save_state(state_path, state);
    mig_log()->info("[P2-C] 배치 완료: renamed={}, skip={}, failed={}, overall={}", renamed, skipped, failed,
                    new_overall);
    summary["overall_status"] = new_overall;
    summary["renamed_this_run"] = renamed;
    summary["renamed"] = total_renamed;
    summary["failed"] = total_failed;
    summary["skipped_already_done"] = skipped;
    return summary;
}

}  // namespace ovra::features::customers
