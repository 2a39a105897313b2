// Turns one XML document into an XMLEle tree with expat; used for every input line and for
// configuration files. Document type declarations are refused, so no entity is ever expanded.
#include "zant/xmlele.h"

#include <expat.h>

#include <cstring>

// Linear search by exact name that returns the first match, or null when absent. The pointer stays
// valid only while the element and its attribute are unchanged.
const char* XMLEle::attr(const char* name) const {
    for (const auto& a : attributes)
        if (a.first == name) return a.second.c_str();
    return nullptr;
}

// Searches direct children only, not the whole subtree.
const XMLEle* XMLEle::child(const char* t) const {
    for (const auto& c : children)
        if (c->tag == t) return c.get();
    return nullptr;
}

namespace zant {

namespace {
// Counts open elements, so the seventeenth nested start tag stops the parse.
constexpr int MAX_DEPTH = 16;

// Parse state shared with the expat callbacks through user data. The stack holds non-owning
// pointers to the open elements; root owns the whole tree.
struct Builder {
    XML_Parser parser = nullptr;
    std::unique_ptr<XMLEle> root;
    std::vector<XMLEle*> stack;
    std::string error;
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
    auto* b = static_cast<Builder*>(data);
    if (static_cast<int>(b->stack.size()) >= MAX_DEPTH) {
        b->error = "elements nested too deeply";
        XML_StopParser(b->parser, XML_FALSE);
        return;
    }
    auto ele = std::make_unique<XMLEle>();
    ele->tag = name;
    // expat passes attributes as a null-terminated list of name and value pairs.
    for (int i = 0; atts[i] && atts[i + 1]; i += 2) ele->attributes.emplace_back(atts[i], atts[i + 1]);
    XMLEle* raw = ele.get();
    // The first element becomes the root; later elements are attached under the innermost open
    // one.
    if (b->stack.empty())
        b->root = std::move(ele);
    else
        b->stack.back()->children.push_back(std::move(ele));
    b->stack.push_back(raw);
}

void XMLCALL onEnd(void* data, const XML_Char*) {
    auto* b = static_cast<Builder*>(data);
    if (!b->stack.empty()) b->stack.pop_back();
}

void XMLCALL onText(void* data, const XML_Char* s, int len) {
    auto* b = static_cast<Builder*>(data);
    // Character data can arrive in several pieces, so it is appended. Text between an element's
    // children is concatenated into that element's text.
    if (!b->stack.empty()) b->stack.back()->text.append(s, static_cast<std::size_t>(len));
}

void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* b = static_cast<Builder*>(data);
    b->error = "document type declarations are not accepted";
    XML_StopParser(b->parser, XML_FALSE);
}
}  // namespace

std::unique_ptr<XMLEle> parseXml(const std::string& text, std::string& error) {
    Builder b;
    b.parser = XML_ParserCreate("UTF-8");
    if (!b.parser) {
        error = "out of memory";
        return nullptr;
    }
    XML_SetUserData(b.parser, &b);
    XML_SetElementHandler(b.parser, onStart, onEnd);
    XML_SetCharacterDataHandler(b.parser, onText);
    XML_SetStartDoctypeDeclHandler(b.parser, onDoctype);
    const bool ok =
        XML_Parse(b.parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    // An error set by a handler takes precedence over expat's message for the stopped parse.
    if (!ok && b.error.empty()) {
        b.error = std::string(XML_ErrorString(XML_GetErrorCode(b.parser))) + " at column " +
                  std::to_string(XML_GetCurrentColumnNumber(b.parser));
    }
    XML_ParserFree(b.parser);
    // Also covers input that contained no element, which reports "no element".
    if (!ok || !b.error.empty() || !b.root) {
        error = b.error.empty() ? "no element" : b.error;
        return nullptr;
    }
    return std::move(b.root);
}

}  // namespace zant
