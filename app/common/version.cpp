#include "app/common/version.h"

#include "app/common/text.h"

namespace ovra::common {

namespace {

class Cursor {
public:
    explicit Cursor(std::string text) : m_text(std::move(text)) {}
    bool done() const { return m_pos >= m_text.size(); }
    size_t pos() const { return m_pos; }
    void reset(size_t pos) { m_pos = pos; }
    bool take(char c) {
        if (!done() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    bool take_word(std::string_view word) {
        if (m_text.compare(m_pos, word.size(), word) == 0) {
            m_pos += word.size();
            return true;
        }
        return false;
    }
    void take_separator() {
        if (!done() && (m_text[m_pos] == '-' || m_text[m_pos] == '_' || m_text[m_pos] == '.'))
            ++m_pos;
    }
    // ASCII digits; "" when none.
    std::string digits() {
        size_t start = m_pos;
        while (!done() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
            ++m_pos;
        return m_text.substr(start, m_pos - start);
    }
    std::string alnum() {
        size_t start = m_pos;
        while (!done() &&
               ((m_text[m_pos] >= '0' && m_text[m_pos] <= '9') || (m_text[m_pos] >= 'a' && m_text[m_pos] <= 'z')))
            ++m_pos;
        return m_text.substr(start, m_pos - start);
    }

private:
    std::string m_text;
    size_t m_pos = 0;
};

std::string number(const std::string& digits) {
    size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string() : digits.substr(first);
}

bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Compares two digit strings without leading zeros as numbers.
int compare_numbers(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Pre-release label as its rank, or -1.
int take_pre_label(Cursor& cursor) {
    // Longer spellings first: "alpha" before "a", "preview" before "pre".
    static const std::pair<std::string_view, int> labels[] = {{"alpha", 0}, {"beta", 1}, {"preview", 2}, {"pre", 2},
                                                              {"rc", 2},    {"a", 0},    {"b", 1},       {"c", 2}};
    for (const auto& [word, rank] : labels) {
        if (cursor.take_word(word))
            return rank;
    }
    return -1;
}

// Ranks of the optional parts: absent pre sorts after any pre (unless only dev is present),
// absent post before any post, absent dev after any dev.
struct Key {
    int pre_kind;   // 0: dev-only (before every pre), 1: has pre, 2: no pre
    int post_kind;  // 0: none, 1: has post
    int dev_kind;   // 0: has dev, 1: none
};

Key key_of(const ReleaseVersion& v) {
    Key key{};
    if (!v.pre && !v.post && v.dev)
        key.pre_kind = 0;
    else
        key.pre_kind = v.pre ? 1 : 2;
    key.post_kind = v.post ? 1 : 0;
    key.dev_kind = v.dev ? 0 : 1;
    return key;
}

int compare_int(int a, int b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
    Cursor cursor(lower(strip(text)));
    ReleaseVersion version;
    cursor.take('v');

    std::string first = cursor.digits();
    if (first.empty())
        return std::nullopt;
    if (cursor.take('!')) {
        version.epoch = number(first);
        first = cursor.digits();
        if (first.empty())
            return std::nullopt;
    }
    version.release.push_back(number(first));
    while (true) {
        size_t mark = cursor.pos();
        if (!cursor.take('.'))
            break;
        std::string part = cursor.digits();
        if (part.empty()) {
            cursor.reset(mark);
            break;
        }
        version.release.push_back(number(part));
    }
    while (!version.release.empty() && version.release.back().empty())
        version.release.pop_back();

    size_t mark = cursor.pos();
    cursor.take_separator();
    int rank = take_pre_label(cursor);
    if (rank >= 0) {
        cursor.take_separator();
        version.pre = std::make_pair(rank, number(cursor.digits()));
    } else {
        cursor.reset(mark);
    }

    mark = cursor.pos();
    std::string implicit_post;
    if (cursor.take('-') && !(implicit_post = cursor.digits()).empty()) {
        version.post = number(implicit_post);
    } else {
        cursor.reset(mark);
        cursor.take_separator();
        if (cursor.take_word("post") || cursor.take_word("rev") || cursor.take_word("r")) {
            cursor.take_separator();
            version.post = number(cursor.digits());
        } else {
            cursor.reset(mark);
        }
    }

    mark = cursor.pos();
    cursor.take_separator();
    if (cursor.take_word("dev")) {
        cursor.take_separator();
        version.dev = number(cursor.digits());
    } else {
        cursor.reset(mark);
    }

    if (cursor.take('+')) {
        std::string part = cursor.alnum();
        if (part.empty())
            return std::nullopt;
        version.local.push_back(part);
        while (true) {
            size_t before = cursor.pos();
            if (!(cursor.take('.') || cursor.take('-') || cursor.take('_')))
                break;
            part = cursor.alnum();
            if (part.empty()) {
                cursor.reset(before);
                break;
            }
            version.local.push_back(part);
        }
    }
    if (!cursor.done())
        return std::nullopt;
    return version;
}

int compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
    if (int c = compare_numbers(a.epoch, b.epoch))
        return c;
    size_t n = std::max(a.release.size(), b.release.size());
    static const std::string zero;
    for (size_t i = 0; i < n; ++i) {
        const std::string& x = i < a.release.size() ? a.release[i] : zero;
        const std::string& y = i < b.release.size() ? b.release[i] : zero;
        if (int c = compare_numbers(x, y))
            return c;
    }
    Key ka = key_of(a), kb = key_of(b);
    if (int c = compare_int(ka.pre_kind, kb.pre_kind))
        return c;
    if (a.pre && b.pre) {
        if (int c = compare_int(a.pre->first, b.pre->first))
            return c;
        if (int c = compare_numbers(a.pre->second, b.pre->second))
            return c;
    }
    if (int c = compare_int(ka.post_kind, kb.post_kind))
        return c;
    if (a.post && b.post) {
        if (int c = compare_numbers(*a.post, *b.post))
            return c;
    }
    if (int c = compare_int(ka.dev_kind, kb.dev_kind))
        return c;
    if (a.dev && b.dev) {
        if (int c = compare_numbers(*a.dev, *b.dev))
            return c;
    }
    // No local part sorts first; numeric parts sort after alphanumeric ones.
    size_t m = std::max(a.local.size(), b.local.size());
    for (size_t i = 0; i < m; ++i) {
        if (i >= a.local.size())
            return -1;
        if (i >= b.local.size())
            return 1;
        const std::string& x = a.local[i];
        const std::string& y = b.local[i];
        bool xn = all_digits(x), yn = all_digits(y);
        if (xn != yn)
            return xn ? 1 : -1;
        int c = xn ? compare_numbers(number(x), number(y)) : x.compare(y);
        if (c)
            return c < 0 ? -1 : 1;
    }
    return 0;
}

bool version_lt(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty())
        return false;
    auto va = parse_release_version(a);
    auto vb = parse_release_version(b);
    if (!va || !vb)
        return false;
    return compare_release_versions(*va, *vb) < 0;
}

}  // namespace ovra::common
