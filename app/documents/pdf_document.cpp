#include "app/documents/pdf_document.h"

#include <mupdf/fitz.h>

#include <cerrno>
#include <cmath>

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

[[noreturn]] void raise(const Failure& f, const char* what) {
    throw ValueError(std::string(what) + ": " + f.message);
}

struct EdgeDevice {
    fz_device super;
    std::vector<PageEdge>* edges;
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

void collect(fz_context* ctx, fz_device* dev, const fz_path* path, fz_matrix ctm) {
    fz_path_walker walker = {};
    walker.moveto = walk_moveto;
    walker.lineto = walk_lineto;
    walker.curveto = walk_curveto;
    walker.closepath = walk_closepath;
    walker.rectto = walk_rectto;
    Walk w{reinterpret_cast<EdgeDevice*>(dev)->edges, ctm, {0, 0}, {0, 0}};
    fz_walk_path(ctx, path, &walker, &w);
}

void fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_colorspace*, const float*,
               float, fz_color_params) {
    collect(ctx, dev, path, ctm);
}
void stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state*, fz_matrix ctm,
                 fz_colorspace*, const float*, float, fz_color_params) {
    collect(ctx, dev, path, ctm);
}

}  // namespace

struct PdfDocument::Impl {
    fz_context* ctx = nullptr;
    fz_document* doc = nullptr;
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
    fz_try(ctx) {
        fz_register_document_handlers(ctx);
        impl->doc = fz_open_document(ctx, file.c_str());
        needs = fz_needs_password(ctx, impl->doc);
    }
    fz_catch(ctx) {
        record(ctx, f);
    }
    if (f.failed)
        throw ValueError("PDF 파일을 열 수 없습니다. (cannot open PDF: " + std::string(f.message) + ")");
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
    return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(impl)));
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
        raise(f, "cannot count PDF pages");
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

namespace {

// The structured text of one page and, when `edges` is given, its ruling edges. The caller
// drops the text page.
fz_stext_page* load_page_text(fz_context* ctx, fz_document* doc, int index, std::vector<PageEdge>* edges) {
    Failure f;
    fz_page* page = nullptr;
    fz_stext_page* text = nullptr;
    fz_device* dev = nullptr;
    fz_var(page);
    fz_var(text);
    fz_var(dev);
    fz_try(ctx) {
        page = fz_load_page(ctx, doc, index);
        fz_stext_options opts = {};
        text = fz_new_stext_page_from_page(ctx, page, &opts);
        if (edges) {
            auto* edge_dev = fz_new_derived_device(ctx, EdgeDevice);
            dev = &edge_dev->super;
            edge_dev->edges = edges;
            dev->fill_path = fill_path;
            dev->stroke_path = stroke_path;
            fz_run_page(ctx, page, dev, fz_identity, nullptr);
            fz_close_device(ctx, dev);
        }
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx) {
        record(ctx, f);
    }
    if (f.failed) {
        fz_drop_stext_page(ctx, text);
        raise(f, "cannot read PDF page");
    }
    return text;
}

template <typename Fn>
void for_each_line(fz_stext_page* text, Fn&& fn) {
    for (fz_stext_block* b = text->first_block; b; b = b->next)
        if (b->type == FZ_STEXT_BLOCK_TEXT)
            for (fz_stext_line* l = b->u.t.first_line; l; l = l->next)
                fn(l);
}

}  // namespace

PageContent PdfDocument::page_content(int index) const {
    PageContent content;
    fz_stext_page* text = load_page_text(m_impl->ctx, m_impl->doc, index, &content.edges);
    for_each_line(text, [&](fz_stext_line* l) {
        for (fz_stext_char* c = l->first_char; c; c = c->next) {
            fz_rect r = fz_rect_from_quad(c->quad);
            content.chars.push_back(PageChar{static_cast<char32_t>(c->c), r.x0, r.y0, r.x1, r.y1});
        }
    });
    fz_drop_stext_page(m_impl->ctx, text);
    return content;
}

std::vector<FoundTable> PdfDocument::page_tables(int index) const {
    PageContent content = page_content(index);
    return find_tables(content.chars, content.edges);
}

std::string PdfDocument::page_text(int index) const {
    fz_stext_page* text = load_page_text(m_impl->ctx, m_impl->doc, index, nullptr);
    std::string out;
    bool first = true;
    for_each_line(text, [&](fz_stext_line* l) {
        if (!first)
            out += '\n';
        first = false;
        for (fz_stext_char* c = l->first_char; c; c = c->next) {
            char buf[8];
            int n = fz_runetochar(buf, c->c);
            out.append(buf, static_cast<size_t>(n));
        }
    });
    fz_drop_stext_page(m_impl->ctx, text);
    return out;
}

}  // namespace ovra::documents
