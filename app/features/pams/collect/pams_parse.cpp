// Contract-list parsing: libxml2's lenient HTML parser and XPath over element names only.

#include <memory>

#include "app/common/text.h"
#include "app/documents/html_document.h"
#include "app/features/pams/collect/pams_collect.h"

namespace ovra::features::pams::collect {

namespace {

// Text nodes below `node` in document order, without comments, scripts and styles.
void collect_text(const xmlNode* node, const std::function<void(std::string_view)>& take) {
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content != nullptr)
                take(reinterpret_cast<const char*>(child->content));
        } else if (child->type == XML_ELEMENT_NODE && !documents::is_element_named(child, "script") &&
                   !documents::is_element_named(child, "style")) {
            collect_text(child, take);
        }
    }
}

std::string cell_text(const xmlNode* cell) {
    std::vector<std::string> pieces;
    collect_text(cell, [&](std::string_view t) {
        std::string piece = common::strip(t);
        if (!piece.empty())
            pieces.push_back(std::move(piece));
    });
    return common::join(pieces, " ");
}

std::string table_text(const xmlNode* table) {
    std::string out;
    collect_text(table, [&](std::string_view t) { out.append(t); });
    return out;
}

std::vector<std::string> cell_texts(const documents::HtmlDocument& doc, xmlNode* row) {
    std::vector<std::string> out;
    for (xmlNode* cell : doc.select(".//td", row))
        out.push_back(cell_text(cell));
    return out;
}

bool contains_any(const std::string& text, const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& w) { return text.find(w) != std::string::npos; });
}

Json make_record(const std::vector<std::string>& owner, const std::vector<std::string>& data) {
    auto at = [](const std::vector<std::string>& cells, size_t i) {
        return i < cells.size() ? cells[i] : std::string();
    };
    return Json{{"번호", at(owner, 0)},  {"소속", at(owner, 2)},    {"담당자", at(owner, 3)},
                {"보험사", at(data, 0)}, {"증권번호", at(data, 1)}, {"계약일", at(data, 2)},
                {"상태", at(data, 3)},   {"최종납월", at(data, 4)}, {"회차", at(data, 5)},
                {"보험료", at(data, 6)}, {"계약자", at(data, 7)},   {"생년월일", at(data, 8)},
                {"상품명", at(data, 9)}, {"납방", at(data, 10)},    {"환산보험료", at(data, 13)}};
}

struct Candidate {
    std::vector<xmlNode*> rows;
    size_t columns = 0;
};

}  // namespace

// The words that tell a contract row, beside the parser that reads them.
const std::vector<std::string> _INSURERS = {"생명", "손해", "화재", "해상", "라이프", "연금", "손보"};
const std::vector<std::string> _STATES = {"정상", "해약", "소멸", "유예", "완납", "실효", "철회", "종결"};

std::vector<Json> parse_contracts(std::string_view html) {
    documents::HtmlDocument doc(html);
    std::vector<Candidate> data;
    std::vector<Candidate> owners;
    for (xmlNode* table : doc.select("//table")) {
        Candidate c{doc.select(".//tr[.//td]", table), 0};
        if (c.rows.empty())
            continue;
        for (xmlNode* row : c.rows)
            c.columns = std::max(c.columns, doc.select(".//td", row).size());
        const std::string text = table_text(table);
        if (c.columns >= 12 && c.columns <= 40 && contains_any(text, _INSURERS) && contains_any(text, _STATES))
            data.push_back(std::move(c));
        else if (c.columns >= 3 && c.columns <= 6 && text.find("팀") != std::string::npos)
            owners.push_back(std::move(c));
    }
    if (data.empty())
        return {};

    auto has_partner = [&](const Candidate& d) {
        return std::any_of(owners.begin(), owners.end(),
                           [&](const Candidate& o) { return o.rows.size() == d.rows.size(); });
    };
    const Candidate* chosen = nullptr;
    for (const Candidate& d : data)
        if (has_partner(d) && (chosen == nullptr || d.rows.size() > chosen->rows.size()))
            chosen = &d;
    if (chosen == nullptr)
        for (const Candidate& d : data)
            if (chosen == nullptr || d.rows.size() > chosen->rows.size())
                chosen = &d;

    const Candidate* owner = nullptr;
    for (const Candidate& o : owners) {
        if (o.rows.size() != chosen->rows.size())
            continue;
        if (o.columns == 4) {
            owner = &o;
            break;
        }
        owner = &o;  // the last one when none has four columns
    }

    std::vector<Json> records;
    for (size_t i = 0; i < chosen->rows.size(); ++i) {
        std::vector<std::string> cells = cell_texts(doc, chosen->rows[i]);
        if (cells.size() < 14)
            continue;
        std::vector<std::string> owner_cells;
        if (owner != nullptr && i < owner->rows.size())
            owner_cells = cell_texts(doc, owner->rows[i]);
        records.push_back(make_record(owner_cells, cells));
    }
    return records;
}

std::vector<Json> parse_left_right(std::string_view lhtml, std::string_view rhtml) {
    documents::HtmlDocument left(lhtml);
    documents::HtmlDocument right(rhtml);
    const std::vector<xmlNode*> lrows = left.select("//tr");
    const std::vector<xmlNode*> rrows = right.select("//tr");
    std::vector<Json> records;
    for (size_t k = 0; k < std::min(lrows.size(), rrows.size()); ++k) {
        std::vector<std::string> rcells = cell_texts(right, rrows[k]);
        if (rcells.size() < 14)
            continue;
        records.push_back(make_record(cell_texts(left, lrows[k]), rcells));
    }
    return records;
}

}  // namespace ovra::features::pams::collect
