#pragma once
// A PDF opened with MuPDF: password, document information, page count, the text of a page
// and its tables (found from its ruling lines, see pdf_tables.h). One document per thread:
// each has its own MuPDF context.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/errors.h"
#include "app/documents/pdf_tables.h"

namespace ovra::documents {

// The PDF is protected and the password is missing or does not open it.
class PdfPasswordError : public ValueError {
public:
    PdfPasswordError(const std::string& message, bool password_given)
        : ValueError(message), m_password_given(password_given) {}
    bool password_given() const noexcept { return m_password_given; }

private:
    bool m_password_given;
};

// The file is no PDF or too damaged to open; `detail` keeps the reader's own words for logs.
class PdfOpenError : public ValueError {
public:
    PdfOpenError(const std::string& message, std::string detail) : ValueError(message), m_detail(std::move(detail)) {}
    const std::string& detail() const noexcept { return m_detail; }

private:
    std::string m_detail;
};

// A page the document counts that cannot be loaded or run: the file is damaged there, and no
// reading of it is whole. A page that loads and holds no table is none.
class PdfPageError : public ValueError {
public:
    using ValueError::ValueError;
};

inline constexpr const char* kPdfPageUnreadableMessage = "PDF의 쪽을 읽을 수 없습니다. 파일이 손상되었을 수 있습니다.";

inline constexpr const char* kPdfOpenFailedMessage = "PDF 파일을 열 수 없습니다. PDF가 아니거나 손상된 파일입니다.";

inline constexpr const char* kPdfPasswordMissingMessage =
    "비밀번호로 보호된 PDF입니다. 비밀번호(생년월일)를 입력해 주세요.";
inline constexpr const char* kPdfPasswordWrongMessage =
    "PDF 비밀번호가 맞지 않습니다. 비밀번호(생년월일)를 확인해 주세요.";

// A page's run that takes longer than kPageSeconds (or the document's page time limit), or a
// document's runs past kDocumentSeconds in all, ends with TimeoutError kTooLongMessage.
inline constexpr int kPageSeconds = 5;
inline constexpr int kDocumentSeconds = 60;
inline constexpr const char* kTooLongMessage = "PDF 페이지를 읽는 데 너무 오래 걸려 중단했습니다.";

struct PageContent {
    std::vector<documents::PageChar> chars;
    std::vector<documents::PageEdge> edges;
};

class PdfDocument {
public:
    // FileNotFoundError when the file is missing, PdfPasswordError for a protected file
    // without the right password, ValueError when it is no readable PDF. An empty
    // password counts as none.
    static std::unique_ptr<PdfDocument> open(const std::filesystem::path& path,
                                             const std::optional<std::string>& password = std::nullopt);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    int page_count() const;
    // Document information entries that are present and not empty, as text
    // ("CreationDate", "ModDate", "Producer", "Creator", ...).
    std::map<std::string, std::string> info() const;
    // The page's characters laid out as printed (layout_text), a line feed between lines.
    std::string page_text(int index) const;
    // Characters with their boxes (the glyph's advance wide, control characters as blanks) and
    // the straight horizontal and vertical ruling edges, from one run of the page; PdfPageError
    // kPdfPageUnreadableMessage when the page cannot be loaded or run whole: its entry in the
    // page tree is no page, its resources or content are missing, its content does not decode
    // or holds what MuPDF could run only with errors.
    PageContent page_content(int index) const;
    // The page's tables (find_tables), each line break of a cell marked (TableSettings::break_blanks).
    std::vector<documents::FoundTable> page_tables(int index) const;
    // How long one page's run may take (kPageSeconds unless set).
    void set_page_time_limit(std::chrono::steady_clock::duration limit);

private:
    struct Impl;
    explicit PdfDocument(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Whether the producer that the document information names draws every word space as a glyph:
// LibreOffice Draw (Creator "Draw", Producer "LibreOffice ..."), which also turns the gaps between
// words into spaces when it exports an opened PDF again. The gaps it leaves between glyphs are
// its own layout (PageChar::spaces_drawn).
bool draws_every_word_space(const std::map<std::string, std::string>& info);

// A text layer whose fonts say nothing of their characters (the page prints right): Korean
// text read without one Hangul syllable, largely as symbols and accented letters.
bool text_maps_to_no_characters(std::string_view text);

// Text read from glyphs whose characters cannot be known, as re-written files whose fonts lost
// their Unicode maps read among syllables that read right: a glyph without a character (U+FFFD,
// a control), an accented Latin letter or a letter of another script against a Hangul syllable
// ("김Ý연", "세부진료정ü"), or characters no Korean record or report prints (Latin-1 letters and
// signs beyond those of figures and units, other scripts) making up a third of its letters.
// A stray sign of a good file ("아스피린정 ½정", "Médi", a soft hyphen, a byte-order mark) is none.
bool holds_unknown_characters(std::string_view text);

// A page text or header that is not what the page prints: either of the two above.
bool text_cannot_be_known(std::string_view text);

// No page of the document draws a character (kNoTextMessage). Reads every page again.
bool holds_no_text(const PdfDocument& doc);

// A glyph the page prints whose font tells no character for it reads as U+FFFD (a Type3
// glyph without a ToUnicode entry or a name that says its character), through both record
// routes: text holding one is not the page's.
inline constexpr std::string_view kUnmappedGlyph = "\xEF\xBF\xBD";

inline constexpr const char* kUnmappedTextMessage =
    "이 PDF는 글자 정보를 읽을 수 없습니다 (인쇄용으로 변환된 파일일 수 있습니다). 건강보험공단에서 받은 원본 PDF를 "
    "올려 주세요.";

// No page draws a character: pages rasterised and wrapped (a scan, a photo), or blank ones.
inline constexpr const char* kNoTextMessage =
    "이 PDF에는 글자 정보가 없습니다 (스캔하거나 사진으로 만든 파일일 수 있습니다). 건강보험공단에서 받은 원본 PDF를 "
    "올려 주세요.";

}  // namespace ovra::documents
