// The camera configuration records: clearing, converter-kind conversions, and the table of
// matrix cells shared by the reader and the dump.
#include "CamCfgMatrix.h"

#include <stdexcept>

#include "CamCfgFields.h"
#include "KorvelConstants.h"

namespace CamCfg {

namespace {
using M = KVN_CAMERA_METADATA;

// Each overload sets the name, the kind and exactly one member pointer, chosen by overload
// resolution on the member's type. A reader that dispatches on kind therefore finds its pointer
// set and the other four null.
MetaField field(const char* name, std::string M::*member) {
    MetaField f;
    f.name = name;
    f.kind = MetaField::Text;
    f.text = member;
    return f;
}
MetaField field(const char* name, uint16_t M::*member) {
    MetaField f;
    f.name = name;
    f.kind = MetaField::U16;
    f.u16 = member;
    return f;
}
MetaField field(const char* name, bool M::*member) {
    MetaField f;
    f.name = name;
    f.kind = MetaField::Flag;
    f.flag = member;
    return f;
}
MetaField field(const char* name, double M::*member) {
    MetaField f;
    f.name = name;
    f.kind = MetaField::Real;
    f.real = member;
    return f;
}
MetaField field(const char* name, KvnAdType M::*member) {
    MetaField f;
    f.name = name;
    f.kind = MetaField::AdType;
    f.adType = member;
    return f;
}
// A real number that the matrix writes as a whole number.
MetaField wholeNumber(const char* name, double M::*member) {
    // The entry keeps the Real overload's f.real pointer and only relabels the kind, so code that
    // handles U16AsReal must read f.real; f.u16 stays null.
    MetaField f = field(name, member);
    f.kind = MetaField::U16AsReal;
    return f;
}
}  // namespace

// The table is built once, on the first call, as a function-local static and lives until program
// exit. Every call returns a reference to that same vector.
const std::vector<MetaField>& MetaFieldsInCellOrder() {
    // Position is the cell mapping: index 0 (Sensor) is read from cell 1, and index 22
    // (ShutterCloseDelay) from cell 23. Inserting or moving one entry shifts every later cell, and
    // the 67 entries must match the 67 cells.
    static const std::vector<MetaField> fields = {
        field("Sensor", &M::Sensor),
        field("CameraId", &M::CameraId),
        field("CameraLine", &M::CameraLine),
        field("CameraModel", &M::CameraModel),
        field("InterlineCCD", &M::InterlineCCD),
        field("SupportsSerialA", &M::SupportsSerialA),
        field("SupportsSerialB", &M::SupportsSerialB),
        field("SensorTypeCCD", &M::SensorTypeCCD),
        field("TotalColumns", &M::TotalColumns),
        field("ImagingColumns", &M::ImagingColumns),
        field("ClampColumns", &M::ClampColumns),
        field("PreRoiSkipColumns", &M::PreRoiSkipColumns),
        field("PostRoiSkipColumns", &M::PostRoiSkipColumns),
        field("OverscanColumns", &M::OverscanColumns),
        field("TotalRows", &M::TotalRows),
        field("ImagingRows", &M::ImagingRows),
        field("UnderscanRows", &M::UnderscanRows),
        field("OverscanRows", &M::OverscanRows),
        field("VFlushBinning", &M::VFlushBinning),
        field("EnableSingleRowOffset", &M::EnableSingleRowOffset),
        field("RowOffsetBinning", &M::RowOffsetBinning),
        field("HFlushDisable", &M::HFlushDisable),
        wholeNumber("ShutterCloseDelay", &M::ShutterCloseDelay),
        field("PixelSizeX", &M::PixelSizeX),
        field("PixelSizeY", &M::PixelSizeY),
        field("Color", &M::Color),
        field("ReportedGainSixteenBit", &M::ReportedGainSixteenBit),
        field("MinSuggestedExpTime", &M::MinSuggestedExpTime),
        field("CoolingSupported", &M::CoolingSupported),
        field("RegulatedCoolingSupported", &M::RegulatedCoolingSupported),
        field("TempSetPoint", &M::TempSetPoint),
        field("TempRampRateOne", &M::TempRampRateOne),
        field("TempRampRateTwo", &M::TempRampRateTwo),
        field("TempBackoffPoint", &M::TempBackoffPoint),
        field("PrimaryADType", &M::PrimaryADType),
        field("AlternativeADType", &M::AlternativeADType),
        field("PrimaryADLatency", &M::PrimaryADLatency),
        field("AlternativeADLatency", &M::AlternativeADLatency),
        field("IRPreflashTime", &M::IRPreflashTime),
        field("AdCfg", &M::AdCfg),
        field("DefaultGainLeft", &M::DefaultGainLeft),
        field("DefaultOffsetLeft", &M::DefaultOffsetLeft),
        field("DefaultGainRight", &M::DefaultGainRight),
        field("DefaultOffsetRight", &M::DefaultOffsetRight),
        field("DefaultRVoltage", &M::DefaultRVoltage),
        field("DefaultDataReduction", &M::DefaultDataReduction),
        field("VideoSubSample", &M::VideoSubSample),
        field("AmpCutoffDisable", &M::AmpCutoffDisable),
        field("NumAdOutputs", &M::NumAdOutputs),
        field("SupportsSingleDualReadoutSwitching", &M::SupportsSingleDualReadoutSwitching),
        field("VerticalPattern", &M::VerticalPattern),
        field("SkipPatternNormal", &M::SkipPatternNormal),
        field("ClampPatternNormal", &M::ClampPatternNormal),
        field("RoiPatternNormal", &M::RoiPatternNormal),
        field("SkipPatternFast", &M::SkipPatternFast),
        field("ClampPatternFast", &M::ClampPatternFast),
        field("RoiPatternFast", &M::RoiPatternFast),
        field("VerticalPatternVideo", &M::VerticalPatternVideo),
        field("SkipPatternVideo", &M::SkipPatternVideo),
        field("ClampPatternVideo", &M::ClampPatternVideo),
        field("RoiPatternVideo", &M::RoiPatternVideo),
        field("SkipPatternNormalDual", &M::SkipPatternNormalDual),
        field("ClampPatternNormalDual", &M::ClampPatternNormalDual),
        field("RoiPatternNormalDual", &M::RoiPatternNormalDual),
        field("SkipPatternFastDual", &M::SkipPatternFastDual),
        field("ClampPatternFastDual", &M::ClampPatternFastDual),
        field("RoiPatternFastDual", &M::RoiPatternFastDual),
    };
    return fields;
}

// The whole record is reset from a value-initialised temporary first; only then is CameraId
// overwritten. Doing it the other way round would let the reset wipe the cleared id.
void Clear(KVN_CAMERA_METADATA& meta) {
    meta = KVN_CAMERA_METADATA{};
    meta.CameraId = KrvConst::ClearedCameraId;
}

void Clear(KVN_VPATTERN_FILE& pattern) {
    pattern = KVN_VPATTERN_FILE{};
}

void Clear(KVN_HPATTERN_FILE& pattern) {
    pattern = KVN_HPATTERN_FILE{};
}

// Only the four listed enumerators pass, and they are returned unchanged as the enum. Any other
// int throws, and the message carries the rejected value.
KvnAdType ConvertInt2KvnAdType(int value) {
    switch (value) {
        case KvnAdType_None:
        case KvnAdType_Oska_Sixteen:
        case KvnAdType_Oska_Twelve:
        case KvnAdType_Tarvik_Sixteen:
            return static_cast<KvnAdType>(value);
        default:
            // Built here, unprefixed and unlogged: callers match this exact text.
            throw std::runtime_error("CamCfgMatrix(" + std::to_string(KrvConst::AdTypeErrorLine) +
                                     "):Undefine KvnAdType: " + std::to_string(value));
    }
}

// This is not an exact inverse of ConvertInt2KvnAdType. KvnAdType_None and any value outside the
// three named cases give the same "CamCfg::KvnAdType_None" text.
std::string KvnAdType2Str(KvnAdType type) {
    switch (type) {
        case KvnAdType_Oska_Sixteen:
            return "CamCfg::KvnAdType_Oska_Sixteen";
        case KvnAdType_Oska_Twelve:
            return "CamCfg::KvnAdType_Oska_Twelve";
        case KvnAdType_Tarvik_Sixteen:
            return "CamCfg::KvnAdType_Tarvik_Sixteen";
        default:
            return "CamCfg::KvnAdType_None";
    }
}

}  // namespace CamCfg
