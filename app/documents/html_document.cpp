#include "app/documents/html_document.h"

namespace ovra::documents {

namespace {
struct XPathObjectFree {
    void operator()(xmlXPathObject* obj) const { xmlXPathFreeObject(obj); }
};
}  // namespace

HtmlDocument::HtmlDocument(std::string_view html) {
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                        HTML_PARSE_NOBLANKS | HTML_PARSE_IGNORE_ENC;
    m_doc.reset(htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", options));
    if (m_doc)
        m_ctx.reset(xmlXPathNewContext(m_doc.get()));
}

std::vector<xmlNode*> HtmlDocument::select(const char* expr, xmlNode* node) const {
    std::vector<xmlNode*> out;
    if (!m_ctx)
        return out;
    std::unique_ptr<xmlXPathObject, XPathObjectFree> result(
        xmlXPathNodeEval(node != nullptr ? node : root(), reinterpret_cast<const xmlChar*>(expr), m_ctx.get()));
    if (result && result->nodesetval != nullptr)
        for (int i = 0; i < result->nodesetval->nodeNr; ++i)
            out.push_back(result->nodesetval->nodeTab[i]);
    return out;
}

bool is_element_named(const xmlNode* node, const char* name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

}  // namespace ovra::documents
