#include "app/documents/pdf_document.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "app/common/text.h"

namespace ovra::documents {

namespace {

void quiet(void*, const char*) {}

// Everything inside fz_try stays plain C: a longjmp must not skip a C++ destructor.
struct Failure {
    bool failed = false;
    int code = 0;
    char message[256] = {0};
};

void record(fz_context* ctx, Failure& f) {
    f.failed = true;
    f.code = fz_caught(ctx);
    snprintf(f.message, sizeof f.message, "%s", fz_caught_message(ctx));
}

// The reader's words stay in the message for the log; a planner reads `sentence`.
[[noreturn]] void raise(const Failure& f, const char* what, const char* sentence) {
    throw ValueError(std::string(what) + ": " + f.message, sentence);
}

// One run of a page: the straight ruling edges of its paths and every glyph with its box.
// The full-width glyphs (Hangul, kana, ideographs) of one font and size: how far apart the PDF
// places two of them drawn one after another, in ems, and which they are.
struct FontPlacing {
    std::vector<float> advances;
    std::vector<size_t> chars;
};

// A fill's colour, to tell whether a fill shows on the fill it lies on: RGB (a device gray as
// its RGB), or CMYK; `known` false in any other colour space.
struct Paint {
    bool known = false;
    bool cmyk = false;
    float c[4] = {0, 0, 0, 0};
};

struct Fill {
    fz_rect box;
    Paint paint;
};

struct ReadDevice {
    fz_device super;
    PageContent* content;
    fz_context* ctx;
    std::map<std::pair<const fz_font*, float>, FontPlacing>* placing;
    // Each character's font, and the advance in ems of each font's space glyph the page draws.
    std::vector<const fz_font*>* fonts;
    std::map<const fz_font*, double>* spaces;
    // What is visible of a path: the clip (a box; none while unclipped) and the fills drawn so
    // far, each as far as it is visible.
    std::vector<fz_rect>* clips;
    std::vector<Fill>* fills;
    std::vector<PageEdge>* scratch;
    // The last glyph read when it is an upright full-width one: its font's placing, its origin,
    // baseline and size (none after any other glyph).
    struct LastFull {
        FontPlacing* placing;
        float origin, bottom, size;
    } full;
    // The same text filled and then stroked or clipped is read once.
    struct Seen {
        const fz_text* text;
        fz_matrix ctm;
        float x, y;
        int gid, len;
    } last;
};

struct Walk {
    std::vector<PageEdge>* edges;
    fz_matrix ctm;
    fz_point start, current;
};

void add_segment(Walk* w, fz_point a, fz_point b) {
    a = fz_transform_point(a, w->ctm);
    b = fz_transform_point(b, w->ctm);
    const double eps = 0.01;
    if (std::fabs(a.y - b.y) <= eps && std::fabs(a.x - b.x) > eps)
        w->edges->push_back(PageEdge{true, (a.y + b.y) / 2, std::min(a.x, b.x), std::max(a.x, b.x)});
    else if (std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) > eps)
        w->edges->push_back(PageEdge{false, (a.x + b.x) / 2, std::min(a.y, b.y), std::max(a.y, b.y)});
}

void walk_moveto(fz_context*, void* arg, float x, float y) {
    auto* w = static_cast<Walk*>(arg);
    w->start = w->current = fz_make_point(x, y);
}
void walk_lineto(fz_context*, void* arg, float x, float y) {
    auto* w = static_cast<Walk*>(arg);
    fz_point p = fz_make_point(x, y);
    add_segment(w, w->current, p);
    w->current = p;
}
void walk_curveto(fz_context*, void* arg, float, float, float, float, float x3, float y3) {
    static_cast<Walk*>(arg)->current = fz_make_point(x3, y3);
}
void walk_closepath(fz_context*, void* arg) {
    auto* w = static_cast<Walk*>(arg);
    add_segment(w, w->current, w->start);
    w->current = w->start;
}
void walk_rectto(fz_context*, void* arg, float x0, float y0, float x1, float y1) {
    auto* w = static_cast<Walk*>(arg);
    fz_point a = fz_make_point(x0, y0), b = fz_make_point(x1, y0), c = fz_make_point(x1, y1), d = fz_make_point(x0, y1);
    add_segment(w, a, b);
    add_segment(w, b, c);
    add_segment(w, c, d);
    add_segment(w, d, a);
    w->start = w->current = a;
}

// The edges of a path, as far as they lie inside the clip.
void collect(fz_context* ctx, fz_device* dev, const fz_path* path, fz_matrix ctm) {
    auto* d = reinterpret_cast<ReadDevice*>(dev);
    fz_path_walker walker = {};
    walker.moveto = walk_moveto;
    walker.lineto = walk_lineto;
    walker.curveto = walk_curveto;
    walker.closepath = walk_closepath;
    walker.rectto = walk_rectto;
    d->scratch->clear();
    Walk w{d->scratch, ctm, {0, 0}, {0, 0}};
    fz_walk_path(ctx, path, &walker, &w);
    if (d->clips->empty()) {
        d->content->edges.insert(d->content->edges.end(), d->scratch->begin(), d->scratch->end());
        return;
    }
    const fz_rect clip = d->clips->back();
    const double eps = 0.5;
    for (PageEdge e : *d->scratch) {
        const double lo = e.horizontal ? clip.x0 : clip.y0, hi = e.horizontal ? clip.x1 : clip.y1;
        const double across0 = e.horizontal ? clip.y0 : clip.x0, across1 = e.horizontal ? clip.y1 : clip.x1;
        if (e.pos < across0 - eps || e.pos > across1 + eps)
            continue;
        e.start = std::max<double>(e.start, lo);
        e.end = std::min<double>(e.end, hi);
        if (e.end > e.start)
            d->content->edges.push_back(e);
    }
}

// The page's own colour: white in a device gray, RGB or CMYK colour space.
bool is_white(fz_context* ctx, fz_colorspace* cs, const float* color) {
    if (!cs || !color)
        return false;
    const bool cmyk = fz_colorspace_is_cmyk(ctx, cs);
    if (!cmyk && !fz_colorspace_is_gray(ctx, cs) && !fz_colorspace_is_rgb(ctx, cs))
        return false;
    for (int i = 0, n = fz_colorspace_n(ctx, cs); i < n; ++i)
        if (cmyk ? color[i] > 0.01f : color[i] < 0.99f)
            return false;
    return true;
}

Paint paint_of(fz_context* ctx, fz_colorspace* cs, const float* color) {
    Paint p;
    if (!cs || !color)
        return p;
    if (fz_colorspace_is_cmyk(ctx, cs)) {
        p.cmyk = true;
        for (int i = 0; i < 4; ++i)
            p.c[i] = color[i];
    } else if (fz_colorspace_is_gray(ctx, cs)) {
        p.c[0] = p.c[1] = p.c[2] = color[0];
    } else if (fz_colorspace_is_rgb(ctx, cs)) {
        for (int i = 0; i < 3; ++i)
            p.c[i] = color[i];
    } else {
        return p;
    }
    p.known = true;
    return p;
}

// Two colours a page prints alike (within half a step of 8-bit colour).
bool same_paint(const Paint& a, const Paint& b) {
    if (!a.known || !b.known || a.cmyk != b.cmyk)
        return false;
    for (int i = 0; i < 4; ++i)
        if (std::fabs(a.c[i] - b.c[i]) > 0.5f / 255.f)
            return false;
    return true;
}

// A fill counts as far as it is visible: inside its clip, and in another colour than the fill
// it lies on (the last one drawn that holds it whole), or than the page's white where it lies
// on none: a fill of the same colour draws no edge.
void fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_colorspace* cs,
               const float* color, float alpha, fz_color_params) {
    auto* d = reinterpret_cast<ReadDevice*>(dev);
    if (!(alpha > 0.f))
        return;
    fz_rect box = fz_bound_path(ctx, path, nullptr, ctm);
    if (!d->clips->empty())
        box = fz_intersect_rect(box, d->clips->back());
    const Paint paint = paint_of(ctx, cs, color);
    const Fill* under = nullptr;
    for (size_t i = d->fills->size(); i-- > 0 && !under;)
        if (fz_contains_rect((*d->fills)[i].box, box))
            under = &(*d->fills)[i];
    const bool hidden = under ? same_paint(paint, under->paint) : is_white(ctx, cs, color);
    if (!fz_is_empty_rect(box))
        d->fills->push_back(Fill{box, paint});
    if (!hidden)
        collect(ctx, dev, path, ctm);
}
void stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state*, fz_matrix ctm,
                 fz_colorspace*, const float*, float, fz_color_params) {
    collect(ctx, dev, path, ctm);
}

void push_clip(fz_device* dev, fz_rect box) {
    auto* d = reinterpret_cast<ReadDevice*>(dev);
    d->clips->push_back(d->clips->empty() ? box : fz_intersect_rect(box, d->clips->back()));
}
// A clip that is no path keeps the clip as it is.
void keep_clip(fz_device* dev) {
    auto* d = reinterpret_cast<ReadDevice*>(dev);
    d->clips->push_back(d->clips->empty() ? fz_infinite_rect : d->clips->back());
}
void clip_path(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_rect) {
    push_clip(dev, fz_bound_path(ctx, path, nullptr, ctm));
}
void clip_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                      fz_matrix ctm, fz_rect) {
    push_clip(dev, fz_bound_path(ctx, path, stroke, ctm));
}
void clip_image_mask(fz_context*, fz_device* dev, fz_image*, fz_matrix, fz_rect) {
    keep_clip(dev);
}
void end_mask(fz_context*, fz_device* dev) {
    keep_clip(dev);
}
void pop_clip(fz_context*, fz_device* dev) {
    auto* d = reinterpret_cast<ReadDevice*>(dev);
    if (!d->clips->empty())
        d->clips->pop_back();
}

// The glyph box spans the glyph's advance (as the text is laid out, whatever the outline's
// own box) and a fixed ascent and descent, so that both readers measure gaps alike.
constexpr float kAscent = 0.88f;
constexpr float kDescent = 0.12f;

// The width the PDF gives the glyph (what its text is laid out with), else the font's own.
float glyph_advance(fz_context* ctx, fz_font* font, int gid, int wmode) {
    if (gid < 0)
        return 0.f;
    if (!wmode && font->width_table)
        return static_cast<float>(gid < font->width_count ? font->width_table[gid] : font->width_default) / 1000.f;
    return fz_advance_glyph(ctx, font, gid, wmode);
}

// Whether `gid` is its embedded font's own space (not a stand-in for a font the file lacks): it
// advances, it draws nothing, and the font's character map gives it for U+0020 where the map
// holds U+0020 (a subset may keep no map).
// PDFBox 2.0 maps the space glyph of a TrueType subset to U+0000 in its Unicode map, which
// MuPDF reads as no character.
// Plain C only: this runs inside fz_try.
bool is_own_space(fz_context* ctx, fz_font* font, int gid) {
    if (gid <= 0 || !font || !font->ft_face || font->flags.ft_substitute)
        return false;
    volatile bool space = false;
    fz_try(ctx) {
        const int mapped = fz_encode_character(ctx, font, ' ');
        // MuPDF gives a glyph without an outline a box of almost no size, not an empty one.
        const fz_rect outline = fz_bound_glyph(ctx, font, gid, fz_identity);
        space = (mapped <= 0 || mapped == gid) && glyph_advance(ctx, font, gid, 0) > 0.f &&
                outline.x1 - outline.x0 < 1e-3f && outline.y1 - outline.y0 < 1e-3f;
    }
    fz_catch(ctx) {
        space = false;
    }
    return space;
}

char32_t readable(int ucs) {
    // Control characters (some producers map the space glyph to U+0001) read as blanks. A glyph
    // mapped into the C1 controls is one of a map that numbers glyphs instead of naming their
    // characters (mutool convert's): it tells no character.
    if (ucs >= 0x80 && ucs < 0xa0)
        return U'\uFFFD';
    if (ucs < 0x20 || ucs == 0x7f)
        return U' ';
    return static_cast<char32_t>(ucs);
}

// The farthest, in ems, that a full-width glyph drawn in another run stands after the one before
// it when both belong to one word: closer than a word space after a glyph one em wide.
constexpr float kNextInWord = 1.1f;

void collect_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    auto* d = reinterpret_cast<ReadDevice*>(dev);
    ReadDevice::Seen seen{text, ctm, 0, 0, 0, 0};
    if (text->head && text->head->len > 0) {
        seen.x = text->head->items[0].x;
        seen.y = text->head->items[0].y;
        seen.gid = text->head->items[0].gid;
    }
    for (const fz_text_span* span = text->head; span; span = span->next)
        seen.len += span->len;
    if (std::memcmp(&seen, &d->last, sizeof seen) == 0)
        return;
    d->last = seen;
    auto& chars = d->content->chars;
    for (const fz_text_span* span = text->head; span; span = span->next) {
        FontPlacing* placing = nullptr;
        float last_origin = 0;
        bool after_full = false;
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item& item = span->items[i];
            if (item.ucs < 0)
                continue;
            if (item.gid < 0 && !chars.empty()) {
                // One glyph read as several characters: they share its box.
                PageChar more = chars.back();
                more.c = readable(item.ucs);
                chars.push_back(more);
                d->fonts->push_back(d->fonts->back());
                continue;
            }
            const int ucs =
                item.ucs == FZ_REPLACEMENT_CHARACTER && !span->wmode && is_own_space(ctx, span->font, item.gid)
                    ? ' '
                    : item.ucs;
            fz_matrix m = span->trm;
            m.e = item.x;
            m.f = item.y;
            m = fz_concat(m, ctm);
            float advance = glyph_advance(ctx, span->font, item.gid, span->wmode);
            if (!(advance > 0.f) || advance > 4.f)
                advance = span->wmode ? 1.f : 0.5f;
            else if (ucs == ' ' && !span->wmode) {
                auto [space, added] = d->spaces->emplace(span->font, advance);
                if (!added)
                    space->second = std::min<double>(space->second, advance);
            }
            fz_rect box = fz_empty_rect;
            const fz_point corners[4] = {{0, -kDescent}, {advance, -kDescent}, {0, kAscent}, {advance, kAscent}};
            for (const fz_point& p : corners)
                box = fz_include_point_in_rect(box, fz_transform_point(p, m));
            chars.push_back(PageChar{readable(ucs), box.x0, box.y0, box.x1, box.y1});
            d->fonts->push_back(span->font);
            // Upright left-to-right text only: there the origin is the box's left edge.
            const float size = box.y1 - box.y0;
            if (span->wmode || std::fabs(m.b) > 0.01f || std::fabs(m.c) > 0.01f || m.a <= 0 || !(size > 0) ||
                !is_full_width(chars.back().c)) {
                after_full = false;
                d->full.placing = nullptr;
                continue;
            }
            if (!placing)
                placing = &(*d->placing)[{span->font, std::round(size * 100) / 100}];
            if (after_full && box.x0 > last_origin) {
                placing->advances.push_back((box.x0 - last_origin) / size);
            } else if (const auto& before = d->full; before.placing && box.x0 > before.origin &&
                                                     std::fabs(size - before.size) <= 0.01f * size &&
                                                     std::fabs(box.y1 - before.bottom) <= 0.01f * size &&
                                                     box.x0 - before.origin <= kNextInWord * size) {
                // Drawn next in another run or font: re-printing producers split a word's glyphs
                // among the fonts of their subsets, and a font whose glyphs stand only between
                // others' learns its placing from the glyph after each.
                before.placing->advances.push_back((box.x0 - before.origin) / size);
            }
            placing->chars.push_back(chars.size() - 1);
            after_full = true;
            last_origin = box.x0;
            d->full = {placing, box.x0, box.y1, size};
        }
    }
}

float median(std::vector<float> values) {
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Glyphs as placed. Some re-printing producers declare the widths of full-width glyphs far
// below the distance at which they place them (and close the rest with kerning): such glyphs
// span their font's typical advance, so that only a true word gap reads as a space: from three
// distances on, or from fewer as long as none is wider than kNextInWord (a font of a re-print's
// subsets that a page uses for a glyph or two). A glyph drawn again at nearly the same place
// (fake bold) is read once.
void read_as_placed(PageContent& content, std::map<std::pair<const fz_font*, float>, FontPlacing>& placing) {
    auto& chars = content.chars;
    for (auto& [key, font] : placing) {
        if (font.advances.empty() ||
            (font.advances.size() < 3 && *std::max_element(font.advances.begin(), font.advances.end()) > kNextInWord))
            continue;
        const double advance = std::min(median(font.advances), 1.2f) * key.second;
        for (size_t k : font.chars)
            chars[k].x1 = std::max(chars[k].x1, chars[k].x0 + advance);
    }
    // By character, then left to right: a glyph drawn again sits just after its first drawing.
    // A box that is not finite is read as it is (it cannot be ordered).
    std::vector<uint32_t> order;
    order.reserve(chars.size());
    for (size_t k = 0; k < chars.size(); ++k)
        if (!common::is_py_space(chars[k].c) && std::isfinite(chars[k].x0) && std::isfinite(chars[k].top) &&
            std::isfinite(chars[k].bottom) && std::isfinite(chars[k].bottom - chars[k].top))
            order.push_back(static_cast<uint32_t>(k));
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return chars[a].c != chars[b].c ? chars[a].c < chars[b].c : chars[a].x0 < chars[b].x0;
    });
    std::vector<bool> drop(chars.size(), false);
    const auto drawn_again = [](const PageChar& ch, const PageChar& before, double near) {
        return std::fabs(ch.bottom - before.bottom) <= near &&
               std::fabs((ch.bottom - ch.top) - (before.bottom - before.top)) <= near;
    };
    // The glyphs kept so far, in cells a little larger than the nearness of the heights of their
    // binary order of magnitude, so that many glyphs of one character close together (a column
    // of digits) are not each compared with all the others. A glyph too small for its place to
    // be cut into cells is compared with those before it one by one.
    struct Cell {
        char32_t c;
        int magnitude;
        int64_t x, y;
        bool operator==(const Cell&) const = default;
    };
    struct CellHash {
        size_t operator()(const Cell& cell) const {
            size_t h = std::hash<int64_t>()(cell.x);
            for (const size_t more :
                 {std::hash<int64_t>()(cell.y), size_t{cell.c}, static_cast<size_t>(cell.magnitude)})
                h = h * 1000003u ^ more;
            return h;
        }
    };
    std::unordered_map<Cell, std::vector<uint32_t>, CellHash> cells;
    const auto cell_size = [](int magnitude) { return std::ldexp(0.36, magnitude); };
    const auto fits = [](const PageChar& ch, double size, double limit) {
        return std::max(std::fabs(ch.x0), std::fabs(ch.bottom)) / size <= limit;
    };
    std::set<std::tuple<char32_t, double, double>> flat;  // kept glyphs of no height
    for (size_t i = 0; i < order.size(); ++i) {
        const PageChar& ch = chars[order[i]];
        const double height = ch.bottom - ch.top;
        const double near = 0.15 * height;
        if (height <= 0) {
            // Only a glyph of no height at the same place is the same glyph again.
            if (height == 0 && !flat.emplace(ch.c, ch.x0, ch.bottom).second)
                drop[order[i]] = true;
            continue;
        }
        const int magnitude = std::ilogb(height);
        bool found = false;
        if (fits(ch, cell_size(magnitude), 0x1p40)) {
            // The heights within `near` lie in at most two magnitudes, whose cells are larger than `near`.
            const int largest = std::ilogb((height + near) * (1 + 1e-9));
            for (int m = std::ilogb((height - near) * (1 - 1e-9)); m <= largest && !found; ++m) {
                const double size = cell_size(m);
                // Those before it lie no farther right; a thousandth of a cell covers rounding.
                const auto from = [size](double at) { return static_cast<int64_t>(std::floor(at / size - 1e-3)); };
                const auto to = [size](double at) { return static_cast<int64_t>(std::floor(at / size + 1e-3)); };
                for (int64_t cx = from(ch.x0 - near); cx <= to(ch.x0) && !found; ++cx)
                    for (int64_t cy = from(ch.bottom - near); cy <= to(ch.bottom + near) && !found; ++cy) {
                        const auto at = cells.find(Cell{ch.c, m, cx, cy});
                        if (at == cells.end())
                            continue;
                        for (const uint32_t k : at->second)
                            if (!(ch.x0 - chars[k].x0 > near) && drawn_again(ch, chars[k], near)) {
                                found = true;
                                break;
                            }
                    }
            }
        } else {
            for (size_t j = i; j-- > 0;) {
                const PageChar& before = chars[order[j]];
                if (before.c != ch.c || ch.x0 - before.x0 > near)
                    break;
                if (!drop[order[j]] && drawn_again(ch, before, near)) {
                    found = true;
                    break;
                }
            }
        }
        if (found) {
            drop[order[i]] = true;
            continue;
        }
        // A glyph that could be this one drawn again nearly fits as well, so it looks here.
        const double size = cell_size(magnitude);
        if (fits(ch, size, 0x1p42))
            cells[Cell{ch.c, magnitude, static_cast<int64_t>(std::floor(ch.x0 / size)),
                       static_cast<int64_t>(std::floor(ch.bottom / size))}]
                .push_back(order[i]);
    }
    size_t kept = 0;
    for (size_t k = 0; k < chars.size(); ++k)
        if (!drop[k])
            chars[kept++] = chars[k];
    chars.resize(kept);
}

// Whether a glyph name tells its character: a name of the glyph list, or "uniXXXX" / "uXXXX".
// MuPDF reads "a" and a number ("a50", Ghostscript's names of a Type3 font's glyphs by their
// codes) as that number's character, a guess that makes digits of drawings.
// Plain C only: this runs inside fz_try.
bool names_a_character(const char* name) {
    if (fz_unicode_from_glyph_name_strict(name) > 0)
        return true;
    return name[0] == 'u' && fz_unicode_from_glyph_name(name) != FZ_REPLACEMENT_CHARACTER;
}

// A Type3 glyph is a drawing (often a bitmap of a glyph a re-printing driver could not keep as
// an outline): where the font's ToUnicode map does not give its character only its name in the
// encoding can, and where the name tells none MuPDF reads the glyph's code as its character, no
// character of the page. The font gets a ToUnicode map of those codes to U+FFFD, which uses
// the font's own map for every other code.
// Plain C only: this runs inside fz_try.
void map_unknown_names(fz_context* ctx, pdf_obj* font) {
    pdf_document* doc = pdf_get_bound_document(ctx, font);
    pdf_obj* own = pdf_dict_get(ctx, font, PDF_NAME(ToUnicode));
    if (!doc || (own && !pdf_is_stream(ctx, own)))
        return;
    pdf_obj* differences = pdf_dict_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(Encoding)), PDF_NAME(Differences));
    bool unknown[256] = {};
    int count = 0;
    for (int i = 0, n = pdf_array_len(ctx, differences), code = 0; i < n; ++i) {
        pdf_obj* item = pdf_array_get(ctx, differences, i);
        if (pdf_is_int(ctx, item)) {
            code = pdf_to_int(ctx, item);
        } else if (pdf_is_name(ctx, item)) {
            const char* name = pdf_to_name(ctx, item);
            if (code >= 0 && code < 256 && !unknown[code] && std::strcmp(name, ".notdef") != 0 &&
                !names_a_character(name)) {
                unknown[code] = true;
                ++count;
            }
            ++code;
        }
    }
    if (!count)
        return;
    pdf_cmap* existing = nullptr;
    fz_buffer* cmap = nullptr;
    pdf_obj* head = nullptr;
    fz_var(existing);
    fz_var(cmap);
    fz_var(head);
    fz_try(ctx) {
        if (own) {
            // Codes the font's own map gives keep their characters (and a font mapped before
            // has nothing left to map).
            existing = pdf_load_embedded_cmap(ctx, doc, own);
            int out[8];
            for (int code = 0; code < 256; ++code)
                if (unknown[code] && pdf_lookup_cmap_full(existing, static_cast<unsigned>(code), out) > 0) {
                    unknown[code] = false;
                    --count;
                }
        }
        if (count > 0) {
            cmap = fz_new_buffer(ctx, 256 + 16 * static_cast<size_t>(count));
            fz_append_string(ctx, cmap,
                             "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                             "/CMapName /Ovra-Unmapped def\n1 begincodespacerange <00> <FF> endcodespacerange\n");
            // At most a hundred mappings a block.
            for (int code = 0, in_block = 0; code < 256; ++code) {
                if (!unknown[code])
                    continue;
                if (in_block == 0)
                    fz_append_printf(ctx, cmap, "%d beginbfchar\n", count < 100 ? count : 100);
                fz_append_printf(ctx, cmap, "<%02x> <fffd>\n", code);  // fz_format knows no %X
                --count;
                if (++in_block == 100 || count == 0) {
                    fz_append_string(ctx, cmap, "endbfchar\n");
                    in_block = 0;
                }
            }
            fz_append_string(ctx, cmap, "endcmap CMapName currentdict /CMap defineresource pop end end\n");
            head = pdf_new_dict(ctx, doc, 1);
            if (own)
                pdf_dict_put(ctx, head, PDF_NAME(UseCMap), own);
            pdf_dict_put_drop(ctx, font, PDF_NAME(ToUnicode), pdf_add_stream(ctx, doc, cmap, head, 0));
        }
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, head);
        fz_drop_buffer(ctx, cmap);
        pdf_drop_cmap(ctx, existing);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// Reading needs no glyph outlines, and MuPDF runs every glyph procedure of a Type3 font when it
// loads the font (most of the time of a Chromium-made PDF): a page's Type3 fonts lose their
// procedures before the page runs, and the codes whose names tell no character a map
// (map_unknown_names).
// MuPDF's UniKS-UCS2 encodings lack characters their UTF-16 supersets map to the same glyphs
// (the middle dot of "병·의원"): the UTF-16 ones read instead.
// Plain C only: this runs inside fz_try.
void prepare_fonts(fz_context* ctx, pdf_obj* resources, int depth) {
    if (!resources || depth > 4)
        return;
    pdf_obj* fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
    for (int i = 0, n = pdf_dict_len(ctx, fonts); i < n; ++i) {
        pdf_obj* font = pdf_dict_get_val(ctx, fonts, i);
        pdf_obj* subtype = pdf_dict_get(ctx, font, PDF_NAME(Subtype));
        if (pdf_name_eq(ctx, subtype, PDF_NAME(Type3))) {
            if (pdf_dict_len(ctx, pdf_dict_get(ctx, font, PDF_NAME(CharProcs))) > 0)
                pdf_dict_put_dict(ctx, font, PDF_NAME(CharProcs), 0);
            map_unknown_names(ctx, font);
        } else if (pdf_name_eq(ctx, subtype, PDF_NAME(Type0))) {
            const char* encoding = pdf_to_name(ctx, pdf_dict_get(ctx, font, PDF_NAME(Encoding)));
            if (std::strcmp(encoding, "UniKS-UCS2-H") == 0)
                pdf_dict_put_name(ctx, font, PDF_NAME(Encoding), "UniKS-UTF16-H");
            else if (std::strcmp(encoding, "UniKS-UCS2-V") == 0)
                pdf_dict_put_name(ctx, font, PDF_NAME(Encoding), "UniKS-UTF16-V");
        }
    }
    pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
    for (int i = 0, n = pdf_dict_len(ctx, xobjects); i < n; ++i) {
        pdf_obj* xobject = pdf_dict_get_val(ctx, xobjects, i);
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, xobject, PDF_NAME(Subtype)), PDF_NAME(Form)))
            prepare_fonts(ctx, pdf_dict_get(ctx, xobject, PDF_NAME(Resources)), depth + 1);
    }
}

void fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace*, const float*, float,
               fz_color_params) {
    collect_text(ctx, dev, text, ctm);
}
void stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix ctm,
                 fz_colorspace*, const float*, float, fz_color_params) {
    collect_text(ctx, dev, text, ctm);
}
void clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect) {
    collect_text(ctx, dev, text, ctm);
    keep_clip(dev);
}
void clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix ctm,
                      fz_rect) {
    collect_text(ctx, dev, text, ctm);
    keep_clip(dev);
}
void ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    collect_text(ctx, dev, text, ctm);
}

// Whether a stream decodes to its end without an error: MuPDF reads a filter that fails (a
// stream said to be compressed that is not) as ending there, with a warning only.
// Plain C only: this runs inside fz_try.
bool reads_whole(fz_context* ctx, pdf_obj* stream) {
    if (!pdf_is_stream(ctx, stream))
        return false;
    fz_stream* stm = nullptr;
    volatile bool whole = false;
    fz_var(stm);
    fz_try(ctx) {
        stm = pdf_open_stream(ctx, stream);
        while (fz_skip(ctx, stm, 1 << 16) > 0) {
        }
        whole = !stm->error;
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) {
        whole = false;
    }
    return whole;
}

// An entry that is there and names nothing of use: an object the file lacks, or a value of no
// kind that `is_kind` takes. A plain null counts as no entry.
// Plain C only: this runs inside fz_try.
bool names_nothing(fz_context* ctx, pdf_obj* entry, int (*is_kind)(fz_context*, pdf_obj*)) {
    if (!entry || is_kind(ctx, entry))
        return false;
    return pdf_is_indirect(ctx, entry) || !pdf_is_null(ctx, entry);
}

// Why MuPDF would run a page's entry in the page tree without reading it whole, or nullptr:
// it loads an entry that names a missing object, a stream or another dictionary (the catalog, a
// font) as a blank page, runs a page whose resources or content are missing as one without
// them, and a content stream whose filter fails as ending there. A dictionary without /Type
// is a page, as every reader takes it.
// Plain C only: this runs inside fz_try.
const char* why_no_whole_page(fz_context* ctx, pdf_obj* page) {
    pdf_obj* type = pdf_dict_get(ctx, page, PDF_NAME(Type));
    if (!pdf_is_dict(ctx, page) || pdf_is_stream(ctx, page) || (type && !pdf_name_eq(ctx, type, PDF_NAME(Page))))
        return "is no page object";
    if (names_nothing(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)), pdf_is_dict))
        return "names resources the file lacks";
    pdf_obj* contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
    if (pdf_is_array(ctx, contents)) {
        for (int i = 0, n = pdf_array_len(ctx, contents); i < n; ++i)
            if (!reads_whole(ctx, pdf_array_get(ctx, contents, i)))
                return "has content that cannot be read whole";
    } else if (names_nothing(ctx, contents, pdf_is_stream) ||
               (contents && !pdf_is_null(ctx, contents) && !reads_whole(ctx, contents))) {
        return "has content that cannot be read whole";
    }
    return nullptr;
}

}  // namespace

namespace {

// Ends a run of a page that keeps MuPDF busy (a hostile file: forms drawing forms, ever more):
// MuPDF stops at its next operator once the run's cookie says abort.
class Watchdog {
public:
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }
    void arm(fz_cookie* cookie, std::chrono::steady_clock::time_point deadline) {
        {
            std::lock_guard lock(m_mutex);
            m_cookie = cookie;
            m_deadline = deadline;
            if (!m_thread.joinable())
                m_thread = std::thread([this] { watch(); });
        }
        m_wake.notify_one();
    }
    void disarm() {
        std::lock_guard lock(m_mutex);
        m_cookie = nullptr;
    }

private:
    void watch() {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            if (!m_cookie) {
                m_wake.wait(lock);
            } else if (m_wake.wait_until(lock, m_deadline) == std::cv_status::timeout && m_cookie &&
                       std::chrono::steady_clock::now() >= m_deadline) {
                m_cookie->abort = 1;
                m_cookie = nullptr;
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    fz_cookie* m_cookie = nullptr;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace

struct PdfDocument::Impl {
    fz_context* ctx = nullptr;
    fz_document* doc = nullptr;
    Watchdog watchdog;
    std::chrono::steady_clock::duration spent{};  // running pages, in all
    std::chrono::steady_clock::duration page_limit = std::chrono::seconds(kPageSeconds);
    bool spaces_drawn = false;  // draws_every_word_space
    ~Impl() {
        if (ctx) {
            fz_drop_document(ctx, doc);
            fz_drop_context(ctx);
        }
    }
};

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::open(const std::filesystem::path& path,
                                               const std::optional<std::string>& password) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw_os_error(std::filesystem::exists(path, ec) ? EISDIR : ENOENT, path.string());
    auto impl = std::make_unique<Impl>();
    impl->ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!impl->ctx)
        throw RuntimeError("cannot create a PDF context");
    fz_context* ctx = impl->ctx;
    fz_set_warning_callback(ctx, quiet, nullptr);
    fz_set_error_callback(ctx, quiet, nullptr);
    Failure f;
    const std::string file = path.string();
    volatile int needs = 0;
    fz_buffer* bytes = nullptr;
    fz_stream* stream = nullptr;
    fz_var(bytes);
    fz_var(stream);
    // Read from memory: MuPDF reads a file in small pieces, seeking for every object.
    fz_try(ctx) {
        fz_register_document_handlers(ctx);
        bytes = fz_read_file(ctx, file.c_str());
        stream = fz_open_buffer(ctx, bytes);
        impl->doc = fz_open_document_with_stream(ctx, "application/pdf", stream);
        needs = fz_needs_password(ctx, impl->doc);
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stream);
        fz_drop_buffer(ctx, bytes);
    }
    fz_catch(ctx) {
        record(ctx, f);
    }
    if (f.failed)
        throw PdfOpenError(kPdfOpenFailedMessage, f.message);
    if (needs) {
        volatile bool given = password && !password->empty();
        volatile int ok = 0;
        if (given) {
            fz_try(ctx) {
                ok = fz_authenticate_password(ctx, impl->doc, password->c_str());
            }
            fz_catch(ctx) {
                ok = 0;
            }
        }
        if (!ok)
            throw PdfPasswordError(given ? kPdfPasswordWrongMessage : kPdfPasswordMissingMessage, given);
    }
    std::unique_ptr<PdfDocument> opened(new PdfDocument(std::move(impl)));
    opened->m_impl->spaces_drawn = draws_every_word_space(opened->info());
    return opened;
}

int PdfDocument::page_count() const {
    fz_context* ctx = m_impl->ctx;
    Failure f;
    volatile int n = 0;
    fz_try(ctx) {
        n = fz_count_pages(ctx, m_impl->doc);
    }
    fz_catch(ctx) {
        record(ctx, f);
    }
    if (f.failed)
        raise(f, "cannot count PDF pages", "PDF의 쪽 수를 읽을 수 없습니다. 파일이 손상되었을 수 있습니다.");
    return n;
}

namespace {

int lookup_metadata(fz_context* ctx, fz_document* doc, const char* key, char* buf, int size) {
    volatile int n = -1;
    fz_try(ctx) {
        n = fz_lookup_metadata(ctx, doc, key, buf, size);
    }
    fz_catch(ctx) {
        n = -1;
    }
    return n;
}

}  // namespace

std::map<std::string, std::string> PdfDocument::info() const {
    std::map<std::string, std::string> out;
    for (const char* key : {"CreationDate", "ModDate", "Producer", "Creator", "Title", "Author"}) {
        char buf[1024];
        const std::string lookup = std::string("info:") + key;
        if (lookup_metadata(m_impl->ctx, m_impl->doc, lookup.c_str(), buf, sizeof buf) > 1)
            out[key] = buf;
    }
    return out;
}

PageContent PdfDocument::page_content(int index) const {
    fz_context* ctx = m_impl->ctx;
    PageContent content;
    std::map<std::pair<const fz_font*, float>, FontPlacing> placing;
    std::vector<const fz_font*> fonts;
    std::map<const fz_font*, double> spaces;
    std::vector<fz_rect> clips;
    std::vector<Fill> fills;
    std::vector<PageEdge> scratch;
    const auto started = std::chrono::steady_clock::now();
    const auto left = std::chrono::seconds(kDocumentSeconds) - m_impl->spent;
    if (left <= std::chrono::steady_clock::duration::zero())
        throw TimeoutError(kTooLongMessage);
    fz_cookie cookie = {};
    m_impl->watchdog.arm(&cookie, started + std::min<std::chrono::steady_clock::duration>(m_impl->page_limit, left));
    Failure f;
    fz_page* page = nullptr;
    fz_device* dev = nullptr;
    fz_var(page);
    fz_var(dev);
    fz_try(ctx) {
        page = fz_load_page(ctx, m_impl->doc, index);
        if (pdf_page* pdf = pdf_page_from_fz_page(ctx, page)) {
            // What MuPDF would run as a blank or partial page: its rows are lost, not absent.
            if (const char* why = why_no_whole_page(ctx, pdf->obj))
                fz_throw(ctx, FZ_ERROR_GENERIC, "page %d of the page tree %s", index + 1, why);
            prepare_fonts(ctx, pdf_page_resources(ctx, pdf), 0);
        }
        auto* read = fz_new_derived_device(ctx, ReadDevice);
        dev = &read->super;
        read->content = &content;
        read->ctx = ctx;
        read->placing = &placing;
        read->fonts = &fonts;
        read->spaces = &spaces;
        read->clips = &clips;
        read->fills = &fills;
        read->scratch = &scratch;
        dev->fill_path = fill_path;
        dev->clip_path = clip_path;
        dev->clip_stroke_path = clip_stroke_path;
        dev->clip_image_mask = clip_image_mask;
        dev->end_mask = end_mask;
        dev->pop_clip = pop_clip;
        dev->stroke_path = stroke_path;
        dev->fill_text = fill_text;
        dev->stroke_text = stroke_text;
        dev->clip_text = clip_text;
        dev->clip_stroke_text = clip_stroke_text;
        dev->ignore_text = ignore_text;
        fz_run_page(ctx, page, dev, fz_identity, &cookie);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx) {
        record(ctx, f);
    }
    m_impl->watchdog.disarm();
    const auto took = std::chrono::steady_clock::now() - started;
    m_impl->spent += took;
    if (cookie.abort || took > m_impl->page_limit)
        throw TimeoutError(kTooLongMessage);
    if (f.failed)
        throw PdfPageError(std::string("cannot read PDF page: ") + f.message, kPdfPageUnreadableMessage);
    // MuPDF goes on past an operator it cannot run (garbage, bytes of no operator) and counts it:
    // what it drew is not the whole page.
    if (cookie.errors > 0)
        throw PdfPageError("cannot run PDF page " + std::to_string(index + 1) +
                               " whole: " + std::to_string(cookie.errors) + " errors in its content",
                           kPdfPageUnreadableMessage);
    for (size_t k = 0; k < content.chars.size() && k < fonts.size(); ++k) {
        if (const auto space = spaces.find(fonts[k]); space != spaces.end())
            content.chars[k].space = space->second;
        content.chars[k].spaces_drawn = m_impl->spaces_drawn;
    }
    read_as_placed(content, placing);
    return content;
}

void PdfDocument::set_page_time_limit(std::chrono::steady_clock::duration limit) {
    m_impl->page_limit = limit;
}

std::vector<FoundTable> PdfDocument::page_tables(int index) const {
    PageContent content = page_content(index);
    TableSettings settings;
    settings.break_blanks = true;
    return find_tables(content.chars, content.edges, settings);
}

std::string PdfDocument::page_text(int index) const {
    return layout_text(page_content(index).chars);
}

bool draws_every_word_space(const std::map<std::string, std::string>& info) {
    const auto creator = info.find("Creator"), producer = info.find("Producer");
    return creator != info.end() && creator->second == "Draw" && producer != info.end() &&
           producer->second.starts_with("LibreOffice");
}

bool text_maps_to_no_characters(std::string_view text) {
    size_t letters = 0, foreign = 0, hangul = 0;
    for (char32_t c : common::to_u32(text)) {
        if (common::is_py_space(c))
            continue;
        ++letters;
        if (c >= 0xac00 && c <= 0xd7a3)
            ++hangul;
        else if (c > 0x7e)
            ++foreign;
    }
    return !hangul && foreign && foreign * 3 >= letters;
}

namespace {

// The scripts and signs a Korean record or coverage report prints: ASCII, the Latin-1 signs of
// figures and units, Greek (drug names), punctuation, symbols, arrows and pictographs, CJK and
// Hangul in all their blocks, full-width forms.
bool korean_document_character(char32_t c) {
    if (c < 0x80)
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
    switch (c) {
        case 0xa0:
        case 0xa7:
        case 0xa9:
        case 0xae:
        case 0xb0:
        case 0xb1:
        case 0xb2:
        case 0xb3:
        case 0xb5:
        case 0xb7:
        case 0xb9:
        case 0xd7:
        case 0xf7:
            return true;
        default:
            break;
    }
    const std::pair<char32_t, char32_t> blocks[] = {
        {0x0370, 0x03ff},    // Greek
        {0x1100, 0x11ff},    // Hangul jamo
        {0x2000, 0x27bf},    // punctuation, signs, symbols, arrows, shapes, dingbats
        {0x2e80, 0x2fdf},    // CJK radicals
        {0x3000, 0x4dbf},    // CJK signs, kana, compatibility jamo, enclosed and squared signs (㈜, ㎎)
        {0x4e00, 0x9fff},    // ideographs
        {0xa960, 0xa97f},    // jamo extended
        {0xac00, 0xd7ff},    // Hangul syllables, jamo extended
        {0xe000, 0xf8ff},    // a font's own icons, mapped so on purpose
        {0xf900, 0xfaff},    // compatibility ideographs
        {0xfe00, 0xfe0f},    // variation selectors
        {0xfe30, 0xfe4f},    // CJK compatibility forms
        {0xff00, 0xffef},    // half- and full-width forms
        {0x1f000, 0x1faff},  // pictographs and emoji
        {0x20000, 0x3134f},  // ideographs beyond the first plane
    };
    for (const auto& [lo, hi] : blocks)
        if (c >= lo && c <= hi)
            return true;
    return false;
}

}  // namespace

bool holds_unknown_characters(std::string_view text) {
    const std::u32string points = common::to_u32(text);
    const auto by_syllable = [&](size_t i) {
        return (i > 0 && common::is_hangul_syllable(points[i - 1])) ||
               (i + 1 < points.size() && common::is_hangul_syllable(points[i + 1]));
    };
    size_t letters = 0, unknown = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const char32_t c = points[i];
        if (common::is_py_space(c))
            continue;
        ++letters;
        if (korean_document_character(c))
            continue;
        ++unknown;
        // Nothing tells what such a glyph prints.
        if (c == 0xfffd || c < 0x20 || (c >= 0x80 && c <= 0x9f))
            return true;
        // An accented or foreign letter against a syllable stands where a syllable was ("진료Þ작일").
        if (common::is_alpha(c) && by_syllable(i))
            return true;
    }
    return unknown && unknown * 3 >= letters;
}

bool text_cannot_be_known(std::string_view text) {
    return holds_unknown_characters(text) || text_maps_to_no_characters(text);
}

bool holds_no_text(const PdfDocument& doc) {
    for (int i = 0, n = doc.page_count(); i < n; ++i)
        for (const PageChar& c : doc.page_content(i).chars)
            if (!common::is_py_space(c.c))
                return false;
    return true;
}

}  // namespace ovra::documents
