#include <algorithm>
#include <cstring>
#include <set>

#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/documents/pdf_document.h"
#include "app/features/records/pdf_parser.h"

namespace ovra::features::records {

const std::vector<std::string> KIND_ORDER = {"basic", "detail", "prescription"};
const std::map<std::string, std::string> KIND_LABELS = {
    {"basic", "기본내역"}, {"detail", "세부내역"}, {"prescription", "처방내역"}};
const std::map<std::string, std::string> SCHEMA_ERROR_CODE_MAP = {{"empty_header", "EMPTY_HEADER"},
                                                                  {"missing_date", "MISSING_DATE_HEADER"},
                                                                  {"missing_provider", "MISSING_PROVIDER_HEADER"},
                                                                  {"no_match", "SCHEMA_NO_MATCH"},
                                                                  {"ambiguous_match", "SCHEMA_MULTI_MATCH"},
                                                                  {"kind_mismatch", "KIND_MISMATCH"}};

namespace {

using Group = std::vector<std::string>;
const std::map<std::string, std::vector<Group>>& required_headers() {
    static const std::map<std::string, std::vector<Group>> table = {
        {"basic", {{"주상병코드"}, {"주상병명"}}},
        {"detail", {{"진료내역"}, {"코드명"}}},
        {"prescription", {{"약품명"}, {"처방/조제"}}},
    };
    return table;
}
const std::set<std::string> kDateHeaders = {"진료일자", "진료시작일", "진료개시일", "조제일자", "처방일자"};
const std::set<std::string> kProviderHeaders = {"조제기관", "병·의원&약국", "요양기관명", "처방기관", "병원명"};

bool is_kind(const std::string& kind) {
    return std::find(KIND_ORDER.begin(), KIND_ORDER.end(), kind) != KIND_ORDER.end();
}

bool satisfies(const std::set<std::string>& names, const Group& group) {
    for (const auto& name : group)
        if (names.count(name))
            return true;
    return false;
}

std::string group_label(Group group) {
    std::sort(group.begin(), group.end());  // UTF-8 byte order is code-point order
    std::vector<std::string> parts;
    for (const auto& name : group)
        parts.push_back("「" + name + "」");
    return common::join(parts, " 또는 ");
}

std::set<std::string> normalized_set(const std::vector<std::string>& header) {
    std::set<std::string> out;
    for (const auto& cell : header) {
        std::string name = _clean_header(std::string_view(cell));
        if (!name.empty())
            out.insert(name);
    }
    return out;
}

std::vector<std::string> missing_groups(const std::set<std::string>& names, const std::string& kind) {
    std::vector<std::string> out;
    auto it = required_headers().find(kind);
    if (it == required_headers().end())
        return out;
    for (const auto& group : it->second)
        if (!satisfies(names, group))
            out.push_back(group_label(group));
    return out;
}

bool intersects(const std::set<std::string>& names, const std::set<std::string>& accepted) {
    for (const auto& name : names)
        if (accepted.count(name))
            return true;
    return false;
}

}  // namespace

std::string one_middle_dot(std::string_view name) {
    std::string out(name);
    for (const char* dot : {"\u30FB", "\u318D", "\u2027", "\u2219"})
        out = common::replace_all(out, dot, "\u00B7");
    return out;
}

std::string _clean_header(std::string_view value) {
    return one_middle_dot(common::remove_spaces(common::replace_all(value, "\n", "")));
}

std::string _clean_header(const Json& value) {
    if (!common::json_truthy(value))
        return "";
    return _clean_header(
        std::string_view(value.is_string() ? value.get_ref<const std::string&>() : common::json_text(value)));
}

std::string expected_kind_from_name(std::string_view name) {
    std::string text(name);
    size_t slash = text.find_last_of("/\\");
    std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    size_t dot = last.rfind('.');
    std::string stem = (dot != std::string::npos && dot > 0 && dot + 1 < last.size()) ? last.substr(0, dot) : last;
    std::string cleaned = _clean_header(std::string_view(stem));
    auto has = [&](std::string_view word) { return cleaned.find(word) != std::string::npos; };
    if (has("처방") || has("조제"))
        return "prescription";
    if (has("세부"))
        return "detail";
    if (has("기본") || has("병력"))
        return "basic";
    return "";
}

std::string _kind_required_label(const std::string& kind) {
    auto it = required_headers().find(kind);
    if (it == required_headers().end())
        return "";
    std::vector<std::string> labels;
    for (const auto& group : it->second)
        labels.push_back(group_label(group));
    return common::join(labels, ", ");
}

std::vector<std::string> _missing_required_groups(const std::vector<std::string>& normalized, const std::string& kind) {
    return missing_groups(std::set<std::string>(normalized.begin(), normalized.end()), kind);
}

std::string validate_medical_table_schema(const std::vector<std::string>& header, const std::string& expected_kind) {
    const std::set<std::string> names = normalized_set(header);
    if (names.empty())
        throw MedicalTableSchemaError(
            "PDF에서 표의 제목(헤더) 행을 찾지 못했습니다. 표 형식이 아니거나 스캔 이미지로 만들어진 PDF일 수 "
            "있습니다.",
            "empty_header");
    // A header that is not what the page prints names no column, whatever it holds.
    check_text_mapping(header);
    if (!intersects(names, kDateHeaders))
        throw MedicalTableSchemaError(
            "표에서 진료·처방·조제 날짜 열(진료개시일/처방일자/조제일자 등)을 찾지 못했습니다.", "missing_date");
    if (!intersects(names, kProviderHeaders))
        throw MedicalTableSchemaError("표에서 요양기관(병원·약국) 열을 찾지 못했습니다.", "missing_provider");

    std::vector<std::string> matches;
    for (const auto& kind : KIND_ORDER)
        if (missing_groups(names, kind).empty())
            matches.push_back(kind);

    if (matches.empty()) {
        if (is_kind(expected_kind))
            throw MedicalTableSchemaError(
                KIND_LABELS.at(expected_kind) + " PDF에 " + common::join(missing_groups(names, expected_kind), ", ") +
                    " 열이 없습니다. 공단·심평원에서 받을 때 해당 정보가 포함되도록 다시 받아 주세요.",
                "no_match", "", expected_kind);
        std::vector<std::string> hints;
        for (const auto& kind : KIND_ORDER)
            hints.push_back(KIND_LABELS.at(kind) + "(" + _kind_required_label(kind) + ")");
        throw MedicalTableSchemaError(
            "지원하는 진료기록 표(기본내역·세부내역·처방내역) 형식이 아닙니다. 각 표에는 다음 열이 필요합니다: " +
                common::join(hints, " / "),
            "no_match", "", expected_kind);
    }
    if (matches.size() > 1)
        throw MedicalTableSchemaError(
            "한 파일에 서로 다른 종류의 표(기본내역·세부내역·처방내역)가 섞여 있습니다. 기본·세부·처방 내역을 각각 "
            "따로 받아 "
            "올려 주세요.",
            "ambiguous_match", "", expected_kind);
    const std::string& detected = matches.front();
    if (!expected_kind.empty() && expected_kind != detected && is_kind(expected_kind))
        throw MedicalTableSchemaError("파일명은 " + KIND_LABELS.at(expected_kind) + " PDF로 보이는데 표 내용은 " +
                                          KIND_LABELS.at(detected) + " 형식입니다. 파일을 다시 확인해 주세요.",
                                      "kind_mismatch", detected, expected_kind);
    return detected;
}

const std::map<std::string, std::string> READING_ERROR_CODE_MAP = {{"spaced_header", "READING_SPACED_HEADER"},
                                                                   {"empty_cells", "READING_EMPTY_CELLS"},
                                                                   {"unmapped_text", "READING_UNMAPPED_TEXT"},
                                                                   {"merged_cells", "READING_MERGED_CELLS"}};

namespace {

bool is_figure_column(const std::string& name) {
    const std::string bare = common::remove_spaces(name);
    for (const char* tail : {"금액", "진료비", "부담금", "일수", "횟수", "투약량"})
        if (common::ends_with(bare, tail))
            return true;
    return bare.find("진료비(") != std::string::npos;
}

bool is_figure(std::string_view token) {
    bool digit = false;
    for (char c : token) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != ',' && c != '.')
            return false;
    }
    return digit;
}

// Thousands grouped as printed: "1,284,500", not "15,20025,600" (two amounts whose line
// break was joined).
bool grouped_right(std::string_view figure) {
    const std::string_view whole = figure.substr(0, figure.find('.'));
    if (whole.find(',') == std::string_view::npos)
        return true;
    const auto groups = common::split(std::string(whole), ",");
    if (groups.front().empty() || groups.front().size() > 3)
        return false;
    for (size_t i = 1; i < groups.size(); ++i)
        if (groups[i].size() != 3)
            return false;
    return true;
}

// A cell that reads as two figures: figures set apart by white space or a line break, or
// digits run together past their grouping.
bool holds_two_figures(const std::string& cell) {
    const std::vector<std::string> tokens = common::split_ws(cell);
    if (tokens.empty() || !std::all_of(tokens.begin(), tokens.end(), [](const auto& t) { return is_figure(t); }))
        return false;
    return tokens.size() > 1 || !grouped_right(tokens.front());
}

}  // namespace

void check_figure_cells(const documents::ExtractedTable& table) {
    for (size_t c = 0; c < table.columns.size(); ++c) {
        if (!is_figure_column(table.columns[c]))
            continue;
        for (const auto& row : table.rows)
            if (c < row.size() && row[c] && holds_two_figures(*row[c]))
                throw PdfReadingError("PDF 표의 한 칸에 숫자가 둘 이상 읽혔습니다(「" + table.columns[c] + "」 열 \"" +
                                          common::strip(common::replace_all(*row[c], "\n", " ")) +
                                          "\"). 표를 글자 그대로 읽지 못했습니다.",
                                      "merged_cells");
    }
}

void check_text_mapping(const std::vector<std::string>& header) {
    // A record table's header is Korean: one read as symbols and accented letters is a text
    // layer whose fonts say nothing of their characters (the page prints right).
    if (documents::text_cannot_be_known(common::join(header, " ")))
        throw PdfReadingError(kUnmappedTextMessage, "unmapped_text");
}

namespace {

// A table's names and cells as one text, a line each.
std::string text_of(const documents::ExtractedTable& table) {
    std::vector<std::string> texts = table.columns;
    for (const auto& row : table.rows)
        for (const auto& cell : row)
            if (cell)
                texts.push_back(*cell);
    return common::join(texts, "\n");
}

}  // namespace

void check_glyph_mapping(const documents::ExtractedTable& table) {
    // The table is judged whole: one cell's stray sign says nothing of the file's fonts.
    if (documents::holds_unknown_characters(text_of(table)))
        throw PdfReadingError(kUnmappedTextMessage, "unmapped_text");
}

void check_page_mapping(const documents::ExtractedTable& page_table) {
    if (documents::text_cannot_be_known(text_of(page_table)))
        throw PdfReadingError(kUnmappedTextMessage, "unmapped_text");
}

namespace {

enum class CellKind { any, date, figure, code, name };

const std::set<std::string> kNameHeaders = {"주상병명", "진료내역", "코드명", "약품명", "제품명"};

CellKind kind_of(const std::string& column) {
    const std::string name = _clean_header(std::string_view(column));
    if (kDateHeaders.count(name))
        return CellKind::date;
    if (is_figure_column(name))
        return CellKind::figure;
    if (common::ends_with(name, "코드"))
        return CellKind::code;
    if (kProviderHeaders.count(name) || kNameHeaders.count(name))
        return CellKind::name;
    return CellKind::any;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool one_of(char c, const char* signs) {
    return c != '\0' && std::strchr(signs, c);
}

// A printed date: a year of this or the last century, then month and day, with or without
// separators ("2024-01-08", "2024.01.08", "20240108"); a time or a range may follow.
bool is_date(std::string_view text) {
    static const common::Regex date(R"(^(19|20)\d\d([-./] ?)?\d{1,2}([-./] ?)?\d{1,2}(\D|$))");
    return date.search(text);
}

// Digits with their grouping, sign, decimal point or fraction bar, a Korean unit after them
// ("원", "일"); two figures in one cell are told apart by check_figure_cells.
bool is_figure_text(std::string_view text) {
    std::u32string letters = common::to_u32(text);
    while (!letters.empty() && (common::is_hangul_syllable(letters.back()) || letters.back() == U' '))
        letters.pop_back();
    bool digit = false;
    for (char32_t c : letters) {
        if (c >= U'0' && c <= U'9')
            digit = true;
        else if (c > 0x7F || !one_of(static_cast<char>(c), ",.-+/ \n"))
            return false;
    }
    return digit;
}

bool is_code(std::string_view text) {
    for (char c : text)
        if (!is_digit(c) && !(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z') && !one_of(c, ".-_ \n"))
            return false;
    return true;
}

bool cell_fits(CellKind kind, const std::string& cell) {
    const std::string text = common::strip(cell);
    if (text.empty() || text == "-")
        return true;
    switch (kind) {
        case CellKind::date:
            return is_date(text);
        case CellKind::figure:
            return is_figure_text(text);
        case CellKind::code:
            return is_code(text);
        default:
            return true;
    }
}

std::vector<std::string> cleaned_names(const std::vector<std::string>& columns) {
    std::vector<std::string> out;
    for (const auto& name : columns)
        out.push_back(_clean_header(std::string_view(name)));
    return out;
}

// A letter no font prints as itself: a private-use code point (a font's ToUnicode mapping its
// glyphs to codes of its own) or U+FFFD (a glyph without a character).
bool is_unknown_letter(char32_t c) {
    return c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) ||
           (c >= 0x100000 && c <= 0x10FFFD);
}

bool holds_unknown_letter(std::string_view text) {
    const std::u32string letters = common::to_u32(text);
    return std::any_of(letters.begin(), letters.end(), is_unknown_letter);
}

[[noreturn]] void not_read_as_printed() {
    throw PdfReadingError(kUnmappedTextMessage, "unmapped_text");
}

}  // namespace

void check_page_cells(const std::vector<documents::ExtractedTable>& pages) {
    if (pages.empty())
        return;
    const std::vector<std::string> file_columns = cleaned_names(pages.front().columns);
    std::vector<CellKind> kinds;
    for (const auto& name : pages.front().columns)
        kinds.push_back(kind_of(name));
    // Per page: whether its name columns hold a name at all, and whether one holds Korean.
    size_t with_names = 0, with_korean = 0;
    for (const auto& page : pages) {
        if (cleaned_names(page.columns) != file_columns)
            not_read_as_printed();
        bool names = false, korean = false;
        for (const auto& row : page.rows)
            for (size_t c = 0; c < row.size() && c < kinds.size(); ++c) {
                if (!row[c])
                    continue;
                if (!cell_fits(kinds[c], *row[c]))
                    not_read_as_printed();
                if (kinds[c] == CellKind::name && !common::strip(*row[c]).empty()) {
                    // A name prints in letters, never in a font's own signs.
                    if (holds_unknown_letter(*row[c]))
                        not_read_as_printed();
                    names = true;
                    korean = korean || common::holds_hangul_syllable(*row[c]);
                }
            }
        with_names += names;
        with_korean += korean;
    }
    // Names read without one Korean letter beside pages that print them in Korean.
    if (with_korean > 0 && with_korean < with_names)
        not_read_as_printed();
}

void check_table_reading(const std::vector<std::string>& header, const std::string& kind, bool every_cell_empty) {
    std::set<std::string> as_read;
    for (const auto& name : header)
        as_read.insert(one_middle_dot(common::strip(common::replace_all(name, "\n", ""))));
    if (!intersects(as_read, kDateHeaders) || !intersects(as_read, kProviderHeaders) ||
        !missing_groups(as_read, kind).empty())
        throw PdfReadingError("PDF 표의 제목 글자 사이에 빈칸이 섞여 읽혔습니다. 표를 글자 그대로 읽지 못했습니다.",
                              "spaced_header");
    if (every_cell_empty)
        throw PdfReadingError("PDF 표의 칸이 모두 비어 있게 읽혔습니다. 표를 글자 그대로 읽지 못했습니다.",
                              "empty_cells");
}

}  // namespace ovra::features::records
