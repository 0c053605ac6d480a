#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "app/common/files.h"
#include "app/common/text.h"
#include "app/features/records/pdf_parser.h"
#include "app/platform/platform_paths.h"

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

std::string strip_lf(const std::string& text) {
    return common::replace_all(text, "\n", "");
}

bool is_drug_column(const std::string& name) {
    for (const char* word : {"약품", "성분", "제품"})
        if (name.find(word) != std::string::npos)
            return true;
    return false;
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

}  // namespace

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
    if (!node.empty() && path_exists(dir / "pdfjs_runner.mjs") && path_exists(dir / "pdf.min.mjs") &&
        path_exists(dir / "pdf.worker.min.mjs") && path_exists(dir / "table_extract.mjs"))
        return {dir / "pdfjs_runner.mjs", dir / "pdf.min.mjs", dir / "table_extract.mjs", node};
    // Scripts beside the project are run only by debug builds.
    if (auto web = _development_web_assets()) {
        const fs::path runner = fs::path(OVRA_SOURCE_DIR) / "app" / "features" / "records" / "pdfjs_runner.mjs";
        if (!node.empty() && path_exists(runner))
            return {runner, *web / "vendor" / "pdf.min.mjs", *web / "table_extract.mjs", node};
    }
    throw FileNotFoundError(kUnavailable);
}

PdfJsAssets _assets() {
    return _assets(_runtime_asset_dir());
}

PdfJsResult _read_pdfjs_result(const Json& result) {
    if (!result.is_object())
        throw RuntimeError("pdf.js result is not an object");
    static const Json kEmpty = Json::array();
    const Json& header = result.contains("header") ? result["header"] : kEmpty;
    const Json& rows = result.contains("rows") ? result["rows"] : kEmpty;
    if (!header.is_array() || !rows.is_array())
        throw RuntimeError("pdf.js result has no header or rows list");

    PdfJsResult out;
    for (const auto& cell : header)
        out.header.push_back(common::strip(strip_lf(cell_text(cell))));
    std::vector<bool> drug;
    for (const auto& name : out.header)
        drug.push_back(is_drug_column(name));
    for (const auto& row : rows) {
        if (!row.is_array())
            throw RuntimeError("pdf.js result row is not a list");
        std::vector<std::string> cells;
        for (size_t i = 0; i < row.size(); ++i) {
            std::string text = common::replace_all(cell_text(row[i]), "\r", "");
            text = (i < drug.size() && drug[i]) ? common::replace_all(text, "\n", " ") : strip_lf(text);
            cells.push_back(common::strip(text));
        }
        out.rows.push_back(std::move(cells));
    }
    if (out.header.empty() || out.rows.empty())
        throw ValueError("pdf.js returned no table rows");
    out.summary = Json::object();
    out.summary["pages"] = result.contains("pages") ? result["pages"] : Json();
    return out;
}

PdfJsResult extract_with_pdfjs(const fs::path& source_path, const std::optional<std::string>& password, int timeout) {
    const PdfJsAssets assets = _assets();
    const auto started = std::chrono::steady_clock::now();

    Json parsed;
    {
        common::TempFolder folder("ovra-pdfjs-");
        const fs::path result_path = folder.path() / "result.json";
        std::error_code ec;
        fs::path pdf = fs::weakly_canonical(fs::absolute(source_path), ec);
        if (ec)
            pdf = fs::absolute(source_path);

        QProcess child;
        child.setProgram(QString::fromStdString(assets.node));
        child.setArguments({QString::fromStdString(assets.runner.string()), QString::fromStdString(pdf.string()),
                            QString::fromStdString(result_path.string()), QString::fromStdString(assets.pdfjs.string()),
                            QString::fromStdString(assets.table_script.string())});
        child.start(QIODevice::ReadWrite);
        if (!child.waitForStarted(-1)) {
            if (!path_exists(assets.node))
                throw FileNotFoundError(assets.node);
            throw OSError(EIO, child.errorString().toStdString());
        }
        Json stdin_payload = Json::object();
        stdin_payload["password"] = password.value_or("");
        const std::string payload = common::json_ascii(stdin_payload);
        child.write(payload.data(), static_cast<qint64>(payload.size()));
        child.closeWriteChannel();
        if (!child.waitForFinished(timeout * 1000)) {
            child.kill();
            child.waitForFinished(-1);
            throw TimeoutError("pdf.js timed out after " + std::to_string(timeout) + " seconds");
        }
        child.readAllStandardOutput();
        child.readAllStandardError();
        int code = child.exitStatus() == QProcess::CrashExit ? 128 + child.exitCode() : child.exitCode();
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
