// The Dovik camera model and its 4096 x 4096 read.
#include "Dovik.h"

#include <exception>

#include "CameraIo.h"
#include "ImgFix.h"
#include "KvnCamData.h"
#include "ModeFsm.h"
#include "TarvikBasedIo.h"
#include "krvHelper.h"

namespace {
constexpr std::size_t FrameSide = 4096;
constexpr std::size_t FrameValues = FrameSide * FrameSide;
}  // namespace

Dovik::Dovik() : Tevra(CamModel::Platform_Dovik, false), m_DovikTag("Dovik") {}

void Dovik::Get4kby4kImage(std::vector<uint16_t>& image) try {
    Io("Get4kby4kImage");
    ModeFsm& mode = Mode("Get4kby4kImage");
    LogDetail(m_DovikTag, "Getting Image.", __LINE__);
    WaitForImageReady(m_DovikTag);
    uint16_t rows = 0;
    uint16_t cols = 0;
    ExposureAndGetImgRC(rows, cols);
    const uint16_t z = GetImageZ();
    // Kept between reads: a fresh 32 MiB buffer costs its page faults on every frame.
    std::vector<uint16_t>& buffer = m_CamBuffer;
    buffer.assign(static_cast<std::size_t>(z) * rows * cols, 0);
    const int32_t n = static_cast<int32_t>(z) * GetRoiNumRows();
    const int32_t w = GetRoiNumCols();

    // The frame is sized before the read: the error path below reassembles into it.
    if (image.size() != FrameValues) image.assign(FrameValues, 0);
    FetchCameraBuffer(buffer, image, n, w, m_DovikTag);
    ++imgFetchCount;
    if (mode.IsBulkDownloadOn() || GetImageCount() == imgFetchCount) imageInProgress = false;

    if (buffer.size() > image.size()) {
        krvHelper::throwRuntimeException(m_DovikTag, "Invalid buffer size from camera " + std::to_string(buffer.size()),
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
    if (w != static_cast<int32_t>(FrameSide)) {
        krvHelper::throwRuntimeException(m_DovikTag, "Invalid number of columns " + std::to_string(w), __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    // The region's rows sit in the middle of the imaging rows; a region that would leave the
    // frame (changed after the start, a bulk sequence, a taller sensor) is refused.
    const int64_t start = static_cast<int64_t>(w) * ((CamData("Get4kby4kImage").m_MetaData.ImagingRows - rows) / 2);
    if (start < 0 || start + static_cast<int64_t>(n) * w > static_cast<int64_t>(FrameValues)) {
        krvHelper::throwRuntimeException(m_DovikTag,
                                         "Invalid image placement: " + std::to_string(n) + " rows from value " +
                                             std::to_string(start) + " exceed the frame",
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
    ImgFix::QuadOuputCopy(buffer, image, n, w, cols - w, static_cast<int>(start));
    LogDetail(m_DovikTag, "Get Image Completed.", __LINE__);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_DovikTag, __LINE__, Krv::ErrorType_Transfer);
}

CamInfo::StrDb Dovik::GetCamInfo() try {
    return dynamic_cast<TarvikBasedIo&>(Io("GetCamInfo")).ReadStrDatabase();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_DovikTag, __LINE__, Krv::ErrorType_Transfer);
}

void Dovik::SetCamInfo(const CamInfo::StrDb& info) try {
    dynamic_cast<TarvikBasedIo&>(Io("SetCamInfo")).WriteStrDatabase(info);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_DovikTag, __LINE__, Krv::ErrorType_Transfer);
}

void Dovik::SetSerialNumber(const std::string& serialNumber) try {
    Io("SetSerialNumber").SetSerialNumber(serialNumber);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_DovikTag, __LINE__, Krv::ErrorType_Transfer);
}
