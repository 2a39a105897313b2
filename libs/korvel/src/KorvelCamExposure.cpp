// Exposure control of the camera base: stopping and cancelling an exposure.
#include <exception>

#include "CameraIo.h"
#include "KorvelCam.h"
#include "KrvLogger.h"
#include "krvHelper.h"

void KorvelCam::HardStopExposure(const std::string& msg) {
    CameraIo& io = Io("HardStopExposure");
    KrvLogger::Instance().Write(KrvLogger::Level_Detail, "info", krvHelper::mkMsg(fileName, msg, __LINE__));
    io.Reset(true);
    io.CancelImgXfer();
    imageInProgress = false;
}

void KorvelCam::CancelExposureNoThrow() {
    if (!imageInProgress) return;
    // Closing must complete whatever the camera or the log sink does.
    try {
        try {
            HardStopExposure("Stopping exposure in CancelExposureNoThrow()");
        } catch (const std::exception& e) {
            krvHelper::LogErrorMsg(fileName,
                                   std::string("Exception caught stopping exposure in CancelExposureNoThrow() msg = ") +
                                       e.what(),
                                   __LINE__);
        } catch (...) {
            krvHelper::LogErrorMsg(fileName, "Unknown exception caught stopping exposure in ~KorvelCam()", __LINE__);
        }
    } catch (...) {
    }
}
