// Legacy .xls (BIFF8) cells: the workbook stream's globals (shared strings, number formats,
// cell formats, date system, sheet positions), then the first sheet's cell records.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/documents/byte_fields.h"
#include "app/documents/compound_file.h"
#include "app/documents/workbook_reader.h"

namespace ovra::documents {

namespace {

constexpr uint16_t kBof = 0x0809;
constexpr uint16_t kEof = 0x000A;
constexpr uint16_t kContinue = 0x003C;
constexpr uint16_t kFilePass = 0x002F;
constexpr uint16_t kBoundSheet = 0x0085;
constexpr uint16_t kSst = 0x00FC;
constexpr uint16_t kFormat = 0x041E;
constexpr uint16_t kXf = 0x00E0;
constexpr uint16_t kDateMode = 0x0022;
constexpr uint16_t kLabel = 0x0204;
constexpr uint16_t kLabelSst = 0x00FD;
constexpr uint16_t kNumber = 0x0203;
constexpr uint16_t kRk = 0x027E;
constexpr uint16_t kMulRk = 0x00BD;
constexpr uint16_t kBoolErr = 0x0205;
constexpr uint16_t kFormula = 0x0006;
constexpr uint16_t kString = 0x0207;

// One record with the bodies of the CONTINUE records that follow it.
struct Record {
    uint16_t type = 0;
    std::vector<std::string_view> parts;
    std::string_view body() const { return parts.front(); }
};

double f64(std::string_view b, size_t at) {
    const uint64_t bits = documents::le64(b, at);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The records of a substream from `at` to its EOF (or the stream's end).
std::vector<Record> records_from(std::string_view stream, size_t at) {
    std::vector<Record> out;
    while (at + 4 <= stream.size()) {
        const uint16_t type = documents::le16(stream, at);
        const size_t length = documents::le16(stream, at + 2);
        if (length > stream.size() - at - 4)
            throw ValueError("record runs past the stream");
        const std::string_view body = stream.substr(at + 4, length);
        at += 4 + length;
        if (type == kContinue) {
            if (!out.empty())
                out.back().parts.push_back(body);
            continue;
        }
        out.push_back({type, {body}});
        if (type == kEof)
            break;
    }
    return out;
}

// Reads across a record and its CONTINUE parts. Characters of a string that cross into a
// CONTINUE part start with a fresh option byte there; other data runs straight on.
class PartReader {
public:
    explicit PartReader(const Record& record) : m_parts(record.parts) {}

    bool at_end() {
        settle();
        return m_part >= m_parts.size();
    }
    std::string bytes(size_t n) {
        std::string out;
        while (out.size() < n) {
            settle();
            if (m_part >= m_parts.size())
                throw ValueError("truncated string data");
            const size_t take = std::min(n - out.size(), m_parts[m_part].size() - m_at);
            out.append(m_parts[m_part].substr(m_at, take));
            m_at += take;
        }
        return out;
    }
    void skip(size_t n) {
        while (n > 0) {
            settle();
            if (m_part >= m_parts.size())
                throw ValueError("truncated string data");
            const size_t take = std::min(n, m_parts[m_part].size() - m_at);
            m_at += take;
            n -= take;
        }
    }
    uint16_t read16() { return documents::le16(bytes(2), 0); }
    uint32_t read32() { return documents::le32(bytes(4), 0); }

    // An XLUnicodeString body after its character count: option byte, runs and extension
    // sizes when flagged, the characters, then the runs and extension skipped.
    std::string unicode_string(size_t count, bool rich_allowed) {
        const uint8_t options = static_cast<uint8_t>(bytes(1)[0]);
        size_t runs = 0;
        size_t extension = 0;
        if (rich_allowed && (options & 0x08))
            runs = read16();
        if (rich_allowed && (options & 0x04))
            extension = read32();
        bool wide = options & 0x01;
        std::u16string units;
        units.reserve(std::min<size_t>(count, 8224));
        while (units.size() < count) {
            if (m_at >= current_size() && m_part + 1 < m_parts.size()) {
                // A new part repeats the width of the rest of the characters.
                ++m_part;
                m_at = 0;
                wide = static_cast<uint8_t>(bytes(1)[0]) & 0x01;
                continue;
            }
            if (m_part >= m_parts.size() || m_at >= current_size())
                throw ValueError("truncated string");
            const std::string_view part = m_parts[m_part];
            if (wide) {
                units.push_back(static_cast<char16_t>(documents::le16(part, m_at)));
                m_at += 2;
            } else {
                units.push_back(static_cast<char16_t>(static_cast<uint8_t>(part[m_at])));
                m_at += 1;
            }
        }
        skip(runs * 4);
        skip(extension);
        return utf8_from_utf16(units);
    }

private:
    size_t current_size() const { return m_part < m_parts.size() ? m_parts[m_part].size() : 0; }
    void settle() {
        while (m_part < m_parts.size() && m_at >= m_parts[m_part].size()) {
            ++m_part;
            m_at = 0;
        }
    }
    static std::string utf8_from_utf16(const std::u16string& units) {
        std::u32string cps;
        for (size_t i = 0; i < units.size(); ++i) {
            char32_t cp = units[i];
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                units[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                cp = 0xFFFD;
            }
            cps.push_back(cp);
        }
        return common::from_u32(cps);
    }

    const std::vector<std::string_view>& m_parts;
    size_t m_part = 0;
    size_t m_at = 0;
};

// A plain string of a record (LABEL, STRING, FORMAT): a 16-bit count, then the characters.
std::string record_string(const Record& record, size_t offset) {
    Record tail{record.type, record.parts};
    if (offset > tail.parts.front().size())
        throw ValueError("truncated record");
    tail.parts.front() = tail.parts.front().substr(offset);
    PartReader reader(tail);
    const uint16_t count = reader.read16();
    return reader.unicode_string(count, false);
}

struct Globals {
    std::vector<std::string> shared;
    std::vector<bool> dated_xf;
    bool date1904 = false;
    std::optional<uint32_t> first_sheet;
};

Globals read_globals(const std::vector<Record>& records) {
    Globals g;
    std::map<uint16_t, bool> custom_dates;
    std::vector<uint16_t> xf_formats;
    for (const Record& r : records) {
        switch (r.type) {
            case kFilePass:
                throw ValueError("protected workbook");
            case kBoundSheet:
                if (!g.first_sheet)
                    g.first_sheet = documents::le32(r.body(), 0);
                break;
            case kDateMode:
                g.date1904 = documents::le16(r.body(), 0) == 1;
                break;
            case kFormat:
                custom_dates[documents::le16(r.body(), 0)] = documents::is_date_format_code(record_string(r, 2));
                break;
            case kXf:
                xf_formats.push_back(documents::le16(r.body(), 2));
                break;
            case kSst: {
                PartReader reader(r);
                reader.skip(4);
                const uint32_t unique = reader.read32();
                for (uint32_t i = 0; i < unique && !reader.at_end(); ++i) {
                    const uint16_t count = reader.read16();
                    g.shared.push_back(reader.unicode_string(count, true));
                }
                break;
            }
            default:
                break;
        }
    }
    for (uint16_t format : xf_formats) {
        const auto custom = custom_dates.find(format);
        g.dated_xf.push_back(custom != custom_dates.end() ? custom->second : documents::is_builtin_date_format(format));
    }
    return g;
}

double rk_value(uint32_t rk, bool& integral) {
    double value = 0;
    if (rk & 0x02) {
        value = static_cast<double>(static_cast<int32_t>(rk) >> 2);
        integral = !(rk & 0x01);
    } else {
        const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
        integral = false;
    }
    return (rk & 0x01) ? value / 100 : value;
}

class SheetBuilder {
public:
    explicit SheetBuilder(const Globals& globals) : m_globals(globals) {}

    void put(uint16_t row, uint16_t column, documents::CellValue value) { m_rows.put(row, column, std::move(value)); }
    // A number shown through a date format is the date.
    documents::CellValue number(double value, uint16_t xf, bool integral) const {
        if (xf < m_globals.dated_xf.size() && m_globals.dated_xf[xf]) {
            if (const auto date = documents::xlsx_serial_date(value, m_globals.date1904))
                return *date;
        }
        if (integral)
            return static_cast<long long>(value);
        return value;
    }
    std::vector<documents::SheetRow> take() { return m_rows.take(); }

private:
    const Globals& m_globals;
    documents::RowCollector m_rows;
};

std::vector<documents::SheetRow> read_sheet(const std::vector<Record>& records, const Globals& globals) {
    SheetBuilder sheet(globals);
    std::optional<std::pair<uint16_t, uint16_t>> pending_string;  // a formula's text follows
    for (const Record& r : records) {
        const std::string_view b = r.body();
        if (r.type == kString && pending_string) {
            sheet.put(pending_string->first, pending_string->second, record_string(r, 0));
            pending_string.reset();
            continue;
        }
        pending_string.reset();
        switch (r.type) {
            case kLabelSst: {
                const uint32_t index = documents::le32(b, 6);
                if (index >= globals.shared.size())
                    throw ValueError("shared string index out of range");
                sheet.put(documents::le16(b, 0), documents::le16(b, 2), globals.shared[index]);
                break;
            }
            case kLabel:
                sheet.put(documents::le16(b, 0), documents::le16(b, 2), record_string(r, 6));
                break;
            case kNumber:
                sheet.put(documents::le16(b, 0), documents::le16(b, 2),
                          sheet.number(f64(b, 6), documents::le16(b, 4), false));
                break;
            case kRk: {
                bool integral = false;
                const double value = rk_value(documents::le32(b, 6), integral);
                sheet.put(documents::le16(b, 0), documents::le16(b, 2),
                          sheet.number(value, documents::le16(b, 4), integral));
                break;
            }
            case kMulRk: {
                if (b.size() < 6)
                    throw ValueError("truncated record");
                const uint16_t row = documents::le16(b, 0);
                const uint16_t first = documents::le16(b, 2);
                const size_t count = (b.size() - 6) / 6;
                for (size_t i = 0; i < count; ++i) {
                    bool integral = false;
                    const double value = rk_value(documents::le32(b, 4 + 6 * i + 2), integral);
                    sheet.put(row, static_cast<uint16_t>(first + i),
                              sheet.number(value, documents::le16(b, 4 + 6 * i), integral));
                }
                break;
            }
            case kBoolErr:
                if (b.size() < 8)
                    throw ValueError("truncated record");
                // An error value is no value.
                if (b[7] == 0)
                    sheet.put(documents::le16(b, 0), documents::le16(b, 2), b[6] != 0);
                break;
            case kFormula: {
                if (b.size() < 14)
                    throw ValueError("truncated record");
                const uint16_t row = documents::le16(b, 0);
                const uint16_t column = documents::le16(b, 2);
                if (documents::le16(b, 12) != 0xFFFF) {
                    sheet.put(row, column, sheet.number(f64(b, 6), documents::le16(b, 4), false));
                } else if (b[6] == 0) {
                    pending_string = std::make_pair(row, column);
                } else if (b[6] == 1) {
                    sheet.put(row, column, b[8] != 0);
                }
                break;
            }
            default:
                break;
        }
    }
    return sheet.take();
}

}  // namespace

std::vector<documents::SheetRow> read_xls_rows(std::string_view bytes) {
    documents::CompoundFile file(bytes);
    const std::optional<std::string> stream = file.stream("Workbook");
    if (!stream)
        throw ValueError("not a legacy workbook");
    const std::vector<Record> globals_records = records_from(*stream, 0);
    // BIFF8 workbook globals open the stream.
    if (globals_records.empty() || globals_records.front().type != kBof ||
        documents::le16(globals_records.front().body(), 0) != 0x0600)
        throw ValueError("not a BIFF8 workbook");
    const Globals globals = read_globals(globals_records);
    if (!globals.first_sheet || *globals.first_sheet >= stream->size())
        throw ValueError("workbook without sheets");
    const std::vector<Record> sheet_records = records_from(*stream, *globals.first_sheet);
    if (sheet_records.empty() || sheet_records.front().type != kBof)
        throw ValueError("sheet not found");
    return read_sheet(sheet_records, globals);
}

}  // namespace ovra::documents
