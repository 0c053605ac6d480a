#include "app/documents/workbook_reader.h"

#include <minizip/unzip.h>

#include <pugixml.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/documents/xml_names.h"

namespace ovra::documents {

namespace {

// A part larger than this is refused: a few compressed bytes must not fill the memory.
constexpr size_t kMaxPartBytes = 256u << 20;
constexpr long kMaxRows = 1048576;
constexpr long kMaxColumns = 16384;

// --- the package in memory, through minizip's file functions

struct MemoryStream {
    std::string_view bytes;
    ZPOS64_T pos = 0;
};

voidpf mem_open(voidpf opaque, const void*, int) {
    static_cast<MemoryStream*>(opaque)->pos = 0;
    return opaque;
}

uLong mem_read(voidpf, voidpf stream, void* buf, uLong size) {
    auto* s = static_cast<MemoryStream*>(stream);
    if (s->pos >= s->bytes.size())
        return 0;
    const uLong n = static_cast<uLong>(std::min<ZPOS64_T>(size, s->bytes.size() - s->pos));
    std::memcpy(buf, s->bytes.data() + s->pos, n);
    s->pos += n;
    return n;
}

uLong mem_write(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T mem_tell(voidpf, voidpf stream) {
    return static_cast<MemoryStream*>(stream)->pos;
}

long mem_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* s = static_cast<MemoryStream*>(stream);
    ZPOS64_T base = 0;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            base = 0;
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            base = s->pos;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            base = s->bytes.size();
            break;
        default:
            return -1;
    }
    if (offset > s->bytes.size() || base + offset > s->bytes.size())
        return -1;
    s->pos = base + offset;
    return 0;
}

int mem_close(voidpf, voidpf) {
    return 0;
}
int mem_error(voidpf, voidpf) {
    return 0;
}

class Package {
public:
    explicit Package(std::string_view bytes) : m_stream{bytes} {
        zlib_filefunc64_def functions{};
        functions.zopen64_file = mem_open;
        functions.zread_file = mem_read;
        functions.zwrite_file = mem_write;
        functions.ztell64_file = mem_tell;
        functions.zseek64_file = mem_seek;
        functions.zclose_file = mem_close;
        functions.zerror_file = mem_error;
        functions.opaque = &m_stream;
        m_zip = unzOpen2_64("workbook", &functions);
        if (!m_zip)
            throw ValueError("not a zip package");
    }
    ~Package() { unzClose(m_zip); }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // The part's bytes, or nullopt when the package has no such part. Part names compare
    // without regard to letter case, as the package format has it.
    std::optional<std::string> part(const std::string& name) {
        if (name.empty() || unzLocateFile(m_zip, name.c_str(), 2) != UNZ_OK)
            return std::nullopt;
        if (unzOpenCurrentFile(m_zip) != UNZ_OK)
            throw ValueError("unreadable part " + name);
        std::string out;
        char buffer[65536];
        for (;;) {
            const int n = unzReadCurrentFile(m_zip, buffer, sizeof buffer);
            if (n < 0) {
                unzCloseCurrentFile(m_zip);
                throw ValueError("unreadable part " + name);
            }
            if (n == 0)
                break;
            if (out.size() + static_cast<size_t>(n) > kMaxPartBytes) {
                unzCloseCurrentFile(m_zip);
                throw ValueError("part too large: " + name);
            }
            out.append(buffer, static_cast<size_t>(n));
        }
        if (unzCloseCurrentFile(m_zip) != UNZ_OK)
            throw ValueError("damaged part " + name);
        return out;
    }

private:
    MemoryStream m_stream;
    unzFile m_zip = nullptr;
};

using xml::attr;
using xml::child;
using xml::for_children;
using xml::local_name;

pugi::xml_document parse_xml(const std::string& text, const std::string& what) {
    pugi::xml_document doc;
    const pugi::xml_parse_result ok =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!ok)
        throw ValueError("malformed " + what);
    return doc;
}

std::string text_of(const pugi::xml_node& t) {
    std::string out;
    for (pugi::xml_node c = t.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            out += c.value();
    }
    return out;
}

// The text of a string item (<si> or <is>): its <t>, or its runs' <t> joined; phonetic
// guides (<rPh>) are no part of the value.
std::string string_item(const pugi::xml_node& item) {
    std::string out;
    for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        if (local_name(c) == "t")
            out += text_of(c);
        else if (local_name(c) == "r")
            out += text_of(child(c, "t"));
    }
    return out;
}

// --- relationships and part names

std::string dir_of(const std::string& part) {
    const size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string rels_of(const std::string& part) {
    const size_t slash = part.rfind('/');
    const std::string name = slash == std::string::npos ? part : part.substr(slash + 1);
    return dir_of(part) + "_rels/" + name + ".rels";
}

// A relationship target as a part name: absolute from the package root, or relative to the
// source part's folder, with "." and ".." resolved.
std::string resolve_target(const std::string& source_dir, std::string_view target) {
    std::string joined =
        !target.empty() && target.front() == '/' ? std::string(target.substr(1)) : source_dir + std::string(target);
    std::vector<std::string> parts;
    for (const std::string& piece : common::split(joined, "/")) {
        if (piece.empty() || piece == ".")
            continue;
        if (piece == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(piece);
    }
    return common::join(parts, "/");
}

struct Relationship {
    std::string id;
    std::string type;
    std::string target;
};

std::vector<Relationship> relationships(Package& package, const std::string& part) {
    std::vector<Relationship> out;
    const std::optional<std::string> text = package.part(rels_of(part));
    if (!text)
        return out;
    const pugi::xml_document doc = parse_xml(*text, "relationships");
    for_children(child(doc, "Relationships"), "Relationship", [&](const pugi::xml_node& rel) {
        if (attr(rel, "TargetMode") == "External")
            return;
        out.push_back({std::string(attr(rel, "Id")), std::string(attr(rel, "Type")),
                       resolve_target(dir_of(part), attr(rel, "Target"))});
    });
    return out;
}

bool type_is(const Relationship& rel, std::string_view kind) {
    return common::ends_with(rel.type, kind);
}

// --- styles: which cell formats show dates

}  // namespace

bool is_date_format_code(std::string_view code) {
    // The first section decides; quoted text, escaped characters and [colour] / [$-locale]
    // brackets are no date tokens.
    bool quoted = false;
    int bracket = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (quoted) {
            quoted = c != '"';
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            ++bracket;
        } else if (c == ']') {
            bracket = std::max(0, bracket - 1);
        } else if (c == ';') {
            return false;
        } else if (bracket == 0 && std::strchr("dmyhsDMYHS", c)) {
            return true;
        }
    }
    return false;
}

bool is_builtin_date_format(long id) {
    // 14-22 and 45-47 everywhere; 27-36 and 50-58 are the East Asian date formats.
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

namespace {

std::vector<bool> date_styles(Package& package, const std::string& part) {
    std::vector<bool> out;
    if (part.empty())
        return out;
    const std::optional<std::string> text = package.part(part);
    if (!text)
        return out;
    const pugi::xml_document doc = parse_xml(*text, "styles");
    const pugi::xml_node sheet = child(doc, "styleSheet");
    std::unordered_set<long> custom_dates;
    std::unordered_set<long> custom_other;
    for_children(child(sheet, "numFmts"), "numFmt", [&](const pugi::xml_node& fmt) {
        const long id = std::atol(std::string(attr(fmt, "numFmtId")).c_str());
        (is_date_format_code(attr(fmt, "formatCode")) ? custom_dates : custom_other).insert(id);
    });
    for_children(child(sheet, "cellXfs"), "xf", [&](const pugi::xml_node& xf) {
        const long id = std::atol(std::string(attr(xf, "numFmtId")).c_str());
        out.push_back(custom_dates.count(id) > 0 || (custom_other.count(id) == 0 && is_builtin_date_format(id)));
    });
    return out;
}

// --- cells

// "B12" -> column 1, row 12 (both 0-based); nullopt for a malformed or out-of-range reference.
bool parse_reference(std::string_view ref, long& column, long& row) {
    size_t i = 0;
    long col = 0;
    while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        col = col * 26 + ((ref[i] | 0x20) - 'a' + 1);
        if (col > kMaxColumns)
            return false;
        ++i;
    }
    long r = 0;
    const size_t digits = i;
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
        r = r * 10 + (ref[i] - '0');
        if (r > kMaxRows)
            return false;
        ++i;
    }
    if (i != ref.size() || col == 0 || (i > digits && r == 0))
        return false;
    column = col - 1;
    row = i > digits ? r - 1 : -1;
    return true;
}

CellValue number_value(const std::string& text) {
    const std::string_view trimmed = common::strip_view(text);
    if (trimmed.empty())
        return std::monostate{};
    const std::string s(trimmed);
    char* end = nullptr;
    if (s.find_first_of(".eE") == std::string::npos) {
        errno = 0;
        const long long value = std::strtoll(s.c_str(), &end, 10);
        if (*end == '\0' && errno == 0)
            return value;
    }
    const double value = std::strtod(s.c_str(), &end);
    if (*end == '\0')
        return value;
    return text;  // not a number after all: keep what the writer stored
}

struct SheetContext {
    const std::vector<std::string>* shared = nullptr;
    const std::vector<bool>* dated = nullptr;
    bool date1904 = false;
};

CellValue cell_value(const pugi::xml_node& c, const SheetContext& context) {
    const std::string_view type = attr(c, "t");
    const pugi::xml_node v = child(c, "v");
    if (type == "inlineStr") {
        const pugi::xml_node is = child(c, "is");
        if (is)
            return string_item(is);
        return v ? CellValue(text_of(v)) : CellValue(std::monostate{});
    }
    if (!v)
        return std::monostate{};
    const std::string raw = text_of(v);
    if (type == "s") {
        char* end = nullptr;
        const unsigned long index = std::strtoul(raw.c_str(), &end, 10);
        if (raw.empty() || *end != '\0' || index >= context.shared->size())
            throw ValueError("shared string index out of range");
        return (*context.shared)[index];
    }
    if (type == "str" || type == "e")
        return raw;
    if (type == "b")
        return common::strip(raw) == "1" || common::lower(common::strip(raw)) == "true";
    if (type == "d") {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        const int n = std::sscanf(raw.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s);
        if (n >= 3 && common::is_valid_date(y, mo, d) && h < 24 && mi < 60 && s < 60)
            return common::DateTime{y, mo, d, h, mi, s, 0};
        return raw;
    }
    CellValue value = number_value(raw);
    const std::string_view style = attr(c, "s");
    if (!style.empty() && !std::holds_alternative<std::string>(value)) {
        const unsigned long index = std::strtoul(std::string(style).c_str(), nullptr, 10);
        if (index < context.dated->size() && (*context.dated)[index]) {
            const double serial = std::holds_alternative<long long>(value)
                                      ? static_cast<double>(std::get<long long>(value))
                                      : std::get<double>(value);
            if (const auto date = xlsx_serial_date(serial, context.date1904))
                return *date;
        }
    }
    return value;
}

std::vector<SheetRow> sheet_rows(const std::string& text, const SheetContext& context) {
    const pugi::xml_document doc = parse_xml(text, "worksheet");
    const pugi::xml_node data = child(child(doc, "worksheet"), "sheetData");
    RowCollector rows;
    long next_row = 0;
    for_children(data, "row", [&](const pugi::xml_node& row) {
        long row_index = next_row;
        const std::string_view r = attr(row, "r");
        if (!r.empty()) {
            const long value = std::atol(std::string(r).c_str());
            if (value < 1 || value > kMaxRows)
                throw ValueError("row number out of range");
            row_index = value - 1;
        }
        next_row = row_index + 1;
        long next_column = 0;
        for_children(row, "c", [&](const pugi::xml_node& c) {
            long column = next_column;
            long ref_row = -1;
            const std::string_view ref = attr(c, "r");
            if (!ref.empty() && !parse_reference(ref, column, ref_row))
                throw ValueError("bad cell reference");
            if (column >= kMaxColumns)
                throw ValueError("column out of range");
            next_column = column + 1;
            rows.put(static_cast<size_t>(row_index), static_cast<size_t>(column), cell_value(c, context));
        });
    });
    return rows.take();
}

}  // namespace

void RowCollector::put(size_t row, size_t column, CellValue value) {
    constexpr size_t kMaxCellSlots = 4'000'000;
    if (std::holds_alternative<std::monostate>(value))
        return;
    if (m_rows.size() <= row)
        m_rows.resize(row + 1);
    SheetRow& cells = m_rows[row];
    if (cells.size() <= column) {
        m_slots += column + 1 - cells.size();
        if (m_slots > kMaxCellSlots)
            throw ValueError("sheet too large");
        cells.resize(column + 1);
    }
    cells[column] = std::move(value);
}

std::optional<common::DateTime> xlsx_serial_date(double serial, bool date1904) {
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466)
        return std::nullopt;
    long long days = static_cast<long long>(std::floor(serial));
    long long seconds = std::llround((serial - static_cast<double>(days)) * 86400.0);
    if (seconds >= 86400) {
        ++days;
        seconds -= 86400;
    }
    common::DateTime base{};
    if (date1904) {
        base = common::DateTime{1904, 1, 1};
    } else if (days < 60) {
        base = common::DateTime{1899, 12, 31};
    } else if (days == 60) {
        // The 1900 system counts a 29 February 1900 that never was.
        base = common::DateTime{1900, 2, 28};
        days = 0;
    } else {
        base = common::DateTime{1899, 12, 30};
    }
    try {
        common::DateTime out = common::add_days(base, days);
        out.hour = static_cast<int>(seconds / 3600);
        out.minute = static_cast<int>(seconds / 60 % 60);
        out.second = static_cast<int>(seconds % 60);
        if (out.year > common::kMaxYear)
            return std::nullopt;
        return out;
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

std::vector<SheetRow> read_xlsx_rows(std::string_view bytes, std::string_view preferred_sheet) {
    Package package(bytes);
    std::string workbook_part = "xl/workbook.xml";
    for (const Relationship& rel : relationships(package, "")) {
        if (type_is(rel, "/officeDocument")) {
            workbook_part = rel.target;
            break;
        }
    }
    const std::optional<std::string> workbook_text = package.part(workbook_part);
    if (!workbook_text)
        throw ValueError("no workbook part");
    const pugi::xml_document workbook = parse_xml(*workbook_text, "workbook");
    const pugi::xml_node root = child(workbook, "workbook");
    const std::string_view date1904 = attr(child(root, "workbookPr"), "date1904");

    const std::vector<Relationship> rels = relationships(package, workbook_part);
    std::string styles_part;
    std::string strings_part;
    for (const Relationship& rel : rels) {
        if (type_is(rel, "/styles"))
            styles_part = rel.target;
        else if (type_is(rel, "/sharedStrings"))
            strings_part = rel.target;
    }

    // The sheet: the preferred name when present, else the first in workbook order.
    std::string sheet_id;
    bool found_preferred = false;
    for_children(child(root, "sheets"), "sheet", [&](const pugi::xml_node& sheet) {
        if (found_preferred)
            return;
        const std::string_view id = attr(sheet, "id");
        if (attr(sheet, "name") == preferred_sheet) {
            sheet_id = id;
            found_preferred = true;
        } else if (sheet_id.empty()) {
            sheet_id = id;
        }
    });
    if (sheet_id.empty())
        throw ValueError("workbook without sheets");
    std::string sheet_part;
    for (const Relationship& rel : rels) {
        if (rel.id == sheet_id)
            sheet_part = rel.target;
    }
    const std::optional<std::string> sheet_text = package.part(sheet_part);
    if (!sheet_text)
        throw ValueError("missing worksheet part");

    std::vector<std::string> shared;
    if (!strings_part.empty()) {
        if (const std::optional<std::string> text = package.part(strings_part)) {
            const pugi::xml_document doc = parse_xml(*text, "shared strings");
            for_children(child(doc, "sst"), "si", [&](const pugi::xml_node& si) { shared.push_back(string_item(si)); });
        }
    }
    const std::vector<bool> dated = date_styles(package, styles_part);
    const SheetContext context{&shared, &dated, date1904 == "1" || date1904 == "true"};
    return sheet_rows(*sheet_text, context);
}

}  // namespace ovra::documents
