#pragma once
// Page-margin texts written into a finished PDF: a header at the top right, a footer at the
// bottom left and a page number at the bottom centre of every page. The web engine this
// program ships prints no CSS page-margin boxes, so the report previews put them in here.

#include <filesystem>
#include <string>

namespace ovra::documents {

struct PdfMarginTexts {
    std::string top_right;
    std::string bottom_left;
    // "{page}" and "{pages}" are replaced on every page.
    std::string bottom_center = "{page} / {pages} 쪽";
    double margin_top_mm = 18;   // the header and footer sit in the middle of these bands
    double margin_side_mm = 15;  // distance of the texts from the left and right edges
    double font_size_pt = 6.75;  // 9 CSS pixels
    double gray = 0.55;          // a light grey, as rgba(90,90,90,0.7) shows on white
};

// Rewrites the PDF at `path` with the texts on every page (through a temporary sibling and a
// rename, so a failure leaves the file as it was). Empty texts are left out. Raises
// ValueError when the file is no PDF MuPDF can write back.
void stamp_pdf_margin_texts(const std::filesystem::path& path, const PdfMarginTexts& texts);

}  // namespace ovra::documents
