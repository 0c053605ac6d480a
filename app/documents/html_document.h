#pragma once
// A page of outside HTML parsed with libxml2's lenient HTML parser, searched with XPath.

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <memory>
#include <string_view>
#include <vector>

namespace ovra::documents {

class HtmlDocument {
public:
    // Text already decoded as UTF-8: a charset named inside the page does not re-decode it.
    // Malformed markup is repaired as browsers do; blank text nodes are dropped.
    explicit HtmlDocument(std::string_view html);

    // The document node (null when nothing could be parsed).
    xmlNode* root() const { return reinterpret_cast<xmlNode*>(m_doc.get()); }
    // Nodes matching `expr` below `node` (the document when null), in document order.
    std::vector<xmlNode*> select(const char* expr, xmlNode* node = nullptr) const;

private:
    struct DocFree {
        void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
    };
    struct ContextFree {
        void operator()(xmlXPathContext* ctx) const { xmlXPathFreeContext(ctx); }
    };
    std::unique_ptr<xmlDoc, DocFree> m_doc;
    std::unique_ptr<xmlXPathContext, ContextFree> m_ctx;
};

// An element whose tag is `name`, in any letter case.
bool is_element_named(const xmlNode* node, const char* name);

}  // namespace ovra::documents
