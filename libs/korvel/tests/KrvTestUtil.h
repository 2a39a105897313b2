// Small helpers for the Korvel tests: the text of a thrown error and its parts.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace krvtest {

// Installs a small controller image (two data records, 4 bytes at 0 and 1 at 0x10, and the end
// record) as "<table>.hex" in the Korvel resource folder of `prefix` (the test's ZANTPREFIX).
inline void installFirmware(const std::string& prefix, const std::string& table) {
    const std::string dir = prefix + "/Contents/Resources/Korvel/";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + table + ".hex") << ":0400000001020304F2\n:01001000AA45\n:00000001FF\n";
}

inline bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs f, which must throw std::runtime_error, and returns the text.
template <class F>
std::string thrownText(F f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

// A library error: "libkorvel:" + unit + "(" line "):" + message + ":" + kind.
inline ::testing::AssertionResult isKorvelError(const std::string& text, const std::string& unit,
                                                const std::string& message, int kind) {
    const bool ok = text.rfind("libkorvel:" + unit + "(", 0) == 0 &&
                    endsWith(text, "):" + message + ":" + std::to_string(kind));
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got \"" << text << "\", want unit " << unit << ", message \""
                                         << message << "\", kind " << kind;
}

}  // namespace krvtest
