// The second-generation camera base and the steps its models share.
#include "CamGen2Base.h"

#include <exception>
#include <sstream>

#include "CamGen2CcdAcqParams.h"
#include "CameraIo.h"
#include "ImgFix.h"
#include "InterfaceHelper.h"
#include "KrvLogger.h"
#include "KvnCamData.h"
#include "ModeFsm.h"
#include "PlatformData.h"
#include "help.h"
#include "krvHelper.h"

namespace {
// The same register index, 12, is RegAdSelect in CamGen2CcdAcqParams, where the converter select
// bit also lives. That is why the readout bit is changed by a masked write rather than a plain
// write.
constexpr uint16_t RegAdSelect = 12;
constexpr uint16_t RegModelBits = 59;
constexpr uint16_t DualReadoutBit = 0x0008;
constexpr uint16_t InterlineBit = 0x0020;

// Selects one or two converter outputs on the camera, records the count and reloads the speed,
// whose settings depend on it.
void writeReadout(CameraIo& io, CcdAcqParams& acq, uint16_t& numOutputs, bool dual) {
    // Setting ORs DualReadoutBit into the register. Clearing passes its complement, 0xFFF7, so the
    // AND drops only that bit and leaves the converter select bits alone.
    if (dual) {
        io.ReadMirrorOrWriteReg(RegAdSelect, DualReadoutBit);
    } else {
        io.ReadMirrorAndWriteReg(RegAdSelect, static_cast<uint16_t>(~DualReadoutBit));
    }
    // The count is updated before the reload so that SetSpeed sees the new number of outputs.
    // SetSpeed(GetSpeed()) reapplies the current speed rather than changing it.
    numOutputs = dual ? 2 : 1;
    acq.SetSpeed(acq.GetSpeed());
}
}  // namespace

// m_Gen2Tag is the unit name given to every log line and rethrown error in this class.
CamGen2Base::CamGen2Base(CamModel::PlatformType type) : KorvelCam(type), m_Gen2Tag("CamGen2Base") {}

CamGen2Base::~CamGen2Base() = default;

// Each call is a fresh transfer into a zero-initialised status block. Any std::exception it raises
// is rethrown as a Korvel error of type Transfer.
CameraStatusRegs CamGen2Base::GetStatus() try {
    CameraStatusRegs::AdvStatus status{};
    Io("GetStatus").GetStatus(status);
    return CameraStatusRegs(status);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Gen2Tag, __LINE__, Krv::ErrorType_Transfer);
}

// This reads the camera each time, so repeated calls cost one status transfer apiece.
Krv::Status CamGen2Base::GetImagingStatus() try {
    return ImagingStatusOf(GetStatus());
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Gen2Tag, __LINE__, Krv::ErrorType_Transfer);
}

void CamGen2Base::DefaultStartExposure(double Duration, bool IsLight, bool ResetAroundRegs) try {
    StartExposureSteps(Duration, IsLight, ResetAroundRegs, m_Gen2Tag);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Gen2Tag, __LINE__, Krv::ErrorType_Transfer);
}

void CamGen2Base::GetImage(std::vector<uint16_t>& image) try {
    Io("GetImage");
    LogDetail(m_Gen2Tag, "Getting Image.", __LINE__);
    // Image data can be read only while exposing, while imaging is active, or once the image is
    // ready. Any other state refuses before ReadImageSteps touches the camera.
    const Krv::Status status = GetImagingStatus();
    if (status != Krv::Status_Exposing && status != Krv::Status_ImagingActive && status != Krv::Status_ImageReady) {
        krvHelper::throwRuntimeException(m_Gen2Tag,
                                         "Invalid imaging status, " + std::to_string(status) +
                                             ", for getting image data.",
                                         __LINE__, Krv::ErrorType_WrongState);
    }
    ReadImageSteps(image, m_Gen2Tag);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Gen2Tag, __LINE__, Krv::ErrorType_Transfer);
}

void CamGen2Base::StopExposure(bool Digitize) try {
    StopExposureModeNorm(Digitize);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Gen2Tag, __LINE__, Krv::ErrorType_Transfer);
}

int32_t CamGen2Base::GetAvailableMemory() {
    return 32768;
}

// This counts converters, not outputs in use, so it stays 2 when IsDualReadout is false. It
// matches the two converters, 0 and 1, in CamGen2CcdAcqParams.
int32_t CamGen2Base::GetNumAds() {
    return 2;
}

// Above CoolerDriveMax the result is 100, and below CoolerDriveOffset it is 0. In between it
// scales linearly: with offset 100 and span 400, a drive of 300 gives (300 − 100) / 400 × 100 =
// 50. The upper clamp tests CoolerDriveMax, not offset plus span.
double CamGen2Base::GetCoolerDrive() try {
    const PlatformData& p = Platform("GetCoolerDrive");
    const double drive = GetStatus().CoolerDrive();
    if (drive > p.CoolerDriveMax) return 100.0;
    if (drive < p.CoolerDriveOffset) return 0.0;
    return (drive - p.CoolerDriveOffset) / p.CoolerDriveSpan * 100.0;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Gen2Tag, __LINE__, Krv::ErrorType_Transfer);
}

double CamGen2Base::GetTempHeatsink() try {
    return DefaultGetTempHeatsink();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Gen2Tag, __LINE__, Krv::ErrorType_Transfer);
}

// In TDI mode the depth is the TDI row count; otherwise it is the number of images.
uint16_t CamGen2Base::ExposureZ() try {
    ModeFsm& mode = Mode("ExposureZ");
    return mode.GetMode() == Krv::CameraMode_TDI ? mode.GetTdiRows() : GetImageCount();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Gen2Tag, __LINE__, Krv::ErrorType_Transfer);
}

// Without bulk download, images come back one at a time, so the depth is 1 whatever the mode.
uint16_t CamGen2Base::GetImageZ() try {
    ModeFsm& mode = Mode("GetImageZ");
    if (!mode.IsBulkDownloadOn()) return 1;
    return mode.GetMode() == Krv::CameraMode_TDI ? mode.GetTdiRows() : GetImageCount();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Gen2Tag, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t CamGen2Base::GetIlluminationMask() {
    return 0xFFFF;
}

// The order of steps matters. Old objects are released before the new io is made. The firmware
// revision and id are stored before the checks that compare against them. CfgCamFromId fills
// camData before the defaults are updated. The mode FSM and acquisition parameters are built last,
// because both take camData and camIo. isConnected becomes true only after every step has
// succeeded.
void CamGen2Base::DefaultOpenConnection(const std::string& ioType, const std::string& DeviceAddr,
                                        uint16_t FirmwareRev, uint16_t Id, const std::string& unit,
                                        bool logConnect) try {
    ReleaseConnectionObjects();
    MakeCamIo(InterfaceHelper::DetermineInterfaceType(ioType), DeviceAddr);
    firmwareRev = FirmwareRev;
    cameraId = Id;
    VerifyFrmwrRev();
    VerifyCamId(unit);
    CfgCamFromId(cameraId);
    UpdateCfgDefaults();
    camMode = std::make_shared<CamGen2ModeFsm>(camIo, camData, firmwareRev);
    ccdAcqParams = std::make_shared<CamGen2CcdAcqParams>(camData, camIo, platformData);
    isConnected = true;
    if (logConnect) LogConnectAndDisconnect(true);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(unit, __LINE__, Krv::ErrorType_Connect);
}

// The id read from the camera must equal the one given to DefaultOpenConnection. A mismatch fails
// the connection with a Connect error.
void CamGen2Base::VerifyCamId(const std::string& unit) {
    const uint16_t read = Io("VerifyCamId").GetId();
    if (read != cameraId) {
        krvHelper::throwRuntimeException(unit,
                                         "Error: Expected camera id of " + std::to_string(cameraId) +
                                             ". Read from camera id of " + std::to_string(read),
                                         __LINE__, Krv::ErrorType_Connect);
    }
}

// CamGen2CcdAcqParams::Init programs the converters from these four members, so a value set here
// reaches the camera only through a later Init. Extraction stops at the first non-digit: "300"
// gives 300, "12abc" gives 12, and "abc" or "70000" keep the matrix value.
void CamGen2Base::ApplyStrDbDefaults(const CamInfo::StrDb& db, const std::string& unit) {
    CamCfg::KVN_CAMERA_METADATA& meta = camData->m_MetaData;
    const std::pair<int, uint16_t*> fields[] = {{CamInfo::StrDb_DefaultGainLeft, &meta.DefaultGainLeft},
                                                {CamInfo::StrDb_DefaultOffsetLeft, &meta.DefaultOffsetLeft},
                                                {CamInfo::StrDb_DefaultGainRight, &meta.DefaultGainRight},
                                                {CamInfo::StrDb_DefaultOffsetRight, &meta.DefaultOffsetRight}};
    for (const auto& [index, field] : fields) {
        const std::string& text = db.Texts[static_cast<std::size_t>(index)];
        if (text == CamInfo::NotSet) continue;
        std::istringstream in(text);
        unsigned long value = 0;
        // A text that is no number (or too large) would program 0 or 65535: keep the matrix value.
        if (!(in >> value) || value > 0xFFFF) {
            krvHelper::LogWarningMsg(unit,
                                     "Ignoring string database text " + std::to_string(index) + " \"" + text +
                                         "\"; keeping " + std::to_string(*field),
                                     __LINE__);
            continue;
        }
        *field = static_cast<uint16_t>(value);
    }
}

bool CamGen2Base::AreColsCentered() {
    // Each output reads its half of a row from its own end, so the region must be symmetric about
    // the row's centre: the condition the imaging registers are computed under. The start column
    // counts from the first column after the clamp columns; an odd column count reads one column
    // fewer, at the region's right end.
    const CamCfg::KVN_CAMERA_METADATA& m = CamData("AreColsCentered").m_MetaData;
    // With TotalColumns 1000 and ClampColumns 10, the centre is 490. A region of 400 columns at
    // bin 1 has halfWidth 200, so it is centred only when it starts at 290. A width of 0 or 1
    // gives halfWidth 0 and is never centred.
    const int centre = CamGen2CcdAcqParams::CentreColumn(m);
    const int halfWidth = GetRoiNumCols() / 2 * GetRoiBinCol();
    return halfWidth > 0 && GetRoiStartCol() + halfWidth == centre;
}

void CamGen2Base::CheckDualReadoutColumns(const std::string& unit) {
    // Single-output systems return at once, because only two outputs need a symmetric region.
    if (!IsDualReadout() || AreColsCentered()) return;
    krvHelper::throwRuntimeException(unit,
                                     "Colmns not centered on dual readout system: ; start col = " +
                                         std::to_string(GetRoiStartCol()) +
                                         "; # roi cols = " + std::to_string(GetRoiNumCols()),
                                     __LINE__, Krv::ErrorType_BadArgument);
}

// With 401 ROI columns and a pixel shift of 3: without dualAdjust, cols = 401 + 6 = 407. Dual
// readout drops the odd column, giving 401 − 1 + 6 = 406, and one output adds a single shift for
// 404. rows is 1 only when tdiOneRow is set and the mode is TDI. The dynamic_cast throws
// std::bad_cast if acq is not a CamGen2CcdAcqParams.
void CamGen2Base::ExposureRowsCols(uint16_t& rows, uint16_t& cols, bool tdiOneRow, bool dualAdjust) {
    CcdAcqParams& acq = AcqParams("ExposureAndGetImgRC");
    const uint16_t shift = acq.GetPixelShift();
    rows = tdiOneRow && Mode("ExposureAndGetImgRC").GetMode() == Krv::CameraMode_TDI ? 1 : acq.GetRoiNumRows();
    if (!dualAdjust) {
        cols = static_cast<uint16_t>(acq.GetRoiNumCols() + 2 * shift);
    } else if (IsDualReadout()) {
        const auto& gen2 = dynamic_cast<CamGen2CcdAcqParams&>(acq);
        cols = static_cast<uint16_t>(acq.GetRoiNumCols() - gen2.GetOddColsAdjust() + 2 * shift);
    } else {
        cols = static_cast<uint16_t>(acq.GetRoiNumCols() + shift);
    }
}

// The parameter camData shadows the member of the same name, so the output count is fetched
// through CamData(). The padding passed to the fixers matches what ExposureRowsCols added: 2 ×
// shift for two outputs, 1 × shift for one. Any other count throws.
void CamGen2Base::FixOneOrTwoOutputs(const std::vector<uint16_t>& camData, std::vector<uint16_t>& image,
                                     int32_t rows, int32_t cols, const std::string& unit) {
    const uint16_t outputs = CamData("FixImgFromCamera").m_MetaData.NumAdOutputs;
    const uint16_t shift = AcqParams("FixImgFromCamera").GetPixelShift();
    if (outputs == 2) {
        ImgFix::DualOuputFix(camData, image, rows, cols, 2 * shift);
    } else if (outputs == 1) {
        ImgFix::SingleOuputCopy(camData, image, rows, cols, shift);
    } else {
        krvHelper::throwRuntimeException(unit, "Invaild number of ad ouputs = " + std::to_string(outputs), __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
}

// This copies the metadata's InterlineCCD flag into one bit of register 59 and leaves the other
// bits as they are.
void CamGen2Base::SetIsInterlineBit() {
    CameraIo& io = Io("SetIsInterlineBit");
    if (CamData("SetIsInterlineBit").m_MetaData.InterlineCCD) {
        io.ReadOrWriteReg(RegModelBits, InterlineBit);
    } else {
        io.ReadAndWriteReg(RegModelBits, static_cast<uint16_t>(~InterlineBit));
    }
}

// Dual readout is judged from the metadata count alone, never from the register; writeReadout
// keeps the two in step.
bool CamGen2Base::IsDualReadout() {
    return CamData("GetDualReadout").m_MetaData.NumAdOutputs == 2;
}

void CamGen2Base::SwitchReadout(bool on, bool supported, const std::string& unit) {
    CameraIo& io = Io("SetDualReadout");
    CcdAcqParams& acq = AcqParams("SetDualReadout");
    // Asking for the current state writes nothing. Switching off is always allowed; only switching
    // on checks supported.
    if (on == IsDualReadout()) return;
    if (on && !supported) {
        krvHelper::throwRuntimeException(unit, "Dual read out not supported on this camera", __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    writeReadout(io, acq, camData->m_MetaData.NumAdOutputs, on);
}

// After this, NumAdOutputs is 1 even on two-output cameras, so dual readout needs a later
// SwitchReadout(true, ...).
void CamGen2Base::StartInSingleReadout() {
    if (!IsDualReadout()) return;
    CcdAcqParams& acq = AcqParams("Init");
    writeReadout(Io("Init"), acq, camData->m_MetaData.NumAdOutputs, false);
}

// The inner handlers log a failed close. The outer catch swallows a failure of the logging itself,
// because an exception leaving a noexcept function would call std::terminate.
void CamGen2Base::CloseFromDestructor(const std::string& cls) noexcept {
    try {
        try {
            if (isConnected) DefaultCloseConnection();
        } catch (const std::exception& e) {
            krvHelper::LogErrorMsg(cls, "Exception caught in ~" + cls + " msg = " + e.what(), __LINE__);
        } catch (...) {
            krvHelper::LogErrorMsg(cls, "Unknown exception caught stopping exposure in ~" + cls, __LINE__);
        }
    } catch (...) {
        // The log sink failed too; a destructor lets nothing out.
    }
}
