#include "app/documents/pdf_tables.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "app/common/text.h"

namespace ovra::documents {

namespace {

// Groups sorted values whose neighbours lie within `tolerance` and moves each to its group's mean.
void snap(std::vector<PageEdge*>& group, double tolerance) {
    std::sort(group.begin(), group.end(), [](const PageEdge* a, const PageEdge* b) { return a->pos < b->pos; });
    size_t i = 0;
    while (i < group.size()) {
        size_t j = i + 1;
        while (j < group.size() && group[j]->pos - group[j - 1]->pos <= tolerance)
            ++j;
        double sum = 0;
        for (size_t k = i; k < j; ++k)
            sum += group[k]->pos;
        double mean = sum / static_cast<double>(j - i);
        for (size_t k = i; k < j; ++k)
            group[k]->pos = mean;
        i = j;
    }
}

std::vector<PageEdge> join(std::vector<PageEdge> edges, double tolerance) {
    std::sort(edges.begin(), edges.end(), [](const PageEdge& a, const PageEdge& b) {
        if (a.horizontal != b.horizontal)
            return a.horizontal;
        if (a.pos != b.pos)
            return a.pos < b.pos;
        return a.start < b.start;
    });
    std::vector<PageEdge> out;
    for (const auto& e : edges) {
        if (!out.empty() && out.back().horizontal == e.horizontal && out.back().pos == e.pos &&
            e.start <= out.back().end + tolerance) {
            out.back().end = std::max(out.back().end, e.end);
            continue;
        }
        out.push_back(e);
    }
    return out;
}

struct Point {
    double x, y;
    bool operator<(const Point& o) const { return x != o.x ? x < o.x : y < o.y; }
};

struct Crossing {
    std::set<size_t> v, h;  // edges through the point
};

bool share(const std::set<size_t>& a, const std::set<size_t>& b) {
    for (size_t x : a)
        if (b.count(x))
            return true;
    return false;
}

struct Cell {
    double x0, top, x1, bottom;
};

// A page break cuts the cells that go on over the next page: their side there has no rule.
// Where the rest of the row has one, it is drawn on to the cut cell's sides (from its nearest
// end that stands on a vertical rule); where the whole row lacks it, vertical rules ending
// open on one line are joined there.
void close_cut_cells(std::vector<PageEdge>& edges, double tol) {
    const auto near = [&](double a, double b) { return std::abs(a - b) <= tol; };
    const auto crossed = [&](double x, double y) {
        return std::any_of(edges.begin(), edges.end(), [&](const PageEdge& h) {
            return h.horizontal && near(h.pos, y) && x >= h.start - tol && x <= h.end + tol;
        });
    };
    const auto stands = [&](double x, double y) {
        return std::any_of(edges.begin(), edges.end(), [&](const PageEdge& v) {
            return !v.horizontal && near(v.pos, x) && v.start <= y + tol && v.end >= y - tol;
        });
    };
    std::vector<Point> open;  // (x, y) of vertical ends that meet no rule
    for (const auto& v : edges)
        if (!v.horizontal)
            for (const double y : {v.start, v.end})
                if (!crossed(v.pos, y))
                    open.push_back(Point{v.pos, y});
    std::vector<PageEdge> added;
    for (const Point& end : open) {
        PageEdge* best = nullptr;
        double best_gap = 0;
        for (auto& h : edges) {
            if (!h.horizontal || !near(h.pos, end.y))
                continue;
            const double gap = h.start > end.x ? h.start - end.x : h.end < end.x ? end.x - h.end : -1;
            if (gap > 0 && (!best || gap < best_gap) && stands(h.start > end.x ? h.start : h.end, h.pos)) {
                best = &h;
                best_gap = gap;
            }
        }
        if (best) {
            best->start = std::min(best->start, end.x);
            best->end = std::max(best->end, end.x);
            continue;
        }
        // The leftmost open end of its line draws the rule to the rightmost.
        double right = end.x;
        bool leftmost = true;
        for (const Point& other : open)
            if (near(other.y, end.y)) {
                leftmost = leftmost && other.x >= end.x;
                right = std::max(right, other.x);
            }
        if (leftmost && right > end.x)
            added.push_back(PageEdge{true, end.y, end.x, right});
    }
    edges.insert(edges.end(), added.begin(), added.end());
}

bool inside(const PageChar& ch, const Cell& cell) {
    double h_mid = (ch.x0 + ch.x1) / 2, v_mid = (ch.top + ch.bottom) / 2;
    return h_mid >= cell.x0 && h_mid < cell.x1 && v_mid >= cell.top && v_mid < cell.bottom;
}

}  // namespace

bool is_full_width(char32_t c) {
    return (c >= 0x1100 && c <= 0x11ff) || (c >= 0x3040 && c <= 0x30ff) || (c >= 0x3130 && c <= 0x318f) ||
           (c >= 0x3400 && c <= 0x4dbf) || (c >= 0x4e00 && c <= 0x9fff) || (c >= 0xac00 && c <= 0xd7a3) ||
           (c >= 0xf900 && c <= 0xfaff) || (c >= 0xff01 && c <= 0xff60);
}

namespace {

// The widest gap after `prev` that reads as no space. Where the producer draws every word
// space as a glyph, half an em: LibreOffice Draw sets its text runs 0.19-0.32 em apart where
// the script changes (Latin letters, digits or signs beside Hangul), wider than some fonts'
// space (Noto Sans CJK's is 0.224 em), and leaves a gap only where words stood farther apart
// (1.2 em and more). Where the page draws the space glyph of a font, 0.98 of that space: in
// NanumGothic (0.28 em) Draw's runs of one word stand a little less than a space apart.
// Otherwise a gap wider than
// 0.23 of the font size (the box is one em high; a narrow space is a quarter), however small
// the font; between a full-width glyph and another 0.25, above the gap some layouts set
// between Latin and Korean text; `x_tolerance` caps it for large fonts.
double word_gap(const PageChar& prev, const PageChar& ch, const TableSettings& settings) {
    const double em = prev.bottom - prev.top;
    if (prev.spaces_drawn && ch.spaces_drawn)
        return 0.5 * em;
    const double space =
        prev.space > 0 && ch.space > 0 ? std::min(prev.space, ch.space) : std::max(prev.space, ch.space);
    if (space > 0)
        return 0.98 * space * em;
    return std::min(settings.x_tolerance, (is_full_width(prev.c) != is_full_width(ch.c) ? 0.25 : 0.23) * em);
}

// Whether a blank of a line stands for no word space: an inked glyph beside it begins under its
// first half, or the inked glyphs before and after it share a baseline it does not. iText draws a
// paragraph's space after as a blank glyph that far below the paragraph's last line, at the line's
// left edge (in its middle when centred), close enough to join the line. A blank that begins
// inside a glyph's box is a word space still: some fonts declare glyphs wider than they are set.
bool stray_blank(const PageChar& blank, const PageChar* before, const PageChar* after) {
    const double em = std::max(
        {blank.bottom - blank.top, before ? before->bottom - before->top : 0, after ? after->bottom - after->top : 0});
    const double near = 0.05 * em;
    const auto begins_under = [&](const PageChar* glyph) {
        return glyph && glyph->x0 > blank.x0 - 0.01 * em && glyph->x0 < (blank.x0 + blank.x1) / 2;
    };
    if (begins_under(before) || begins_under(after))
        return true;
    return before && after && std::fabs(before->bottom - after->bottom) <= near &&
           std::fabs(blank.bottom - before->bottom) > near;
}

// One line of laid-out text: trimmed, whether it ended in a blank, and its first and last inked
// glyphs (none on a line of blanks).
struct LaidLine {
    std::string text;
    bool blank_end = false;
    const PageChar* first = nullptr;
    const PageChar* last = nullptr;
};

// What a cell's text has where one of its lines ends and the next begins (see TableSettings's
// `break_blanks`): a blank the PDF draws keeps it (" \n"); Korean letters on both sides run on as one
// word, and so does a word cut at the cell's edge, where the next line's first glyph would not
// have fitted in the room left (the right padding taken as the smallest left one of its lines:
// "\n"); any other break stands where the producer wrapped at a blank it did not draw ("\n ").
std::string cell_line_break(const LaidLine& before, const LaidLine& after, const Cell& cell, double pad) {
    if (before.blank_end)
        return " \n";
    if (!before.last || !after.first)
        return "\n";
    if (common::is_hangul_syllable(before.last->c) && common::is_hangul_syllable(after.first->c))
        return "\n";
    const double room = cell.x1 - pad - before.last->x1;
    if (after.first->x1 - after.first->x0 > room)
        return "\n";
    return "\n ";
}

// Given the `cell` whose characters these are, each line break tells what the printed text has
// there (cell_line_break).
std::string lay_out(std::vector<PageChar> chars, const TableSettings& settings, const Cell* cell) {
    // Lines by baseline (the box bottom), so that runs of one printed line join whatever order
    // they were drawn in and however far apart they stand.
    std::stable_sort(chars.begin(), chars.end(),
                     [](const PageChar& a, const PageChar& b) { return a.bottom < b.bottom; });
    std::vector<std::vector<PageChar>> lines;
    double last_bottom = 0;
    for (const auto& ch : chars) {
        if (lines.empty() || ch.bottom - last_bottom > settings.y_tolerance)
            lines.emplace_back();
        lines.back().push_back(ch);
        last_bottom = ch.bottom;
    }
    std::vector<LaidLine> laid;
    for (auto& line : lines) {
        std::stable_sort(line.begin(), line.end(), [](const PageChar& a, const PageChar& b) { return a.x0 < b.x0; });
        // The inked glyph after each position.
        std::vector<const PageChar*> next_inked(line.size() + 1, nullptr);
        for (size_t k = line.size(); k-- > 0;)
            next_inked[k] = common::is_py_space(line[k].c) ? next_inked[k + 1] : &line[k];
        std::u32string text;
        LaidLine out;
        const PageChar* prev = nullptr;
        for (size_t k = 0; k < line.size(); ++k) {
            const PageChar& ch = line[k];
            if (common::is_py_space(ch.c) && stray_blank(ch, out.last, next_inked[k + 1]))
                continue;
            if (!common::is_py_space(ch.c)) {
                if (!out.first)
                    out.first = &ch;
                out.last = &ch;
            }
            if (prev && !common::is_py_space(ch.c) && !common::is_py_space(prev->c) &&
                ch.x0 > prev->x1 + word_gap(*prev, ch, settings))
                text.push_back(U' ');
            text.push_back(ch.c);
            prev = &ch;
        }
        out.text = common::strip(common::from_u32(text));
        out.blank_end = !out.text.empty() && common::is_py_space(text.back());
        laid.push_back(std::move(out));
    }
    double pad = 0;
    if (cell) {
        pad = 1e300;
        for (const LaidLine& line : laid)
            if (line.first)
                pad = std::min(pad, line.first->x0 - cell->x0);
        pad = std::max(0.0, pad);
    }
    std::string out;
    for (size_t li = 0; li < laid.size(); ++li) {
        if (li)
            out += cell ? cell_line_break(laid[li - 1], laid[li], *cell, pad) : "\n";
        out += laid[li].text;
    }
    return out;
}

}  // namespace

std::string layout_text(std::vector<PageChar> chars, const TableSettings& settings) {
    return lay_out(std::move(chars), settings, nullptr);
}

std::vector<FoundTable> find_tables(const std::vector<PageChar>& chars, const std::vector<PageEdge>& input,
                                    const TableSettings& settings) {
    std::vector<PageEdge> edges;
    for (const auto& e : input)
        if (e.end - e.start >= 0)
            edges.push_back(e);
    {
        std::vector<PageEdge*> hs, vs;
        for (auto& e : edges)
            (e.horizontal ? hs : vs).push_back(&e);
        snap(hs, settings.snap_tolerance);
        snap(vs, settings.snap_tolerance);
    }
    edges = join(std::move(edges), settings.join_tolerance);
    std::erase_if(edges, [&](const PageEdge& e) { return e.end - e.start < settings.edge_min_length; });
    close_cut_cells(edges, settings.intersection_tolerance);

    const double tol = settings.intersection_tolerance;
    std::map<Point, Crossing> crossings;
    for (size_t vi = 0; vi < edges.size(); ++vi) {
        const auto& v = edges[vi];
        if (v.horizontal)
            continue;
        for (size_t hi = 0; hi < edges.size(); ++hi) {
            const auto& h = edges[hi];
            if (!h.horizontal)
                continue;
            if (v.start <= h.pos + tol && v.end >= h.pos - tol && v.pos >= h.start - tol && v.pos <= h.end + tol) {
                auto& c = crossings[Point{v.pos, h.pos}];
                c.v.insert(vi);
                c.h.insert(hi);
            }
        }
    }

    // The smallest cell whose top-left corner is each crossing.
    std::vector<Point> points;
    for (const auto& [p, _] : crossings)
        points.push_back(p);
    std::vector<Cell> cells;
    for (size_t i = 0; i < points.size(); ++i) {
        const Point& pt = points[i];
        const Crossing& c = crossings[pt];
        std::vector<const Point*> below, right;
        for (size_t j = i + 1; j < points.size(); ++j) {
            if (points[j].x == pt.x)
                below.push_back(&points[j]);
            if (points[j].y == pt.y)
                right.push_back(&points[j]);
        }
        std::sort(right.begin(), right.end(), [](const Point* a, const Point* b) { return a->x < b->x; });
        bool found = false;
        for (const Point* b : below) {
            if (!share(c.v, crossings[*b].v))
                continue;
            for (const Point* r : right) {
                if (!share(c.h, crossings[*r].h))
                    continue;
                auto br = crossings.find(Point{r->x, b->y});
                if (br != crossings.end() && share(br->second.v, crossings[*r].v) &&
                    share(br->second.h, crossings[*b].h)) {
                    cells.push_back(Cell{pt.x, pt.y, r->x, b->y});
                    found = true;
                    break;
                }
            }
            if (found)
                break;
        }
    }

    // Cells sharing a corner belong to one table.
    std::vector<int> table_of(cells.size(), -1);
    std::vector<std::vector<size_t>> groups;
    {
        std::map<Point, std::vector<size_t>> by_corner;
        for (size_t i = 0; i < cells.size(); ++i) {
            const Cell& c = cells[i];
            for (Point p : {Point{c.x0, c.top}, Point{c.x0, c.bottom}, Point{c.x1, c.top}, Point{c.x1, c.bottom}})
                by_corner[p].push_back(i);
        }
        for (size_t i = 0; i < cells.size(); ++i) {
            if (table_of[i] >= 0)
                continue;
            int id = static_cast<int>(groups.size());
            groups.emplace_back();
            std::vector<size_t> stack{i};
            table_of[i] = id;
            while (!stack.empty()) {
                size_t k = stack.back();
                stack.pop_back();
                groups[id].push_back(k);
                const Cell& c = cells[k];
                for (Point p : {Point{c.x0, c.top}, Point{c.x0, c.bottom}, Point{c.x1, c.top}, Point{c.x1, c.bottom}})
                    for (size_t n : by_corner[p])
                        if (table_of[n] < 0) {
                            table_of[n] = id;
                            stack.push_back(n);
                        }
            }
        }
    }
    std::erase_if(groups, [](const std::vector<size_t>& g) { return g.size() < 2; });
    auto corner = [&](const std::vector<size_t>& g) {
        std::pair<double, double> best{1e300, 1e300};
        for (size_t k : g)
            best = std::min(best, std::make_pair(cells[k].top, cells[k].x0));
        return best;
    };
    std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) { return corner(a) < corner(b); });

    std::vector<FoundTable> tables;
    for (const auto& g : groups) {
        std::set<double> xs;
        std::map<double, std::vector<size_t>> rows;
        for (size_t k : g) {
            xs.insert(cells[k].x0);
            rows[cells[k].top].push_back(k);
        }
        FoundTable table;
        for (const auto& [top, members] : rows) {
            std::vector<std::optional<std::string>> row;
            for (double x : xs) {
                auto it = std::find_if(members.begin(), members.end(), [&](size_t k) { return cells[k].x0 == x; });
                if (it == members.end()) {
                    row.emplace_back();
                    continue;
                }
                std::vector<PageChar> in;
                for (const auto& ch : chars)
                    if (inside(ch, cells[*it]))
                        in.push_back(ch);
                row.emplace_back(lay_out(std::move(in), settings, settings.break_blanks ? &cells[*it] : nullptr));
            }
            table.push_back(std::move(row));
        }
        tables.push_back(std::move(table));
    }
    return tables;
}

}  // namespace ovra::documents
