// The page of a captured coverage analysis: its text lines, the customer's name, the four
// sections with their tables (libxml2's lenient HTML parser) and the summary values.

#include "app/features/insurance/capture_page.h"

#include <algorithm>

#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/documents/html_document.h"
#include "app/features/customer_register/service.h"

namespace ovra::features::insurance {

using common::strip;

namespace {

bool is_hidden_container(const xmlNode* node) {
    return documents::is_element_named(node, "script") || documents::is_element_named(node, "style") ||
           documents::is_element_named(node, "template");
}

// The element's text strings in document order, each trimmed, empty ones dropped.
void collect_strings(const xmlNode* node, std::vector<std::string>& out) {
    if (node == nullptr)
        return;
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content != nullptr) {
                std::string piece = strip(reinterpret_cast<const char*>(child->content));
                if (!piece.empty())
                    out.push_back(std::move(piece));
            }
        } else if ((child->type == XML_ELEMENT_NODE && !is_hidden_container(child)) ||
                   child->type == XML_HTML_DOCUMENT_NODE) {
            collect_strings(child, out);
        }
    }
}

std::string element_text(const xmlNode* node, std::string_view separator) {
    std::vector<std::string> pieces;
    collect_strings(node, pieces);
    return common::join(pieces, separator);
}

std::string collapse_spaces(std::string_view text) {
    return common::join(common::split_ws(text), " ");
}

std::string id_of(const xmlNode* node) {
    if (node == nullptr || node->type != XML_ELEMENT_NODE)
        return "";
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>("id"));
    if (value == nullptr)
        return "";
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
}

void text_nodes(xmlNode* node, std::vector<xmlNode*>& out) {
    // Empty markup parses to no document at all.
    if (node == nullptr)
        return;
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
            out.push_back(child);
        else if (child->type == XML_ELEMENT_NODE)
            text_nodes(child, out);
    }
}

Json tables_of(const documents::HtmlDocument& doc, xmlNode* section_root) {
    Json tables = Json::array();
    if (section_root == nullptr)
        return tables;
    for (xmlNode* table : doc.select(".//table", section_root)) {
        std::vector<Json> kept;
        for (xmlNode* row : doc.select(".//tr", table)) {
            Json cells = Json::array();
            bool any = false;
            for (xmlNode* cell : doc.select(".//*[self::th or self::td]", row)) {
                std::string text = collapse_spaces(element_text(cell, " "));
                any = any || !text.empty();
                cells.push_back(std::move(text));
            }
            if (any)
                kept.push_back(std::move(cells));
        }
        if (kept.size() < 2)
            continue;
        if (kept.front().size() < 2 && kept.size() - 1 < 2)
            continue;
        Json rows = Json::array();
        for (size_t i = 1; i < kept.size(); ++i)
            rows.push_back(std::move(kept[i]));
        tables.push_back(Json{{"headers", std::move(kept.front())}, {"rows", std::move(rows)}});
    }
    return tables;
}

xmlNode* find_section_root_by_title(const documents::HtmlDocument& doc, const std::string& title,
                                    const std::string& hint) {
    const std::string wanted = strip(title);
    std::vector<xmlNode*> nodes;
    text_nodes(doc.root(), nodes);
    for (xmlNode* node : nodes) {
        if (node->content == nullptr || collapse_spaces(reinterpret_cast<const char*>(node->content)) != wanted)
            continue;
        for (xmlNode* up = node->parent; up != nullptr; up = up->parent)
            if (id_of(up).find(hint) != std::string::npos)
                return up;
    }
    for (xmlNode* element : doc.select("//*[@id]"))
        if (id_of(element).find(hint) != std::string::npos)
            return element;
    return nullptr;
}

Json extract_section_payload(const documents::HtmlDocument& doc, const std::string& title, const std::string& hint) {
    static const common::Regex many_breaks(R"(\n{3,})");
    xmlNode* section_root = find_section_root_by_title(doc, title, hint);
    std::string text;
    if (section_root != nullptr)
        text = strip(many_breaks.sub(element_text(section_root, "\n"), "\n\n"));
    Json lines = Json::array();
    for (std::string& line : clean_text_lines(text))
        lines.push_back(std::move(line));
    return Json{
        {"title", title}, {"text", text}, {"lines", std::move(lines)}, {"tables", tables_of(doc, section_root)}};
}

std::vector<std::string> lines_of(const Json& payload) {
    std::vector<std::string> out;
    for (const Json& line : payload["lines"])
        out.push_back(line.get<std::string>());
    return out;
}

bool is_line_break(char32_t cp) {
    return cp == U'\n' || cp == U'\r' || cp == U'\v' || cp == U'\f' || (cp >= 0x1C && cp <= 0x1E) || cp == 0x85 ||
           cp == 0x2028 || cp == 0x2029;
}

}  // namespace

std::vector<std::string> clean_text_lines(const std::string& value) {
    std::vector<std::string> out;
    const std::u32string text = common::to_u32(value);
    size_t start = 0;
    const auto take = [&](size_t end) {
        std::string line = collapse_spaces(common::from_u32(std::u32string_view(text).substr(start, end - start)));
        if (!line.empty() && std::find(out.begin(), out.end(), line) == out.end())
            out.push_back(std::move(line));
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (!is_line_break(text[i]))
            continue;
        take(i);
        if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        take(text.size());
    return out;
}

std::string find_customer_name_in_text(const std::string& value) {
    static const common::Regex joined("([가-힣]{2,})고객님");
    static const common::Regex spaced("([가-힣]{2,}) 고객님");
    auto match = joined.search_match(value);
    if (!match)
        match = spaced.search_match(value);
    if (!match)
        return "";
    return customer_register::normalize_customer_name_text(match->group(value, 1).value_or(""));
}

std::string find_line_after(const std::vector<std::string>& lines, const std::string& label) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == label)
            return i + 1 < lines.size() ? lines[i + 1] : std::string();
    return "";
}

std::string extract_amount_from_lines(const std::vector<std::string>& lines) {
    static const common::Regex amount(R"(([\d,]+원))");
    for (const std::string& line : lines)
        if (auto match = amount.search_match(line))
            return match->group(line, 1).value_or("");
    return "";
}

Json extract_html_tables_from_text(const std::string& html) {
    const documents::HtmlDocument doc(html);
    return tables_of(doc, doc.root());
}

CapturePage read_capture_page(const std::string& html, const std::string& text) {
    const documents::HtmlDocument doc(html);
    CapturePage page;
    const std::vector<std::string> full_lines = clean_text_lines(text.empty() ? element_text(doc.root(), "\n") : text);
    page.customer_name =
        customer_register::normalize_customer_name_text(find_customer_name_in_text(common::join(full_lines, "\n")));
    page.sections = Json::object();
    page.sections["overall_summary"] = extract_section_payload(doc, "전체요약", "contents_content1");
    page.sections["subscription_status"] = extract_section_payload(doc, "가입현황", "contents_content2");
    page.sections["diagnosis_analysis"] = extract_section_payload(doc, "진단/분석", "contents_content3");
    page.sections["consulting"] = extract_section_payload(doc, "컨설팅", "contents_content4");

    const std::vector<std::string> overview = lines_of(page.sections["overall_summary"]);
    const auto after = [](const std::vector<std::string>& lines, const char* label) {
        return find_line_after(lines, label);
    };
    Json& summary = page.summary = Json::object();
    const std::string label = customer_register::normalize_customer_name_text(after(full_lines, "스마트보장분석"));
    summary["customer_label"] = label.empty() ? page.customer_name : label;
    const std::string contract = after(overview, "계약현황");
    summary["contract_status"] = contract.empty() ? after(full_lines, "계약현황") : contract;
    const std::string premium = after(full_lines, "월보험료");
    summary["monthly_premium"] = premium.empty() ? extract_amount_from_lines(overview) : premium;
    const std::string coverage = after(overview, "보장현황");
    summary["coverage_status"] = coverage.empty() ? after(full_lines, "보장현황") : coverage;
    summary["base_coverage"] = after(overview, "기준담보");
    summary["recommended_amount"] = after(overview, "권장금액");
    return page;
}

}  // namespace ovra::features::insurance
