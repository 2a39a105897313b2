// An open camera's acquisition parameters without a camera: a configuration built in memory
// (every pattern word distinct, so a recorded block shows which record and binning list went
// where), a platform, and a front end over the register double.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CamCfgMatrix.h"
#include "CameraIo.h"
#include "FakeCamIo.h"
#include "KvnCamData.h"
#include "PlatformData.h"

namespace krvtest {

// Horizontal record number n (1 to 17 in the record's field order) with the given number of
// binning lists: mask 0xn0AA, reference words 0xn001, 0xn002, list b (1-based) 0xn0b1, 0xn0b2,
// signal word 0xn0F1.
CamCfg::KVN_HPATTERN_FILE makeHPattern(uint16_t n, int lists);
// The block a load of this record at this binning sends: reference, list, signal.
std::vector<uint16_t> hBlock(const CamCfg::KVN_HPATTERN_FILE& pattern, uint16_t binning);

// The one-output sensor of the register example: 1100 x 1050 total, 1000 x 1000 imaging,
// clamp 20, underscan 10, row offset binning 1, latencies 2 (primary) and 3 (alternative),
// 16-bit then 12-bit first-generation converters, three normal and two fast binning lists.
std::shared_ptr<CKvnCamData> makeCamData();

using Trace = std::vector<std::string>;

inline Trace operator+(Trace a, const Trace& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The register writes of CameraIo::Reset, as trace lines.
std::vector<std::string> resetTrace(bool flush);
// A pattern load as trace lines, register 3 holding 0 before: set the load bit, the block,
// clear the load bit.
std::vector<std::string> loadTrace(uint16_t loadBit, uint16_t reg, const std::vector<uint16_t>& words);
std::string hexText(uint16_t value);
// Each call of the double as one line: "W<reg>=<hex>", "R<reg>", "S<reg>:<words>" (hex),
// "M<reg>:<words>", other operations by name.
Trace traceOf(const FakeCamIo& io);

struct AcqParamsFixture {
    explicit AcqParamsFixture(CamModel::InterfaceType type = CamModel::Interface_Usb,
                              std::shared_ptr<PlatformData> platformData = std::make_shared<TarvikData>());

    std::vector<std::string> trace() const { return traceOf(*io); }
    // Writes that changed the camera, SRMD/MRMD blocks included.
    bool nothingWritten() const;

    std::shared_ptr<CKvnCamData> data = makeCamData();
    std::shared_ptr<FakeCamIo> io = std::make_shared<FakeCamIo>();
    std::shared_ptr<CameraIo> front;
    std::shared_ptr<PlatformData> platform;
};

}  // namespace krvtest
