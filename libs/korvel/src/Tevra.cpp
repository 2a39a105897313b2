// The Tevra camera model.
#include "Tevra.h"

#include <exception>

#include "CamGen2CcdAcqParams.h"
#include "CameraIo.h"
#include "CcdAcqParams.h"
#include "ImgFix.h"
#include "KvnCamData.h"
#include "PlatformData.h"
#include "TarvikBasedIo.h"
#include "krvHelper.h"

namespace {
// The register and the bit that SetIsTevraBit passes to ReadOrWriteReg each time Init runs.
constexpr uint16_t RegModelBits = 59;
constexpr uint16_t TevraBit = 0x0040;
}  // namespace

// Delegates with output fixing on, so a four-output camera's frames take the stacked quad-output
// fix in FixImgFromCamera.
Tevra::Tevra() : Tevra(CamModel::Platform_Tevra, true) {}

Tevra::Tevra(CamModel::PlatformType type, bool fixOutputs)
    : CamGen2Base(type), m_Tag("Tevra"), m_FixOutputs(fixOutputs) {
    // TarvikData matches the TarvikBasedIo that MakeCamIo creates for this model.
    platformData = std::make_shared<TarvikData>();
}

Tevra::~Tevra() {
    CloseFromDestructor(m_Tag);
}

void Tevra::MakeCamIo(CamModel::InterfaceType type, const std::string& DeviceAddr) {
    camIo = std::make_shared<TarvikBasedIo>(type, DeviceAddr);
}

void Tevra::UpdateCfgDefaults() {
    UpdateCfgWithStrDbInfo();
}

void Tevra::UpdateCfgWithStrDbInfo() try {
    // The reference dynamic_cast throws std::bad_cast if the I/O object is not a TarvikBasedIo;
    // that is a std::exception, so the handler below reports it as a BadConfig error.
    ApplyStrDbDefaults(dynamic_cast<TarvikBasedIo&>(Io("UpdateCfgWithStrDbInfo")).ReadStrDatabase(), m_Tag);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_BadConfig);
}

void Tevra::OpenConnection(const std::string& ioType, const std::string& DeviceAddr, uint16_t FirmwareRev,
                           uint16_t Id) {
    DefaultOpenConnection(ioType, DeviceAddr, FirmwareRev, Id, m_Tag, true);
}

void Tevra::CloseConnection() try {
    DefaultCloseConnection();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Tevra::Init() try {
    DefaultInit();
    // Runs only after DefaultInit succeeds, so the register is written on every initialisation.
    SetIsTevraBit();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

// The uint16_t arguments are promoted to int, so the subtractions go negative instead of wrapping.
// For total 100, start 25 and count 50: half 50, left -25, right 50 - 25 - 50 = -25, so it returns
// true. Start 30 with count 40 also passes (-20 and -20). A region starting at or after the centre
// fails because left must be negative.
bool Tevra::IsRoiCenteredAndSymmetric(uint16_t total, uint16_t start, uint16_t count) try {
    const int half = total / 2;
    const int left = start - half;
    const int right = half - start - count;
    return left < 0 && right == left;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Tevra::StartExposure(double Duration, bool IsLight) try {
    // The message thrown here already carries the library prefix, so the outer handler passes it
    // on unchanged and it keeps the BadArgument kind.
    const auto requireCentered = [this](const std::string& axis, uint16_t total, uint16_t start, uint16_t count) {
        if (IsRoiCenteredAndSymmetric(total, start, count)) return;
        krvHelper::throwRuntimeException(m_Tag,
                                         "Invaild roi: ccd imaging " + axis + "s = " + std::to_string(total) +
                                             "; start " + axis + " = " + std::to_string(start) + "; # roi " +
                                             axis + "s = " + std::to_string(count),
                                         __LINE__, Krv::ErrorType_BadArgument);
    };
    // The total is in binned rows and the division truncates: 4096 rows at bin 2 give 2048, and
    // start 512 with 1024 rows passes.
    requireCentered("row", static_cast<uint16_t>(GetMaxImgRows() / GetRoiBinRow()), GetRoiStartRow(),
                    GetRoiNumRows());
    // The start column counts from the first column after the clamp columns: the region must be
    // symmetric about the row's centre, where the outputs' halves meet and the imaging registers
    // place it, so the columns on both sides of the clamps are the total here.
    const CamCfg::KVN_CAMERA_METADATA& m = CamData("StartExposure").m_MetaData;
    requireCentered("col", static_cast<uint16_t>(2 * CamGen2CcdAcqParams::CentreColumn(m) / GetRoiBinCol()),
                    GetRoiStartCol(), GetRoiNumCols());
    // Reached only when both axes pass, so no exposure starts with an off-centre region.
    DefaultStartExposure(Duration, IsLight, true);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

// Fixed at 2, whatever NumAdOutputs the metadata reports.
int32_t Tevra::GetNumAdChannels() {
    return 2;
}

// Fan requests are ignored, and GetFanMode always reports Off.
void Tevra::SetFanMode(Krv::FanMode /*mode*/, bool /*PreCondCooling*/) {}

Krv::FanMode Tevra::GetFanMode() {
    return Krv::FanMode_Off;
}

void Tevra::CfgCamFromId(uint16_t CameraId) try {
    DefaultCfgCamFromId(CameraId);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_BadConfig);
}

void Tevra::ExposureAndGetImgRC(uint16_t& rows, uint16_t& cols) try {
    ExposureRowsCols(rows, cols, false, false);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Tevra::FixImgFromCamera(const std::vector<uint16_t>& camData, std::vector<uint16_t>& image, int32_t rows,
                             int32_t cols) try {
    const uint16_t outputs = CamData("FixImgFromCamera").m_MetaData.NumAdOutputs;
    if (outputs == 4) {
        uint16_t camRows = 0;
        uint16_t camCols = 0;
        ExposureAndGetImgRC(camRows, camCols);
        // The columns the camera sends beyond the requested image, in int32 so a smaller camera
        // width gives a negative value. For example, 4120 camera columns and 4096 image columns
        // give 24.
        const int32_t extra = camCols - cols;
        if (m_FixOutputs) {
            // A bulk sequence holds z frames stacked: each is fixed on its own.
            const int32_t z = GetImageZ();
            // The rows are split evenly over the stack: 6000 rows with z 3 give three frames of
            // 2000 rows.
            ImgFix::QuadOuputFixStack(camData, image, rows / z, cols, extra, z);
        } else {
            ImgFix::QuadOuputCopy(camData, image, rows, cols, extra, 0);
        }
    } else if (outputs == 1) {
        // Single-output data is copied with the pixel shift from the acquisition parameters.
        ImgFix::SingleOuputCopy(camData, image, rows, cols, AcqParams("FixImgFromCamera").GetPixelShift());
    } else {
        // Any output count other than 1 or 4, zero included, is rejected.
        krvHelper::throwRuntimeException(m_Tag, "Invaild number of ad ouputs = " + std::to_string(outputs),
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Tevra::SetIsTevraBit() try {
    Io("SetIsTevraBit").ReadOrWriteReg(RegModelBits, TevraBit);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}
