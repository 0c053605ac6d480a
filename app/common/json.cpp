#include "app/common/json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/common/arena.h"
#include "app/common/errors.h"
#include "app/common/json_shared_list.h"
#include "app/common/parallel.h"
#include "app/common/text.h"

namespace ovra::common {

namespace {

// --- shared lists

// A shared list is a binary value of this subtype: the key's length, the key, then the
// positions, each length and position a size_t in the machine's order. The reader never makes
// binary values, so no text read can pass for one.
constexpr std::uint64_t kSharedListSubtype = 0x53;

struct SharedList {
    std::string_view key;
    const unsigned char* positions = nullptr;
    size_t count = 0;

    size_t position(size_t k) const {
        size_t value = 0;
        std::memcpy(&value, positions + k * sizeof(size_t), sizeof(size_t));
        return value;
    }
};

std::optional<SharedList> shared_list_of(const Json& value) {
    if (!value.is_binary())
        return std::nullopt;
    const Json::binary_t& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != kSharedListSubtype || bytes.size() < sizeof(size_t))
        return std::nullopt;
    size_t key_size = 0;
    std::memcpy(&key_size, bytes.data(), sizeof(size_t));
    const size_t rest = bytes.size() - sizeof(size_t);
    if (key_size > rest || (rest - key_size) % sizeof(size_t) != 0)
        return std::nullopt;
    SharedList list;
    list.key = std::string_view(reinterpret_cast<const char*>(bytes.data()) + sizeof(size_t), key_size);
    list.positions = bytes.data() + sizeof(size_t) + key_size;
    list.count = (rest - key_size) / sizeof(size_t);
    return list;
}

// The objects around a value, nearest first: where a shared list finds the records it shares.
struct Enclosing {
    const Json* object;
    const Enclosing* outer;
};

// The records a shared list stands for, as it stands inside `around`.
std::vector<const Json*> shared_items(const SharedList& list, const Enclosing* around) {
    for (const Enclosing* e = around; e != nullptr; e = e->outer) {
        const auto found = e->object->find(list.key);
        if (found == e->object->end())
            continue;
        if (!found->is_array())
            throw ValueError("the records of a shared list are not a list");
        const Json::array_t& records = found->get_ref<const Json::array_t&>();
        std::vector<const Json*> items;
        items.reserve(list.count);
        for (size_t k = 0; k < list.count; ++k) {
            const size_t at = list.position(k);
            if (at >= records.size())
                throw ValueError("a shared list's position is outside its records");
            items.push_back(&records[at]);
        }
        return items;
    }
    throw ValueError("the records of a shared list are missing");
}

// --- writer

enum class Style { Pretty, Compact, Canonical, Dense, Ascii };

// Whether a byte is written as it is: no quote, backslash or control byte, and ASCII unless
// non-ASCII is kept.
bool plain_byte(unsigned char c, bool ascii_only) {
    return c >= 0x20 && c != '"' && c != '\\' && (c < 0x80 || !ascii_only);
}

void write_string(std::string& out, const std::string& s, bool ascii_only) {
    out.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        size_t run = i;
        while (run < s.size() && plain_byte(static_cast<unsigned char>(s[run]), ascii_only))
            ++run;
        if (run > i) {
            out.append(s, i, run - i);
            i = run;
            if (i == s.size())
                break;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                ++i;
                continue;
            case '\\':
                out += "\\\\";
                ++i;
                continue;
            case '\n':
                out += "\\n";
                ++i;
                continue;
            case '\r':
                out += "\\r";
                ++i;
                continue;
            case '\t':
                out += "\\t";
                ++i;
                continue;
            case '\b':
                out += "\\b";
                ++i;
                continue;
            case '\f':
                out += "\\f";
                ++i;
                continue;
            default:
                break;
        }
        if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
            continue;
        }
        if (c < 0x80 || !ascii_only) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // Escape one non-ASCII code point as \uXXXX (surrogate pair above the BMP).
        size_t j = i + 1;
        while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80)
            ++j;
        for (char32_t cp : to_u32(s.substr(i, j - i))) {
            char buf[16];
            if (cp >= 0x10000) {
                cp -= 0x10000;
                std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", 0xD800 + (static_cast<unsigned>(cp) >> 10),
                              0xDC00 + (static_cast<unsigned>(cp) & 0x3FF));
            } else {
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            }
            out += buf;
        }
        i = j;
    }
    out.push_back('"');
}

template <typename Integer>
void write_integer(std::string& out, Integer value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void write_float(std::string& out, double d) {
    if (std::isnan(d))
        out += "NaN";
    else if (std::isinf(d))
        out += d < 0 ? "-Infinity" : "Infinity";
    else
        out += float_repr(d);
}

void write_value(std::string& out, const Json& v, Style style, int indent, int depth, const Enclosing* around);

void write_newline(std::string& out, int indent, int depth) {
    // A line break and its indent in one append (the common depths).
    static const std::string kBreak = "\n" + std::string(255, ' ');
    const auto width = static_cast<size_t>(indent * depth);
    if (width < kBreak.size()) {
        out.append(kBreak, 0, width + 1);
    } else {
        out.push_back('\n');
        out.append(width, ' ');
    }
}

// Items [from, to) of an array or object as they stand inside its brackets: separators, line
// breaks and keys; each value goes through `item(out, value, depth)`. `member(k)` gives the
// k-th (key or null, value) in the order written.
template <typename Member, typename WriteItem>
void write_items(std::string& out, Style style, int indent, int depth, size_t from, size_t to, Member&& member,
                 WriteItem&& item) {
    const bool pretty = style == Style::Pretty;
    const bool tight = style == Style::Canonical || style == Style::Dense;
    const std::string_view item_sep = tight || pretty ? "," : ", ";
    const std::string_view key_sep = tight ? ":" : ": ";
    for (size_t k = from; k < to; ++k) {
        if (k > 0)
            out += item_sep;
        if (pretty)
            write_newline(out, indent, depth + 1);
        const auto [key, value] = member(k);
        if (key != nullptr) {
            write_string(out, *key, style == Style::Ascii);
            out += key_sep;
        }
        item(out, *value, depth + 1);
    }
}

// The k-th (key or null, value) of an array, of an object in its own order, or of a shared
// list (its records given).
struct Members {
    const Json& container;
    const std::vector<const Json*>* shared = nullptr;
    size_t size() const { return shared != nullptr ? shared->size() : container.size(); }
    std::pair<const std::string*, const Json*> operator()(size_t k) const {
        if (shared != nullptr)
            return {nullptr, (*shared)[k]};
        if (container.is_array())
            return {nullptr, &container.get_ref<const Json::array_t&>()[k]};
        const auto& member =
            static_cast<const Json::object_t::Container&>(container.get_ref<const Json::object_t&>())[k];
        return {&member.first, &member.second};
    }
};

// '[' or '{' (for a shared list '[').
char opening(const Json& v) {
    return v.is_object() ? '{' : '[';
}

void write_close(std::string& out, const Json& v, Style style, int indent, int depth) {
    if (style == Style::Pretty)
        write_newline(out, indent, depth);
    out.push_back(v.is_object() ? '}' : ']');
}

// A non-empty array or object; each value goes through `item(out, value, depth)`.
template <typename WriteItem>
void write_container(std::string& out, const Json& v, Style style, int indent, int depth, WriteItem&& item) {
    out.push_back(v.is_array() ? '[' : '{');
    if (style == Style::Canonical && v.is_object()) {
        // Code-point order equals byte order of UTF-8.
        std::map<std::string_view, const Json*> sorted;
        for (const auto& [key, value] : v.get_ref<const Json::object_t&>())
            sorted.emplace(key, &value);
        std::vector<std::pair<std::string, const Json*>> order;
        order.reserve(sorted.size());
        for (const auto& [key, value] : sorted)
            order.emplace_back(std::string(key), value);
        write_items(
            out, style, indent, depth, 0, order.size(),
            [&order](size_t k) { return std::pair<const std::string*, const Json*>(&order[k].first, order[k].second); },
            item);
    } else {
        write_items(out, style, indent, depth, 0, v.size(), Members{v}, item);
    }
    write_close(out, v, style, indent, depth);
}

void write_value(std::string& out, const Json& v, Style style, int indent, int depth, const Enclosing* around) {
    switch (v.type()) {
        case Json::value_t::null:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            write_integer(out, v.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            write_integer(out, v.get<std::uint64_t>());
            return;
        case Json::value_t::number_float:
            write_float(out, v.get<double>());
            return;
        case Json::value_t::string:
            write_string(out, v.get_ref<const std::string&>(), style == Style::Ascii);
            return;
        case Json::value_t::array:
        case Json::value_t::object:
            if (v.empty()) {
                out += v.is_array() ? "[]" : "{}";
                return;
            }
            {
                const Enclosing inner{&v, around};
                const Enclosing* items_around = v.is_object() ? &inner : around;
                write_container(out, v, style, indent, depth,
                                [style, indent, items_around](std::string& text, const Json& item, int item_depth) {
                                    write_value(text, item, style, indent, item_depth, items_around);
                                });
            }
            return;
        case Json::value_t::binary:
            if (const std::optional<SharedList> list = shared_list_of(v)) {
                // Written as the list of its records would be.
                const std::vector<const Json*> items = shared_items(*list, around);
                if (items.empty()) {
                    out += "[]";
                    return;
                }
                out.push_back('[');
                write_items(out, style, indent, depth, 0, items.size(), Members{v, &items},
                            [style, indent, around](std::string& text, const Json& item, int item_depth) {
                                write_value(text, item, style, indent, item_depth, around);
                            });
                write_close(out, v, style, indent, depth);
                return;
            }
            break;
        case Json::value_t::discarded:
            break;
    }
    throw ValueError("value is not JSON serializable");
}

// --- large values on several threads

// Below this many values a document is handled on one thread.
constexpr size_t kParallelValues = 20000;
// The sizes of containers this deep or deeper are not noted: they are handled whole.
constexpr int kSplitDepth = 5;

// The sizes and shared lists a value is cut by.
struct Counts {
    std::unordered_map<const Json*, size_t> sizes;
    // The records of each shared list, when a shared list counts as the records it writes, and
    // the shared lists with the containers that hold them, which are always opened.
    std::unordered_map<const Json*, std::vector<const Json*>> shared;
    std::unordered_set<const Json*> with_shared;
    bool opens_shared = false;
    // Whether containers at kSplitDepth and deeper are walked through, or count as themselves
    // and their items: the walk costs about as much as the work the counts share out, and a
    // part's balance needs no more. Only a filled copy walks them, to find every shared list.
    bool every_value = false;
};

// Arrays this shallow with this many items or more are counted in parts on a few threads.
constexpr int kCountApartDepth = 4;
constexpr size_t kCountApartItems = 64;

size_t count_values(const Json& v, int depth, const Enclosing* around, Counts& counts, bool apart = true);

// The values of `items`, counted in parts on a few threads, each part noting in counts of its
// own that are then joined.
size_t count_items_apart(const Json::array_t& items, int depth, const Enclosing* around, Counts& counts) {
    const size_t parts = std::min<size_t>(items.size(), 32);
    std::vector<Counts> part_counts(parts);
    std::vector<size_t> part_totals(parts, 0);
    run_parallel(parts, [&](size_t part) {
        Counts& mine = part_counts[part];
        mine.opens_shared = counts.opens_shared;
        mine.every_value = counts.every_value;
        for (size_t k = items.size() * part / parts; k < items.size() * (part + 1) / parts; ++k)
            part_totals[part] += count_values(items[k], depth, around, mine, false);
    });
    size_t total = 0;
    for (size_t part = 0; part < parts; ++part) {
        total += part_totals[part];
        counts.sizes.merge(part_counts[part].sizes);
        counts.shared.merge(part_counts[part].shared);
        counts.with_shared.merge(part_counts[part].with_shared);
    }
    return total;
}

// The number of values in `v` (itself included), a shared list counting its records when
// `counts.opens_shared`; containers above kSplitDepth are noted. With `apart`, a large
// shallow array's items are counted on a few threads.
size_t count_values(const Json& v, int depth, const Enclosing* around, Counts& counts, bool apart) {
    if (depth >= kSplitDepth && !counts.every_value && v.is_structured())
        return 1 + v.size();
    size_t count = 1;
    bool noted = v.is_structured();
    const size_t shared_before = counts.shared.size();
    if (v.is_array()) {
        const Json::array_t& items = v.get_ref<const Json::array_t&>();
        if (apart && depth < kCountApartDepth && items.size() >= kCountApartItems) {
            count += count_items_apart(items, depth + 1, around, counts);
        } else {
            for (const Json& item : items)
                count += count_values(item, depth + 1, around, counts, apart);
        }
    } else if (v.is_object()) {
        const Enclosing inner{&v, around};
        for (const auto& [key, item] : v.get_ref<const Json::object_t&>())
            count += count_values(item, depth + 1, &inner, counts, apart);
    } else if (counts.opens_shared) {
        if (const std::optional<SharedList> list = shared_list_of(v)) {
            std::vector<const Json*> items = shared_items(*list, around);
            for (const Json* item : items) {
                const auto known = counts.sizes.find(item);
                count +=
                    known != counts.sizes.end() ? known->second : count_values(*item, depth + 1, around, counts, apart);
            }
            counts.shared.emplace(&v, std::move(items));
            noted = true;
        }
    }
    if (depth < kSplitDepth && noted)
        counts.sizes.emplace(&v, count);
    if (counts.shared.size() > shared_before)
        counts.with_shared.insert(&v);
    return count;
}

// A large value cut into parts of about a 64th of its values each, to be handled apart: a
// container holding more than that is opened, and runs of its other items make the parts.
struct Split {
    // Items [from, to) of `container`, handled as one part.
    struct Part {
        const Json* container;
        size_t from;
        size_t to;
        int depth;
    };

    Counts counts;
    size_t share = 0;

    // With `opens_shared` (the writers, the filled copy) a shared list is cut as the list of its
    // records; otherwise it is one value. With `every_value` (the filled copy) every shared list
    // is found, however deep.
    Split(const Json& value, bool opens_shared, bool every_value = false) {
        counts.opens_shared = opens_shared;
        counts.every_value = every_value;
        const size_t total = count_values(value, 0, nullptr, counts);
        share = total < kParallelValues ? 0 : std::max<size_t>(total / 64, 256);
    }
    bool worth_it() const { return share > 0; }
    Members members(const Json& v) const {
        const auto shared = counts.shared.find(&v);
        return Members{v, shared != counts.shared.end() ? &shared->second : nullptr};
    }
    bool opens(const Json& v) const {
        if (members(v).size() == 0)
            return false;
        if (counts.with_shared.contains(&v))
            return true;
        const auto known = counts.sizes.find(&v);
        return known != counts.sizes.end() && known->second > share;
    }
    // The items of an opened container: `open(k)` for the items that are opened themselves,
    // `part(from, to)` for the runs between them.
    template <typename Open, typename AddPart>
    void cut(const Json& container, Open&& open, AddPart&& part) const {
        const Members items = members(container);
        size_t from = 0;
        size_t values = 0;
        for (size_t k = 0; k < items.size(); ++k) {
            const Json& item = *items(k).second;
            if (opens(item)) {
                if (from < k)
                    part(from, k);
                open(k);
                from = k + 1;
                values = 0;
                continue;
            }
            const auto known = counts.sizes.find(&item);
            // Containers of unknown size are taken as a share's 16th each.
            values += known != counts.sizes.end() ? known->second : item.is_structured() ? share / 16 + 1 : 1;
            if (values >= share) {
                part(from, k + 1);
                from = k + 1;
                values = 0;
            }
        }
        if (from < items.size())
            part(from, items.size());
    }
};

// --- reader

// Items of one array read apart from the rest: the text [from, to) holds whole items and the
// commas between them, each item at `depth`.
struct ItemRun {
    size_t from = 0;
    size_t to = 0;
    int depth = 0;
    std::vector<Json> items;
};

class Parser {
public:
    explicit Parser(std::string_view text) : m_s(text) {}

    Json parse_document() {
        skip_ws();
        Json v = parse_value(0);
        skip_ws();
        if (m_i != m_s.size())
            fail("Extra data");
        return v;
    }

    // The items of `run`, which must be exactly its text.
    void parse_run(ItemRun& run) {
        m_i = run.from;
        while (true) {
            skip_ws();
            run.items.push_back(parse_value(run.depth));
            if (m_i == run.to)
                return;
            skip_ws();
            if (m_i >= run.to || m_s[m_i] != ',')
                fail("Expecting ',' delimiter");
            ++m_i;
        }
    }

    // The document with the items of `runs` (in text order) taken as read where an array's
    // item starts at a run's start. A run read at another depth than the item's is refused.
    Json parse_document_with(std::vector<ItemRun>& runs) {
        m_runs = &runs;
        return parse_document();
    }

private:
    [[noreturn]] void fail(const std::string& what) const { throw JsonError(what + ": char " + std::to_string(m_i)); }

    void skip_ws() {
        while (m_i < m_s.size()) {
            const char c = m_s[m_i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                ++m_i;
            else
                break;
        }
    }

    bool consume_word(std::string_view word) {
        if (m_s.substr(m_i, word.size()) == word) {
            m_i += word.size();
            return true;
        }
        return false;
    }

    Json parse_value(int depth) {
        if (depth > 1000)
            fail("Nesting too deep");
        if (m_i >= m_s.size())
            fail("Expecting value");
        const char c = m_s[m_i];
        switch (c) {
            case '{':
                return parse_object(depth);
            case '[':
                return parse_array(depth);
            case '"':
                return parse_string();
            case 'n':
                if (consume_word("null"))
                    return nullptr;
                break;
            case 't':
                if (consume_word("true"))
                    return true;
                break;
            case 'f':
                if (consume_word("false"))
                    return false;
                break;
            case 'N':
                if (consume_word("NaN"))
                    return NAN;
                break;
            case 'I':
                if (consume_word("Infinity"))
                    return INFINITY;
                break;
            default:
                if (c == '-' || (c >= '0' && c <= '9'))
                    return parse_number();
        }
        fail("Expecting value");
    }

    Json parse_number() {
        const size_t start = m_i;
        if (m_s[m_i] == '-') {
            ++m_i;
            if (consume_word("Infinity"))
                return -INFINITY;
        }
        if (m_i >= m_s.size() || !std::isdigit(static_cast<unsigned char>(m_s[m_i])))
            fail("Expecting value");
        if (m_s[m_i] == '0') {
            ++m_i;
        } else {
            while (m_i < m_s.size() && std::isdigit(static_cast<unsigned char>(m_s[m_i])))
                ++m_i;
        }
        bool is_float = false;
        if (m_i + 1 < m_s.size() && m_s[m_i] == '.' && std::isdigit(static_cast<unsigned char>(m_s[m_i + 1]))) {
            is_float = true;
            ++m_i;
            while (m_i < m_s.size() && std::isdigit(static_cast<unsigned char>(m_s[m_i])))
                ++m_i;
        }
        if (m_i < m_s.size() && (m_s[m_i] == 'e' || m_s[m_i] == 'E')) {
            size_t j = m_i + 1;
            if (j < m_s.size() && (m_s[j] == '+' || m_s[j] == '-'))
                ++j;
            if (j < m_s.size() && std::isdigit(static_cast<unsigned char>(m_s[j]))) {
                is_float = true;
                m_i = j;
                while (m_i < m_s.size() && std::isdigit(static_cast<unsigned char>(m_s[m_i])))
                    ++m_i;
            }
        }
        const std::string num(m_s.substr(start, m_i - start));
        if (!is_float) {
            errno = 0;
            if (num[0] == '-') {
                const long long v = std::strtoll(num.c_str(), nullptr, 10);
                if (errno == 0)
                    return v;
            } else {
                const unsigned long long v = std::strtoull(num.c_str(), nullptr, 10);
                if (errno == 0) {
                    if (v <= static_cast<unsigned long long>(INT64_MAX))
                        return static_cast<std::int64_t>(v);
                    return static_cast<std::uint64_t>(v);
                }
            }
        }
        return std::strtod(num.c_str(), nullptr);
    }

    unsigned read_hex4() {
        if (m_i + 4 > m_s.size())
            fail("Invalid \\uXXXX escape");
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = m_s[m_i++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned>(c - 'A' + 10);
            else
                fail("Invalid \\uXXXX escape");
        }
        return v;
    }

    std::string parse_string() {
        ++m_i;  // opening quote
        std::string out;
        while (true) {
            if (m_i >= m_s.size())
                fail("Unterminated string");
            const char c = m_s[m_i];
            if (c == '"') {
                ++m_i;
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                fail("Invalid control character");
            if (c != '\\') {
                size_t run = m_i + 1;
                while (run < m_s.size() && m_s[run] != '"' && m_s[run] != '\\' &&
                       static_cast<unsigned char>(m_s[run]) >= 0x20)
                    ++run;
                out.append(m_s.data() + m_i, run - m_i);
                m_i = run;
                continue;
            }
            ++m_i;
            if (m_i >= m_s.size())
                fail("Unterminated string");
            const char e = m_s[m_i++];
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    char32_t cp = read_hex4();
                    if (cp >= 0xD800 && cp <= 0xDBFF && m_s.substr(m_i, 2) == "\\u") {
                        const size_t save = m_i;
                        m_i += 2;
                        const unsigned low = read_hex4();
                        if (low >= 0xDC00 && low <= 0xDFFF)
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        else
                            m_i = save;
                    }
                    // A lone surrogate cannot live in UTF-8 text.
                    if (cp >= 0xD800 && cp <= 0xDFFF)
                        cp = 0xFFFD;
                    append_utf8(out, cp);
                    break;
                }
                default:
                    fail("Invalid \\escape");
            }
        }
    }

    Json parse_array(int depth) {
        ++m_i;
        Json arr = Json::array();
        skip_ws();
        if (m_i < m_s.size() && m_s[m_i] == ']') {
            ++m_i;
            return arr;
        }
        while (true) {
            skip_ws();
            if (!take_run(arr, depth + 1))
                arr.push_back(parse_value(depth + 1));
            skip_ws();
            if (m_i < m_s.size() && m_s[m_i] == ',') {
                ++m_i;
                continue;
            }
            if (m_i < m_s.size() && m_s[m_i] == ']') {
                ++m_i;
                return arr;
            }
            fail("Expecting ',' delimiter");
        }
    }

    // Whether the items of a run read apart start here; they are then moved into `arr`.
    bool take_run(Json& arr, int depth) {
        if (m_runs == nullptr)
            return false;
        while (m_next_run < m_runs->size() && (*m_runs)[m_next_run].from < m_i)
            ++m_next_run;
        if (m_next_run == m_runs->size() || (*m_runs)[m_next_run].from != m_i)
            return false;
        ItemRun& run = (*m_runs)[m_next_run++];
        if (run.depth != depth)
            fail("Nesting of a part read apart");
        auto& items = arr.get_ref<Json::array_t&>();
        items.reserve(items.size() + run.items.size());
        for (Json& item : run.items)
            items.push_back(std::move(item));
        m_i = run.to;
        return true;
    }

    // Members are gathered in a list whose growth moves them, then moved into an object of
    // their size: an ordered object that grows copies every value it holds.
    static Json object_of(std::vector<std::pair<std::string, Json>>& members) {
        Json obj = Json::object();
        auto& target = static_cast<Json::object_t::Container&>(obj.get_ref<Json::object_t&>());
        target.reserve(members.size());
        for (auto& [key, value] : members)
            target.emplace_back(std::move(key), std::move(value));
        return obj;
    }

    Json parse_object(int depth) {
        ++m_i;
        skip_ws();
        if (m_i < m_s.size() && m_s[m_i] == '}') {
            ++m_i;
            return Json::object();
        }
        std::vector<std::pair<std::string, Json>> members;
        while (true) {
            skip_ws();
            if (m_i >= m_s.size() || m_s[m_i] != '"')
                fail("Expecting property name enclosed in double quotes");
            std::string key = parse_string();
            skip_ws();
            if (m_i >= m_s.size() || m_s[m_i] != ':')
                fail("Expecting ':' delimiter");
            ++m_i;
            skip_ws();
            Json value = parse_value(depth + 1);
            // A later duplicate replaces the value in place.
            const auto same = std::find_if(members.begin(), members.end(),
                                           [&key](const auto& member) { return member.first == key; });
            if (same == members.end())
                members.emplace_back(std::move(key), std::move(value));
            else
                same->second = std::move(value);
            skip_ws();
            if (m_i < m_s.size() && m_s[m_i] == ',') {
                ++m_i;
                continue;
            }
            if (m_i < m_s.size() && m_s[m_i] == '}') {
                ++m_i;
                return object_of(members);
            }
            fail("Expecting ',' delimiter");
        }
    }

    std::string_view m_s;
    size_t m_i = 0;
    std::vector<ItemRun>* m_runs = nullptr;
    size_t m_next_run = 0;
};

// [from, to) parts of `text` of about `part_bytes` each, every part but the first starting at a
// line break.
std::vector<std::pair<size_t, size_t>> parts_at_line_breaks(std::string_view text, size_t part_bytes) {
    std::vector<std::pair<size_t, size_t>> parts;
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.size(), at + part_bytes);
        while (end < text.size() && text[end] != '\n')
            ++end;
        parts.emplace_back(at, end);
        at = end;
    }
    return parts;
}

// A bracket outside strings.
struct Bracket {
    size_t at;
    char c;
};

// Where a part's scan stands between two bytes.
struct ScanState {
    bool in_string = false;
    bool escaped = false;  // the next byte is taken as it is (after a backslash in a string)
};

// Scans the bytes [from, to) one at a time: brackets outside strings go to `out`.
void scan_bytes(const char* s, size_t from, size_t to, ScanState& state, std::vector<Bracket>& out) {
    for (size_t i = from; i < to; ++i) {
        const char c = s[i];
        if (state.escaped) {
            state.escaped = false;
        } else if (state.in_string) {
            if (c == '\\')
                state.escaped = true;
            else if (c == '"')
                state.in_string = false;
        } else if (c == '"') {
            state.in_string = true;
        } else if (c == '{' || c == '[' || c == '}' || c == ']') {
            out.push_back({i, c});
        }
    }
}

#if defined(__SSE2__)
// The bits of the block's 64 bytes that equal `c`.
inline std::uint64_t bytes_equal(const __m128i (&block)[4], char c) {
    const __m128i wanted = _mm_set1_epi8(c);
    std::uint64_t bits = 0;
    for (int k = 0; k < 4; ++k)
        bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block[k], wanted))))
                << (16 * k);
    return bits;
}

// Each bit set when an odd number of the bits up to it (itself included) are set.
inline std::uint64_t prefix_parity(std::uint64_t bits) {
    for (int shift = 1; shift < 64; shift <<= 1)
        bits ^= bits << shift;
    return bits;
}
#endif

// The brackets of text[from, to), which starts outside a string; false when the part is not
// valid UTF-8 or ends inside a string. A raw line break cannot stand inside a JSON string, so a
// part that starts at a line break starts outside one.
bool scan_brackets(std::string_view text, size_t from, size_t to, std::vector<Bracket>& out) {
    if (!is_valid_utf8(text.substr(from, to - from)))
        return false;
    const char* s = text.data();
    ScanState state;
    size_t i = from;
#if defined(__SSE2__)
    // Sixty-four bytes at a time: a byte is inside a string after an odd number of quotes, so
    // the blocks without a backslash need no byte of their own looked at, and the short strings
    // of a stored result cost no branch each. A block with a backslash is scanned byte by byte.
    for (; i + 64 <= to; i += 64) {
        __m128i block[4];
        for (int k = 0; k < 4; ++k)
            block[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16 * k));
        if (state.escaped || bytes_equal(block, '\\') != 0) {
            scan_bytes(s, i, i + 64, state, out);
            continue;
        }
        const std::uint64_t inside = prefix_parity(bytes_equal(block, '"')) ^ (state.in_string ? ~std::uint64_t{0} : 0);
        std::uint64_t brackets =
            (bytes_equal(block, '{') | bytes_equal(block, '}') | bytes_equal(block, '[') | bytes_equal(block, ']')) &
            ~inside;
        while (brackets != 0) {
            const size_t at = i + static_cast<size_t>(std::countr_zero(brackets));
            out.push_back({at, s[at]});
            brackets &= brackets - 1;
        }
        state.in_string = (inside >> 63) != 0;
    }
#endif
    scan_bytes(s, i, to, state, out);
    return !state.in_string && !state.escaped;
}

// Runs of the items of large arrays, about a 64th of the text each, found from the brackets:
// an item that holds runs of its own is left out of its array's runs. Empty when the brackets
// do not pair.
std::vector<ItemRun> find_runs(const std::vector<std::vector<Bracket>>& parts, size_t text_size, size_t least_run) {
    const size_t share = std::max<size_t>(text_size / 64, least_run);
    struct Open {
        size_t at;
        char c;
        size_t runs_before;  // runs found when it opened
        size_t run_from = 0;
        size_t run_to = 0;  // 0: no run begun
        size_t run_bytes = 0;
    };
    std::vector<ItemRun> runs;
    std::vector<Open> stack;
    const auto end_run = [&runs](Open& array, int depth) {
        if (array.run_to != 0)
            runs.push_back({array.run_from, array.run_to, depth, {}});
        array.run_to = 0;
        array.run_bytes = 0;
    };
    for (const std::vector<Bracket>& part : parts) {
        for (const Bracket& bracket : part) {
            if (bracket.c == '{' || bracket.c == '[') {
                stack.push_back({bracket.at, bracket.c, runs.size()});
                continue;
            }
            if (stack.empty() || (bracket.c == '}') != (stack.back().c == '{'))
                return {};
            Open closed = stack.back();
            stack.pop_back();
            const int depth = static_cast<int>(stack.size());
            // An array cut into runs gives its last items a run of their own.
            if (closed.c == '[' && runs.size() > closed.runs_before)
                end_run(closed, depth + 1);
            if (stack.empty() || stack.back().c != '[')
                continue;
            Open& array = stack.back();
            if (runs.size() > closed.runs_before) {
                // Runs of its own: the item is read by the document, around them.
                end_run(array, depth);
                continue;
            }
            if (array.run_to == 0)
                array.run_from = closed.at;
            array.run_to = bracket.at + 1;
            array.run_bytes += bracket.at + 1 - closed.at;
            if (array.run_bytes >= share)
                end_run(array, depth);
        }
    }
    if (!stack.empty())
        return {};
    // An array's runs before an item with runs of its own were found after that item's.
    std::sort(runs.begin(), runs.end(), [](const ItemRun& a, const ItemRun& b) { return a.from < b.from; });
    return runs;
}

}  // namespace

std::string json_pretty(const Json& value, int indent) {
    std::string out;
    write_value(out, value, Style::Pretty, indent, 0, nullptr);
    return out;
}

namespace {

// A large value written in parts on a few threads (as json_copy_parallel cuts it); smaller
// values are written on the calling thread.
std::string write_parallel(const Json& value, Style style, int indent) {
    const Split split(value, true);
    if (!split.worth_it() || !split.opens(value)) {
        std::string out;
        write_value(out, value, style, indent, 0, nullptr);
        return out;
    }
    struct Piece {
        std::string before;  // the layout text in front of the part
        Split::Part part;
        const Enclosing* around;  // of the part's items
        std::string text;
    };
    std::vector<Piece> pieces;
    std::deque<Enclosing> scopes;  // the opened objects, where they stay while the parts are written
    std::string layout;
    const auto write_part = [&](std::string& out, const Piece& piece) {
        const Enclosing* around = piece.around;
        write_items(out, style, indent, piece.part.depth, piece.part.from, piece.part.to,
                    split.members(*piece.part.container),
                    [style, indent, around](std::string& text, const Json& item, int depth) {
                        write_value(text, item, style, indent, depth, around);
                    });
    };
    std::function<void(const Json&, int, const Enclosing*)> open = [&](const Json& container, int depth,
                                                                       const Enclosing* around) {
        const Enclosing* items_around =
            container.is_object() ? &scopes.emplace_back(Enclosing{&container, around}) : around;
        layout.push_back(opening(container));
        split.cut(
            container,
            [&](size_t k) {
                // The opened item's separator and key, then the item itself.
                write_items(
                    layout, style, indent, depth, k, k + 1, split.members(container),
                    [&](std::string&, const Json& item, int item_depth) { open(item, item_depth, items_around); });
            },
            [&](size_t from, size_t to) {
                pieces.push_back({std::move(layout), {&container, from, to, depth}, items_around, {}});
                layout.clear();
            });
        write_close(layout, container, style, indent, depth);
    };
    open(value, 0, nullptr);
    run_parallel(pieces.size(), [&](size_t i) { write_part(pieces[i].text, pieces[i]); });
    size_t size = layout.size();
    for (const Piece& piece : pieces)
        size += piece.before.size() + piece.text.size();
    std::string out;
    out.reserve(size);
    for (const Piece& piece : pieces) {
        out += piece.before;
        out += piece.text;
    }
    out += layout;
    return out;
}

}  // namespace

std::string json_pretty_parallel(const Json& value, int indent) {
    return write_parallel(value, Style::Pretty, indent);
}

std::string json_compact_parallel(const Json& value) {
    return write_parallel(value, Style::Compact, 0);
}

namespace {

void fill_shared_lists(Json& value, const Enclosing* around);

// A copy of a large value made in parts on a few threads; with `fill`, a shared list is copied
// as the list of its records.
Json copy_parallel(const Json& value, bool fill) {
    const Split split(value, fill, fill);
    if (!split.worth_it() || !split.opens(value)) {
        Json copy = value;
        if (fill)
            fill_shared_lists(copy, nullptr);
        return copy;
    }
    // The opened containers are rebuilt here with a place for every item, so that the places
    // the other threads copy into stay where they are.
    std::vector<Split::Part> parts;
    std::vector<size_t> firsts;  // where each part's places start in `places`
    std::vector<Json*> places;
    std::function<Json(const Json&)> rebuild = [&](const Json& container) -> Json {
        const Members from = split.members(container);
        Json copy = container.is_object() ? json_object_with_capacity(container.size()) : Json::array();
        if (copy.is_array())
            copy.get_ref<Json::array_t&>().resize(from.size());
        else
            for (const auto& [key, item] : container.get_ref<const Json::object_t&>())
                append_member(copy, key, nullptr);
        const Members to{copy};
        split.cut(
            container, [&](size_t k) { *const_cast<Json*>(to(k).second) = rebuild(*from(k).second); },
            [&](size_t first, size_t last) {
                parts.push_back({&container, first, last, 0});
                firsts.push_back(places.size());
                for (size_t k = first; k < last; ++k)
                    places.push_back(const_cast<Json*>(to(k).second));
            });
        return copy;
    };
    Json copy = rebuild(value);
    run_parallel(parts.size(), [&](size_t i) {
        const Members from = split.members(*parts[i].container);
        for (size_t k = parts[i].from; k < parts[i].to; ++k) {
            // Every shared list but an empty one was opened.
            const Json& item = *from(k).second;
            *places[firsts[i] + k - parts[i].from] = fill && shared_list_of(item) ? Json::array() : item;
        }
    });
    return copy;
}

}  // namespace

Json json_copy_parallel(const Json& value) {
    return copy_parallel(value, false);
}

Json json_copy_filled_parallel(const Json& value) {
    return copy_parallel(value, true);
}

std::string json_compact(const Json& value) {
    std::string out;
    write_value(out, value, Style::Compact, 0, 0, nullptr);
    return out;
}

std::string json_compact_object(std::initializer_list<std::pair<std::string_view, const Json*>> members) {
    if (members.size() == 0)
        return "{}";
    std::vector<std::pair<std::string, const Json*>> order;
    order.reserve(members.size());
    for (const auto& [key, value] : members)
        order.emplace_back(std::string(key), value);
    std::string out = "{";
    write_items(
        out, Style::Compact, 0, 0, 0, order.size(),
        [&order](size_t k) { return std::pair<const std::string*, const Json*>(&order[k].first, order[k].second); },
        [](std::string& text, const Json& item, int depth) {
            write_value(text, item, Style::Compact, 0, depth, nullptr);
        });
    out.push_back('}');
    return out;
}

std::string json_compact_from_pretty(std::string_view pretty) {
    std::string out;
    json_compact_from_pretty_append(out, pretty);
    return out;
}

void json_compact_from_pretty_append(std::string& out, std::string_view pretty) {
    // Strings hold no raw newline (it is written as an escape), so every newline is layout: it
    // goes with the indent after it, and one after an item separator leaves its blank. Long
    // texts are cut at newlines into parts turned on several threads.
    // Turns pretty[from, to); a part ends right before a newline, so the next starts with it.
    const auto turn = [pretty](size_t from, size_t to, std::string& out) {
        out.reserve(out.size() + to - from);
        size_t at = from;
        while (at < to) {
            const size_t newline = pretty.find('\n', at);
            if (newline == std::string_view::npos || newline >= to) {
                out.append(pretty.substr(at, to - at));
                break;
            }
            out.append(pretty.substr(at, newline - at));
            if (newline > 0 && pretty[newline - 1] == ',')
                out.push_back(' ');
            at = newline + 1;
            while (at < to && pretty[at] == ' ')
                ++at;
        }
    };
    const std::vector<std::pair<size_t, size_t>> parts = parts_at_line_breaks(pretty, 1 << 20);
    if (parts.size() <= 1) {
        turn(0, pretty.size(), out);
        return;
    }
    std::vector<std::string> texts(parts.size());
    run_parallel(parts.size(), [&](size_t i) { turn(parts[i].first, parts[i].second, texts[i]); });
    size_t size = out.size();
    for (const std::string& text : texts)
        size += text.size();
    out.reserve(size);
    for (const std::string& text : texts)
        out += text;
}

std::string json_canonical(const Json& value) {
    std::string out;
    write_value(out, value, Style::Canonical, 0, 0, nullptr);
    return out;
}

std::string json_dense(const Json& value) {
    std::string out;
    json_dense_append(out, value);
    return out;
}

void json_dense_append(std::string& out, const Json& value) {
    write_value(out, value, Style::Dense, 0, 0, nullptr);
}

std::string json_ascii(const Json& value) {
    std::string out;
    write_value(out, value, Style::Ascii, 0, 0, nullptr);
    return out;
}

Json json_shared_list(std::string_view key, const std::vector<size_t>& positions) {
    Json::binary_t::container_type bytes(sizeof(size_t) + key.size() + positions.size() * sizeof(size_t));
    const size_t key_size = key.size();
    std::memcpy(bytes.data(), &key_size, sizeof(size_t));
    std::memcpy(bytes.data() + sizeof(size_t), key.data(), key.size());
    if (!positions.empty())
        std::memcpy(bytes.data() + sizeof(size_t) + key.size(), positions.data(), positions.size() * sizeof(size_t));
    return Json::binary(std::move(bytes), kSharedListSubtype);
}

bool json_is_shared_list(const Json& value) {
    return shared_list_of(value).has_value();
}

namespace {

void fill_shared_lists(Json& value, const Enclosing* around) {
    if (value.is_object()) {
        const Enclosing inner{&value, around};
        for (auto& member : value.get_ref<Json::object_t&>())
            fill_shared_lists(member.second, &inner);
    } else if (value.is_array()) {
        for (Json& item : value.get_ref<Json::array_t&>())
            fill_shared_lists(item, around);
    } else if (const std::optional<SharedList> list = shared_list_of(value)) {
        const std::vector<const Json*> items = shared_items(*list, around);
        Json copies = json_array_with_capacity(items.size());
        for (const Json* item : items)
            copies.get_ref<Json::array_t&>().push_back(*item);
        value = std::move(copies);
        // Records that share lists of their own share them where the copies now stand.
        fill_shared_lists(value, around);
    }
}

}  // namespace

Json json_parse(std::string_view text) {
    if (!is_valid_utf8(text))
        throw JsonError("JSON text is not valid UTF-8");
    return Parser(text).parse_document();
}

Json json_parse_parallel(std::string_view text) {
    return json_parse_parallel(text, ParallelParseSizes{});
}

Json json_parse_parallel(std::string_view text, const ParallelParseSizes& sizes) {
    if (text.size() < sizes.least_text)
        return json_parse(text);
    // Parts of the text start at line breaks, which stand only between tokens.
    const std::vector<std::pair<size_t, size_t>> bounds = parts_at_line_breaks(text, std::max<size_t>(sizes.part, 1));
    std::vector<std::vector<Bracket>> brackets(bounds.size());
    std::vector<char> scanned(bounds.size(), 0);
    run_parallel(bounds.size(), [&](size_t i) {
        scanned[i] = scan_brackets(text, bounds[i].first, bounds[i].second, brackets[i]) ? 1 : 0;
    });
    // Anything unusual is read, and refused, as json_parse does.
    if (std::find(scanned.begin(), scanned.end(), 0) != scanned.end())
        return json_parse(text);
    std::vector<ItemRun> runs = find_runs(brackets, text.size(), sizes.least_run);
    brackets = {};
    if (runs.empty())
        return Parser(text).parse_document();
    try {
        // A stored result is hundreds of thousands of small values: the workers take theirs from
        // their pools, as an extraction does. The calling thread, often the window's, keeps to
        // the C library.
        const std::thread::id caller = std::this_thread::get_id();
        run_parallel(runs.size(), [&](size_t i) {
            std::optional<ArenaScope> arena;
            if (std::this_thread::get_id() != caller)
                arena.emplace();
            Parser(text).parse_run(runs[i]);
        });
        return Parser(text).parse_document_with(runs);
    } catch (const JsonError&) {
        return json_parse(text);
    }
}

void json_reserve_members(Json& object, size_t extra) {
    if (!object.is_object())
        return;
    auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    if (members.capacity() >= members.size() + extra)
        return;
    Json::object_t::Container grown;
    grown.reserve(members.size() + extra);
    for (auto& member : members)
        grown.emplace_back(member.first, std::move(member.second));
    members.swap(grown);
}

namespace {

void drop(Json& value, int depth, FreeBatch& blocks) noexcept;

// Frees a text value's string.
void drop_text(std::string* text, FreeBatch& blocks) noexcept {
    std::destroy_at(text);
    blocks.free(text);
}

// drop of an item, with no call for the commonest ones: texts, and values that hold nothing.
inline void drop_item(Json& item, int depth, FreeBatch& blocks) noexcept {
    if (std::string* text = item.get_ptr<std::string*>())
        drop_text(text, blocks);
    else if (item.is_structured() || item.is_binary())
        drop(item, depth, blocks);
}

// Ends the life of `value` and frees everything it holds, from the leaves up. Its containers'
// stores are given back as they are, without the library's teardown, which moves every value of
// a tree into a list first and then destroys each member on its own. Below `depth` levels the
// rest is left to that teardown, which needs no stack. The caller reuses or frees the storage of
// `value` without destroying it again.
void drop(Json& value, int depth, FreeBatch& blocks) noexcept {
    if (depth > 0) {
        // The stores and values were made by the library's allocators, from operator new.
        if (Json::object_t* members = value.get_ptr<Json::object_t*>()) {
            for (auto& member : *members) {
                std::destroy_at(&member.first);
                drop_item(member.second, depth - 1, blocks);
            }
            blocks.free(members->data());
            blocks.free(members);
            return;
        }
        if (Json::array_t* items = value.get_ptr<Json::array_t*>()) {
            for (Json& item : *items)
                drop_item(item, depth - 1, blocks);
            blocks.free(items->data());
            blocks.free(items);
            return;
        }
        if (std::string* text = value.get_ptr<std::string*>())
            return drop_text(text, blocks);
    }
    std::destroy_at(&value);
}

}  // namespace

void json_free(Json& value) noexcept {
    FreeBatch blocks;
    drop(value, 64, blocks);
    ::new (static_cast<void*>(&value)) Json();
}

std::optional<long long> json_int(const Json& value) {
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<unsigned long long>();
        return number <= static_cast<unsigned long long>(LLONG_MAX) ? std::optional<long long>(number) : std::nullopt;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        return std::isfinite(d) && std::fabs(d) < 9.2e18 ? std::optional<long long>(static_cast<long long>(d))
                                                         : std::nullopt;
    }
    if (value.is_string())
        return py_int(value.get<std::string>());
    return std::nullopt;
}

bool json_truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;
        case Json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !value.empty();
        case Json::value_t::binary:
            if (const std::optional<SharedList> list = shared_list_of(value))
                return list->count > 0;
            return false;
        default:
            return false;
    }
}

std::string json_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "None";
        case Json::value_t::boolean:
            return py_bool(value.get<bool>());
        case Json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return float_repr(value.get<double>());
        case Json::value_t::string:
            return value.get<std::string>();
        default:
            return json_compact(value);
    }
}

}  // namespace ovra::common
