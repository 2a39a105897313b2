// A small reader of C and C++ header declarations: enough of the language to list what a library
// must define (out-of-line functions, extern variables, static members, classes) without a compiler.
#include "zanttest/symbolcheck.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace zanttest {

namespace {

// The identifier helpers look only at the first character, so a keyword, a macro name or
// "operator" counts as an identifier, while string literals, numbers and punctuation tokens do
// not.
bool isIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool isIdent(const std::string& t) {
    return !t.empty() && isIdentStart(t[0]);
}

// Tokens without comments and preprocessor lines; string literals stay whole ("C" of extern "C").
std::vector<std::string> tokenize(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    // True from a newline until the first non-space character, so an indented '#' still starts a
    // directive while a '#' later in a line stays a token.
    bool lineStart = true;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\n') {
            lineStart = true;
            ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        // A line comment stops before its newline, so the next pass still sees the newline and
        // marks the following line's start.
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            while (i < s.size() && s[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t end = s.find("*/", i + 2);
            // An unterminated block comment swallows the rest of the text.
            i = end == std::string::npos ? s.size() : end + 2;
            continue;
        }
        if (c == '#' && lineStart) {
            // The directive runs to the end of the line, continued by a backslash.
            while (i < s.size() && s[i] != '\n') {
                // Stepping over the backslash here and the newline with the ++i below keeps a
                // continued directive inside one skip.
                if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
                ++i;
            }
            continue;
        }
        lineStart = false;
        if (isIdentStart(c)) {
            size_t j = i;
            while (j < s.size() && isIdentChar(s[j])) ++j;
            out.push_back(s.substr(i, j - i));
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            // A number also takes letters, dots and digit separators, so "0x1F", "1.5f" and
            // "1'000" each stay one token.
            size_t j = i;
            while (j < s.size() && (isIdentChar(s[j]) || s[j] == '.' || s[j] == '\'')) ++j;
            out.push_back(s.substr(i, j - i));
            i = j;
        } else if (c == '"' || c == '\'') {
            // A backslash skips the escaped character, so an escaped quote does not end the
            // literal; the token keeps both quotes, which is how "\"C\"" is matched later, and
            // min() keeps an unterminated literal inside the text.
            size_t j = i + 1;
            while (j < s.size() && s[j] != c) j += (s[j] == '\\') ? 2 : 1;
            out.push_back(s.substr(i, std::min(j + 1, s.size()) - i));
            i = j + 1;
        } else if (c == ':' && i + 1 < s.size() && s[i + 1] == ':') {
            out.push_back("::");
            i += 2;
        } else {
            out.push_back(std::string(1, c));
            ++i;
        }
    }
    return out;
}

// One entry per brace the reader enters: namespaces and classes add their name to prefix(), a
// linkage block (extern "C" or "C++") adds none and only carries cLinkage.
struct Scope {
    enum Kind { Namespace, Class, Linkage } kind;
    std::string name;
    bool cLinkage = false;
};

// Splits the tokens into statements at ';', '{' and '}' outside parentheses, keeps scopes_ in step
// with the braces it enters, and records each declaration into `into` as it is read.
class Reader {
public:
    Reader(std::vector<std::string> tokens, HeaderInterface& into) : t_(std::move(tokens)), into_(into) {}

    void run() {
        std::vector<std::string> stmt;
        int parens = 0;
        for (size_t i = 0; i < t_.size(); ++i) {
            const std::string& tok = t_[i];
            // Attributes and alignment specifiers are dropped with their parenthesised argument,
            // so `__attribute__((...))` never looks like a parameter list; skipGroup lands on the
            // closing ')' and the loop's ++i passes it.
            if (tok == "__attribute__" || tok == "__declspec" || tok == "alignas") {
                i = skipGroup(i + 1, "(", ")");
                continue;
            }
            // "[[" begins a C++ attribute; both '[' raise the depth to 2, so skipGroup ends on the
            // second ']' of "[[nodiscard]]".
            if (tok == "[" && i + 1 < t_.size() && t_[i + 1] == "[") {
                i = skipGroup(i, "[", "]");
                continue;
            }
            // Counting before the test stores the opening '(' in the branch below, and the ')'
            // that returns to depth 0 is stored by the final else.
            if (tok == "(") ++parens;
            if (tok == ")") --parens;
            if (parens > 0) {
                // Inside parentheses a brace group, such as a braced default argument, is skipped
                // whole so its ';' or '}' cannot end the statement or pop a scope.
                if (tok == "{") {
                    i = skipGroup(i, "{", "}");
                    continue;
                }
                stmt.push_back(tok);
                continue;
            }
            if (tok == "{") {
                // open() returns i when it enters a scope, so the body's tokens are read, or the
                // matching '}' when the body is skipped, so that '}' never reaches the pop below.
                i = open(stmt, i);
                stmt.clear();
            } else if (tok == "}") {
                // The guard keeps a '}' with no open scope from popping an empty stack.
                if (!scopes_.empty()) scopes_.pop_back();
                stmt.clear();
            } else if (tok == ";") {
                statement(stmt);
                stmt.clear();
            } else if (tok == ":" && stmt.size() == 1 &&
                       (stmt[0] == "public" || stmt[0] == "private" || stmt[0] == "protected")) {
                stmt.clear();
            } else {
                stmt.push_back(tok);
            }
        }
    }

private:
    // From an opening token at `i`, the index of its matching close.
    size_t skipGroup(size_t i, const char* openTok, const char* closeTok) {
        // Depth counting handles nesting; if the group never closes, t_.size() is returned and
        // run()'s loop ends.
        int depth = 0;
        for (; i < t_.size(); ++i) {
            if (t_[i] == openTok) ++depth;
            if (t_[i] == closeTok && --depth == 0) return i;
        }
        return t_.size();
    }

    bool inClass() const { return !scopes_.empty() && scopes_.back().kind == Scope::Class; }
    // The innermost linkage block decides, so extern "C++" inside extern "C" gives C++ names
    // again.
    bool cLinkage() const {
        for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
            if (it->kind == Scope::Linkage) return it->cLinkage;
        }
        return false;
    }
    // Namespace and class names joined and ending in "::", e.g. "Ns::Thing::" inside class Thing
    // of namespace Ns.
    std::string prefix() const {
        std::string p;
        for (const Scope& s : scopes_) {
            if (s.kind != Scope::Linkage) p += s.name + "::";
        }
        return p;
    }

    // Not found is std::string::npos, the largest size_t, so comparisons such as key < paren hold
    // when the later token is absent.
    static size_t find(const std::vector<std::string>& v, const std::string& what, size_t from = 0) {
        for (size_t i = from; i < v.size(); ++i) {
            if (v[i] == what) return i;
        }
        return std::string::npos;
    }
    static bool has(const std::vector<std::string>& v, const std::string& what) {
        return find(v, what) != std::string::npos;
    }

    size_t open(std::vector<std::string>& stmt, size_t i) {
        // A bare block or a template's body is skipped with no scope pushed; a template defined in
        // a header needs nothing exported.
        if (stmt.empty() || stmt[0] == "template") return skipGroup(i, "{", "}");
        if (stmt[0] == "namespace" || (stmt.size() > 1 && stmt[0] == "inline" && stmt[1] == "namespace")) {
            // The name is the last token, so `namespace {` becomes "(anonymous namespace)", the
            // spelling qualifiedName keeps from the demangler.
            std::string name =
                isIdent(stmt.back()) && stmt.back() != "namespace" ? stmt.back() : "(anonymous namespace)";
            scopes_.push_back({Scope::Namespace, name});
            return i;
        }
        // Only a two-token `extern "LANG"` opens a linkage block; "C" gives bare names to
        // everything inside, any other string C++ names.
        if (stmt.size() == 2 && stmt[0] == "extern" && stmt[1][0] == '"') {
            scopes_.push_back({Scope::Linkage, "", stmt[1] == "\"C\""});
            return i;
        }
        size_t paren = find(stmt, "(");
        size_t key = std::string::npos;
        // key is the earliest of the four keywords; `struct rec {` is a class, while `void
        // f(struct S* s) {` has the keyword after the '(' and is read as a function.
        for (const char* k : {"class", "struct", "union", "enum"}) key = std::min(key, find(stmt, k));
        if (key != std::string::npos && key < paren) {
            // Enumerators are not symbols, so an enum's body is skipped and no scope is pushed.
            if (stmt[key] == "enum") return skipGroup(i, "{", "}");
            // The class name is the last name before the base list.
            std::string name;
            // For `class LIB_EXPORT Thing : public Base` the loop sees LIB_EXPORT, then Thing, and
            // stops at ':', giving Thing; `final` is passed over.
            for (size_t j = key + 1; j < stmt.size() && stmt[j] != ":"; ++j) {
                if (isIdent(stmt[j]) && stmt[j] != "final") name = stmt[j];
            }
            // An unnamed class has no name to match symbols against, so its body is skipped.
            if (name.empty()) return skipGroup(i, "{", "}");
            scopes_.push_back({Scope::Class, name});
            // prefix() now ends with the class itself, so dropping its trailing "::" gives the
            // full name, e.g. "Ns::Thing"; a class inside an extern "C" block, like rec, has no
            // namespace part.
            into_.classes.insert(prefix().substr(0, prefix().size() - 2));
            return i;
        }
        if (paren != std::string::npos) {
            // A body in the header: the function is inline and need not be exported.
            // Only a member defined outside its class was counted at its declaration.
            bool qualified = false;
            // The name is only collected here; scanHeader erases it from functions once the whole
            // text is read, since its declaration may have been counted earlier inside the class.
            std::string name = functionName(stmt, paren, &qualified);
            if (!name.empty() && qualified) inlineDefined_.insert(name);
        }
        return skipGroup(i, "{", "}");
    }

    // The qualified name of the function whose parameter list opens at `paren`; moves `paren`
    // past "operator()". Empty when the tokens are no function declarator.
    std::string functionName(const std::vector<std::string>& stmt, size_t& paren,
                             bool* qualified = nullptr) const {
        std::string name;
        size_t first;  // first token of the declarator name
        // An 'operator' before the first '(' makes the name an operator, whose symbol tokens would
        // fail the identifier test below.
        size_t op = find(stmt, "operator");
        if (op != std::string::npos && op < paren) {
            // In `operator()(int)` the first "()" is the name itself, so paren moves to the next
            // '(' where the parameters start.
            if (paren == op + 1 && paren + 1 < stmt.size() && stmt[paren + 1] == ")") {
                name = "operator()";
                paren = find(stmt, "(", paren + 2);
                if (paren == std::string::npos) return "";
            } else {
                name = "operator";
                for (size_t j = op + 1; j < paren; ++j) {
                    // The tokens are glued back with a space only between two identifiers: '=' '='
                    // gives "operator==", while `operator bool` keeps its space.
                    if (isIdent(stmt[j]) && isIdent(name.substr(name.size() - 1))) name += " ";
                    name += stmt[j];
                }
            }
            first = op;
        } else {
            // With no identifier just before the '(' there is no name to take.
            if (paren == 0 || !isIdent(stmt[paren - 1])) return "";
            name = stmt[paren - 1];
            first = paren - 1;
            if (first > 0 && stmt[first - 1] == "~") {
                name = "~" + name;
                --first;
            }
        }
        // Qualifiers written in the declaration (an out-of-class definition).
        while (first >= 2 && stmt[first - 1] == "::" && isIdent(stmt[first - 2])) {
            // E.g. `void Thing::Make(...)` inside namespace Ns gives "Thing::Make", which prefix()
            // below turns into "Ns::Thing::Make".
            name = stmt[first - 2] + "::" + name;
            first -= 2;
            if (qualified) *qualified = true;
        }
        if (first >= 1 && stmt[first - 1] == "::") return "";  // ::f — global qualifier, unusual in headers
        // Only a constructor, destructor or operator may appear with nothing before it; `Thing();`
        // in class Thing has first 0 yet matches the class name.
        bool ctorOrDtor =
            name[0] == '~' || (inClass() && name == scopes_.back().name) || op != std::string::npos;
        if (first == 0 && !ctorOrDtor) return "";  // a macro call, not a declaration
        // Under C linkage, from an enclosing extern "C" block or an `extern "C"` in the statement,
        // the symbol is the bare name, so no scope prefix is added.
        return cLinkage() || has(stmt, "\"C\"") ? name : prefix() + name;
    }

    // Called for each ';'-terminated statement outside parentheses; records it if it declares a
    // function or variable the library itself must define.
    void statement(std::vector<std::string> stmt) {
        if (stmt.empty()) return;
        // Aliases, templates, friends and assertions define nothing of their own; a statement
        // starting with `namespace` here is an alias such as `namespace fs = ...;`.
        for (const char* skip : {"typedef", "using", "template", "friend", "static_assert", "namespace"}) {
            if (stmt[0] == skip) return;
        }
        // inline or constexpr anywhere means the definition lives in the header.
        if (has(stmt, "inline") || has(stmt, "constexpr")) return;
        size_t paren = find(stmt, "(");
        size_t assign = find(stmt, "=");
        size_t op = find(stmt, "operator");
        // A '(' makes a function unless an '=' comes first: `int x = f(1);` is a variable, `void
        // Clear(int& x, int y = f(1));` a function, and in `operator==` the '=' follows
        // 'operator'.
        bool function = paren != std::string::npos && (assign == std::string::npos || assign > paren ||
                                                       (op != std::string::npos && op < assign));
        if (function) {
            std::string name = functionName(stmt, paren);
            if (name.empty()) return;
            if (!inClass() && has(stmt, "static")) return;  // internal linkage
            // "= 0", "= delete", "= default" after the parameters: nothing to define.
            size_t close = paren;
            // close walks from paren to its matching ')', so an '=' inside the parameters, like a
            // default argument, is not taken for "= 0".
            for (int depth = 0; close < stmt.size(); ++close) {
                if (stmt[close] == "(") ++depth;
                if (stmt[close] == ")" && --depth == 0) break;
            }
            if (find(stmt, "=", close) != std::string::npos) return;
            // The count per name is the number of overloads declared; checkInterface wants at
            // least that many distinct demangled exports.
            ++into_.functions[name];
            return;
        }
        // A variable: an extern one, or a static data member without an in-class value.
        const std::string& k = stmt[0];
        // Forward declarations such as `class Foo;` declare no variable.
        if (k == "class" || k == "struct" || k == "union" || k == "enum") return;
        // In a class only a static member without an in-class value needs a library definition
        // (`static int counter;` yes, `static const int LIMIT = 4;` no); outside one, only an
        // extern declaration does.
        if (inClass() ? !has(stmt, "static") || assign != std::string::npos : !has(stmt, "extern")) return;
        // The name is the identifier just before the array bound, the initializer or the end:
        // `extern int table[8];` stops at '[' and gives "table".
        size_t end = std::min({stmt.size(), find(stmt, "["), assign});
        if (end == 0 || !isIdent(stmt[end - 1])) return;
        into_.variables.insert(cLinkage() || has(stmt, "\"C\"") ? stmt[end - 1] : prefix() + stmt[end - 1]);
    }

public:
    // Qualified functions that have a body in the header; public so scanHeader can remove them
    // after run().
    std::set<std::string> inlineDefined_;

private:
    std::vector<std::string> t_;
    HeaderInterface& into_;
    std::vector<Scope> scopes_;
};

// Only Itanium-mangled names (starting "_Z") go to the demangler; its malloc'd result is released
// with std::free, and on a nonzero status the raw name is returned, so C names pass through
// unchanged.
std::string demangle(const std::string& name) {
    if (name.compare(0, 2, "_Z") != 0) return name;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                               std::free);
    return status == 0 && out ? std::string(out.get()) : name;
}

// Demangler text in front of a class's vtable, type information and VTT; checkInterface accepts
// such a symbol when the class after the prefix was declared with a body.
const char* const CLASS_PREFIXES[] = {"vtable for ", "typeinfo for ", "typeinfo name for ", "VTT for ",
                                      "construction vtable for "};
// A thunk stands for its target, so qualifiedName reduces it to the target's name.
const char* const THUNK_PREFIXES[] = {"non-virtual thunk to ", "virtual thunk to ",
                                      "covariant return thunk to "};

bool startsWith(const std::string& s, const std::string& p) {
    return s.compare(0, p.size(), p) == 0;
}

}  // namespace

// into accumulates across calls, one header after another; erasing after run() lets an
// out-of-class body cancel a count made at the in-class declaration, and erase drops the name with
// all its overloads.
void scanHeader(const std::string& text, HeaderInterface& into) {
    Reader reader(tokenize(text), into);
    reader.run();
    for (const std::string& name : reader.inlineDefined_) into.functions.erase(name);
}

std::string qualifiedName(const std::string& demangled) {
    for (const char* p : CLASS_PREFIXES) {
        if (startsWith(demangled, p)) {
            std::string rest = demangled.substr(std::string(p).size());
            // "construction vtable for A-in-B" keeps only A, the part before "-in-".
            size_t in = rest.find("-in-");
            return p + qualifiedName(in == std::string::npos ? rest : rest.substr(0, in));
        }
    }
    for (const char* p : THUNK_PREFIXES) {
        if (startsWith(demangled, p)) return qualifiedName(demangled.substr(std::string(p).size()));
    }
    std::string out;
    size_t start = 0;  // where the name begins, after a template function's return type
    int angles = 0;
    for (size_t i = 0; i < demangled.size(); ++i) {
        char c = demangled[i];
        // Checked before the space and '(' rules, which its own space and parentheses would
        // trigger; i += 20 plus the loop's ++i steps over all 21 characters.
        if (startsWith(demangled.substr(i), "(anonymous namespace)")) {
            out += "(anonymous namespace)";
            i += 20;
            continue;
        }
        // An ABI tag such as "[abi:cxx11]" is dropped: i lands on ']' and the loop's increment
        // passes it.
        if (startsWith(demangled.substr(i), "[abi:")) {
            i = demangled.find(']', i);
            if (i == std::string::npos) break;
            continue;
        }
        // An operator name is copied whole so its '<', '>' or '(' characters neither change the
        // angle count nor end the name; "operator()" takes its two parentheses, any other operator
        // runs to the next '('.
        if (startsWith(demangled.substr(i), "operator") && (i == 0 || !isIdentChar(demangled[i - 1])) &&
            (i + 8 >= demangled.size() || !isIdentChar(demangled[i + 8]) || demangled[i + 8] == ' ')) {
            size_t end = demangled.compare(i + 8, 2, "()") == 0 ? i + 10 : demangled.find('(', i + 8);
            if (end == std::string::npos) end = demangled.size();
            out += demangled.substr(i, end - i);
            i = end - 1;
            continue;
        }
        // The angle depth keeps spaces and parentheses inside template arguments from counting.
        if (c == '<') ++angles;
        if (c == '>') --angles;
        if (c == '(' && angles == 0) {
            // A template function's return type may be decltype(...): part of the name's prefix.
            auto endsWith = [&](const std::string& e) {
                return out.size() >= e.size() && out.compare(out.size() - e.size(), e.size(), e) == 0;
            };
            // A '(' right after "decltype" is copied with its whole group; the space after it then
            // moves start past the return type, so "decltype (...) std::__miter_base<unsigned
            // short*>(...)" yields "std::__miter_base<unsigned short*>".
            bool decl = endsWith("decltype") || endsWith("decltype ");
            if (!decl) break;
            size_t end = i;
            for (int depth = 0; end < demangled.size(); ++end) {
                if (demangled[end] == '(') ++depth;
                if (demangled[end] == ')' && --depth == 0) break;
            }
            out += demangled.substr(i, end + 1 - i);
            i = end;
            continue;
        }
        // A space at depth 0 ends a return type: in "void std::vector<...>::_M_insert<int>(int&&)"
        // start becomes 5, just after "void ", while the space in "<int> >" leaves it alone.
        if (c == ' ' && angles == 0) {
            start = out.size() + 1;
        }
        out += c;
    }
    // min keeps substr in range when the text ends in a space.
    return out.substr(std::min(start, out.size()));
}

// nm's POSIX format prints "name type value size" per line; the path is single-quoted for the
// shell and stderr is merged so a failure's message reaches `error`.
std::vector<DynamicSymbol> dynamicSymbols(const std::string& library, std::string& error) {
    std::vector<DynamicSymbol> out;
    std::string command = "nm -D --defined-only --format=posix '" + library + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        error = "cannot run nm";
        return out;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    // A nonzero exit status reports nm's output as the error and returns no symbols.
    if (pclose(pipe) != 0) {
        error = "nm failed: " + text;
        return {};
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        size_t space = line.find(' ');
        // A line without a type letter after its first space is skipped.
        if (space == std::string::npos || space + 1 >= line.size()) continue;
        DynamicSymbol s;
        // A version suffix after '@' is cut so the name matches the one the headers yield.
        s.name = line.substr(0, line.find('@') < space ? line.find('@') : space);
        s.type = line[space + 1];
        out.push_back(s);
    }
    return out;
}

std::vector<std::string> checkInterface(const HeaderInterface& headers,
                                        const std::vector<DynamicSymbol>& symbols) {
    std::vector<std::string> findings;
    std::map<std::string, std::set<std::string>> found;
    for (const DynamicSymbol& s : symbols) {
        // Symbols the linker itself defines belong to no header interface.
        if (s.name == "_init" || s.name == "_fini" || s.name == "_edata" || s.name == "_end" ||
            s.name == "__bss_start")
            continue;
        // AddressSanitizer's marker of an exported variable goes with the variable.
        if (startsWith(s.name, "__odr_asan.") && headers.variables.count(s.name.substr(11)) > 0) continue;
        // Symbols are matched by their demangled qualified form: "_ZN2Ns5Thing5ClearEi" becomes
        // "Ns::Thing::Clear(int)" and then "Ns::Thing::Clear".
        const std::string d = demangle(s.name);
        const std::string q = qualifiedName(d);
        bool ok = false;
        // Class-level symbols pass only when their class was declared with a body.
        for (const char* p : CLASS_PREFIXES) {
            if (startsWith(q, p)) ok = headers.classes.count(q.substr(std::string(p).size())) > 0;
        }
        if (headers.functions.count(q) > 0 || headers.variables.count(q) > 0) {
            // found keeps distinct demangled names, so the complete and base constructors C1 and
            // C2, both "Ns::Thing::Thing()", count as one overload.
            found[q].insert(d);
            ok = true;
        }
        // Standard-library template code and type information are the library's own copies:
        // a calling program makes its own, so they stay inside like any internal.
        if (!ok) findings.push_back("exported but not in the public headers: " + d);
    }
    // A function is reported when fewer distinct overloads were found than declared; extra exports
    // of a declared name are not reported here.
    for (const auto& [name, count] : headers.functions) {
        size_t have = found.count(name) ? found[name].size() : 0;
        if (have < static_cast<size_t>(count)) {
            findings.push_back("declared in the public headers but not exported: " + name + " (" +
                               std::to_string(count) + " declared, " + std::to_string(have) + " exported)");
        }
    }
    // A variable needs one matching export.
    for (const std::string& name : headers.variables) {
        if (found.count(name) == 0)
            findings.push_back("declared in the public headers but not exported: " + name);
    }
    return findings;
}

namespace {

// Splits at each "::": "Ns::Thing::Make" gives {"Ns", "Thing", "Make"}; a name without "::" is one
// component.
std::vector<std::string> components(const std::string& qualified) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at; (at = qualified.find("::", start)) != std::string::npos; start = at + 2)
        out.push_back(qualified.substr(start, at - start));
    out.push_back(qualified.substr(start));
    return out;
}

// The Itanium ABI's length-prefixed names, one after the other ("Ns", "Cls" -> "2Ns3Cls").
std::string sourceNames(const std::vector<std::string>& names, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += std::to_string(names[i].size()) + names[i];
    return out;
}

// The Itanium ABI's codes of the operators a header may declare outside a class.
const std::map<std::string, std::string> OPERATOR_CODES{
    {"operator<<", "ls"}, {"operator>>", "rs"}, {"operator==", "eq"}, {"operator!=", "ne"},
    {"operator<", "lt"},  {"operator>", "gt"},  {"operator<=", "le"}, {"operator>=", "ge"},
    {"operator+", "pl"},  {"operator-", "mi"},  {"operator*", "ml"},  {"operator/", "dv"},
};

}  // namespace

std::string exportMap(const HeaderInterface& headers, const std::string& library) {
    std::set<std::string> patterns;
    // Each class is exported whole through prefix patterns in the version script's glob syntax.
    for (const std::string& cls : headers.classes) {
        const std::vector<std::string> c = components(cls);
        const std::string nested = sourceNames(c, c.size());
        // A single name is mangled bare ("3rec"), a nested one wrapped in N...E ("N2Ns5ThingE"),
        // so the special symbols match exactly, e.g. "_ZTVN2Ns5ThingE".
        const std::string type = c.size() == 1 ? nested : "N" + nested + "E";
        // The class's type information, its members (const ones too) and the thunks of their
        // overriders.
        for (const char* special : {"_ZTV", "_ZTI", "_ZTS", "_ZTT"}) patterns.insert(special + type);
        // Members start "_ZN2Ns5Thing", const members "_ZNK2Ns5Thing", and thunks "_ZTh" or "_ZTv"
        // with their offsets matched by the '*' before the nested name.
        for (const char* member : {"_ZN", "_ZNK", "_ZTh*_N", "_ZTh*_NK", "_ZTv*_N", "_ZTv*_NK"})
            patterns.insert(member + nested + "*");
    }
    // True when an enclosing name is a declared class whose patterns already cover the member:
    // "Ns::Thing::Make" is covered by "Ns::Thing".
    const auto inDeclaredClass = [&](const std::vector<std::string>& c) {
        std::string scope;
        for (size_t i = 0; i + 1 < c.size(); ++i) {
            scope += (i ? "::" : "") + c[i];
            if (headers.classes.count(scope)) return true;
        }
        return false;
    };
    std::vector<std::string> unmapped;
    for (const auto& [name, count] : headers.functions) {
        const std::vector<std::string> c = components(name);
        if (inDeclaredClass(c)) continue;
        // A free operator is matched by its Itanium code: global "operator<<" gives "_Zls*",
        // "Ns::operator==" gives "_ZN2NseqE*"; one missing from OPERATOR_CODES is only noted in a
        // comment.
        if (startsWith(c.back(), "operator")) {
            const auto code = OPERATOR_CODES.find(c.back());
            if (code == OPERATOR_CODES.end())
                unmapped.push_back(name);
            else if (c.size() == 1)
                patterns.insert("_Z" + code->second + "*");
            else
                patterns.insert("_ZN" + sourceNames(c, c.size() - 1) + code->second + "E*");
        } else if (c.size() == 1) {
            patterns.insert(name);                            // C linkage
            patterns.insert("_Z" + sourceNames(c, 1) + "*");  // C++, any parameters
        } else {
            patterns.insert("_ZN" + sourceNames(c, c.size()) + "[EBI]*");  // end, ABI tag or template
        }
    }
    for (const std::string& name : headers.variables) {
        const std::vector<std::string> c = components(name);
        if (inDeclaredClass(c)) continue;
        // A variable is matched exactly: by its bare name when global, by "_ZN...E" when
        // namespaced, e.g. "_ZN2Ns3varE".
        patterns.insert(c.size() == 1 ? name : "_ZN" + sourceNames(c, c.size()) + "E");
    }
    std::string out = "/* " + library +
                      ": the interface its public headers declare, and nothing else (made by\n"
                      "   zant_symbol_check --export-map " +
                      library + " <public headers>). */\n{\n  global:\n";
    // patterns is a set, so lines come out sorted and without duplicates.
    for (const std::string& p : patterns) out += "    " + p + ";\n";
    for (const std::string& name : unmapped) out += "    /* not mapped, add by hand: " + name + " */\n";
    // `local: *;` hides each symbol not matched under global.
    out += "  local: *;\n};\n";
    return out;
}

}  // namespace zanttest
