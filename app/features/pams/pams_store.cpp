#include "app/features/pams/pams_store.h"

#include <sqlite3.h>

#include "app/common/digest.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::pams {

namespace {

constexpr const char* _SCHEMA = R"(CREATE TABLE IF NOT EXISTS pams_snapshots (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL DEFAULT 'pams',
    period_start TEXT,
    period_end TEXT,
    record_count INTEGER NOT NULL,
    collected_at TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    data_sha256 TEXT NOT NULL UNIQUE,
    enc_backend TEXT NOT NULL,
    data_enc BLOB NOT NULL
);)";

constexpr const char* kSelfTestProbe = "ovra-pams-selftest";

[[noreturn]] void raise_db(sqlite3* db, int rc) {
    throw DatabaseError(rc, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// One prepared statement; values are always bound, never spliced into the SQL.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : m_db(db) {
        const int rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
        if (rc != SQLITE_OK)
            raise_db(db, rc);
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, const Json& value) {
        int rc = SQLITE_OK;
        if (value.is_null())
            rc = sqlite3_bind_null(m_stmt, index);
        else if (value.is_number_integer())
            rc = sqlite3_bind_int64(m_stmt, index, value.get<long long>());
        else
            rc = bind_text(index, value.is_string() ? value.get<std::string>() : common::json_text(value));
        if (rc != SQLITE_OK)
            raise_db(m_db, rc);
    }
    int bind_text(int index, const std::string& text) {
        return sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void bind_blob(int index, std::string_view bytes) {
        const int rc = sqlite3_bind_blob(m_stmt, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        if (rc != SQLITE_OK)
            raise_db(m_db, rc);
    }
    // True while a row is there.
    bool step() {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        raise_db(m_db, rc);
    }
    // Columns by name.
    int index(std::string_view name) const {
        for (int i = 0; i < sqlite3_column_count(m_stmt); ++i)
            if (name == sqlite3_column_name(m_stmt, i))
                return i;
        throw KeyError(std::string(name));
    }
    Json value(std::string_view name) const {
        const int i = index(name);
        switch (sqlite3_column_type(m_stmt, i)) {
            case SQLITE_NULL:
                return nullptr;
            case SQLITE_INTEGER:
                return static_cast<long long>(sqlite3_column_int64(m_stmt, i));
            default:
                return bytes(name);
        }
    }
    std::string bytes(std::string_view name) const {
        const int i = index(name);
        const void* data = sqlite3_column_blob(m_stmt, i);
        return data == nullptr ? std::string()
                               : std::string(static_cast<const char*>(data), sqlite3_column_bytes(m_stmt, i));
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

void exec(sqlite3* db, const char* sql) {
    Statement statement(db, sql);
    while (statement.step()) {
    }
}

std::string payload_of(const Json& records) {
    return common::json_canonical(records);
}

Json decode_row(const Statement& row, const Protection& protection) {
    const long long id = row.value("id").get<long long>();
    const std::string plain = protection.unprotect(row.bytes("data_enc"), PAMS_ENTROPY);
    if (common::sha256_hex(plain) != row.value("data_sha256"))
        throw RuntimeError("스냅샷 #" + std::to_string(id) + " 해시 불일치 — 손상/변조 의심");
    Json records = common::json_parse(common::decode(plain, "utf-8"));
    const Json stored_count = row.value("record_count");
    const size_t count = records.is_array() || records.is_object() ? records.size() : 0;
    if (!stored_count.is_number_integer() || stored_count.get<long long>() != static_cast<long long>(count))
        throw RuntimeError("스냅샷 #" + std::to_string(id) + " 건수 불일치: 메타 " + common::json_text(stored_count) +
                           " vs 실제 " + std::to_string(count));
    return Json{{"id", id},
                {"period_start", row.value("period_start")},
                {"period_end", row.value("period_end")},
                {"record_count", stored_count},
                {"collected_at", row.value("collected_at")},
                {"created_at", row.value("created_at")},
                {"enc_backend", row.value("enc_backend")},
                {"records", std::move(records)}};
}

}  // namespace

Protection Protection::platform() {
    return {
        [](std::string_view raw, std::string_view entropy) { return storage::protect_secure_bytes(raw, entropy, ""); },
        [](std::string_view blob, std::string_view entropy) { return storage::unprotect_secure_bytes(blob, entropy); }};
}

fs::path pams_folder() {
    return storage::storage_paths().local_data_dir / "pams";
}
fs::path pams_db_path() {
    return pams_folder() / "pams_records.db";
}

std::string _backend_name() {
    return "dpapi";
}

PamsStore::PamsStore(const fs::path& db_path, Protection protection)
    : m_db_path(db_path), m_protection(std::move(protection)) {
    fs::create_directories(fs::absolute(db_path).parent_path());
    const int rc = sqlite3_open_v2(db_path.c_str(), &m_conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        DatabaseError error(rc, m_conn != nullptr ? sqlite3_errmsg(m_conn) : sqlite3_errstr(rc));
        sqlite3_close(m_conn);
        m_conn = nullptr;
        throw error;
    }
    try {
        _configure_pragmas();
        _ensure_schema();
        _encryption_self_test();
        m_preflight = _preflight_existing();
    } catch (...) {
        close();
        throw;
    }
}

PamsStore::~PamsStore() {
    close();
}

sqlite3* PamsStore::connection() const {
    if (m_conn == nullptr)
        throw DatabaseError(SQLITE_MISUSE, "the store is closed");
    return m_conn;
}

void PamsStore::_configure_pragmas() {
    exec(m_conn, "PRAGMA journal_mode=DELETE;");
    exec(m_conn, "PRAGMA busy_timeout=5000;");
    exec(m_conn, "PRAGMA synchronous=FULL;");
}

void PamsStore::_ensure_schema() {
    exec(m_conn, _SCHEMA);
}

void PamsStore::_encryption_self_test() {
    std::string back;
    try {
        back = m_protection.unprotect(m_protection.protect(kSelfTestProbe, PAMS_ENTROPY), PAMS_ENTROPY);
    } catch (const std::exception& e) {
        throw EncryptionUnavailable(std::string("암호화 백엔드 호출 실패: ") + e.what());
    }
    if (back != kSelfTestProbe)
        throw EncryptionUnavailable("암호화 round-trip 불일치 — 저장 차단");
}

std::string PamsStore::_preflight_existing() {
    Statement row(m_conn,
                  "SELECT id, data_sha256, record_count, data_enc FROM pams_snapshots ORDER BY id DESC LIMIT 1");
    if (!row.step())
        return "empty";
    std::string plain;
    try {
        plain = m_protection.unprotect(row.bytes("data_enc"), PAMS_ENTROPY);
    } catch (const std::exception&) {
        return "decrypt_failed";
    }
    if (common::sha256_hex(plain) != row.value("data_sha256"))
        return "hash_mismatch";
    Json records;
    try {
        records = common::json_parse(common::decode(plain, "utf-8"));
    } catch (const std::exception&) {
        return "hash_mismatch";
    }
    const Json count = row.value("record_count");
    const size_t size = records.is_array() || records.is_object() ? records.size() : 0;
    if (!count.is_number_integer() || count.get<long long>() != static_cast<long long>(size))
        return "count_mismatch";
    return "ok";
}

Json PamsStore::save_snapshot(const Json& records, const SnapshotMeta& meta) {
    sqlite3* db = connection();
    const std::string plain = payload_of(records);
    const std::string sha = common::sha256_hex(plain);
    const long long count = static_cast<long long>(records.size());
    {
        Statement found(db, "SELECT id FROM pams_snapshots WHERE data_sha256=? LIMIT 1");
        found.bind(1, sha);
        if (found.step())
            return Json{{"id", found.value("id")}, {"record_count", count}, {"duplicated", true}, {"sha256", sha}};
    }
    const std::string blob = m_protection.protect(plain, PAMS_ENTROPY);
    const std::string backend = _backend_name();
    long long id = 0;
    exec(db, "BEGIN");
    try {
        Statement insert(db,
                         "INSERT INTO pams_snapshots (source, period_start, period_end, record_count, collected_at, "
                         "data_sha256, enc_backend, data_enc) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        insert.bind(1, meta.source);
        insert.bind(2, meta.period_start);
        insert.bind(3, meta.period_end);
        insert.bind(4, count);
        insert.bind(5, meta.collected_at);
        insert.bind(6, sha);
        insert.bind(7, backend);
        insert.bind_blob(8, blob);
        insert.step();
        id = sqlite3_last_insert_rowid(db);
        exec(db, "COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    if (!integrity_ok())
        throw RuntimeError("integrity_check 실패 — DB 손상 의심");
    return Json{{"id", id}, {"record_count", count}, {"duplicated", false}, {"sha256", sha}, {"enc_backend", backend}};
}

std::optional<Json> PamsStore::load_where(const char* sql, std::optional<long long> id) {
    Statement row(connection(), sql);
    if (id)
        row.bind(1, *id);
    if (!row.step())
        return std::nullopt;
    return decode_row(row, m_protection);
}

std::optional<Json> PamsStore::load_latest() {
    return load_where(
        "SELECT id, period_start, period_end, record_count, collected_at, created_at, data_sha256, "
        "enc_backend, data_enc FROM pams_snapshots ORDER BY id DESC LIMIT 1",
        std::nullopt);
}

std::optional<Json> PamsStore::load_snapshot(long long snapshot_id) {
    return load_where(
        "SELECT id, period_start, period_end, record_count, collected_at, created_at, data_sha256, "
        "enc_backend, data_enc FROM pams_snapshots WHERE id=?",
        snapshot_id);
}

Json PamsStore::list_snapshots() {
    Statement rows(connection(),
                   "SELECT id, source, period_start, period_end, record_count, collected_at, created_at, "
                   "data_sha256, enc_backend FROM pams_snapshots ORDER BY id DESC");
    Json out = Json::array();
    while (rows.step()) {
        Json summary = Json::object();
        for (const char* column : {"id", "source", "period_start", "period_end", "record_count", "collected_at",
                                   "created_at", "data_sha256", "enc_backend"})
            summary[column] = rows.value(column);
        out.push_back(std::move(summary));
    }
    return out;
}

size_t PamsStore::export_csv(const fs::path& out_path, std::optional<long long> snapshot_id) {
    std::optional<Json> snapshot = snapshot_id && *snapshot_id != 0 ? load_snapshot(*snapshot_id) : load_latest();
    if (!snapshot || !(*snapshot)["records"].is_array() || (*snapshot)["records"].empty())
        throw ValueError("내보낼 스냅샷이 없습니다");
    const Json& records = (*snapshot)["records"];
    std::vector<std::string> columns;
    for (auto it = records[0].begin(); it != records[0].end(); ++it)
        columns.push_back(it.key());
    fs::create_directories(fs::absolute(out_path).parent_path());
    common::atomic_write_csv(out_path, columns, records, "utf-8-sig");
    return records.size();
}

bool PamsStore::integrity_ok() {
    Statement check(connection(), "PRAGMA integrity_check;");
    return check.step() && check.value("integrity_check") == "ok";
}

void PamsStore::close() {
    if (m_conn != nullptr) {
        sqlite3_close_v2(m_conn);
        m_conn = nullptr;
    }
}

}  // namespace ovra::features::pams
