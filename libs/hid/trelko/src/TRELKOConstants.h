// TRELKO guide-port adapter constants: product, report IDs of the four lines, sizes.
#pragma once
#include <array>
#include <cstddef>

namespace trelko {

constexpr unsigned short kProductId = 0xCCCC;
constexpr std::size_t kPathSize = 256;
constexpr const char* kSdkVersion = "1, 0, 0, 0";

// Report ID (byte 0) of the pulse report for directions 0..3.
constexpr std::array<unsigned char, 4> kDirectionReportIds{1, 2, 4, 3};

}  // namespace trelko
