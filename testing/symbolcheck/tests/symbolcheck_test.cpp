// The header reader must list exactly what a library has to define; the check must report an
// internal symbol (standard-library template code and type information included) or a missing
// function; the export map must name the declared interface and keep everything else local.
#include "zanttest/symbolcheck.h"

#include <gtest/gtest.h>

using namespace zanttest;

namespace {
// The sample packs the reader's cases: an extern "C" block, attribute syntax, inline, pure,
// deleted and template members, a static with an in-class value, and a static free function, each
// of which must be left out.
const char* const HEADER = R"(
#pragma once
#define LIB_EXPORT __attribute__((visibility("default")))
#ifdef __cplusplus
extern "C" {
#endif
/* a C function; comments { ( ; } are ignored */
LIB_EXPORT int cOpen(int id, const char* name);   // (
LIB_EXPORT extern const char* version;
LIB_EXPORT extern int table[8];
typedef struct rec { int a; void (*cb)(int); } rec_t;
typedef void (*callback_t)(int);
#ifdef __cplusplus
}
#endif
enum Mode : int { A = 1, B = (2) };
namespace Ns {
struct Plain { int field = 0; };
void Clear(Plain& p);
void Clear(int& x, int y = f(1));
class LIB_EXPORT Thing : public Base {
public:
    Thing();
    explicit Thing(int x) : value_(x) {}
    virtual ~Thing();
    Thing(const Thing&) = delete;
    static Thing* Make(const std::string& s);
    int Value() const { return value_; }
    virtual void Pure() = 0;
    [[nodiscard]] bool operator==(const Thing& o) const;
    static int counter;
    static const int LIMIT = 4;
private:
    template <typename T> T As() const;
    int value_;
};
inline int helper(int x) { return x; }
static int hidden(int);
}  // namespace Ns
std::ostream& operator<<(std::ostream& out, const Ns::Thing& t);
const char* get_Ver();
)";
}  // namespace

TEST(SymbolCheck, HeaderReaderListsWhatTheLibraryMustDefine) {
    HeaderInterface h;
    scanHeader(HEADER, h);
    // cOpen stays bare because of the extern "C" block; Clear has two overloads; the constructor
    // counts once since Thing(int) has an inline body; the deleted copy, Pure, Value, As, helper
    // and hidden are absent.
    const std::map<std::string, int> functions{{"cOpen", 1},
                                               {"Ns::Clear", 2},
                                               {"Ns::Thing::Thing", 1},
                                               {"Ns::Thing::~Thing", 1},
                                               {"Ns::Thing::Make", 1},
                                               {"Ns::Thing::operator==", 1},
                                               {"operator<<", 1},
                                               {"get_Ver", 1}};
    EXPECT_EQ(h.functions, functions);
    // LIMIT has an in-class value and value_ is not static, so neither appears; table is named
    // without its bound.
    EXPECT_EQ(h.variables, (std::set<std::string>{"version", "table", "Ns::Thing::counter"}));
    // rec comes from the typedef'd struct inside the extern "C" block; the enum Mode is not a
    // class.
    EXPECT_EQ(h.classes, (std::set<std::string>{"rec", "Ns::Plain", "Ns::Thing"}));
}

TEST(SymbolCheck, QualifiedNamesDropParametersTagsAndReturnTypes) {
    // Each pair is a demangled symbol and its expected key, covering an ABI tag, operators, a
    // return type with nested templates, the anonymous namespace, a thunk, a class prefix, a
    // decltype return type and a plain C name.
    const std::pair<const char*, const char*> cases[] = {
        {"Ns::Thing::Make(std::string const&)", "Ns::Thing::Make"},
        {"CamCfg::KvnAdType2Str[abi:cxx11](CamCfg::KvnAdType)", "CamCfg::KvnAdType2Str"},
        {"operator<<(std::ostream&, Ns::Thing const&)", "operator<<"},
        {"Ns::Thing::operator()(int) const", "Ns::Thing::operator()"},
        {"void std::vector<int, std::allocator<int> >::_M_insert<int>(int&&)",
         "std::vector<int, std::allocator<int> >::_M_insert<int>"},
        {"(anonymous namespace)::helper(int)", "(anonymous namespace)::helper"},
        {"non-virtual thunk to Ns::Thing::~Thing()", "Ns::Thing::~Thing"},
        {"vtable for Ns::Thing", "vtable for Ns::Thing"},
        {"decltype (__miter_base(({parm#1}.base)())) std::__miter_base<unsigned "
         "short*>(std::move_iterator<unsigned short*>)",
         "std::__miter_base<unsigned short*>"},
        {"gCtx", "gCtx"},
    };
    for (const auto& [demangled, expected] : cases)
        EXPECT_EQ(qualifiedName(demangled), expected) << demangled;
}

TEST(SymbolCheck, FindsInternalsStandardLibraryCodeAndMissingFunctions) {
    HeaderInterface h;
    scanHeader(
        "namespace Ns { class Thing { public: Thing(); void Clear(int); void Clear(long); }; }\n"
        "extern \"C\" int cOpen(int);\n",
        h);
    // C1 and C2 both demangle to Ns::Thing::Thing() and count once; _init is a linker symbol; the
    // vtable passes because Thing has a body.
    const std::vector<DynamicSymbol> symbols{
        {"_ZN2Ns5ThingC1Ev", 'T'},
        {"_ZN2Ns5ThingC2Ev", 'T'},
        {"_ZN2Ns5Thing5ClearEi", 'T'},
        {"_ZTVN2Ns5ThingE", 'V'},
        {"cOpen", 'T'},
        {"_init", 'T'},
        {"_ZN8Internal6helperEv", 'T'},               // an internal unit
        {"_ZNSt6vectorIiSaIiEE9push_backERKi", 'W'},  // template code of the library's own
        {"_ZTISt19_Sp_make_shared_tag", 'V'},         // standard-library type information
    };
    const std::vector<std::string> findings = checkInterface(h, symbols);
    // Findings follow the symbol order, then missing functions in name order; Clear(long) is not
    // exported, so two are declared and one found.
    const std::vector<std::string> expected{
        "exported but not in the public headers: Internal::helper()",
        "exported but not in the public headers: std::vector<int, std::allocator<int> >::push_back(int "
        "const&)",
        "exported but not in the public headers: typeinfo for std::_Sp_make_shared_tag",
        "declared in the public headers but not exported: Ns::Thing::Clear (2 declared, 1 exported)",
    };
    EXPECT_EQ(findings, expected);
}

TEST(SymbolCheck, ExportMapNamesTheDeclaredInterfaceAndHidesTheRest) {
    HeaderInterface h;
    scanHeader(HEADER, h);
    const std::string map = exportMap(h, "libthing");
    // Each expected line must appear whole, newline included.
    for (const char* line : {
             "    cOpen;",  // C functions and variables by name
             "    version;",
             "    table;",
             "    get_Ver;",             // an unqualified function: C ...
             "    _Z7get_Ver*;",         // ... or C++, any parameters
             "    _ZN2Ns5Clear[EBI]*;",  // a namespace function, also with an ABI tag
             "    _Zls*;",               // a free operator by its code
             "    _ZN2Ns5Thing*;",       // a class whole: members, const members,
             "    _ZNK2Ns5Thing*;",
             "    _ZTVN2Ns5ThingE;",  // its type information,
             "    _ZTIN2Ns5ThingE;",
             "    _ZTh*_N2Ns5Thing*;",  // and the thunks of its overriders
             "    _ZTI3rec;",
             "  local: *;",
         })
        EXPECT_NE(map.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << map;
    // helper has an inline body, so no pattern names it; operator== belongs to Thing and
    // operator<< has a code, so nothing is left unmapped.
    EXPECT_EQ(map.find("helper"), std::string::npos);  // inline: nothing to export
    EXPECT_EQ(map.find("not mapped"), std::string::npos);
}
