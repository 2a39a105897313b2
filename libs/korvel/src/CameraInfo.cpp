// Camera identity: generations by firmware revision, raw-id masks, and the platform and
// model texts of a camera id from the configuration matrix.
#include "CameraInfo.h"

#include <exception>

#include "KorvelConstants.h"
#include "krvHelper.h"
#include "parseCfgTabDelim.h"

namespace {

const std::string kUnit = "CameraInfo";

// A missing or unreadable matrix, or one without the id, is the library's own error: discovery
// over USB and over Ethernet both pass it to the caller.
CamCfg::KVN_CAMERA_METADATA matrixRow(uint16_t id) {
    try {
        return parseCfgTabDelim::FetchMetaData(krvHelper::GetCamCfgDir() + krvHelper::GetCfgFileName(), id);
    } catch (const std::exception& e) {
        krvHelper::throwRuntimeException(kUnit, e.what(), __LINE__, Krv::ErrorType_BadConfig);
    }
}

}  // namespace

uint16_t CamModel::MaskRawId(uint16_t firmwareRev, uint16_t rawId) {
    if (IsOska(firmwareRev)) return rawId & KrvConst::Gen1IdMask;
    if (IsGen2Platform(firmwareRev)) return rawId & KrvConst::Gen2IdMask;
    krvHelper::throwRuntimeException(kUnit,
                                     "Invalid camera firmware revision = " + std::to_string(firmwareRev),
                                     __LINE__, Krv::ErrorType_BadConfig);
}

bool CamModel::IsOska(uint16_t firmwareRev) {
    return firmwareRev >= KrvConst::Gen1FirstRev && firmwareRev <= KrvConst::Gen1LastRev;
}

bool CamModel::IsGen2Platform(uint16_t firmwareRev) {
    return firmwareRev >= KrvConst::Gen2FirstRev && firmwareRev <= KrvConst::Gen2LastRev;
}

bool CamModel::IsFirmwareRevGood(uint16_t firmwareRev) {
    return IsOska(firmwareRev) || IsGen2Platform(firmwareRev);
}

std::string CamModel::GetNoOpFirmwareRev() {
    return "0";
}

std::string CamModel::GetPlatformStr(uint16_t id, bool isEthernet) {
    if (id == KrvConst::TevraCameraId) return "Tevra";
    const std::string line = matrixRow(id).CameraLine;
    // First-generation cameras are told apart by how they are attached.
    if (line == "Oska") return line + (isEthernet ? "E" : "U");
    return line;
}

std::string CamModel::GetModelStr(uint16_t id) {
    return matrixRow(id).CameraModel;
}

CamModel::PlatformType CamModel::GetPlatformType(uint16_t id, bool isEthernet) {
    return GetPlatformType(GetPlatformStr(id, isEthernet));
}

CamModel::PlatformType CamModel::GetPlatformType(const std::string& platformText) {
    static const struct {
        const char* prefix;
        PlatformType type;
    } kPrefixes[] = {
        {"OskaU", Platform_OskaU}, {"OskaE", Platform_OskaE}, {"Tarvik", Platform_Tarvik},
        {"Quelm", Platform_Quelm}, {"Dovik", Platform_Dovik}, {"OskaF", Platform_OskaF},
        {"Tevra", Platform_Tevra},
    };
    for (const auto& entry : kPrefixes) {
        if (platformText.rfind(entry.prefix, 0) == 0) return entry.type;
    }
    return Platform_Unknown;
}
