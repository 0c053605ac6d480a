#include "app/storage/security.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <cctype>
#include <mutex>
#include <optional>
#include <span>

#include "app/common/base64.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/platform/data_protection.h"
#include "app/storage/storage_paths.h"

namespace ovra::storage {

// --- primitive

std::string _protect_secure_bytes(std::string_view raw, std::string_view entropy, std::string_view description) {
    return platform::protect_data(raw, entropy, description);
}

std::string _unprotect_secure_bytes(std::string_view raw, std::string_view entropy) {
    return platform::unprotect_data(raw, entropy);
}

std::string protect_secure_bytes(std::string_view raw, std::string_view entropy, std::string_view description) {
    return _protect_secure_bytes(raw, entropy, description);
}

std::string unprotect_secure_bytes(std::string_view raw, std::string_view entropy) {
    return _unprotect_secure_bytes(raw, entropy);
}

// --- switch

namespace {

struct Stamp {
    long long mtime_ns;
    long long size;
    bool operator==(const Stamp&) const = default;
};

std::mutex g_encryption_cache_lock;
std::optional<Stamp> g_cached_stamp;
bool g_cached_value = false;

fs::path encryption_settings_file() {
    return storage::storage_paths().local_data_dir / "app_settings.json";
}

std::optional<Stamp> settings_stamp(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return std::nullopt;
    return Stamp{static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                 static_cast<long long>(st.st_size)};
}

bool read_encryption_verdict(const fs::path& file) {
    try {
        const Json doc = common::json_parse(common::decode(common::read_file_bytes(file), "utf-8"));
        if (!doc.is_object())
            return false;
        auto it = doc.find("local_encryption_enabled");
        if (it == doc.end())
            return false;
        if (it->is_boolean())
            return it->get<bool>();
        if (it->is_string()) {
            const std::string v = common::lower(common::strip(it->get<std::string>()));
            return v == "true" || v == "1";
        }
        return false;
    } catch (const Error&) {
        return false;
    }
}

}  // namespace

bool is_local_encryption_enabled() {
    const fs::path file = encryption_settings_file();
    const std::optional<Stamp> stamp = settings_stamp(file);
    {
        std::lock_guard guard(g_encryption_cache_lock);
        if (stamp && g_cached_stamp == stamp)
            return g_cached_value;
    }
    const bool verdict = stamp ? read_encryption_verdict(file) : false;
    std::lock_guard guard(g_encryption_cache_lock);
    g_cached_stamp = stamp;
    g_cached_value = verdict;
    return verdict;
}

void invalidate_encryption_setting_cache() {
    std::lock_guard guard(g_encryption_cache_lock);
    g_cached_stamp.reset();
    g_cached_value = false;
}

// --- protected field values

namespace {
constexpr std::string_view kPiiEntropy = "Wd9-Hn fable quays";
constexpr std::string_view kPiiDescription = "Ovra Customer PII";

}  // namespace

bool is_pii_encrypted(const Json& value) {
    return value.is_string() && common::starts_with(value.get_ref<const std::string&>(), kPiiPrefix);
}

std::string encrypt_pii(const Json& value) {
    return encrypt_pii(value, !value.is_null() && is_local_encryption_enabled());
}

std::string encrypt_pii(const Json& value, bool protect) {
    if (value.is_null())
        return {};
    std::string text = common::text_form(value);
    if (text.empty() || common::starts_with(text, kPiiPrefix))
        return text;
    if (!protect)
        return text;
    return std::string(kPiiPrefix) + common::base64_encode(_protect_secure_bytes(text, kPiiEntropy, kPiiDescription));
}

std::string decrypt_pii(const Json& value) {
    if (value.is_null())
        return {};
    if (!value.is_string())
        return common::text_form(value);
    const std::string& text = value.get_ref<const std::string&>();
    if (!common::starts_with(text, kPiiPrefix))
        return text;
    const std::string_view payload = std::string_view(text).substr(kPiiPrefix.size());
    for (char c : payload) {
        if (static_cast<unsigned char>(c) >= 0x80)
            throw EncodeError("ascii", "protected value holds a character outside ASCII");
    }
    const std::string plain = _unprotect_secure_bytes(common::base64_decode(payload), kPiiEntropy);
    return common::decode(plain, "utf-8");
}

// --- protected files

namespace {
constexpr std::string_view kFileMagic = "OVRAENC1";
constexpr std::string_view kFileEntropy = "Jr2-Vb plaid oxbows";
constexpr std::string_view kFileDescription = "Ovra Customer File";
constexpr size_t kFileHeadLen = 10;

void create_parent(const fs::path& path) {
    if (path.parent_path().empty())
        return;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        throw_os_error(ec.value(), path.parent_path().string());
}
}  // namespace

bool is_file_encrypted_bytes(std::string_view raw) {
    return common::starts_with(raw, "OVRAENC1\n") || common::starts_with(raw, "OVRAENC1\r\n");
}

bool is_file_encrypted(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char head[kFileHeadLen];
    size_t got = 0;
    while (got < kFileHeadLen) {
        const ssize_t n = ::read(fd, head + got, kFileHeadLen - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return is_file_encrypted_bytes(std::string_view(head, got));
}

namespace {

bool stays_plain(std::string_view raw) {
    return raw.empty() || is_file_encrypted_bytes(raw) || !is_local_encryption_enabled();
}

// The protected form of `raw` handed to `write` in pieces as it is sealed and encoded.
void write_protected_form(std::string_view raw, const common::ByteSink& write) {
    std::string head(kFileMagic);
    head.push_back('\n');
    write(head);
    common::Base64Stream text(write);
    platform::protect_data_to(raw, kFileEntropy, kFileDescription,
                              [&text](std::string_view piece) { text.feed(piece); });
    text.finish();
}

}  // namespace

std::string encrypt_file_bytes(std::string_view raw) {
    if (stays_plain(raw))
        return std::string(raw);
    return protect_file_bytes(raw);
}

std::string protect_file_bytes(std::string_view raw) {
    std::string out;
    // The magic line, the blob's header (with the description) and tag, all encoded.
    out.reserve(kFileMagic.size() + 1 + (raw.size() + kFileDescription.size() + 64) / 3 * 4);
    write_protected_form(raw, [&out](std::string_view piece) { out.append(piece); });
    return out;
}

namespace {

// The blob of a protected file's content: the Base64 text after the magic and its line breaks.
std::string protected_blob(std::string_view raw) {
    std::string_view body = raw.substr(kFileMagic.size());
    while (!body.empty() && (body.front() == '\r' || body.front() == '\n'))
        body.remove_prefix(1);
    return common::base64_decode(body);
}

}  // namespace

std::string decrypt_file_bytes(std::string_view raw) {
    if (raw.empty() || !is_file_encrypted_bytes(raw))
        return std::string(raw);
    return platform::unprotect_data_in_place(protected_blob(raw), kFileEntropy);
}

std::string read_decrypted_bytes(const fs::path& path) {
    std::string raw = common::read_file_bytes(path);
    // A plain file's bytes are handed on as read, not copied.
    if (!is_file_encrypted_bytes(raw))
        return raw;
    // The plain bytes take the room of the text they were read from, which is longer: a large
    // file's are neither moved into place nor given room of their own.
    const std::string blob = protected_blob(raw);
    raw.resize(platform::unprotect_data_into(blob, kFileEntropy, raw.data()));
    return raw;
}

FileHead read_decrypted_head(const fs::path& path, size_t size) {
    // Enough of a protected file's text for its magic line, the blob's header with this
    // program's description and `size` bytes of cipher text.
    constexpr size_t kBlobHeaderRoom = 64;
    const size_t wanted = kFileHeadLen + (kBlobHeaderRoom + kFileDescription.size() + size + 2) / 3 * 4;
    std::string raw = common::read_file_head(path, wanted);
    const bool whole = raw.size() < wanted;
    if (!is_file_encrypted_bytes(raw))
        return {std::move(raw), whole};
    if (whole)
        return {decrypt_file_bytes(raw), true};
    // The Base64 text read so far, in whole groups, opened as far as it goes.
    std::string groups;
    groups.reserve(raw.size());
    for (const char c : std::string_view(raw).substr(kFileMagic.size())) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')
            groups.push_back(c);
    }
    groups.resize(groups.size() / 4 * 4);
    return {platform::peek_unprotected_prefix(common::base64_decode(groups)), false};
}

std::optional<common::CsvRecord> read_csv_header(const fs::path& path, const std::vector<std::string>& encodings) {
    // A record CSV's header takes a few hundred bytes: a small first look serves nearly every file.
    for (size_t size = 1024;; size *= 4) {
        const FileHead head = read_decrypted_head(path, size);
        std::string_view bytes = head.bytes;
        if (!head.whole) {
            // Cut after a line break, whose byte no character of UTF-8 or CP949 holds.
            const size_t end = bytes.rfind('\n');
            bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(0, end + 1);
        }
        const std::string text = decode_decrypted_text(bytes, encodings, path);
        common::CsvReader reader(text);
        const std::span<const std::string_view> first = reader.next();
        common::CsvRecord header(first.begin(), first.end());
        // Only a record after it shows that the first one ended before the cut: a quoted cell
        // may run on over lines.
        if (head.whole)
            return header.empty() ? std::nullopt : std::optional(std::move(header));
        if (!header.empty() && !reader.next().empty())
            return header;
    }
}

std::string read_decrypted_text(const fs::path& path, const std::vector<std::string>& encodings) {
    return decode_decrypted_text(read_decrypted_bytes(path), encodings, path);
}

std::string decode_decrypted_text(std::string_view plain, const std::vector<std::string>& encodings,
                                  const fs::path& path) {
    for (const std::string& enc : encodings) {
        if (!common::is_known_encoding(enc))
            throw ValueError("unknown encoding: " + enc);
        try {
            return common::decode(plain, enc);
        } catch (const DecodeError&) {
        }
    }
    try {
        common::log::get("ovra.app")
            ->warn("read_decrypted_text: 모든 인코딩 디코딩 실패 → replace 폴백(문자 훼손 가능): {}", path.string());
    } catch (...) {
    }
    return common::decode_utf8_replace(plain);
}

void write_encrypted_file(const fs::path& path, std::string_view raw) {
    create_parent(path);
    if (stays_plain(raw)) {
        common::atomic_write_bytes(path, raw, common::TempName::UuidHex);
        return;
    }
    // Sealed, encoded and written a piece at a time: a large result is not held twice more.
    common::atomic_write_pieces(
        path, [raw](const common::ByteSink& write) { write_protected_form(raw, write); }, common::TempName::UuidHex);
}

void write_plain_file(const fs::path& path, std::string_view raw) {
    create_parent(path);
    common::atomic_write_bytes(path, raw, common::TempName::UuidHex);
}

bool encrypt_file_in_place(const fs::path& path) {
    if (!is_local_encryption_enabled() || is_file_encrypted(path))
        return false;
    const std::string content = common::read_file_bytes(path);
    if (content.empty())
        return false;
    write_encrypted_file(path, content);
    return true;
}

bool decrypt_file_in_place(const fs::path& path) {
    const std::string content = common::read_file_bytes(path);
    if (!is_file_encrypted_bytes(content))
        return false;
    const std::string plain = decrypt_file_bytes(content);
    write_plain_file(path, plain);
    return true;
}

ProtectionService local_protection_service() {
    return {is_local_encryption_enabled, [](const fs::path& p) { return is_file_encrypted(p); },
            [](const fs::path& p) { return encrypt_file_in_place(p); },
            [](const fs::path& p) { return decrypt_file_in_place(p); }};
}

void convert_file_in_place(const ProtectionService& security, bool protect, const fs::path& file) {
    if (protect)
        security.encrypt_file_in_place(file);
    else if (security.is_file_encrypted(file))
        security.decrypt_file_in_place(file);
}

// --- outside CSV

void for_each_external_csv_record(const fs::path& path, const common::CsvRecordSink& on_record) {
    const std::string bytes = read_decrypted_bytes(path);
    const auto text = common::decode_first(bytes, {"utf-8-sig", "cp949", "euc-kr"});
    if (!text)
        throw DecodeError::undecodable_file("csv", path.filename().string());
    // The first line is the header even when it is empty: then every cell is surplus.
    if (!text->empty() && (text->front() == '\n' || text->front() == '\r'))
        on_record({});
    common::for_each_csv_record(*text, on_record);
}

common::CsvTable read_external_csv(const fs::path& path) {
    std::vector<common::CsvRecord> records;
    for_each_external_csv_record(path, [&records](std::span<const std::string_view> cells) {
        records.emplace_back(cells.begin(), cells.end());
    });
    return common::csv_table_from_records(records);
}

}  // namespace ovra::storage
