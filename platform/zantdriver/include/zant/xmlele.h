// A parsed XML element: how snooped messages reach ISSnoopDevice and how configuration files are read.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct XMLEle {
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::unique_ptr<XMLEle>> children;
    std::string text;  // character data directly inside this element

    // The attribute's value, or null when absent.
    const char* attr(const char* name) const;
    // The first child with this tag, or null.
    const XMLEle* child(const char* tag) const;
};

namespace zant {

// Parses one complete XML document (with expat). On failure returns null and sets `error`.
std::unique_ptr<XMLEle> parseXml(const std::string& text, std::string& error);

}  // namespace zant
