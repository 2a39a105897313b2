// The dynamic symbols a shipped library defines, as `nm -D` lists them, without the few the
// linker always adds: the symbol check of each HID library's tests.
#pragma once
#include <cstdio>
#include <set>
#include <string>

inline std::set<std::string> exportedSymbols(const std::string& library) {
    std::set<std::string> names;
    FILE* pipe = popen(("nm -D --defined-only " + library).c_str(), "r");
    if (pipe == nullptr) return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char address[64], type[8], name[900];
        if (std::sscanf(line, "%63s %7s %899s", address, type, name) == 3) names.insert(name);
    }
    if (pclose(pipe) != 0) names.insert("<nm failed>");
    for (const char* linkerMade : {"_init", "_fini", "_edata", "_end", "__bss_start"}) names.erase(linkerMade);
    return names;
}
