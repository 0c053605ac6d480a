#pragma once
// The local store of PAMS collections: one SQLite row per distinct collected content, the
// contract records only as a protected blob, plain columns for metadata alone.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/errors.h"
#include "app/common/json.h"

struct sqlite3;

namespace ovra::features::pams {

namespace fs = std::filesystem;

// 16 ASCII bytes of this store alone: a blob of another store never opens here.
inline constexpr std::string_view PAMS_ENTROPY = "Pk7-Snap vault26";

// The protection service refused, or its self-test gave back other bytes.
class EncryptionUnavailable : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

// A failure reported by SQLite, with its result code.
class DatabaseError : public RuntimeError {
public:
    DatabaseError(int code, const std::string& message) : RuntimeError(message), m_code(code) {}
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

// The protection calls the store makes; the platform's per-user protection unless replaced.
struct Protection {
    std::function<std::string(std::string_view raw, std::string_view entropy)> protect;
    std::function<std::string(std::string_view blob, std::string_view entropy)> unprotect;
    static Protection platform();
};

// Metadata of a saved snapshot (null where unknown).
struct SnapshotMeta {
    Json period_start = nullptr;
    Json period_end = nullptr;
    Json collected_at = nullptr;
    std::string source = "pams";
};

// The store's database file: "pams_records.db" in the PAMS folder.
fs::path pams_folder();
fs::path pams_db_path();

std::string _backend_name();

class PamsStore {
public:
    explicit PamsStore(const fs::path& db_path, Protection protection = Protection::platform());
    ~PamsStore();
    PamsStore(const PamsStore&) = delete;
    PamsStore& operator=(const PamsStore&) = delete;

    // {id, record_count, duplicated: false, sha256, enc_backend} for a new row, or
    // {id, record_count, duplicated: true, sha256} when the content is already stored.
    Json save_snapshot(const Json& records, const SnapshotMeta& meta = {});
    std::optional<Json> load_latest();
    std::optional<Json> load_snapshot(long long snapshot_id);
    Json list_snapshots();
    // Writes the snapshot (the newest when `snapshot_id` is 0 or absent) as a UTF-8 CSV.
    size_t export_csv(const fs::path& out_path, std::optional<long long> snapshot_id = std::nullopt);
    bool integrity_ok();
    void close();

    const fs::path& db_path() const { return m_db_path; }
    // "empty", "ok", "decrypt_failed", "hash_mismatch" or "count_mismatch", fixed at opening.
    const std::string& preflight() const { return m_preflight; }

private:
    void _configure_pragmas();
    void _ensure_schema();
    void _encryption_self_test();
    std::string _preflight_existing();
    std::optional<Json> load_where(const char* sql, std::optional<long long> id);
    sqlite3* connection() const;

    fs::path m_db_path;
    Protection m_protection;
    sqlite3* m_conn = nullptr;
    std::string m_preflight;
};

}  // namespace ovra::features::pams
