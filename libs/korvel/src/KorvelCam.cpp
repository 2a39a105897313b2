// The camera base: ownership, open/close support, configuration, Init's register set-up,
// reset, descriptions, identity and configuration queries, and the front-end pass-throughs.
#include "KorvelCam.h"

#include <algorithm>
#include <exception>

#include "CameraIo.h"
#include "CcdAcqParams.h"
#include "KorvelConstants.h"
#include "KrvLogger.h"
#include "KrvTimer.h"
#include "KvnCamData.h"
#include "ModeFsm.h"
#include "OskaIo.h"
#include "PlatformData.h"
#include "QuelmIo.h"
#include "TarvikBasedIo.h"
#include "krvHelper.h"

namespace {
// Register addresses used by DefaultInit. RegControl (2) and RegControl3 (3) carry the same
// numbers in the cooling and exposure files, which declare their own copies.
constexpr uint16_t RegControl = 2;
constexpr uint16_t RegControl3 = 3;
constexpr uint16_t RegVerticalMask = 9;
constexpr uint16_t RegClampColumns = 13;
constexpr uint16_t RegZeroAtSetUp = 17;
constexpr uint16_t RegImageCount = 18;
constexpr uint16_t RegFlushBinning = 19;
constexpr uint16_t RegIoBlanking = 21;
constexpr uint16_t RegTdiBinningRows = 44;
constexpr uint16_t RegIoDirection = 50;
constexpr uint16_t RegIoAssignment = 51;
constexpr uint16_t RegLedStates = 52;
constexpr uint16_t RegRampRateOne = 57;
constexpr uint16_t RegRampRateTwo = 58;

// Returns the complement of the given bit, which is the mask passed to ReadAndWriteReg. For
// example, clearBit(0x0800) is 0xF7FF, with every bit set except 0x0800.
constexpr uint16_t clearBit(uint16_t bit) {
    return static_cast<uint16_t>(~bit);
}

// True for exactly four platforms: OskaF, Tarvik, Tevra and Dovik. ReadStrDatabase and
// WriteStrDatabase serve these through TarvikBasedIo. Quelm is handled separately, and OskaE/OskaU
// are not included.
bool isSecondGenTarvikBased(CamModel::PlatformType type) {
    return type == CamModel::Platform_OskaF || type == CamModel::Platform_Tarvik ||
           type == CamModel::Platform_Tevra || type == CamModel::Platform_Dovik;
}

// Writes at normal level under the "info" tag; mkMsg folds the unit and source line into the
// message.
void logInfo(const std::string& unit, const std::string& message, int line) {
    KrvLogger::Instance().Write(KrvLogger::Level_Normal, "info", krvHelper::mkMsg(unit, message, line));
}
}  // namespace

// The connection objects and configuration start empty, so every accessor below throws WrongState
// until they are set. firmwareRev starts at 0, so VerifyFrmwrRev compares against 0 until the
// value is assigned.
KorvelCam::KorvelCam(CamModel::PlatformType type)
    : expTimer(std::make_shared<KrvTimer>()),
      platformType(type),
      fileName("KorvelCam"),
      firmwareRev(0),
      cameraId(0),
      imgFetchCount(0),
      imageInProgress(false),
      preFlashOn(false),
      isInitialized(false),
      isConnected(false),
      expectedExposureSecs(0.0) {
    // Starting and stopping at once leaves the timer in its stopped state before any exposure.
    // IsImgDone later stops it again and reads the elapsed seconds.
    expTimer->Start();
    expTimer->Stop();
}

KorvelCam::~KorvelCam() {
    try {
        // GetModel and GetSensor read only camData, which ReleaseConnectionObjects keeps, so this
        // message still works after a disconnect.
        logInfo(fileName, "Deleting camera:\nModel: " + GetModel() + "\nSensor: " + GetSensor() + "\n", __LINE__);
    } catch (...) {
        // A failing log sink must not end the program from a destructor.
    }
}

// Raises a WrongState error whose text names the operation and the missing piece. The accessors
// below rely on this call not returning before they dereference the pointer.
void KorvelCam::NotConnected(const char* operation, const char* what) {
    krvHelper::throwRuntimeException(fileName, std::string(operation) + " failed.  " + what, __LINE__,
                                     Krv::ErrorType_WrongState);
}

// Each accessor returns its object or fails through NotConnected. DefaultInit fetches all five
// before it writes anything, so a missing piece fails before any register has been touched.
CameraIo& KorvelCam::Io(const char* operation) {
    if (!camIo) NotConnected(operation, "Camera is not connected");
    return *camIo;
}

ModeFsm& KorvelCam::Mode(const char* operation) {
    if (!camMode) NotConnected(operation, "Camera is not connected");
    return *camMode;
}

CcdAcqParams& KorvelCam::AcqParams(const char* operation) {
    if (!ccdAcqParams) NotConnected(operation, "Camera is not connected");
    return *ccdAcqParams;
}

// camData is the loaded configuration record. It and platformData survive
// ReleaseConnectionObjects, so the configuration queries keep answering after a disconnect.
const CKvnCamData& KorvelCam::CamData(const char* operation) {
    if (!camData) NotConnected(operation, "No camera configuration loaded");
    return *camData;
}

const PlatformData& KorvelCam::Platform(const char* operation) {
    if (!platformData) NotConnected(operation, "No platform constants");
    return *platformData;
}

// Replaces whatever configuration was loaded with a new record. The record is filled from the
// configuration directory and file for the given camera id.
void KorvelCam::DefaultCfgCamFromId(uint16_t CameraId) {
    camData = std::make_shared<CKvnCamData>();
    camData->Set(krvHelper::GetCamCfgDir(), krvHelper::GetCfgFileName(), CameraId);
}

// Compares the revision the camera reports with firmwareRev. Any difference throws a Connect error
// that quotes both numbers.
void KorvelCam::VerifyFrmwrRev() {
    const uint16_t received = Io("VerifyFrmwrRev").GetFirmwareRev();
    if (received != firmwareRev) {
        krvHelper::throwRuntimeException(fileName,
                                         "firmware rev mis-match expected rev =" + std::to_string(firmwareRev) +
                                             " received from camera rev = " + std::to_string(received),
                                         __LINE__, Krv::ErrorType_Connect);
    }
}

void KorvelCam::LogConnectAndDisconnect(bool Connect) {
    if (Connect) {
        logInfo(fileName, "Successfully created connected to camera:\n" + GetInfo(), __LINE__);
    } else {
        logInfo(fileName, "Disconnecting camera:\nModel: " + GetModel() + "\nSensor: " + GetSensor() + "\n",
                __LINE__);
    }
}

// CancelExposureNoThrow still needs camIo to stop an exposure in progress, so it must run before
// ReleaseConnectionObjects drops the io object.
void KorvelCam::DefaultCloseConnection() {
    LogConnectAndDisconnect(false);
    CancelExposureNoThrow();
    ReleaseConnectionObjects();
}

// Drops the mode, acquisition parameters and io objects and clears the connected flag. camData and
// platformData are deliberately left in place.
void KorvelCam::ReleaseConnectionObjects() {
    camMode.reset();
    ccdAcqParams.reset();
    camIo.reset();
    isConnected = false;
}

void KorvelCam::DefaultInit() {
    CameraIo& io = Io("Init");
    ModeFsm& mode = Mode("Init");
    CcdAcqParams& acq = AcqParams("Init");
    const CKvnCamData& data = CamData("Init");
    const CamCfg::KVN_CAMERA_METADATA& meta = data.m_MetaData;
    const PlatformData& platform = Platform("Init");

    io.Reset(false);
    // Flush commands and post-exposure flushing on.
    io.ReadAndWriteReg(RegControl3, clearBit(0x0800));
    io.ReadAndWriteReg(RegControl3, clearBit(0x1000));
    // Wipes the registers, so everything written after this point rebuilds the camera state from
    // the configuration record and the platform constants. The two Reset(false) calls frame the
    // wipe.
    io.ClearAllRegisters();
    io.Reset(false);
    // The vertical mask register is written before the vertical pattern it belongs to is loaded.
    io.WriteReg(RegVerticalMask, data.m_VerticalPattern.Mask);
    io.LoadVerticalPattern(data.m_VerticalPattern);
    io.WriteReg(RegClampColumns, meta.ClampColumns);
    // The imaging registers are chosen by firmware revision. Register 17 is then zeroed, and
    // acq.Init runs after it.
    acq.SetImagingRegs(firmwareRev);
    io.WriteReg(RegZeroAtSetUp, 0);
    acq.Init();
    io.WriteReg(RegFlushBinning, meta.VFlushBinning);
    if (meta.HFlushDisable) io.ReadOrWriteReg(RegControl, 0x0040);
    // Reset(true) closes the set-up of the imaging registers. The later writes set one image per
    // exposure, bulk download, and the platform's minimum sequence delay.
    io.Reset(true);
    io.WriteReg(RegImageCount, 1);
    mode.SetBulkDownload(true);
    SetSequenceDelay(platform.SequenceDelayMin);
    io.ReadAndWriteReg(RegControl, clearBit(0x0008));  // variable sequence delay
    InitShutterCloseDelay();
    io.WriteReg(RegLedStates, 0);
    // Masking with 0xFFDE clears bits 0x0001 and 0x0020 and keeps all the others.
    io.WriteReg(RegControl, static_cast<uint16_t>(io.ReadReg(RegControl) & 0xFFDE));  // LED mode 2
    io.WriteReg(RegIoAssignment, 0);
    io.WriteReg(RegIoBlanking, 0);
    io.WriteReg(RegIoDirection, 0);
    // TDI defaults: the platform's default rate, with one row in both the mode object and the
    // binning register.
    SetTdiRate(platform.TdiRateDefault);
    mode.SetTdiRows(1);
    io.WriteReg(RegTdiBinningRows, 1);
    SetShutterStrobePeriod(platform.StrobePeriodDefault);
    SetShutterStrobePosition(platform.StrobePositionDefault);
    // Data reduction is only ever set here, never cleared. When the record does not ask for it,
    // the bit keeps the value left after ClearAllRegisters.
    if (meta.DefaultDataReduction) io.ReadOrWriteReg(RegControl3, 0x0001);
    SetCoolerBackoffPoint(meta.TempBackoffPoint);
    io.WriteReg(RegRampRateOne, meta.TempRampRateOne);
    io.WriteReg(RegRampRateTwo, meta.TempRampRateTwo);
    // PreCondCooling is false, so the fan level is always written, even if it already matches.
    // DefaultSetFanMode suspends a running cooler around the write.
    SetFanMode(Krv::FanMode_Low, false);
    // Only the value 1 sets bit 0x0010. Any other value, including other nonzero ones, clears the
    // bit.
    if (meta.AmpCutoffDisable == 1) {
        io.ReadOrWriteReg(RegControl, 0x0010);
    } else {
        io.ReadAndWriteReg(RegControl, clearBit(0x0010));
    }
    // Set last, so any throw earlier in the method leaves the camera marked uninitialized.
    isInitialized = true;
}

// Io is fetched first, so an unconnected camera fails before anything is logged. HardStopExposure
// already resets and cancels the transfer, and the final Reset(true) then follows it.
void KorvelCam::Reset() try {
    CameraIo& io = Io("Reset");
    logInfo(fileName, "Camera Reset Called", __LINE__);
    HardStopExposure("Called from Reset()");
    io.Reset(true);
} catch (const std::exception&) {
    // Every wrapper in these files passes a std::exception to RethrowAsKorvelError, with Transfer
    // as the error type it is given.
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::Reset(bool Flag) try {
    Io("Reset").Reset(Flag);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::ClearAllRegisters() try {
    Io("ClearAllRegisters").ClearAllRegisters();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::ReadReg(uint16_t reg) try {
    return Io("ReadReg").ReadReg(reg);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::WriteReg(uint16_t reg, uint16_t value) try {
    Io("WriteReg").WriteReg(reg, value);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

std::string KorvelCam::GetInfo() try {
    CameraIo& io = Io("GetInfo");
    // Io is checked first, so an unconnected camera throws instead of returning partial text. The
    // front end's own description comes last, after the model, sensor and library version.
    return "Model: " + GetModel() + "\nSensor: " + GetSensor() + "\nlibkorvel: " +
           std::to_string(KrvConst::VersionMajor) + "." + std::to_string(KrvConst::VersionMinor) + "." +
           std::to_string(KrvConst::VersionBuild) + "\n" + io.GetInfo();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

// No configuration gives "Unknown" instead of an error. Example: camera line "AB", platform OskaE
// and model "100" give "ABE-100"; the same record on OskaU gives "ABU-100".
std::string KorvelCam::GetModel() try {
    if (!camData) return "Unknown";
    const CamCfg::KVN_CAMERA_METADATA& meta = camData->m_MetaData;
    std::string model = meta.CameraLine;
    if (platformType == CamModel::Platform_OskaE) model += "E";
    if (platformType == CamModel::Platform_OskaU) model += "U";
    return model + "-" + meta.CameraModel;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

std::string KorvelCam::GetSensor() try {
    // Without a configuration this returns "No Sensor" rather than throwing.
    return camData ? camData->m_MetaData.Sensor : "No Sensor";
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

// Returns the cached revision without touching the camera, so it works even when not connected.
uint16_t KorvelCam::GetFirmwareRev() {
    return firmwareRev;
}

CamModel::PlatformType KorvelCam::GetPlatformType() {
    return platformType;
}

// Asks the front end, so unlike GetPlatformType this throws WrongState when the camera is not
// connected.
CamModel::InterfaceType KorvelCam::GetInterfaceType() try {
    return Io("GetInterfaceType").GetInterfaceType();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

std::string KorvelCam::GetSerialNumber() try {
    return Io("GetSerialNumber").GetSerialNumber();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

std::string KorvelCam::GetDriverVersion() try {
    return Io("GetDriverVersion").GetDriverVersion();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

std::string KorvelCam::GetUsbFirmwareVersion() try {
    return Io("GetUsbFirmwareVersion").GetUsbFirmwareVersion();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::GetUsbVendorInfo(uint16_t& VendorId, uint16_t& ProductId, uint16_t& DeviceId) try {
    Io("GetUsbVendorInfo").GetUsbVendorInfo(VendorId, ProductId, DeviceId);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

// The geometry and capability queries below read only the loaded configuration. They need camData,
// not a live connection.
uint16_t KorvelCam::GetMaxImgCols() try {
    return CamData("GetMaxImgCols").m_MetaData.ImagingColumns;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetMaxImgRows() try {
    return CamData("GetMaxImgRows").m_MetaData.ImagingRows;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetTotalCols() try {
    return CamData("GetTotalCols").m_MetaData.TotalColumns;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetTotalRows() try {
    return CamData("GetTotalRows").m_MetaData.TotalRows;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetNumOverscanCols() try {
    return CamData("GetNumOverscanCols").m_MetaData.OverscanColumns;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsInterline() try {
    return CamData("IsInterline").m_MetaData.InterlineCCD;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsCCD() try {
    return CamData("IsCCD").m_MetaData.SensorTypeCCD;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsColor() try {
    return CamData("IsColor").m_MetaData.Color;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsCoolingSupported() try {
    return CamData("IsCoolingSupported").m_MetaData.CoolingSupported;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsCoolingRegulated() try {
    return CamData("IsCoolingRegulated").m_MetaData.RegulatedCoolingSupported;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsSerialASupported() try {
    return CamData("IsSerialASupported").m_MetaData.SupportsSerialA;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsSerialBSupported() try {
    return CamData("IsSerialBSupported").m_MetaData.SupportsSerialB;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

double KorvelCam::GetPixelWidth() try {
    return CamData("GetPixelWidth").m_MetaData.PixelSizeX;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

double KorvelCam::GetPixelHeight() try {
    return CamData("GetPixelHeight").m_MetaData.PixelSizeY;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

// The exposure limits come from the platform constants; StartExposureSteps clamps the requested
// duration to the same pair.
double KorvelCam::GetMinExposureTime() try {
    return Platform("GetMinExposureTime").ExposureTimeMin;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

double KorvelCam::GetMaxExposureTime() try {
    return Platform("GetMaxExposureTime").ExposureTimeMax;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

namespace {
// Always throws NotSupported. [[noreturn]] lets ReadStrDatabase end on this call without a return
// statement.
[[noreturn]] void notOffered(const std::string& unit, const std::string& operation, int line) {
    krvHelper::throwRuntimeException(unit, operation + " not supported on this camera", line,
                                     Krv::ErrorType_NotSupported);
}

// The front end as the class a pass-through needs. The platform decides; a front end of another
// class (a first-generation camera, a test's double) cannot serve it and is never used.
template <class T>
T& frontEndAs(CameraIo& io, const std::string& unit, const std::string& operation) {
    // A failed cast gives null, which becomes NotSupported rather than WrongState. A front end of
    // the wrong class is never called.
    T* frontEnd = dynamic_cast<T*>(&io);
    if (frontEnd == nullptr) notOffered(unit, operation, __LINE__);
    return *frontEnd;
}
}  // namespace

// Quelm is checked first and goes through QuelmIo. The four second-generation platforms go through
// TarvikBasedIo. Any other platform gets NotSupported.
CamInfo::StrDb KorvelCam::ReadStrDatabase() try {
    const char* operation = "ReadStrDatabase";
    CameraIo& io = Io(operation);
    if (platformType == CamModel::Platform_Quelm) return frontEndAs<QuelmIo>(io, fileName, operation).ReadStrDatabase();
    if (isSecondGenTarvikBased(platformType)) {
        return frontEndAs<TarvikBasedIo>(io, fileName, operation).ReadStrDatabase();
    }
    notOffered(fileName, operation, __LINE__);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

// Uses the same platform split and errors as ReadStrDatabase.
void KorvelCam::WriteStrDatabase(const CamInfo::StrDb& info) try {
    const char* operation = "WriteStrDatabase";
    CameraIo& io = Io(operation);
    if (platformType == CamModel::Platform_Quelm) {
        frontEndAs<QuelmIo>(io, fileName, operation).WriteStrDatabase(info);
    } else if (isSecondGenTarvikBased(platformType)) {
        frontEndAs<TarvikBasedIo>(io, fileName, operation).WriteStrDatabase(info);
    } else {
        notOffered(fileName, operation, __LINE__);
    }
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::UpdateOska(const std::string& CamConFile, const std::string& BufConFile,
                           const std::string& FxFile, const std::string& UsbDescFile,
                           const std::string& BootFile, const std::string& LoaderFile) try {
    // Platforms other than OskaU and OskaE return silently, without an error, unlike the string
    // database calls. The other two update methods behave the same way for their own platforms.
    if (platformType != CamModel::Platform_OskaU && platformType != CamModel::Platform_OskaE) return;
    frontEndAs<OskaIo>(Io("UpdateOska"), fileName, "UpdateOska")
        .Program(CamConFile, BufConFile, FxFile, UsbDescFile, BootFile, LoaderFile, false);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::UpdateTarvikOrOskaF(const std::string& BufConFile, const std::string& FxFile,
                                    const std::string& UsbDescFile) try {
    // Accepts only OskaF and Tarvik. Tevra and Dovik, although served through TarvikBasedIo for
    // the string database, return here without programming anything.
    if (platformType != CamModel::Platform_OskaF && platformType != CamModel::Platform_Tarvik) return;
    frontEndAs<TarvikBasedIo>(Io("UpdateTarvikOrOskaF"), fileName, "UpdateTarvikOrOskaF")
        .Program(BufConFile, FxFile, UsbDescFile, false);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::UpdateQuelm(const std::string& BufConFile, const std::string& FxFile,
                            const std::string& UsbDescFile, const std::string& FlashFile1,
                            const std::string& FlashFile2, const std::string& FlashFile3) try {
    // Any platform but Quelm returns without programming and without reporting an error.
    if (platformType != CamModel::Platform_Quelm) return;
    frontEndAs<QuelmIo>(Io("UpdateQuelm"), fileName, "UpdateQuelm")
        .Program(BufConFile, FxFile, UsbDescFile, FlashFile1, FlashFile2, FlashFile3, false);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}
