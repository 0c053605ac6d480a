#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>

#include "app/common/files.h"
#include "app/common/text.h"
#include "app/documents/pdf_document.h"
#include "app/features/records/pdf_parser.h"
#include "app/platform/platform_paths.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::records {

namespace {

const char* const kUnavailable = "packaged pdf.js runtime is unavailable";

std::string node_on_path() {
    return QStandardPaths::findExecutable(QStringLiteral("node")).toStdString();
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The text of one result cell: empty values give "", other non-text values their text form.
std::string cell_text(const Json& value) {
    if (!common::json_truthy(value))
        return "";
    return value.is_string() ? value.get<std::string>() : common::json_text(value);
}

long long pages_value(const Json& value) {
    if (value.is_null() || (value.is_boolean() && !value.get<bool>()))
        return 0;
    if (value.is_boolean())
        return 1;
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d))
            throw ValueError("cannot convert float " + common::float_repr(d) + " to integer");
        return static_cast<long long>(std::trunc(d));
    }
    if (value.is_string()) {
        if (auto n = common::py_int(value.get<std::string>()))
            return *n;
    }
    throw ValueError("invalid pages value: " + common::json_text(value));
}

// The runner's cache folder; none (pdf.js compiled every time) when the layout is unknown.
fs::path code_cache_dir() {
    try {
        return storage::storage_paths().cache_data_dir / "pdfjs";
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

bool is_drug_column(std::string_view name) {
    for (const char* word : {"약품", "성분", "제품"})
        if (name.find(word) != std::string_view::npos)
            return true;
    return false;
}

namespace {

bool is_latin_or_digit(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}

// A strength and its unit, or a brand's letters and its form, wrapped as one word: a Korean letter
// on one side of the break, a digit or Latin letter on the other ("60" over "밀리그램").
bool word_runs_on(char32_t before, char32_t after) {
    return (common::is_hangul_syllable(before) && is_latin_or_digit(after)) ||
           (is_latin_or_digit(before) && common::is_hangul_syllable(after));
}

}  // namespace

std::string join_cell_lines(std::string_view text, bool drug_column) {
    // The blank the PDF draws before a break (" \n") stays in every column; one it did not draw
    // ("\n ") only in a drug column, where names of several words stand, and not there where the
    // word runs on: elsewhere a wrapped text is read as its lines put together.
    const std::u32string in = common::to_u32(text);
    std::u32string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != U'\n') {
            out.push_back(in[i]);
            continue;
        }
        if (i + 1 < in.size() && in[i + 1] == U' ') {
            ++i;
            const bool runs_on = !out.empty() && i + 1 < in.size() && word_runs_on(out.back(), in[i + 1]);
            if (drug_column && !runs_on)
                out.push_back(U' ');
        }
    }
    return common::from_u32(out);
}

fs::path _runtime_asset_dir() {
    const fs::path packaged = platform::installation_dir() / "app" / "assets" / "pdf_parser";
    if (path_exists(packaged))
        return packaged;
    const fs::path built_from = fs::path(OVRA_SOURCE_DIR) / "app" / "assets" / "pdf_parser";
    if (path_exists(built_from))
        return built_from;
    return packaged;
}

std::optional<fs::path> _development_web_assets() {
#ifdef NDEBUG
    return std::nullopt;
#else
    const fs::path web = fs::path(OVRA_SOURCE_DIR).parent_path() / "ovra-web" / "public" / "assets";
    if (path_exists(web))
        return web;
    return std::nullopt;
#endif
}

PdfJsAssets _assets(const fs::path& dir) {
    const std::string node = node_on_path();
    const fs::path cache = code_cache_dir();
    if (!node.empty() && path_exists(dir / "pdfjs_runner.mjs") && path_exists(dir / "pdf.min.mjs") &&
        path_exists(dir / "pdf.worker.min.mjs") && path_exists(dir / "table_extract.mjs") &&
        path_exists(dir / "pdfjs_snapshot.cjs")) {
        const fs::path snapshot = dir / "pdfjs.snapshot";
        return {dir / "pdfjs_runner.mjs",
                dir / "pdf.min.mjs",
                dir / "table_extract.mjs",
                node,
                cache,
                path_exists(snapshot) ? snapshot : fs::path()};
    }
    // Scripts beside the project are run only by debug builds.
    if (auto web = _development_web_assets()) {
        const fs::path runner = fs::path(OVRA_SOURCE_DIR) / "app" / "features" / "records" / "pdfjs_runner.mjs";
        if (!node.empty() && path_exists(runner))
            return {runner, *web / "vendor" / "pdf.min.mjs", *web / "table_extract.mjs", node, cache, fs::path()};
    }
    throw FileNotFoundError(kUnavailable);
}

PdfJsAssets _assets() {
    return _assets(_runtime_asset_dir());
}

namespace {

// The page numbers of a result member; a member that is no list of numbers tells none.
std::vector<long long> page_numbers(const Json& result, const char* member) {
    std::vector<long long> out;
    if (!result.contains(member) || !result[member].is_array())
        return out;
    for (const auto& n : result[member]) {
        if (!n.is_number_integer())
            return {};
        out.push_back(n.get<long long>());
    }
    return out;
}

}  // namespace

PdfJsResult _read_pdfjs_result(const Json& result) {
    if (!result.is_object())
        throw RuntimeError("pdf.js result is not an object");
    if (result.contains("unreadable") && result["unreadable"].is_object()) {
        const Json& page = result["unreadable"];
        throw documents::PdfPageError("cannot read PDF page: page " + cell_text(page.value("page", Json())) +
                                          " in pdf.js: " + cell_text(page.value("cause", Json())),
                                      documents::kPdfPageUnreadableMessage);
    }
    static const Json kEmpty = Json::array();
    const Json& header = result.contains("header") ? result["header"] : kEmpty;
    const Json& rows = result.contains("rows") ? result["rows"] : kEmpty;
    if (!header.is_array() || !rows.is_array())
        throw RuntimeError("pdf.js result has no header or rows list");

    PdfJsResult out;
    for (const auto& cell : header)
        out.header.push_back(one_middle_dot(common::strip(join_cell_lines(cell_text(cell), false))));
    std::vector<bool> drug;
    for (const auto& name : out.header)
        drug.push_back(is_drug_column(name));
    for (const auto& row : rows) {
        if (!row.is_array())
            throw RuntimeError("pdf.js result row is not a list");
        std::vector<std::string> cells;
        for (size_t i = 0; i < row.size(); ++i) {
            const std::string text = common::replace_all(cell_text(row[i]), "\r", "");
            cells.push_back(common::strip(join_cell_lines(text, i < drug.size() && drug[i])));
        }
        out.rows.push_back(std::move(cells));
    }
    if (out.header.empty() || out.rows.empty())
        throw ValueError("pdf.js returned no table rows");
    out.summary = Json::object();
    out.summary["pages"] = result.contains("pages") ? result["pages"] : Json();
    out.row_pages = page_numbers(result, "row_pages");
    if (out.row_pages.size() != out.rows.size())
        out.row_pages.clear();
    out.blank_pages = page_numbers(result, "blank");
    if (result.contains("page_columns") && result["page_columns"].is_array()) {
        const Json& pages = result["page_columns"];
        for (size_t i = 0; i < pages.size(); ++i) {
            if (!pages[i].is_array())
                continue;
            std::vector<std::string>& names = out.page_columns[static_cast<long long>(i) + 1];
            for (const auto& cell : pages[i])
                names.push_back(one_middle_dot(common::strip(join_cell_lines(cell_text(cell), false))));
        }
    }
    return out;
}

namespace {

// Snapshots a node refused ("node\nsnapshot"): for the rest of the program's run its runners
// start without them.
std::mutex g_refused_lock;
std::set<std::string> g_refused;

std::string snapshot_key(const PdfJsAssets& assets) {
    return assets.node + '\n' + assets.snapshot.string();
}

// Whether runners start from the build's snapshot of pdf.js.
bool use_snapshot(const PdfJsAssets& assets) {
    if (assets.snapshot.empty())
        return false;
    const std::lock_guard lock(g_refused_lock);
    return !g_refused.contains(snapshot_key(assets));
}

// A runner started from the snapshot that ended before it wrote a line: node could not read the
// snapshot (another node, a damaged file: exit 14 or a crash), or the runner found it holds
// another pdf.js (exit 14). Its runners start without it from now on; true when that was so. (A
// PDF that crashes node before its page count is read so a second time, without the snapshot.)
bool refused_snapshot(const QProcess& child, const PdfJsAssets& assets) {
    constexpr int kSnapshotRefused = 14;
    if (child.exitStatus() != QProcess::CrashExit && child.exitCode() != kSnapshotRefused)
        return false;
    const std::lock_guard lock(g_refused_lock);
    g_refused.insert(snapshot_key(assets));
    return true;
}

// Starts node over `arguments`, from the snapshot with `snapshot`; FileNotFoundError when node
// is missing.
void set_up_node(QProcess& child, const PdfJsAssets& assets, const QStringList& arguments, bool snapshot = false) {
    // The runner opens no connection: node would otherwise read and parse the extra
    // certificates file at its start (about 80 ms with the system's bundle).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("NODE_EXTRA_CA_CERTS"));
    if (snapshot) {
        // Given in the environment, the runner's arguments stay as they are. Quoted as node
        // reads NODE_OPTIONS: a folder's name may hold spaces.
        QString path = QString::fromStdString(assets.snapshot.string());
        path.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        const QString before = environment.value(QStringLiteral("NODE_OPTIONS"));
        environment.insert(QStringLiteral("NODE_OPTIONS"), (before.isEmpty() ? QString() : before + QLatin1Char(' ')) +
                                                               QStringLiteral("--snapshot-blob \"%1\"").arg(path));
    }
    child.setProcessEnvironment(environment);
    child.setProgram(QString::fromStdString(assets.node));
    child.setArguments(arguments);
}

void start_node(QProcess& child, const PdfJsAssets& assets, const QStringList& arguments, bool snapshot) {
    set_up_node(child, assets, arguments, snapshot);
    child.start(QIODevice::ReadWrite);
    if (!child.waitForStarted(-1)) {
        if (!path_exists(assets.node))
            throw FileNotFoundError(assets.node);
        throw OSError(EIO, child.errorString().toStdString());
    }
}

int exit_code_of(const QProcess& child) {
    return child.exitStatus() == QProcess::CrashExit ? 128 + child.exitCode() : child.exitCode();
}

QString qpath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// How long one run may still take: the caller's time-out, and the budget of PDFJS_*_SECONDS
// kept up to date from the runner's progress lines {"pages": n, "done": k}.
class RunBudget {
public:
    using Clock = std::chrono::steady_clock;
    explicit RunBudget(int timeout) : m_timeout(timeout), m_start(Clock::now()), m_last(m_start) {}

    // Takes one line of the runner's standard output; its exit code when it is the answer.
    std::optional<int> take(const std::string& line) {
        Json reply;
        try {
            reply = common::json_parse(line);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (!reply.is_object())
            return std::nullopt;
        if (reply.contains("code") && reply["code"].is_number_integer()) {
            m_keep = reply.contains("keep") && reply["keep"].is_boolean() && reply["keep"].get<bool>();
            return reply["code"].get<int>();
        }
        if (reply.contains("pages") && reply["pages"].is_number_integer()) {
            m_pages = reply["pages"].get<int>();
            m_last = Clock::now();
        }
        return std::nullopt;
    }

    // Whether the answer was read from pdf.js compiled afresh, its code not yet kept.
    bool keep() const { return m_keep; }

    // Milliseconds left; throws TimeoutError once none are.
    int left_ms() const {
        using std::chrono::seconds;
        auto end = m_start + seconds(m_timeout);
        if (m_pages) {
            const long long budget = std::min<long long>(
                PDFJS_TOTAL_CAP_SECONDS, PDFJS_OPEN_SECONDS + static_cast<long long>(*m_pages) * PDFJS_PAGE_SECONDS);
            end = std::min({end, m_start + seconds(budget), m_last + seconds(PDFJS_STALL_SECONDS)});
        } else {
            end = std::min(end, m_start + seconds(PDFJS_OPEN_SECONDS));
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left > 0)
            return static_cast<int>(left);
        const int spent = static_cast<int>(std::chrono::duration_cast<seconds>(Clock::now() - m_start).count());
        if (spent >= m_timeout)
            throw TimeoutError("pdf.js timed out after " + std::to_string(m_timeout) + " seconds");
        throw TimeoutError("pdf.js read no page for " +
                           std::to_string(m_pages ? PDFJS_STALL_SECONDS : PDFJS_OPEN_SECONDS) +
                           " seconds or ran past its page budget");
    }

private:
    int m_timeout;
    Clock::time_point m_start, m_last;
    std::optional<int> m_pages;
    bool m_keep = false;
};

// One node process for one PDF; its exit code.
int run_once(const PdfJsAssets& assets, const fs::path& pdf, const fs::path& result_path, const std::string& password,
             int timeout) {
    const bool snapshot = use_snapshot(assets);
    QProcess child;
    child.setStandardErrorFile(QProcess::nullDevice());
    start_node(child, assets,
               {qpath(assets.runner), qpath(pdf), qpath(result_path), qpath(assets.pdfjs), qpath(assets.table_script),
                qpath(assets.cache_dir)},
               snapshot);
    Json stdin_payload = Json::object();
    stdin_payload["password"] = password;
    const std::string payload = common::json_ascii(stdin_payload);
    child.write(payload.data(), static_cast<qint64>(payload.size()));
    child.closeWriteChannel();
    RunBudget budget(timeout);
    std::string pending;
    bool heard = false;
    for (;;) {
        pending += child.readAllStandardOutput().toStdString();
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            heard = true;
            budget.take(pending.substr(0, end));
        }
        if (child.state() != QProcess::Running)
            break;
        int left = 0;
        try {
            left = budget.left_ms();
        } catch (const TimeoutError&) {
            child.kill();
            child.waitForFinished(-1);
            throw;
        }
        child.waitForReadyRead(left);
    }
    child.waitForFinished(-1);
    if (snapshot && !heard && refused_snapshot(child, assets))
        return run_once(assets, pdf, result_path, password, timeout);
    return exit_code_of(child);
}

// The assets a runner process was started with: another set needs another process.
std::string runner_key(const PdfJsAssets& assets) {
    return assets.node + '\n' + assets.runner.string() + '\n' + assets.pdfjs.string() + '\n' +
           assets.table_script.string() + '\n' + assets.cache_dir.string();
}

// A run given up because its session ended before its answer was asked for.
struct RunCancelled {};

// How often a run read ahead looks whether its session has ended meanwhile.
constexpr int kCancelCheckMs = 25;

thread_local PdfJsSession::Runner* t_runner = nullptr;
thread_local PdfJsSession::ReadAhead* t_ahead = nullptr;

// A runner a session ended: killed at once and waited for later, at the thread's next session
// or its end. Tearing node's memory down takes 10-20 ms the upload need not wait for.
struct EndedRunner {
    std::unique_ptr<QProcess> process;
    EndedRunner() = default;
    EndedRunner(const EndedRunner&) = delete;
    EndedRunner& operator=(const EndedRunner&) = delete;
    ~EndedRunner() { reap(); }
    void reap() {
        if (!process)
            return;
        process->waitForFinished(-1);
        process.reset();
    }
};
thread_local EndedRunner t_ended;

}  // namespace

struct PdfJsSession::Runner {
    std::unique_ptr<QProcess> child;
    std::string started_with;   // the assets the running process was started with
    std::string pending;        // standard output not yet answered
    bool snapshot = false;      // the running process started from the snapshot
    bool heard = false;         // and has written a line since
    bool code_to_keep = false;  // an answer came from pdf.js compiled afresh

    void stop(bool kill = false) {
        if (!child)
            return;
        child->closeWriteChannel();
        if (kill || !child->waitForFinished(2000)) {
            child->kill();
            child->waitForFinished(-1);
        }
        child.reset();
        pending.clear();
    }

    // Kills the process and hands it over, not yet waited for.
    std::unique_ptr<QProcess> kill_unwaited() {
        if (child) {
            child->closeWriteChannel();
            child->kill();
        }
        pending.clear();
        return std::move(child);
    }

    // With `cancel`, throws RunCancelled soon after it is set.
    int run(const PdfJsAssets& assets, const fs::path& pdf, const fs::path& result_path, const std::string& password,
            int timeout, const std::atomic<bool>* cancel = nullptr) {
        const std::string key = runner_key(assets);
        if (child && (child->state() != QProcess::Running || key != started_with))
            stop();
        Json job = Json::object();
        job["pdf"] = pdf.string();
        job["result"] = result_path.string();
        job["password"] = password;
        const std::string job_line = common::json_ascii(job) + "\n";
        RunBudget budget(timeout);
        bool sent = false;
        for (;;) {
            if (!child) {
                auto process = std::make_unique<QProcess>();
                process->setStandardErrorFile(QProcess::nullDevice());
                snapshot = use_snapshot(assets);
                heard = false;
                start_node(*process, assets,
                           {qpath(assets.runner), QStringLiteral("--serve"), qpath(assets.pdfjs),
                            qpath(assets.table_script), qpath(assets.cache_dir)},
                           snapshot);
                child = std::move(process);
                started_with = key;
            }
            if (!sent) {
                child->write(job_line.data(), static_cast<qint64>(job_line.size()));
                sent = true;
            }
            pending += child->readAllStandardOutput().toStdString();
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                heard = true;
                if (const auto code = budget.take(line)) {
                    code_to_keep = code_to_keep || budget.keep();
                    return *code;
                }
            }
            if (child->state() != QProcess::Running) {
                const bool again = snapshot && !heard && refused_snapshot(*child, assets);
                const int code = exit_code_of(*child);
                child.reset();
                pending.clear();
                if (again) {
                    sent = false;  // the same PDF, to a runner without the snapshot
                    continue;
                }
                return code ? code : 1;
            }
            int left = 0;
            try {
                left = budget.left_ms();
            } catch (const TimeoutError&) {
                stop(true);
                throw;
            }
            if (cancel) {
                if (cancel->load())
                    throw RunCancelled();
                left = std::min(left, kCancelCheckMs);
            }
            child->waitForReadyRead(left);
        }
    }
};

struct PdfJsSession::ReadAhead {
    struct Item {
        std::string bytes;  // the PDF as it was when the session began
        std::string password;
        fs::path pdf, result;  // its copy, which the runner reads, and its answer in the folder
        bool taken = false;    // on the session's thread
        bool done = false;     // this and below under the lock
        int code = 0;
        std::exception_ptr error;
    };

    PdfJsAssets assets;
    std::string key;
    std::optional<common::TempFolder> folder;
    std::vector<Item> items;
    std::mutex lock;
    std::condition_variable changed;
    size_t next = 0;     // the item the next free worker reads
    size_t working = 0;  // workers not yet through
    std::atomic<bool> cancel{false};
    std::atomic<bool> code_to_keep{false};

    // One worker: a runner of its own, on this thread only, for the next item until none is left.
    void work() {
        Runner runner;
        for (;;) {
            Item* item = nullptr;
            {
                const std::lock_guard guard(lock);
                if (cancel || next == items.size())
                    break;
                item = &items[next++];
            }
            int code = 0;
            std::exception_ptr error;
            try {
                code = runner.run(assets, item->pdf, item->result, item->password, PDFJS_TIMEOUT_SECONDS, &cancel);
            } catch (const RunCancelled&) {
                break;
            } catch (...) {
                error = std::current_exception();
            }
            const std::lock_guard guard(lock);
            item->code = code;
            item->error = error;
            item->done = true;
            changed.notify_all();
        }
        if (runner.code_to_keep)
            code_to_keep = true;
        // Waited for once the session need not wait any more: node's shutdown takes 10-20 ms.
        std::unique_ptr<QProcess> ended = runner.kill_unwaited();
        {
            const std::lock_guard guard(lock);
            --working;
            changed.notify_all();
        }
        if (ended)
            ended->waitForFinished(-1);
    }

    // The exit code of the run over `pdf` read ahead, its answer at `result`, or the run's error;
    // nullopt when `pdf` was not read ahead.
    std::optional<int> take(const PdfJsAssets& now, const fs::path& pdf, const std::string& password,
                            fs::path& result) {
        if (runner_key(now) != key)
            return std::nullopt;
        std::string bytes;
        try {
            bytes = common::read_file_bytes(pdf);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        for (Item& item : items) {
            if (item.taken || item.password != password || item.bytes != bytes)
                continue;
            item.taken = true;
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return item.done; });
            if (item.error)
                std::rethrow_exception(item.error);
            result = item.result;
            return item.code;
        }
        return std::nullopt;
    }

    // Ends the runs still going and removes what they wrote.
    void end() {
        cancel = true;
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return working == 0; });
        }
        folder.reset();
    }
};

PdfJsSession::PdfJsSession() {
    if (!t_runner) {
        t_ended.reap();
        m_runner = std::make_unique<Runner>();
        t_runner = m_runner.get();
        m_outermost = true;
    }
}

namespace {

// The threads of the runs read ahead: QThreads, on which a QProcess may live.
QThreadPool& read_ahead_pool() {
    // Never freed: a session ending at the program's exit still finds it.
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(4 * std::max(1, QThread::idealThreadCount()));
        return p;
    }();
    return *pool;
}

// Whether `bytes` are now at `path` as they are.
bool copied(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

PdfJsSession::PdfJsSession(const std::vector<fs::path>& pdfs, const std::string& password) : PdfJsSession() {
    if (pdfs.empty())
        return;
    auto ahead = std::make_shared<ReadAhead>();
    try {
        ahead->assets = _assets();
        ahead->key = runner_key(ahead->assets);
        ahead->folder.emplace("ovra-pdfjs-");
    } catch (const std::exception&) {
        return;  // each PDF is read when it comes, and fails as it does then
    }
    ahead->items.reserve(pdfs.size());
    for (const fs::path& pdf : pdfs) {
        ReadAhead::Item item;
        const fs::path at = ahead->folder->path() / std::to_string(ahead->items.size());
        item.pdf = fs::path(at).replace_extension(".pdf");
        item.result = fs::path(at).replace_extension(".json");
        try {
            item.bytes = common::read_file_bytes(pdf);
        } catch (const std::exception&) {
            continue;  // read when it comes
        }
        if (!copied(item.pdf, item.bytes))
            continue;
        item.password = password;
        ahead->items.push_back(std::move(item));
    }
    if (ahead->items.empty())
        return;
    const size_t workers = std::min<size_t>(ahead->items.size(), std::max(1, QThread::idealThreadCount()));
    ahead->working = workers;
    for (size_t i = 0; i < workers; ++i)
        read_ahead_pool().start([ahead] { ahead->work(); });
    m_ahead = std::move(ahead);
    m_outer_ahead = t_ahead;
    t_ahead = m_ahead.get();
}

PdfJsSession::~PdfJsSession() {
    if (m_ahead) {
        t_ahead = m_outer_ahead;
        m_ahead->end();
        if (m_ahead->code_to_keep && t_runner)
            t_runner->code_to_keep = true;
        m_ahead.reset();
    }
    if (m_outermost) {
        t_runner = nullptr;
        // Every answer is written before it is given: ended at once, the runner loses nothing,
        // and the upload does not wait for node's own shutdown (a few hundred ms after a PDF).
        t_ended.reap();
        t_ended.process = m_runner->kill_unwaited();
        // pdf.js compiled afresh (a first upload after an install): its code is kept by a
        // warm-up nobody waits for, not by the runner before it answered.
        if (m_runner->code_to_keep) {
            try {
                (void)warm_pdfjs_code_cache();
            } catch (const std::exception&) {
                // the next upload compiles pdf.js again
            }
        }
    }
}

std::optional<long long> warm_pdfjs_code_cache() {
    PdfJsAssets assets;
    try {
        assets = _assets();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const fs::path sample = assets.runner.parent_path() / "warmup.pdf";
    if (assets.cache_dir.empty() || !path_exists(sample))
        return std::nullopt;
    std::error_code ec;
    fs::create_directories(assets.cache_dir, ec);
    if (ec)
        return std::nullopt;
    fs::permissions(assets.cache_dir, fs::perms::owner_all, ec);
    QProcess child;
    set_up_node(child, assets,
                {qpath(assets.runner), QStringLiteral("--warm"), qpath(assets.pdfjs), qpath(assets.table_script),
                 qpath(assets.cache_dir), qpath(sample)});
    child.setStandardInputFile(QProcess::nullDevice());
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!child.startDetached(&pid))
        return std::nullopt;
    return static_cast<long long>(pid);
}

PdfJsResult extract_with_pdfjs(const fs::path& source_path, const std::optional<std::string>& password, int timeout) {
    const PdfJsAssets assets = _assets();
    const auto started = std::chrono::steady_clock::now();

    Json parsed;
    {
        std::error_code ec;
        fs::path pdf = fs::weakly_canonical(fs::absolute(source_path), ec);
        if (ec)
            pdf = fs::absolute(source_path);
        const std::string secret = password.value_or("");
        fs::path result_path;
        std::optional<int> ahead;
        if (t_ahead && timeout == PDFJS_TIMEOUT_SECONDS)
            ahead = t_ahead->take(assets, pdf, secret, result_path);
        std::optional<common::TempFolder> folder;
        if (!ahead) {
            folder.emplace("ovra-pdfjs-");
            result_path = folder->path() / "result.json";
        }
        const int code = ahead      ? *ahead
                         : t_runner ? t_runner->run(assets, pdf, result_path, secret, timeout)
                                    : run_once(assets, pdf, result_path, secret, timeout);
        if (code != 0)
            throw PdfJsRunError("pdf.js exited with code " + std::to_string(code), code);
        const std::string bytes = common::read_file_bytes(result_path);
        parsed = common::json_parse(common::decode(bytes, "utf-8"));
    }

    PdfJsResult out = _read_pdfjs_result(parsed);
    const std::string name = source_path.filename().string();
    const std::string kind = validate_medical_table_schema(out.header, expected_kind_from_name(name));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long long pages = pages_value(out.summary["pages"]);
    out.summary = Json::object();
    out.summary["elapsed_seconds"] = common::round_half_even(elapsed, 3);
    out.summary["pages"] = pages;
    out.summary["kind"] = kind;
    return out;
}

}  // namespace ovra::features::records
