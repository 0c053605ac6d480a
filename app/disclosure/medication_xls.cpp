#include "app/disclosure/medication_xls.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "app/common/files.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/documents/office_crypto.h"

namespace ovra::disclosure {

namespace {

constexpr std::string_view HEADER_ANCHOR = "조제일자";
constexpr std::string_view DATA_SHEET = "Sheet0";

struct HeaderAlias {
    std::string_view key;
    std::vector<std::string_view> texts;
};

const std::vector<HeaderAlias>& header_aliases() {
    static const std::vector<HeaderAlias> table = {
        {"date", {"조제일자"}},
        {"hospital", {"처방기관"}},
        {"dispensary", {"조제기관"}},
        {"product", {"제품명"}},
        {"drug_class", {"약효분류"}},
        {"ingredient", {"성분명"}},
        {"drug_code", {"약품코드"}},
        {"dose", {"1회투약량", "1회투여량"}},
        {"freq", {"1일투여횟수", "1일투약횟수"}},
        {"days", {"총투약일수", "총투여일수"}},
    };
    return table;
}

Json failure(std::string_view code) {
    return Json{{"ok", false}, {"rows", Json::array()}, {"error", code}};
}

// The value's text as a plain text conversion gives it.
std::string text_form(const documents::CellValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return {};
            else if constexpr (std::is_same_v<T, std::string>)
                return v;
            else if constexpr (std::is_same_v<T, long long>)
                return std::to_string(v);
            else if constexpr (std::is_same_v<T, double>)
                return common::float_repr(v);
            else if constexpr (std::is_same_v<T, bool>)
                return common::py_bool(v);
            else
                return common::format_datetime(v);
        },
        value);
}

const documents::CellValue* cell_at(const documents::SheetRow& row, const ColumnMap& column_map, std::string_view key) {
    const auto it = column_map.find(key);
    if (it == column_map.end() || it->second >= row.size())
        return nullptr;
    return &row[it->second];
}

bool is_absent(const documents::CellValue* cell) {
    return !cell || std::holds_alternative<std::monostate>(*cell);
}

}  // namespace

DecryptOutcome _decrypt_to_xlsx_bytes(const fs::path& path, std::optional<std::string_view> password) {
    try {
        return {documents::decrypt_office_file(common::read_file_bytes(path), password.value_or("")), ""};
    } catch (const documents::WrongPasswordError&) {
        return {std::nullopt, "password"};
    } catch (const std::exception& error) {
        const std::string message = common::ascii_lower(error.what());
        if (message.find("password") != std::string::npos || message.find("incorrect") != std::string::npos)
            return {std::nullopt, "password"};
        return {std::nullopt, "decrypt"};
    }
}

std::vector<documents::SheetRow> _load_rows(std::string_view xlsx_bytes) {
    try {
        std::vector<documents::SheetRow> rows = documents::read_xlsx_rows(xlsx_bytes, DATA_SHEET);
        if (!rows.empty())
            return rows;
    } catch (const std::exception&) {
        // not an .xlsx package: try the legacy format
    }
    try {
        return documents::read_xls_rows(xlsx_bytes);
    } catch (const std::exception&) {
        return {};
    }
}

std::string _norm(const documents::CellValue& value) {
    return common::remove_spaces(text_form(value));
}

bool _find_header_index(ColumnMap& column_map, const documents::SheetRow& header_cells) {
    std::vector<std::string> normalized;
    normalized.reserve(header_cells.size());
    for (const documents::CellValue& cell : header_cells)
        normalized.push_back(_norm(cell));
    for (const HeaderAlias& alias : header_aliases()) {
        for (size_t i = 0; i < normalized.size(); ++i) {
            const std::string& text = normalized[i];
            if (text.empty())
                continue;
            if (std::find(alias.texts.begin(), alias.texts.end(), text) != alias.texts.end()) {
                column_map.emplace(std::string(alias.key), i);
                break;
            }
        }
    }
    return column_map.count("date") > 0 && column_map.count("product") > 0;
}

std::string _cell_text(const documents::SheetRow& row, const ColumnMap& column_map, std::string_view key) {
    const documents::CellValue* cell = cell_at(row, column_map, key);
    if (is_absent(cell))
        return {};
    if (const double* number = std::get_if<double>(cell);
        number && std::isfinite(*number) && std::trunc(*number) == *number) {
        if (*number == 0)
            return "0";
        char buffer[400];
        std::snprintf(buffer, sizeof buffer, "%.0f", *number);
        return buffer;
    }
    return common::strip(text_form(*cell));
}

std::string _normalize_date(const documents::CellValue& raw) {
    if (std::holds_alternative<std::monostate>(raw))
        return {};
    if (const auto* date = std::get_if<common::DateTime>(&raw))
        return common::format_date(*date);
    std::string text = common::strip(text_form(raw));
    if (common::ends_with(text, ".0"))
        text.resize(text.size() - 2);
    std::u32string digits;
    for (char32_t cp : common::to_u32(text)) {
        if (common::is_decimal(cp))
            digits.push_back(cp);
    }
    if (digits.size() == 8) {
        const std::string year = common::from_u32(digits.substr(0, 4));
        const std::string month = common::from_u32(digits.substr(4, 2));
        const std::string day = common::from_u32(digits.substr(6, 2));
        const long long m = common::py_int(month).value_or(0);
        const long long d = common::py_int(day).value_or(0);
        if (m >= 1 && m <= 12 && d >= 1 && d <= 31)
            return year + "-" + month + "-" + day;
    }
    return text;
}

long long _to_int(const documents::CellValue& raw) {
    if (std::holds_alternative<std::monostate>(raw) || std::holds_alternative<bool>(raw))
        return 0;
    if (const auto* integer = std::get_if<long long>(&raw))
        return *integer;
    if (const auto* number = std::get_if<double>(&raw)) {
        // Out of range for a whole number (or not a number): nothing to count.
        if (!std::isfinite(*number) || std::fabs(*number) >= 9.2e18)
            return 0;
        return static_cast<long long>(std::trunc(*number));
    }
    static const common::Regex leading_digits(R"(\s*(\d+))");
    const std::string text = text_form(raw);
    const auto match = leading_digits.match(text);
    if (!match)
        return 0;
    return common::py_int(*match->group(text, 1)).value_or(0);
}

Json parse_medication_xls(const fs::path& path, std::string_view password) {
    // Every reader is linked in, so the "dependency" failure cannot arise here.
    DecryptOutcome decrypted = _decrypt_to_xlsx_bytes(path, password);
    std::string bytes;
    if (decrypted.bytes) {
        bytes = std::move(*decrypted.bytes);
    } else {
        if (decrypted.code == "password")
            return failure("password");
        try {
            bytes = common::read_file_bytes(path);
        } catch (const std::exception&) {
            return failure("read");
        }
    }

    const std::vector<documents::SheetRow> rows = _load_rows(bytes);
    if (rows.empty())
        return failure("format");

    std::optional<size_t> header_row;
    ColumnMap column_map;
    for (size_t r = 0; r < rows.size() && !header_row; ++r) {
        bool anchored = false;
        for (const documents::CellValue& cell : rows[r])
            anchored = anchored || _norm(cell) == HEADER_ANCHOR;
        if (!anchored)
            continue;
        ColumnMap candidate;
        if (_find_header_index(candidate, rows[r])) {
            column_map = std::move(candidate);
            header_row = r;
        }
    }
    if (!header_row)
        return failure("format");

    Json out = Json::array();
    std::string prev_hospital;
    std::string prev_dispensary;
    bool has_prev_row = false;
    for (size_t r = *header_row + 1; r < rows.size(); ++r) {
        const documents::SheetRow& row = rows[r];
        const bool blank =
            std::all_of(row.begin(), row.end(), [](const documents::CellValue& c) { return _norm(c).empty(); });
        const documents::CellValue* raw_date = cell_at(row, column_map, "date");
        const std::string date = raw_date ? _normalize_date(*raw_date) : std::string();
        const std::string product = _cell_text(row, column_map, "product");
        if (blank || (date.empty() && product.empty())) {
            prev_hospital.clear();
            prev_dispensary.clear();
            has_prev_row = false;
            continue;
        }
        const bool same_bundle = has_prev_row && is_absent(raw_date);
        std::string hospital = _cell_text(row, column_map, "hospital");
        if (hospital.empty() && same_bundle && !prev_hospital.empty())
            hospital = prev_hospital;
        std::string dispensary = _cell_text(row, column_map, "dispensary");
        if (dispensary.empty() && same_bundle && !prev_dispensary.empty())
            dispensary = prev_dispensary;
        const documents::CellValue* raw_days = cell_at(row, column_map, "days");
        out.push_back(Json{{"date", date},
                           {"product", product},
                           {"drug_class", _cell_text(row, column_map, "drug_class")},
                           {"ingredient", _cell_text(row, column_map, "ingredient")},
                           {"drug_code", _cell_text(row, column_map, "drug_code")},
                           {"dose", _cell_text(row, column_map, "dose")},
                           {"freq", _cell_text(row, column_map, "freq")},
                           {"days", raw_days ? _to_int(*raw_days) : 0},
                           {"hospital", hospital},
                           {"dispensary", dispensary}});
        prev_hospital = std::move(hospital);
        prev_dispensary = std::move(dispensary);
        has_prev_row = true;
    }
    return Json{{"ok", true}, {"rows", std::move(out)}, {"error", ""}};
}

Json to_prescription_csv_rows(const Json& rows) {
    Json out = Json::array();
    if (!rows.is_array())
        return out;
    for (const Json& row : rows) {
        if (!row.is_object())
            continue;
        auto text = [&row](std::string_view key) {
            return common::strip(common::truthy_text(common::member_or_null(row, key)));
        };
        const Json& days_value = common::member_or_null(row, "days");
        const long long days = common::int_form(days_value).value_or(0);
        const std::string hospital = text("hospital");
        const std::string dispensary = text("dispensary");
        out.push_back(Json{{"진료시작일", text("date")},
                           {"병·의원&약국", hospital},
                           {"처방기관", hospital},
                           {"조제기관", dispensary},
                           {"약국", dispensary},
                           {"약품명", text("product")},
                           {"성분명", text("ingredient")},
                           {"1회투약량", text("dose")},
                           {"총투약일수", days > 0 ? std::to_string(days) : std::string()},
                           {"약효분류", text("drug_class")},
                           {"약품코드", text("drug_code")},
                           {"출처", MEDICATION_HISTORY_SOURCE}});
    }
    return out;
}

}  // namespace ovra::disclosure
