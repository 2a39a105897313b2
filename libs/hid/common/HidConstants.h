// Constants shared by the HID accessory libraries: vendor, table sizes, report layout, result codes.
#pragma once
#include <cstddef>

namespace hidcommon {

constexpr unsigned short kVendorId = 0x03C3;
constexpr int kSlotCount = 128;          // device slots, and so IDs 0..127
constexpr int kOpLockCount = 32;         // per-operation locks of one slot

constexpr unsigned char kOutReportId = 3;     // every report sent is feature report 3...
constexpr unsigned char kInReportId = 1;      // ...and every report read feature report 1
constexpr std::size_t kOutReportLength = 16;
constexpr std::size_t kInReportLength = 17;
constexpr std::size_t kReportBufferSize = 128;
constexpr unsigned char kMagic1 = 0x7E;
constexpr unsigned char kMagic2 = 0x5A;
constexpr unsigned char kGroupAction = 1;
constexpr unsigned char kGroupQuery = 2;
constexpr unsigned char kGroupSet = 3;

constexpr int kReportPauseMs = 200;

// Result codes the three libraries share (the higher codes differ between them).
constexpr int kResultOk = 0;
constexpr int kResultInvalidIndex = 1;
constexpr int kResultInvalidId = 2;
constexpr int kResultInvalidValue = 3;
constexpr int kResultRemoved = 4;

}  // namespace hidcommon
