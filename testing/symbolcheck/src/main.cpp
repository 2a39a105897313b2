// zant_symbol_check <library.so> <public header>...
// Exits 0 when the library exports exactly what its public headers declare; lists each difference.
// zant_symbol_check --export-map <library name> <public header>...
// Prints the linker version script that exports that interface and keeps the rest inside.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "zanttest/symbolcheck.h"

int main(int argc, char** argv) {
    const bool map = argc > 1 && std::string(argv[1]) == "--export-map";
    const int first = map ? 3 : 2;
    if (argc < first + 1) {
        std::fprintf(stderr,
                     "usage: %s <library.so> <public header>...\n"
                     "       %s --export-map <library name> <public header>...\n",
                     argv[0], argv[0]);
        return 2;
    }
    zanttest::HeaderInterface headers;
    for (int i = first; i < argc; ++i) {
        std::ifstream in(argv[i]);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
        std::ostringstream text;
        text << in.rdbuf();
        zanttest::scanHeader(text.str(), headers);
    }
    if (map) {
        std::fputs(zanttest::exportMap(headers, argv[2]).c_str(), stdout);
        return 0;
    }
    std::string error;
    auto symbols = zanttest::dynamicSymbols(argv[1], error);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    auto findings = zanttest::checkInterface(headers, symbols);
    for (const std::string& f : findings) std::printf("%s\n", f.c_str());
    std::printf("%s: %zu functions and %zu variables declared, %zu symbols exported, %zu differences\n",
                argv[1], headers.functions.size(), headers.variables.size(), symbols.size(), findings.size());
    return findings.empty() ? 0 : 1;
}
