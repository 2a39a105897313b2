// The first-generation camera model.
#include "Oska.h"

#include <exception>

#include "CameraIo.h"
#include "ImgFix.h"
#include "InterfaceHelper.h"
#include "KrvLogger.h"
#include "ModeFsm.h"
#include "OskaCcdAcqParams.h"
#include "OskaIo.h"
#include "PlatformData.h"
#include "krvHelper.h"

namespace {
// StopCommand is written to RegStop to halt an exposure. Revisions up to LastBasicStatusRev read
// the basic status layout. IdBits keeps the low seven bits of the id the camera reports.
constexpr uint16_t RegStop = 1;
constexpr uint16_t StopCommand = 0x0080;
constexpr uint16_t LastBasicStatusRev = 15;
constexpr uint16_t IdBits = 0x7F;
}  // namespace

// Serial ports 0 and 1 start closed, and any other port id is rejected by IsSerialPortOpen.
// platformData is created here, so it already exists when OpenConnection hands it to
// OskaCcdAcqParams.
Oska::Oska() : KorvelCam(CamModel::Platform_OskaU), m_Tag("Oska"), m_SerialPortOpen{{0, false}, {1, false}} {
    platformData = std::make_shared<OskaData>();
}

// While connected, stops any exposure without digitizing and closes the connection; failures are
// logged instead of thrown. The outer catch also swallows a failure of the logger itself.
Oska::~Oska() {
    try {
        try {
            if (isConnected) {
                if (imageInProgress) StopExposure(false);
                DefaultCloseConnection();
            }
        } catch (const std::exception& e) {
            krvHelper::LogErrorMsg(m_Tag, std::string("Exception caught in ~Oska msg = ") + e.what(), __LINE__);
        } catch (...) {
            krvHelper::LogErrorMsg(m_Tag, "Unknown exception caught stopping exposure in ~Oska", __LINE__);
        }
        KrvLogger::Instance().Write(KrvLogger::Level_Normal, "info",
                                    krvHelper::mkMsg(m_Tag, "Deleting Oska object", __LINE__));
    } catch (...) {
        // The log sink failed too; a destructor lets nothing out.
    }
}

// Connection objects are released before the new OskaIo is made; ioType chooses the interface.
void Oska::CreateCamIo(const std::string& ioType, const std::string& DeviceAddr) {
    ReleaseConnectionObjects();
    camIo = std::make_shared<OskaIo>(InterfaceHelper::DetermineInterfaceType(ioType), DeviceAddr);
}

void Oska::VerifyCamId() {
    // Only the low seven bits of the reported id are compared: a report of 0x85 becomes 5 and
    // matches cameraId 5.
    const uint16_t received = Io("VerifyCamId").GetId() & IdBits;
    if (received != cameraId) {
        krvHelper::throwRuntimeException(m_Tag,
                                         "id rev mis-match expected id =" + std::to_string(cameraId) +
                                             " received from camera id = " + std::to_string(received),
                                         __LINE__, Krv::ErrorType_Connect);
    }
}

// The order matters. The IO object comes first, then the stored revision and id; an Ethernet
// camera overrides the given revision. Both checks run before CfgCamFromId fills camData, and only
// then are the mode FSM and acquisition parameters built on it. isConnected is set last, so any
// failure leaves it unchanged and is rethrown as a Connect error.
void Oska::OpenConnection(const std::string& ioType, const std::string& DeviceAddr, uint16_t FirmwareRev,
                          uint16_t Id) try {
    CreateCamIo(ioType, DeviceAddr);
    firmwareRev = FirmwareRev;
    cameraId = Id;
    const bool ethernet = camIo->GetInterfaceType() == CamModel::Interface_Ethernet;
    platformType = ethernet ? CamModel::Platform_OskaE : CamModel::Platform_OskaU;
    // An Ethernet camera's revision is whatever it reports.
    if (ethernet) firmwareRev = camIo->GetFirmwareRev();
    VerifyFrmwrRev();
    VerifyCamId();
    CfgCamFromId(cameraId);
    // Constructing the FSM sets the pipeline bit in register 0.
    camMode = std::make_shared<OskaModeFsm>(camIo, camData, firmwareRev);
    ccdAcqParams = std::make_shared<OskaCcdAcqParams>(camData, camIo, platformData);
    isConnected = true;
    LogConnectAndDisconnect(true);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Connect);
}

// A running exposure is stopped without digitizing before the connection closes.
void Oska::CloseConnection() try {
    if (imageInProgress) StopExposure(false);
    DefaultCloseConnection();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Oska::Init() try {
    DefaultInit();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

// The revision must be in the Oska range before any configuration is read; otherwise the error
// surfaces as BadConfig.
void Oska::CfgCamFromId(uint16_t CameraId) try {
    if (!CamModel::IsOska(firmwareRev)) {
        krvHelper::throwRuntimeException(m_Tag,
                                         "Invalid firmware version, " + std::to_string(firmwareRev) +
                                             ", for Oska's.\n",
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
    DefaultCfgCamFromId(CameraId);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_BadConfig);
}

void Oska::StartExposure(double Duration, bool IsLight) try {
    StartExposureSteps(Duration, IsLight, true, m_Tag);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

// The revision picks the status layout: 15 reads BasicStatus, 16 reads AdvStatus. Both are wrapped
// in CameraStatusRegs, so callers see one type.
CameraStatusRegs Oska::GetStatus() try {
    CameraIo& io = Io("GetStatus");
    if (firmwareRev <= LastBasicStatusRev) {
        CameraStatusRegs::BasicStatus status{};
        io.GetStatus(status);
        return CameraStatusRegs(status);
    }
    CameraStatusRegs::AdvStatus status{};
    io.GetStatus(status);
    return CameraStatusRegs(status);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

Krv::Status Oska::GetImagingStatus() try {
    return ImagingStatusOf(GetStatus());
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

// Outside TDI mode, or with bulk download on, waits for a ready image. In TDI mode without bulk
// download, imaging must be active right now or the call throws WrongState, which the catch
// reports as a Transfer error.
void Oska::GetImage(std::vector<uint16_t>& image) try {
    ModeFsm& mode = Mode("GetImage");
    LogDetail(m_Tag, "Getting Image.", __LINE__);
    if (mode.GetMode() != Krv::CameraMode_TDI || mode.IsBulkDownloadOn()) {
        WaitForImageReady(m_Tag);
    } else {
        const Krv::Status status = GetImagingStatus();
        if (status != Krv::Status_ImagingActive) {
            krvHelper::throwRuntimeException(m_Tag,
                                             "Invalid imaging status, " + std::to_string(status) +
                                                 ", for getting TDI image data.",
                                             __LINE__, Krv::ErrorType_WrongState);
        }
    }
    ReadImageSteps(image, m_Tag);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

// Normal mode branches on whether an image is ready; TDI and kinetics share one path. Any other
// mode, including test mode, throws.
void Oska::StopExposure(bool Digitize) try {
    const Krv::CameraMode mode = Mode("StopExposure").GetMode();
    LogDetail(m_Tag, "Stoping Exposure.", __LINE__);
    if (mode == Krv::CameraMode_Normal) {
        if (GetImagingStatus() == Krv::Status_ImageReady) {
            StopExposureImageReady(Digitize);
        } else {
            StopExposureModeNorm(Digitize);
        }
    } else if (mode == Krv::CameraMode_TDI || mode == Krv::CameraMode_Kinetics) {
        StopExposureModeTdiKinetics(Digitize);
    } else {
        krvHelper::throwRuntimeException(m_Tag, "Error: Unknown camera mode.", __LINE__, Krv::ErrorType_WrongState);
    }
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

// With more than one image, cancels the transfer, writes the stop command and hard-stops. With a
// single image and no digitizing, reads the ready image and discards it. With a single image and
// digitizing, it does nothing, leaving the image for GetImage.
void Oska::StopExposureImageReady(bool Digitize) try {
    CameraIo& io = Io("StopExposureImageReady");
    if (GetImageCount() > 1) {
        io.CancelImgXfer();
        io.WriteReg(RegStop, StopCommand);
        HardStopExposure("Hard stop 1 of an exposure of image sequences");
    } else if (!Digitize) {
        GrabImageAndThrowItAway();
    }
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

// The mode is checked again because this method can be reached on its own. With no exposure in
// progress it warns and returns, throwing only if a digitized image was requested. Otherwise the
// transfer is cancelled only when not digitizing, and imageInProgress is cleared before the reset.
void Oska::StopExposureModeTdiKinetics(bool Digitize) try {
    const Krv::CameraMode mode = Mode("StopExposureModeTdiKinetics").GetMode();
    if (mode != Krv::CameraMode_TDI && mode != Krv::CameraMode_Kinetics) {
        krvHelper::throwRuntimeException(m_Tag, "Error: Invalid camera mode for StopExposureModeTdiKinetics.",
                                         __LINE__, Krv::ErrorType_WrongState);
    }
    if (!imageInProgress) {
        krvHelper::LogWarningMsg(
            m_Tag, "Exposure not in progress, thus exiting out of function without performing any operations",
            __LINE__);
        if (Digitize) {
            krvHelper::throwRuntimeException(m_Tag, "Error exposure never started, thus no image to digitize",
                                             __LINE__, Krv::ErrorType_WrongState);
        }
        return;
    }
    CameraIo& io = Io("StopExposureModeTdiKinetics");
    io.WriteReg(RegStop, StopCommand);
    if (!Digitize) io.CancelImgXfer();
    imageInProgress = false;
    io.Reset(true);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

// Returns a fixed value per interface type; any other interface throws BadArgument.
int32_t Oska::GetAvailableMemory() try {
    switch (Io("GetAvailableMemory").GetInterfaceType()) {
        case CamModel::Interface_Usb:
            return 32768;
        case CamModel::Interface_Ethernet:
            return 28672;
        default:
            krvHelper::throwRuntimeException(m_Tag, "Error: Cannot get memory size invalid interface type.",
                                             __LINE__, Krv::ErrorType_BadArgument);
    }
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

int32_t Oska::GetNumAds() {
    return 2;
}

int32_t Oska::GetNumAdChannels() {
    return 1;
}

// Uses the low 12 bits of the status value, clamped to 100 above CoolerDriveMax and to 0 below
// CoolerDriveOffset, and scaled linearly in between. With offset 200, span 1000 and drive 700, it
// returns (700 − 200) / 1000 × 100 = 50.
double Oska::GetCoolerDrive() try {
    const PlatformData& p = Platform("GetCoolerDrive");
    const double drive = GetStatus().CoolerDrive() & 0x0FFF;
    if (drive > p.CoolerDriveMax) return 100.0;
    if (drive < p.CoolerDriveOffset) return 0.0;
    return (drive - p.CoolerDriveOffset) / p.CoolerDriveSpan * 100.0;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Oska::SetFanMode(Krv::FanMode mode, bool PreCondCooling) try {
    DefaultSetFanMode(mode, PreCondCooling);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

Krv::FanMode Oska::GetFanMode() try {
    return DefaultGetFanMode();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

double Oska::GetTempHeatsink() try {
    return DefaultGetTempHeatsink();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

// In TDI mode each image is one row. Columns are the ROI width plus the pixel shift, e.g. 1024 + 2
// = 1026; the same shift goes to ImgFix::SingleOuputCopy.
void Oska::ExposureAndGetImgRC(uint16_t& rows, uint16_t& cols) try {
    CcdAcqParams& acq = AcqParams("ExposureAndGetImgRC");
    rows = Mode("ExposureAndGetImgRC").GetMode() == Krv::CameraMode_TDI ? 1 : acq.GetRoiNumRows();
    cols = static_cast<uint16_t>(acq.GetRoiNumCols() + acq.GetPixelShift());
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

// The depth is the TDI row count in TDI mode and the image count otherwise.
uint16_t Oska::ExposureZ() try {
    ModeFsm& mode = Mode("ExposureZ");
    return mode.GetMode() == Krv::CameraMode_TDI ? mode.GetTdiRows() : GetImageCount();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

// Without bulk download each read returns one image; with it, the depth matches ExposureZ.
uint16_t Oska::GetImageZ() try {
    ModeFsm& mode = Mode("GetImageZ");
    if (!mode.IsBulkDownloadOn()) return 1;
    return mode.GetMode() == Krv::CameraMode_TDI ? mode.GetTdiRows() : GetImageCount();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t Oska::GetIlluminationMask() {
    return 0x0FFF;
}

void Oska::FixImgFromCamera(const std::vector<uint16_t>& camData, std::vector<uint16_t>& image, int32_t rows,
                            int32_t cols) try {
    ImgFix::SingleOuputCopy(camData, image, rows, cols, AcqParams("FixImgFromCamera").GetPixelShift());
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

// A reference dynamic_cast throws std::bad_cast if the parameters are not OskaCcdAcqParams;
// bad_cast is a std::exception, so it is rethrown as a Transfer error.
void Oska::SetCcdAdc12BitGain(uint16_t gain) try {
    dynamic_cast<OskaCcdAcqParams&>(AcqParams("SetCcdAdc12BitGain")).Set12BitGain(gain);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Oska::SetCcdAdc12BitOffset(uint16_t offset) try {
    dynamic_cast<OskaCcdAcqParams&>(AcqParams("SetCcdAdc12BitOffset")).Set12BitOffset(offset);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t Oska::GetCcdAdc12BitGain() try {
    return dynamic_cast<OskaCcdAcqParams&>(AcqParams("GetCcdAdc12BitGain")).Get12BitGain();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t Oska::GetCcdAdc12BitOffset() try {
    return dynamic_cast<OskaCcdAcqParams&>(AcqParams("GetCcdAdc12BitOffset")).Get12BitOffset();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

double Oska::GetCcdAdc16BitGain() try {
    return dynamic_cast<OskaCcdAcqParams&>(AcqParams("GetCcdAdc16BitGain")).Get16bitGain();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

std::string Oska::GetMacAddress() try {
    return dynamic_cast<OskaIo&>(Io("GetMacAddress")).GetMacAddress();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

// A port id outside the map throws BadArgument rather than reading as closed.
bool Oska::IsSerialPortOpen(uint16_t PortId) {
    const auto port = m_SerialPortOpen.find(PortId);
    if (port == m_SerialPortOpen.end()) {
        krvHelper::throwRuntimeException(m_Tag, "Invalid serial port " + std::to_string(PortId), __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    return port->second;
}

// Every serial call except OpenSerial goes through this check.
void Oska::RequireOpenPort(uint16_t PortId) {
    if (!IsSerialPortOpen(PortId)) {
        krvHelper::throwRuntimeException(m_Tag, "Serial port " + std::to_string(PortId) + " is not open", __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
}

// Opening an already open port throws. The port is set to 9600 baud with no flow control and no
// parity before it is marked open, so a failed setting leaves it closed; errors surface as
// Connect.
void Oska::OpenSerial(uint16_t PortId) try {
    if (IsSerialPortOpen(PortId)) {
        krvHelper::throwRuntimeException(m_Tag, "Serial port " + std::to_string(PortId) + " already open",
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
    OskaIo& io = dynamic_cast<OskaIo&>(Io("OpenSerial"));
    io.SetSerialBaudRate(PortId, 9600);
    io.SetSerialFlowControl(PortId, Krv::SerialFC_Off);
    io.SetSerialParity(PortId, Krv::SerialParity_None);
    m_SerialPortOpen[PortId] = true;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Connect);
}

// Only the open flag is cleared; later calls on the port throw until OpenSerial runs again.
void Oska::CloseSerial(uint16_t PortId) try {
    RequireOpenPort(PortId);
    m_SerialPortOpen[PortId] = false;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Oska::SetSerialBaudRate(uint16_t PortId, uint32_t BaudRate) try {
    RequireOpenPort(PortId);
    dynamic_cast<OskaIo&>(Io("SetSerialBaudRate")).SetSerialBaudRate(PortId, BaudRate);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

uint32_t Oska::GetSerialBaudRate(uint16_t PortId) try {
    RequireOpenPort(PortId);
    return dynamic_cast<OskaIo&>(Io("GetSerialBaudRate")).GetSerialBaudRate(PortId);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Oska::SetSerialFlowControl(uint16_t PortId, Krv::SerialFC FlowControl) try {
    RequireOpenPort(PortId);
    dynamic_cast<OskaIo&>(Io("SetSerialFlowControl")).SetSerialFlowControl(PortId, FlowControl);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

Krv::SerialFC Oska::GetSerialFlowControl(uint16_t PortId) try {
    RequireOpenPort(PortId);
    return dynamic_cast<OskaIo&>(Io("GetSerialFlowControl")).GetSerialFlowControl(PortId);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Oska::SetSerialParity(uint16_t PortId, Krv::SerialParity Parity) try {
    RequireOpenPort(PortId);
    dynamic_cast<OskaIo&>(Io("SetSerialParity")).SetSerialParity(PortId, Parity);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

Krv::SerialParity Oska::GetSerialParity(uint16_t PortId) try {
    RequireOpenPort(PortId);
    return dynamic_cast<OskaIo&>(Io("GetSerialParity")).GetSerialParity(PortId);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

// OskaIo fills the local buffer, which is returned by value.
std::string Oska::ReadSerial(uint16_t PortId) try {
    RequireOpenPort(PortId);
    std::string buffer;
    dynamic_cast<OskaIo&>(Io("ReadSerial")).ReadSerial(PortId, buffer);
    return buffer;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Oska::WriteSerial(uint16_t PortId, const std::string& buffer) try {
    RequireOpenPort(PortId);
    dynamic_cast<OskaIo&>(Io("WriteSerial")).WriteSerial(PortId, buffer);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}
