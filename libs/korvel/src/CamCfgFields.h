// The settings of one matrix row, in the matrix's cell order: one table that the matrix
// reader and the configuration dump both walk.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "CamCfgMatrix.h"

namespace CamCfg {

struct MetaField {
    enum Kind { Text, U16, Flag, Real, U16AsReal, AdType };

    const char* name = nullptr;
    Kind kind = Text;
    std::string KVN_CAMERA_METADATA::*text = nullptr;
    uint16_t KVN_CAMERA_METADATA::*u16 = nullptr;
    bool KVN_CAMERA_METADATA::*flag = nullptr;
    double KVN_CAMERA_METADATA::*real = nullptr;
    KvnAdType KVN_CAMERA_METADATA::*adType = nullptr;
};

// Entry i is filled from cell i + 1 of a camera row (cells 1 to 67).
const std::vector<MetaField>& MetaFieldsInCellOrder();

}  // namespace CamCfg
