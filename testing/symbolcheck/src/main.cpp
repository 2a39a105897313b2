// zant_symbol_check <library.so> <public header>...
// Exits 0 when the library exports exactly what its public headers declare; lists each difference.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "zanttest/symbolcheck.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <library.so> <public header>...\n", argv[0]);
        return 2;
    }
    zanttest::HeaderInterface headers;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i]);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
        std::ostringstream text;
        text << in.rdbuf();
        zanttest::scanHeader(text.str(), headers);
    }
    std::string error;
    auto symbols = zanttest::dynamicSymbols(argv[1], error);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    auto findings = zanttest::checkInterface(headers, symbols);
    for (const std::string& f : findings) std::printf("%s\n", f.c_str());
    std::printf("%s: %zu functions and %zu variables declared, %zu symbols exported, %zu differences\n", argv[1],
                headers.functions.size(), headers.variables.size(), symbols.size(), findings.size());
    return findings.empty() ? 0 : 1;
}
