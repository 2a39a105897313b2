// Compares a shared library's dynamic symbols with the interface its installed headers declare:
// every function and variable declared there must be exported, and nothing else may be.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zanttest {

// What a set of headers promises. Names are fully qualified ("Ns::Cls::f", "Cls::~Cls", "f").
struct HeaderInterface {
    std::map<std::string, int> functions;  // declared out-of-line functions and their overload count
    std::set<std::string> variables;       // extern variables and static data members
    std::set<std::string> classes;         // classes and structs declared with a body
};

// Reads declarations from header text; comments, preprocessor lines, inline bodies and templates
// are skipped, so only what the library itself must define is listed.
void scanHeader(const std::string& text, HeaderInterface& into);

struct DynamicSymbol {
    std::string name;  // as in the symbol table
    char type = '?';   // nm's letter: T, W, D, B, R, V, u, i ...
};

// The defined dynamic symbols of a shared object (through nm); empty and `error` set on failure.
std::vector<DynamicSymbol> dynamicSymbols(const std::string& library, std::string& error);

// The qualified name of a demangled symbol without its parameters ("A::f(int) const" -> "A::f");
// the special names keep their prefix ("vtable for A").
std::string qualifiedName(const std::string& demangled);

// The findings: empty when the library exports exactly its headers' interface. Standard-library
// template code and type information count as internals.
std::vector<std::string> checkInterface(const HeaderInterface& headers,
                                        const std::vector<DynamicSymbol>& symbols);

// A linker version script exporting what the headers declare and keeping everything else local:
// each declared class whole (members, type information, thunks), each free function by name
// (C, or C++ with any parameters), each variable. A free operator is listed for adding by hand.
std::string exportMap(const HeaderInterface& headers, const std::string& library);

}  // namespace zanttest
