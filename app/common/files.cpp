#include "app/common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/common/errors.h"
#include "app/common/ini.h"
#include "app/common/parallel.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/platform/platform_paths.h"

namespace ovra::common {

namespace {

// The random part of a temporary sibling's name: eight of these (hex digits are among them).
constexpr char kTempNameChars[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
constexpr size_t kTempNameRandomLength = 8;

std::string random_token(size_t length) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof(kTempNameChars) - 2);
    std::string out;
    for (size_t i = 0; i < length; ++i)
        out.push_back(kTempNameChars[pick(rng)]);
    return out;
}

void create_parent_dirs(const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (parent.empty())
        return;
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec)
        throw_os_error(ec.value(), parent.string());
}

void write_all(int fd, std::string_view bytes, const fs::path& tmp) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw_os_error(errno, tmp.string());
        }
        done += static_cast<size_t>(n);
    }
}

std::string crlf_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// CR LF and lone CR read as LF.
std::string universal_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string csv_text(const std::vector<std::string>& fields, const Json& rows) {
    std::string out;
    append_csv_record(out, fields);
    if (rows.is_null())
        return out;
    if (!rows.is_array())
        throw ValueError("rows must be a list of mappings");
    std::vector<std::string> cells(fields.size());
    for (const Json& row : rows) {
        if (!row.is_object())
            throw ValueError("a row must be a mapping");
        for (auto it = row.begin(); it != row.end(); ++it) {
            if (std::find(fields.begin(), fields.end(), it.key()) == fields.end())
                throw ValueError("dict contains fields not in fieldnames: '" + it.key() + "'");
        }
        for (size_t k = 0; k < fields.size(); ++k) {
            auto it = row.find(fields[k]);
            cells[k] = it == row.end() ? std::string() : csv_cell_text(*it);
        }
        append_csv_record(out, cells);
    }
    return out;
}

bool names_equal(const std::string& a, const std::string& b) {
    return platform::kPathsCaseInsensitive ? lower(a) == lower(b) : a == b;
}

}  // namespace

std::string random_hex(size_t length) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 15);
    std::string out;
    for (size_t i = 0; i < length; ++i)
        out.push_back("0123456789abcdef"[pick(rng)]);
    return out;
}

// --- atomic writers

namespace {

// A new temporary sibling of `path` (".name.<random>.tmp"), opened for writing. The sibling's
// name must fit the file system's 255 bytes too: a long name is shortened there (on a character
// boundary), never refused.
struct TempSibling {
    fs::path path;
    int fd = -1;
    off_t written = 0;  // bytes written so far
    off_t flushed = 0;  // bytes whose write to the disk was started
};

TempSibling create_temp_sibling(const fs::path& path, TempName style) {
    const fs::path folder = path.parent_path();
    std::string name = path.filename().string();
    constexpr size_t kMaxName = 255 - 3 - kTempNameRandomLength - 4;
    if (name.size() > kMaxName) {
        size_t cut = kMaxName;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    TempSibling tmp;
    for (int attempt = 0; attempt < 100 && tmp.fd < 0; ++attempt) {
        tmp.path = folder / ("." + name + "." +
                             (style == TempName::UuidHex ? random_hex(kTempNameRandomLength)
                                                         : random_token(kTempNameRandomLength)) +
                             ".tmp");
        tmp.fd = ::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (tmp.fd < 0 && errno != EEXIST)
            throw_os_error(errno, tmp.path.string());
    }
    if (tmp.fd < 0)
        throw_os_error(EEXIST, tmp.path.string());
    return tmp;
}

// Written in slices whose way to the disk is started as each is written: the final sync of a
// large file then waits only for the last ones instead of all of it.
constexpr size_t kWriteSlice = 1 << 20;

void write_slices(TempSibling& tmp, std::string_view bytes) {
    while (!bytes.empty()) {
        const size_t size = std::min(bytes.size(), kWriteSlice);
        write_all(tmp.fd, bytes.substr(0, size), tmp.path);
        bytes.remove_prefix(size);
        tmp.written += static_cast<off_t>(size);
#ifdef __linux__
        if (tmp.written - tmp.flushed >= static_cast<off_t>(kWriteSlice)) {
            // Only a start: the sync before the rename is what makes the data safe.
            (void)::sync_file_range(tmp.fd, tmp.flushed, tmp.written - tmp.flushed, SYNC_FILE_RANGE_WRITE);
            tmp.flushed = tmp.written;
        }
#endif
    }
}

// The data reaches the disk before the rename, so a power cut never leaves an empty file.
void sync_and_close(TempSibling& tmp) {
    if (::fsync(tmp.fd) != 0)
        throw_os_error(errno, tmp.path.string());
    const int rc = ::close(tmp.fd);
    tmp.fd = -1;
    if (rc != 0)
        throw_os_error(errno, tmp.path.string());
}

void discard(TempSibling& tmp) {
    if (tmp.fd >= 0)
        ::close(tmp.fd);
    tmp.fd = -1;
    if (!tmp.path.empty())
        ::unlink(tmp.path.c_str());
}

}  // namespace

void atomic_write_bytes(const fs::path& path, std::string_view bytes, TempName style, const ReplaceFile& replace) {
    atomic_write_pieces(
        path, [bytes](const ByteSink& write) { write(bytes); }, style, replace);
}

void atomic_write_pieces(const fs::path& path, const std::function<void(const ByteSink&)>& produce, TempName style,
                         const ReplaceFile& replace) {
    create_parent_dirs(path);
    TempSibling tmp = create_temp_sibling(path, style);
    try {
        produce([&tmp](std::string_view piece) { write_slices(tmp, piece); });
        sync_and_close(tmp);
        if (replace)
            replace(tmp.path, path);
        else if (FileSetWrite::hold(tmp.path, path))
            return;
        else if (::rename(tmp.path.c_str(), path.c_str()) != 0)
            throw_os_error(errno, path.string());
    } catch (...) {
        discard(tmp);
        throw;
    }
}

bool is_atomic_write_temp_name(std::string_view name) {
    constexpr std::string_view kSuffix = ".tmp";
    // "." + at least one character + "." + the random part + ".tmp"
    if (name.size() < 3 + kTempNameRandomLength + kSuffix.size() || name.front() != '.' ||
        name.substr(name.size() - kSuffix.size()) != kSuffix)
        return false;
    const std::string_view random =
        name.substr(name.size() - kSuffix.size() - kTempNameRandomLength, kTempNameRandomLength);
    if (name[name.size() - kSuffix.size() - kTempNameRandomLength - 1] != '.')
        return false;
    return std::all_of(random.begin(), random.end(), [](char c) {
        return std::string_view(kTempNameChars, sizeof kTempNameChars - 1).find(c) != std::string_view::npos;
    });
}

int remove_stale_atomic_write_temps(const fs::path& folder, std::chrono::hours max_age, bool recursive) {
    const auto limit = fs::file_time_type::clock::now() - max_age;
    int removed = 0;
    auto consider = [&](const fs::directory_entry& entry) {
        std::error_code ec;
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec) ||
            !is_atomic_write_temp_name(entry.path().filename().string()))
            return;
        const auto modified = entry.last_write_time(ec);
        if (!ec && modified < limit && fs::remove(entry.path(), ec) && !ec)
            ++removed;
    };
    std::error_code ec;
    const auto options = fs::directory_options::skip_permission_denied;
    if (recursive) {
        for (auto it = fs::recursive_directory_iterator(folder, options, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            consider(*it);
    } else {
        for (auto it = fs::directory_iterator(folder, options, ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            consider(*it);
    }
    return removed;
}

// --- writes that land together

namespace {

thread_local FileSetWrite* t_open_set = nullptr;

void rename_or_move(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec)
        return;
    if (ec.value() != EXDEV)
        throw_os_error(ec.value(), to.string());
    copy_file_with_times(from, to);
    if (::unlink(from.c_str()) != 0 && errno != ENOENT)
        throw_os_error(errno, from.string());
}

// One journal's steps; each is safe to repeat: a rename whose source is gone was done.
void carry_out(const Json& steps) {
    for (const Json& step : steps) {
        const fs::path from = fs::path(step.value("from", std::string()));
        if (step.value("remove", false)) {
            std::error_code ec;
            fs::remove_all(from, ec);
            if (ec && ec != std::errc::no_such_file_or_directory)
                throw_os_error(ec.value(), from.string());
            continue;
        }
        std::error_code ec;
        if (fs::exists(fs::symlink_status(from, ec)))
            rename_or_move(from, fs::path(step.value("to", std::string())));
    }
}

}  // namespace

FileSetWrite::FileSetWrite(fs::path journal_dir) : m_journal_dir(std::move(journal_dir)), m_outer(t_open_set) {
    if (!m_outer)
        t_open_set = this;
}

FileSetWrite::~FileSetWrite() {
    if (m_outer)
        return;
    t_open_set = nullptr;
    if (m_done)
        return;
    for (const Step& step : m_steps) {
        if (!step.remove && is_atomic_write_temp_name(step.from.filename().string()))
            ::unlink(step.from.c_str());
    }
}

void FileSetWrite::add(Step step) {
    if (m_outer) {
        m_outer->add(std::move(step));
        return;
    }
    m_steps.push_back(std::move(step));
}

void FileSetWrite::move_after(const fs::path& from, const fs::path& to) {
    add({false, from, to});
}

void FileSetWrite::remove_after(const fs::path& path) {
    add({true, path, {}});
}

bool FileSetWrite::hold(const fs::path& tmp, const fs::path& target) {
    FileSetWrite* set = t_open_set;
    if (!set)
        return false;
    // A second write of the same target replaces the first.
    for (Step& step : set->m_steps) {
        if (!step.remove && step.to == target && is_atomic_write_temp_name(step.from.filename().string())) {
            ::unlink(step.from.c_str());
            step.from = tmp;
            return true;
        }
    }
    set->m_steps.push_back({false, tmp, target});
    return true;
}

bool FileSetWrite::holds(const fs::path& target) {
    const FileSetWrite* set = t_open_set;
    return set != nullptr && std::any_of(set->m_steps.begin(), set->m_steps.end(),
                                         [&target](const Step& step) { return !step.remove && step.to == target; });
}

void FileSetWrite::commit() {
    if (m_outer || m_done)
        return;
    // The set's own journal is written at once, never held.
    t_open_set = nullptr;
    Json steps = Json::array();
    for (const Step& step : m_steps) {
        Json entry{{"from", step.from.string()}};
        if (step.remove)
            entry["remove"] = true;
        else
            entry["to"] = step.to.string();
        steps.push_back(std::move(entry));
    }
    const fs::path journal = m_journal_dir / ("file_set_" + timestamp_token() + "_" + random_hex(8) + ".json");
    atomic_write_bytes(journal, json_compact(Json{{"steps", steps}}));
    m_done = true;
    carry_out(steps);
    std::error_code ec;
    fs::remove(journal, ec);
}

int finish_file_sets(const fs::path& journal_dir) {
    std::vector<fs::path> journals;
    std::error_code ec;
    for (fs::directory_iterator it(journal_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("file_set_", 0) == 0 && it->path().extension() == ".json")
            journals.push_back(it->path());
    }
    // A journal cut off while it was written: its set never began.
    remove_stale_atomic_write_temps(journal_dir, std::chrono::hours(0), false);
    std::sort(journals.begin(), journals.end());
    int finished = 0;
    for (const fs::path& journal : journals) {
        Json steps;
        try {
            steps = json_parse(read_file_bytes(journal)).value("steps", Json::array());
        } catch (const std::exception&) {
            // Only whole journals are put in place: this one holds nothing to carry out.
            fs::remove(journal, ec);
            continue;
        }
        carry_out(steps);
        fs::remove(journal, ec);
        ++finished;
    }
    return finished;
}

void atomic_write_text(const fs::path& path, std::string_view content, std::string_view encoding) {
    // Encoding first: a character the codec cannot hold fails before any file exists.
    const std::string bytes = encode(crlf_lines(content), encoding);
    atomic_write_bytes(path, bytes);
}

void atomic_write_csv(const fs::path& path, const std::vector<std::string>& fields, const Json& rows,
                      std::string_view encoding) {
    const std::string bytes = encode(csv_text(fields, rows), encoding);
    atomic_write_bytes(path, bytes);
}

// --- stores

void write_json(const fs::path& path, const Json& data, DataLock& lock) {
    std::lock_guard guard(lock);
    const std::string text = json_pretty(data);
    atomic_write_text(path, text, "utf-8");
}

void copy_file_with_times(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw_os_error(errno, from.string());
    TempSibling tmp;
    try {
        struct stat source {};
        if (::fstat(in, &source) != 0)
            throw_os_error(errno, from.string());
        tmp = create_temp_sibling(to, TempName::UuidHex);
        std::string buffer(1 << 16, '\0');
        for (;;) {
            const ssize_t got = ::read(in, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw_os_error(errno, from.string());
            if (got == 0)
                break;
            write_all(tmp.fd, std::string_view(buffer.data(), static_cast<size_t>(got)), tmp.path);
        }
        // The copy keeps the original's permissions and modification time.
        if (::fchmod(tmp.fd, source.st_mode & 07777) != 0)
            throw_os_error(errno, tmp.path.string());
        const struct timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
        if (::futimens(tmp.fd, times) != 0)
            throw_os_error(errno, tmp.path.string());
        sync_and_close(tmp);
        if (::rename(tmp.path.c_str(), to.c_str()) != 0)
            throw_os_error(errno, to.string());
    } catch (...) {
        discard(tmp);
        ::close(in);
        throw;
    }
    ::close(in);
}

void copy_tree_with_times(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec)
        throw_os_error(ec.value(), to.string());
    fs::directory_iterator it(from, ec);
    if (ec)
        throw_os_error(ec.value(), from.string());
    for (const fs::directory_entry& entry : it) {
        const fs::path target = to / entry.path().filename();
        if (entry.is_directory(ec))
            copy_tree_with_times(entry.path(), target);
        else
            copy_file_with_times(entry.path(), target);
    }
}

std::string file_change_stamp(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "missing";
    // A rewrite goes through a renamed temporary file, so the inode changes with every save.
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_ino);
}

void read_file_blocks(const fs::path& path, const std::function<void(std::string_view)>& take) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw OSError(errno ? errno : EIO, "cannot read " + path.string(), path.string());
    std::string block(std::size_t{1} << 16, '\0');
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        if (in.gcount() > 0)
            take(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
    }
    if (in.bad())
        throw OSError(EIO, "cannot read " + path.string(), path.string());
}

namespace {

// Reads `size` bytes of `fd` into `into`, fewer only at the file's end; on an error closes `fd`
// and raises OSError.
size_t read_into(int fd, char* into, size_t size, const fs::path& path) {
    size_t used = 0;
    while (used < size) {
        const ssize_t n = ::read(fd, into + used, size - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            throw_os_error(err, path.string());
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
    }
    return used;
}

}  // namespace

std::string_view read_file_bytes_into(const fs::path& path, std::string& room) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw_os_error(errno, path.string());
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw_os_error(EISDIR, path.string());
    }
    // Read straight into a buffer of the file's size (one more byte sees the end at once):
    // record files run to megabytes. Room the buffer has already is not filled again.
    if (S_ISREG(st.st_mode) && st.st_size > 0 && room.size() < static_cast<size_t>(st.st_size) + 1)
        room.resize(static_cast<size_t>(st.st_size) + 1);
    size_t used = 0;
    while (true) {
        if (used == room.size())
            room.resize(std::max<size_t>(65536, room.size() * 2));
        const size_t asked = room.size() - used;
        const size_t got = read_into(fd, room.data() + used, asked, path);
        used += got;
        if (got < asked)
            break;
    }
    ::close(fd);
    return std::string_view(room).substr(0, used);
}

std::string read_file_head(const fs::path& path, size_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw_os_error(errno, path.string());
    std::string out(size, '\0');
    out.resize(read_into(fd, out.data(), size, path));
    ::close(fd);
    return out;
}

std::string read_file_bytes(const fs::path& path) {
    std::string out;
    out.resize(read_file_bytes_into(path, out).size());
    return out;
}

Json read_json(const fs::path& path, const Json& defaults, DataLock& lock) {
    std::lock_guard guard(lock);
    auto fresh_defaults = [&] {
        Json out = Json::object();
        if (defaults.is_object())
            out = defaults;
        return out;
    };
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        write_json(path, defaults, lock);
        return fresh_defaults();
    }
    Json parsed;
    try {
        const std::string bytes = read_file_bytes(path);
        // Bytes that are not UTF-8 are not ours to repair: the error reaches the caller.
        const std::string text = universal_newlines(decode(bytes, "utf-8"));
        parsed = json_parse(text);
    } catch (const OSError&) {
        quarantine_corrupt_file(path);
        write_json(path, defaults, lock);
        return fresh_defaults();
    } catch (const JsonError&) {
        quarantine_corrupt_file(path);
        write_json(path, defaults, lock);
        return fresh_defaults();
    }
    if (!parsed.is_object()) {
        // Valid JSON of another shape is set aside too, so its content is never lost.
        quarantine_corrupt_file(path);
        write_json(path, defaults, lock);
        return fresh_defaults();
    }
    Json out = fresh_defaults();
    for (auto it = parsed.begin(); it != parsed.end(); ++it)
        out[it.key()] = it.value();
    return out;
}

std::string timestamp_token() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    char out[80];
    std::snprintf(out, sizeof out, "%s_%06lld", buf, static_cast<long long>(micros));
    return out;
}

std::string modified_local_date(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw_os_error(errno, path.string());
    std::tm tm{};
    localtime_r(&st.st_mtime, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

std::string now_text(const char* format) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[128];
    const size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

fs::path quarantine_corrupt_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec))
        return {};
    const fs::path target = path.parent_path() / (path.filename().string() + ".corrupt_" + timestamp_token());
    fs::rename(path, target, ec);  // a failed rename leaves the file where it is
    return ec ? fs::path() : target;
}

void ensure_file(const fs::path& path, const std::vector<std::string>& fields, DataLock& lock) {
    std::lock_guard guard(lock);
    std::error_code ec;
    if (!fs::exists(path, ec))
        write_csv(path, fields, Json::array(), lock);
}

void write_csv(const fs::path& path, const std::vector<std::string>& fields, const Json& rows, DataLock& lock) {
    std::lock_guard guard(lock);
    atomic_write_csv(path, fields, rows);
}

Json read_csv(const fs::path& path, const std::vector<std::string>& fields, DataLock& lock) {
    std::lock_guard guard(lock);
    ensure_file(path, fields, lock);
    const std::string text = universal_newlines(decode(read_file_bytes(path), "utf-8-sig"));
    const CsvTable table = csv_table_from_records(parse_csv(text));
    std::vector<int> index;
    for (const std::string& f : fields)
        index.push_back(table.column_index(f));
    // Distinct fields are appended in place: a search per cell makes a row's build quadratic.
    const bool distinct = std::unordered_set<std::string>(fields.begin(), fields.end()).size() == fields.size();
    Json rows = Json::array();
    rows.get_ref<Json::array_t&>().reserve(table.rows.size());
    for (const CsvTable::Row& row : table.rows) {
        Json out = json_object_with_capacity(fields.size());
        for (size_t k = 0; k < fields.size(); ++k) {
            const int col = index[k];
            Json value = nullptr;
            if (col < 0)
                value = "";
            else if (const auto& v = row.values[static_cast<size_t>(col)])
                value = *v;
            if (distinct)
                append_member(out, fields[k], std::move(value));
            else
                out[fields[k]] = std::move(value);
        }
        rows.push_back(std::move(out));
    }
    return rows;
}

Json rows_without_id(const Json& rows, const std::string& id) {
    Json kept = Json::array();
    for (const Json& row : rows) {
        auto cell = row.find("id");
        if (cell == row.end() || text_form(*cell) != id)
            kept.push_back(row);
    }
    return kept;
}

std::string read_text_file(const fs::path& path, std::string_view fallback) {
    std::string bytes;
    try {
        bytes = read_file_bytes(path);
    } catch (const OSError&) {
        return std::string(fallback);
    }
    return universal_newlines(decode(bytes, "utf-8"));
}

// --- paths and names

bool is_plain_name(std::string_view name) {
    const std::string text(name);
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos &&
           text.find('\\') == std::string::npos && text.find('\0') == std::string::npos &&
           !fs::path(text).is_absolute() && fs::path(text).has_filename() && fs::path(text).filename().string() == text;
}

fs::path customer_storage_dir(std::string_view customer_code, const fs::path& db_dir) {
    const std::string code = strip(customer_code);
    if (code.empty())
        return db_dir;
    // A code from a page must never address anything outside the "db" folder.
    if (!is_plain_name(code))
        throw ValueError("고객 코드가 올바르지 않습니다: " + code);
    return db_dir / code;
}

std::string safe_name(std::string_view value) {
    std::string text = strip(value);
    if (text.empty())
        return "snapshot";
    std::string out;
    for (char32_t cp : to_u32(text)) {
        if (is_alpha(cp) || is_numeric(cp) || cp == U'.' || cp == U'_' || cp == U'-')
            append_utf8(out, cp);
        else
            out.push_back('_');
    }
    return out;
}

fs::path unique_path(const fs::path& path) {
    auto exists = [](const fs::path& p) {
        std::error_code ec;
        const bool e = fs::exists(fs::symlink_status(p, ec));
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
            throw_os_error(ec.value(), p.string());
        return e;
    };
    if (!exists(path))
        return path;
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    std::string stem = name;
    std::string suffix;
    if (dot != std::string::npos && dot != 0 && dot != name.size() - 1) {
        stem = name.substr(0, dot);
        suffix = name.substr(dot);
    }
    for (long n = 2;; ++n) {
        fs::path candidate = path.parent_path() / (stem + "_" + std::to_string(n) + suffix);
        if (!exists(candidate))
            return candidate;
    }
}

namespace {

bool is_record_file_name(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    const std::string ext = lower(name.substr(dot));
    return ext == ".csv" || ext == ".pdf";
}

// Each record file in the folder open as `folder` (named `path`) and the folders below it, as
// visit(its path, the open folder it lies in, its name): a link to a file counts where it lies,
// a link to a folder is not entered, and a folder that cannot be listed gives nothing. No path
// is parsed per entry: a book holds a folder for each of thousands of customers.
// Reads the listing of the folder open as `folder` (named `path`): each record file goes to
// visit(its path, the open folder it lies in, its name) at once, a link to a file counting where
// it lies; the folders in it (links to folders not among them) go to enter(the open folder, its
// path with a closing separator, their names), with the listing still open. A folder that
// cannot be listed gives nothing.
template <class Visit, class Enter>
void read_record_folder(int folder, const std::string& path, Visit& visit, Enter&& enter) {
    DIR* listing = ::fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return;
    }
    const std::string prefix = !path.empty() && path.back() == '/' ? path : path + '/';
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        struct stat st {};
        if (type == DT_UNKNOWN) {
            if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            folders.emplace_back(name);
        } else if ((type == DT_REG ||
                    (type == DT_LNK && ::fstatat(::dirfd(listing), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))) &&
                   is_record_file_name(name)) {
            visit(prefix + entry->d_name, ::dirfd(listing), entry->d_name);
        }
    }
    enter(::dirfd(listing), prefix, folders);
    ::closedir(listing);
}

int open_folder_in(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Each record file in the folder open as `folder` and the folders below it, as
// visit(its path, the open folder it lies in, its name). No path is parsed per entry.
template <class Visit>
void walk_record_files(int folder, const std::string& path, Visit& visit) {
    // The folders below are entered once this one's listing is read: one listing open a level.
    read_record_folder(folder, path, visit,
                       [&visit](int listing, const std::string& prefix, const std::vector<std::string>& folders) {
                           for (const std::string& name : folders)
                               if (const int child = open_folder_in(listing, name); child >= 0)
                                   walk_record_files(child, prefix + name, visit);
                       });
}

// The walk of the folder `db_dir` in parts, in the order of one walk: parts[0] gets the visits
// of its own files, each following part those below one of its folders. The folders are walked
// on several threads, as a book holds a folder for each of thousands of customers; `visit` is
// called as visit(its part, path, open folder, name).
template <class Part, class Visit>
std::vector<Part> walk_record_files_in_parts(const fs::path& db_dir, Visit visit) {
    std::vector<Part> parts;
    std::error_code ec;
    if (!fs::exists(db_dir, ec))
        return parts;
    const int root = ::open(db_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return parts;
    parts.resize(1);
    auto own = [&](const std::string& path, int folder, const char* name) { visit(parts[0], path, folder, name); };
    read_record_folder(root, db_dir.native(), own,
                       [&](int listing, const std::string& prefix, const std::vector<std::string>& folders) {
                           parts.resize(1 + folders.size());
                           run_parallel(folders.size(), [&](size_t i) {
                               Part& part = parts[1 + i];
                               auto below = [&](const std::string& path, int folder, const char* name) {
                                   visit(part, path, folder, name);
                               };
                               if (const int child = open_folder_in(listing, folders[i]); child >= 0)
                                   walk_record_files(child, prefix + folders[i], below);
                           });
                       });
    return parts;
}

}  // namespace

std::string record_files_stamp(const fs::path& db_dir) {
    const std::vector<std::string> parts = walk_record_files_in_parts<std::string>(
        db_dir, [](std::string& stamp, const std::string& path, int folder, const char* name) {
            struct stat st {};
            const bool known = ::fstatat(folder, name, &st, 0) == 0;
            stamp += path;
            stamp += known ? ':' + std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + ':' +
                                 std::to_string(st.st_size)
                           : std::string(":?");
            stamp += '|';
        });
    size_t size = 0;
    for (const std::string& part : parts)
        size += part.size();
    std::string stamp;
    stamp.reserve(size);
    for (const std::string& part : parts)
        stamp += part;
    return stamp;
}

std::vector<fs::path> iter_customer_file_paths(const fs::path& db_dir) {
    std::vector<fs::path> out;
    for (std::vector<fs::path>&part : walk_record_files_in_parts<std::vector<fs::path>>(
             db_dir,
             [](std::vector<fs::path>&paths, const std::string&path, int, const char*) { paths.emplace_back(path); }))
        for (fs::path& path : part)
            out.push_back(std::move(path));
    // Each path's key is made once: the sort compares tens of thousands of paths. Every path
    // starts with the walked folder, so only the parts below it order them.
    size_t shared = static_cast<size_t>(std::distance(db_dir.begin(), db_dir.end()));
    if (shared > 0 && !db_dir.has_filename())
        --shared;  // a closing separator is an empty last part that the paths below do not have
    std::vector<std::pair<std::vector<std::string>, fs::path>> keyed;
    keyed.reserve(out.size());
    for (fs::path& p : out) {
        std::vector<std::string> parts;
        size_t at = 0;
        for (const fs::path& part : p)
            if (at++ >= shared)
                parts.push_back(lower(part.string()));
        keyed.emplace_back(std::move(parts), std::move(p));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i)
        out[i] = std::move(keyed[i].second);
    return out;
}

namespace {

// A lock on the folder itself, taken without waiting: -1 when another holds it.
int hold_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool is_temp_folder_suffix(std::string_view rest) {
    return rest.size() == 6 && std::all_of(rest.begin(), rest.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

}  // namespace

TempFolder::TempFolder(std::string_view prefix) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec)
        throw_os_error(ec.value(), "temporary folder");
    // A sweep of another run may take a folder between its making and its hold: then the
    // folder is gone or another one, and a new one is made.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw_os_error(errno, pattern);
        const int fd = hold_folder(pattern);
        struct stat held {};
        struct stat named {};
        if (fd >= 0 && ::fstat(fd, &held) == 0 && ::lstat(pattern.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            m_path = pattern;
            m_hold = fd;
            return;
        }
        if (fd >= 0)
            ::close(fd);
    }
    throw_os_error(EAGAIN, (base / std::string(prefix)).string());
}

TempFolder::~TempFolder() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
    ::close(m_hold);
}

int sweep_abandoned_temp_folders(const std::vector<std::string>& prefixes) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec)
        return 0;
    std::vector<fs::path> candidates;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        for (const std::string& prefix : prefixes)
            if (starts_with(name, prefix) && is_temp_folder_suffix(std::string_view(name).substr(prefix.size())))
                candidates.push_back(it->path());
    }
    int removed = 0;
    for (const fs::path& folder : candidates) {
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        const int fd = hold_folder(folder);
        if (fd < 0)
            continue;  // a live run's folder
        remove_tree_best_effort(folder);
        ::close(fd);
        if (::lstat(folder.c_str(), &info) != 0)
            ++removed;
    }
    return removed;
}

void reset_dir(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec)
        throw_os_error(ec.value(), path.string());
    if (!fs::is_directory(path))
        throw_os_error(ENOTDIR, path.string());
    fs::directory_iterator it(path, ec);
    if (ec)
        throw_os_error(ec.value(), path.string());
    for (const fs::directory_entry& entry : it) {
        std::error_code e;
        if (fs::is_directory(entry.status(e))) {
            // A link to a folder is not followed, and it stays; whatever else resists removal stays too.
            if (!fs::is_symlink(entry.symlink_status(e)))
                fs::remove_all(entry.path(), e);
            continue;
        }
        if (::unlink(entry.path().c_str()) != 0 && errno != ENOENT)
            throw_os_error(errno, entry.path().string());
    }
}

void remove_tree_best_effort(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec))) {
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        for (const fs::path& entry : entries)
            remove_tree_best_effort(entry);
    }
    fs::remove(path, ec);
}

bool path_within(const fs::path& path, const fs::path& root) {
    try {
        std::error_code ec;
        const fs::path p = fs::weakly_canonical(fs::absolute(path), ec);
        if (ec)
            return false;
        const fs::path r = fs::weakly_canonical(fs::absolute(root), ec);
        if (ec)
            return false;
        auto pi = p.begin();
        for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
            if (ri->empty())
                continue;  // a trailing separator
            if (pi == p.end() || !names_equal(pi->string(), ri->string()))
                return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

fs::path resolve_original_save_path(const fs::path& settings_file, const fs::path& settings_ini_file,
                                    const fs::path& default_dir,
                                    const std::function<bool(const fs::path&)>& is_legacy) {
    try {
        std::error_code ec;
        if (fs::exists(settings_file, ec)) {
            const Json doc = json_parse(decode(read_file_bytes(settings_file), "utf-8"));
            if (doc.is_object()) {
                std::string value;
                if (auto it = doc.find("customer_data_dir"); it != doc.end() && !it->is_null())
                    value = strip(json_text(*it));
                if (!value.empty() && !is_legacy(fs::path(value)))
                    return fs::path(value);
            }
        }
    } catch (const Error&) {
        // An unreadable or invalid settings file falls through to the legacy file.
    }
    std::error_code ec;
    if (!fs::exists(settings_ini_file, ec))
        return default_dir;
    std::optional<std::string> text;
    try {
        const std::string bytes = read_file_bytes(settings_ini_file);
        text = decode_first(bytes, {"utf-8", "utf-8-sig", "cp949", "euc-kr"});
    } catch (const Error&) {
        return default_dir;
    }
    if (!text)
        return default_dir;
    std::string body = *text;
    if (starts_with(body, "\xEF\xBB\xBF"))
        body = body.substr(3);
    std::string value;
    try {
        const IniDocument ini = IniDocument::parse(universal_newlines(body));
        const std::string* saved = ini.get("Settings", "save_path");
        value = strip(saved ? *saved : default_dir.string());
    } catch (const ValueError&) {
        // A file that does not parse as INI names no root.
        return default_dir;
    }
    if (value.empty())
        return default_dir;
    const fs::path chosen(value);
    if (is_legacy(chosen))
        return default_dir;
    return chosen;
}

}  // namespace ovra::common
