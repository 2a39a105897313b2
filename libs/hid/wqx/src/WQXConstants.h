// WQX filter-wheel constants: products, report commands, states and defaults.
#pragma once
#include <array>
#include <cstddef>

namespace wqx {

constexpr std::array<unsigned short, 2> kProductIds{0x1F01, 0x1F02};
constexpr std::size_t kPathSize = 512;
constexpr const char* kSdkVersion = "1, 5, 0615";
constexpr const char* kPropertyName = "WQX";

// Byte 4 of a query or action request.
constexpr unsigned char kQueryStatus = 0x01;
constexpr unsigned char kQueryFirmware = 0x04;
constexpr unsigned char kActionClearError = 0x0F;
constexpr unsigned char kActionCalibrate = 0x01;
constexpr unsigned char kActionMove = 0x02;  // bit 0: the wheel turns one way only

constexpr int kStateNone = 0;
constexpr int kStateIdle = 1;
constexpr int kStateError = 6;

constexpr int kUnset = -99;           // slot count, target and last position before known
constexpr int kDefaultRepeatLimit = 3;
constexpr int kSplitSlotCount = 6;    // one-way wheels with more slots split long moves
constexpr int kSplitDistance = 5;
constexpr int kSecondLayoutFirmware = 15;  // firmware reply byte 4 above this: second layout

}  // namespace wqx
