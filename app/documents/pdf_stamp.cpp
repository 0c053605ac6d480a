#include "app/documents/pdf_stamp.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/common/errors.h"
#include "app/common/text.h"

namespace ovra::documents {

namespace {

void quiet(void*, const char*) {}

// A text as the font's UTF-16 CMap reads it: hex of its big-endian code units.
std::string utf16_hex(const std::string& text) {
    std::string out;
    char buf[8];
    for (char32_t cp : common::to_u32(text)) {
        auto unit = [&](unsigned u) {
            std::snprintf(buf, sizeof buf, "%04X", u);
            out += buf;
        };
        if (cp >= 0x10000) {
            const unsigned v = static_cast<unsigned>(cp) - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(static_cast<unsigned>(cp));
        }
    }
    return out;
}

struct Line {
    std::string text;
    double x = 0;
    double y = 0;
    int align = 0;  // -1 left, 0 centre, 1 right
};

std::string replace_counts(std::string text, int page, int pages) {
    text = common::replace_all(text, "{page}", std::to_string(page));
    return common::replace_all(text, "{pages}", std::to_string(pages));
}

// Each MuPDF step that may fail has a function of its own: a local changed inside fz_try is
// undefined after the longjmp of an error, so none is read after one.
double glyph_advance(fz_context* ctx, fz_font* font, char32_t cp) {
    volatile float advance = 0.5f;
    fz_try(ctx) {
        advance = fz_advance_glyph(ctx, font, fz_encode_character(ctx, font, static_cast<int>(cp)), 0);
    }
    fz_catch(ctx) {
        advance = 0.5f;
    }
    return advance;
}

// The page object and its media box; false, with the message, when they cannot be read.
bool lookup_page(fz_context* ctx, pdf_document* doc, int index, pdf_obj** page, fz_rect* box, char* message,
                 size_t message_size) {
    volatile bool ok = true;
    fz_try(ctx) {
        *page = pdf_lookup_page_obj(ctx, doc, index);
        *box = pdf_to_rect(ctx, pdf_dict_get_inheritable(ctx, *page, PDF_NAME(MediaBox)));
    }
    fz_catch(ctx) {
        ok = false;
        std::snprintf(message, message_size, "%s", fz_caught_message(ctx));
    }
    return ok;
}

// Closes the page's own drawing in q ... Q and draws `content` after it; false, with the
// message, when the page cannot take it.
bool append_page_texts(fz_context* ctx, pdf_document* doc, pdf_obj* page, pdf_obj* font_ref, const std::string& content,
                       char* message, size_t message_size) {
    fz_buffer* volatile buffer = nullptr;
    volatile bool ok = true;
    fz_try(ctx) {
        pdf_obj* resources = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
        if (!pdf_is_dict(ctx, resources)) {
            resources = pdf_new_dict(ctx, doc, 2);
            pdf_dict_put_drop(ctx, page, PDF_NAME(Resources), resources);
        }
        pdf_obj* fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
        if (!pdf_is_dict(ctx, fonts))
            fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
        pdf_dict_puts(ctx, fonts, "FOvraMargin", font_ref);

        buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>("q\n"), 2);
        pdf_obj* opening = pdf_add_stream(ctx, doc, buffer, nullptr, 0);
        fz_drop_buffer(ctx, buffer);
        buffer = nullptr;
        buffer =
            fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(content.data()), content.size());
        pdf_obj* closing = pdf_add_stream(ctx, doc, buffer, nullptr, 0);
        fz_drop_buffer(ctx, buffer);
        buffer = nullptr;

        pdf_obj* old = pdf_dict_get(ctx, page, PDF_NAME(Contents));
        pdf_obj* list = pdf_new_array(ctx, doc, 4);
        pdf_array_push_drop(ctx, list, opening);
        if (pdf_is_array(ctx, old)) {
            for (int k = 0; k < pdf_array_len(ctx, old); ++k)
                pdf_array_push(ctx, list, pdf_array_get(ctx, old, k));
        } else if (old != nullptr) {
            pdf_array_push(ctx, list, old);
        }
        pdf_array_push_drop(ctx, list, closing);
        pdf_dict_put_drop(ctx, page, PDF_NAME(Contents), list);
    }
    fz_catch(ctx) {
        ok = false;
        std::snprintf(message, message_size, "%s", fz_caught_message(ctx));
    }
    fz_drop_buffer(ctx, buffer);
    return ok;
}

}  // namespace

void stamp_pdf_margin_texts(const std::filesystem::path& path, const PdfMarginTexts& texts) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (ctx == nullptr)
        throw RuntimeError("cannot create a PDF context");
    fz_set_warning_callback(ctx, quiet, nullptr);
    fz_set_error_callback(ctx, quiet, nullptr);
    const std::string file = path.string();
    const std::string tmp = (path.parent_path() / ("." + path.filename().string() + ".stamp.tmp")).string();
    const double mm = 72.0 / 25.4;
    const double size = texts.font_size_pt;

    // Lines per page are worked out in C++ first: nothing inside fz_try may own C++ objects.
    pdf_document* volatile doc = nullptr;
    fz_font* volatile font = nullptr;
    pdf_obj* volatile font_ref = nullptr;
    volatile int pages = 0;
    char message[256] = {0};
    volatile bool failed = false;
    fz_try(ctx) {
        doc = pdf_open_document(ctx, file.c_str());
        pages = pdf_count_pages(ctx, doc);
        font = fz_new_cjk_font(ctx, FZ_ADOBE_KOREA);
        font_ref = pdf_add_cjk_font(ctx, doc, font, FZ_ADOBE_KOREA, 0, 0);
        // The font's Latin glyphs (CIDs 1 to 95, space to tilde) are proportional: give them
        // their widths, or every letter would take a full em.
        pdf_obj* descendant = pdf_array_get(ctx, pdf_dict_get(ctx, font_ref, PDF_NAME(DescendantFonts)), 0);
        pdf_obj* widths = pdf_dict_put_array(ctx, descendant, PDF_NAME(W), 2);
        pdf_array_push_int(ctx, widths, 1);
        pdf_obj* run = pdf_array_push_array(ctx, widths, 95);
        for (int ascii = 0x20; ascii <= 0x7E; ++ascii) {
            const float advance = fz_advance_glyph(ctx, font, fz_encode_character(ctx, font, ascii), 0);
            pdf_array_push_int(ctx, run, static_cast<int64_t>(advance * 1000.0f + 0.5f));
        }
    }
    fz_catch(ctx) {
        failed = true;
        std::snprintf(message, sizeof message, "%s", fz_caught_message(ctx));
    }
    auto width_of = [&](const std::string& text) {
        double width = 0;
        for (char32_t cp : common::to_u32(text))
            width += glyph_advance(ctx, font, cp);
        return width * size;
    };
    if (!failed) {
        for (int index = 0; index < pages && !failed; ++index) {
            fz_rect box{};
            pdf_obj* page = nullptr;
            if (!lookup_page(ctx, doc, index, &page, &box, message, sizeof message)) {
                failed = true;
                break;
            }
            const double left = box.x0 + texts.margin_side_mm * mm;
            const double right = box.x1 - texts.margin_side_mm * mm;
            const double band = texts.margin_top_mm * mm;
            const double top_baseline = box.y1 - band / 2 - size / 3;
            const double bottom_baseline = box.y0 + band / 2 - size / 3;
            std::vector<Line> lines;
            if (!texts.top_right.empty())
                lines.push_back({texts.top_right, right - width_of(texts.top_right), top_baseline, 1});
            if (!texts.bottom_left.empty())
                lines.push_back({texts.bottom_left, left, bottom_baseline, -1});
            const std::string number = replace_counts(texts.bottom_center, index + 1, pages);
            if (!number.empty())
                lines.push_back({number, (box.x0 + box.x1) / 2 - width_of(number) / 2, bottom_baseline, 0});

            // The page's own drawing is closed in q ... Q so our text starts from the page's space.
            std::string content = "Q\nq\nBT\n";
            char op[160];
            std::snprintf(op, sizeof op, "/FOvraMargin %.2f Tf\n%.3f g\n", size, texts.gray);
            content += op;
            for (const Line& line : lines) {
                std::snprintf(op, sizeof op, "1 0 0 1 %.2f %.2f Tm\n", line.x, line.y);
                content += op;
                content += '<';
                content += utf16_hex(line.text);
                content += "> Tj\n";
            }
            content += "ET\nQ\n";
            if (!append_page_texts(ctx, doc, page, font_ref, content, message, sizeof message))
                failed = true;
        }
    }
    if (!failed) {
        fz_try(ctx) {
            pdf_write_options options = pdf_default_write_options;
            options.do_compress = 1;
            pdf_save_document(ctx, doc, tmp.c_str(), &options);
        }
        fz_catch(ctx) {
            failed = true;
            std::snprintf(message, sizeof message, "%s", fz_caught_message(ctx));
        }
    }
    pdf_drop_obj(ctx, font_ref);
    fz_drop_font(ctx, font);
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
    std::error_code ec;
    if (failed) {
        std::filesystem::remove(tmp, ec);
        throw ValueError(std::string("cannot add the page texts to the PDF: ") + message);
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        throw_os_error(ec.value(), file);
    }
}

}  // namespace ovra::documents
