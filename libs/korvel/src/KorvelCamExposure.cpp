// Exposure control and imaging status of the camera base: exposure time and command, the
// status decision, waits, stopping, cancelling, discarding and the infrared pre-flash.
#include <algorithm>
#include <cmath>
#include <exception>

#include "CameraIo.h"
#include "ImagingStatus.h"
#include "KorvelCam.h"
#include "KrvClock.h"
#include "KrvLogger.h"
#include "KrvTimer.h"
#include "KvnCamData.h"
#include "ModeFsm.h"
#include "PlatformData.h"
#include "help.h"
#include "krvHelper.h"
#include "CcdAcqParams.h"

// Logs at detail level, resets the camera, then cancels the transfer. imageInProgress is cleared
// only if both steps succeed.
void KorvelCam::HardStopExposure(const std::string& msg) try {
    CameraIo& io = Io("HardStopExposure");
    LogDetail(fileName, msg, __LINE__);
    io.Reset(true);
    io.CancelImgXfer();
    imageInProgress = false;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

// Does nothing unless an exposure is running. The outer catch also swallows a failure of the error
// logging itself.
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

namespace {
constexpr uint16_t RegCommand = 0;
constexpr uint16_t RegStop = 1;
constexpr uint16_t RegControl = 2;
constexpr uint16_t RegControl3 = 3;
constexpr uint16_t RegExposureHigh = 4;
constexpr uint16_t RegExposureLow = 5;

constexpr uint16_t StopCommand = 0x0080;
constexpr uint16_t PatternError = 0x0080;
constexpr uint16_t DataError = 0x0004;
constexpr uint16_t ImageDone = 0x0008;
constexpr uint16_t TimerPause = 0x0002;
constexpr uint16_t PreFlashBits[] = {0x0200, 0x0002};

// 301 reads with 10 ms pauses gives about three seconds to reach a status. Discarding allows 1000
// × 100 ms, and the pre-flash allows 1001 × 20 ms.
constexpr int StatusWaitReads = 301;
constexpr unsigned StatusWaitPauseMs = 10;
constexpr int DiscardReads = 1000;
constexpr unsigned DiscardPauseMs = 100;
constexpr int PreFlashReads = 1001;
constexpr unsigned PreFlashPauseMs = 20;
constexpr double PreFlashExtraSeconds = 0.05;
constexpr uint16_t RegReset53 = 53;
constexpr int64_t MaxTransferValues = 0x7FFFFFFF;  // the transport counts in signed 32 bits

// Combines the clock's seconds and microseconds into one microsecond count, used to time
// exposures.
int64_t nowUs() {
    const KrvClock::TimeOfDay t = KrvClock::Get().Now();
    return t.seconds * 1000000 + t.microseconds;
}

void writeExposureTicks(CameraIo& io, const PlatformData& p, double seconds) {
    // 64-bit, low 32 bits kept: the platform maxima keep real counts below 2^32.
    const auto ticks = static_cast<uint32_t>(static_cast<int64_t>(seconds / p.ExposureTick) + p.ExposureTickOffset);
    // The low word goes to register 5 before the high word goes to register 4. Example: 0x00012345
    // ticks writes 0x2345, then 0x0001.
    io.WriteReg(RegExposureLow, static_cast<uint16_t>(ticks & 0xFFFF));
    io.WriteReg(RegExposureHigh, static_cast<uint16_t>(ticks >> 16));
}
}  // namespace

void KorvelCam::SetExpsoureTime(double Duration) try {
    writeExposureTicks(Io("SetExpsoureTime"), Platform("SetExpsoureTime"), Duration);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

// Normal mode issues 0x0001 for a light frame and 0x0002 for a dark one. Kinetics always issues
// 0x0040, and TDI always issues 0x0008. Any other mode throws WrongState before any command is
// written.
void KorvelCam::IssueExposeCmd(bool IsLight) try {
    CameraIo& io = Io("IssueExposeCmd");
    const Krv::CameraMode mode = Mode("IssueExposeCmd").GetMode();
    uint16_t command = 0;
    switch (mode) {
        case Krv::CameraMode_Kinetics:
            command = 0x0040;
            break;
        case Krv::CameraMode_TDI:
            command = 0x0008;
            // Example: control bits 0x1800 reading 0x0800 are rewritten to 0x1000. A reading of
            // 0x1000 is left as it is.
            if (!IsLight && (io.ReadReg(RegControl) & 0x1800) != 0x1000) {
                // A dark TDI frame needs the shutter held closed.
                io.ReadAndWriteReg(RegControl, static_cast<uint16_t>(~0x0800));
                io.ReadOrWriteReg(RegControl, 0x1000);
            }
            break;
        case Krv::CameraMode_Normal:
            command = IsLight ? 0x0001 : 0x0002;
            break;
        default:
            krvHelper::throwRuntimeException(fileName, "Invalid camera mode " + std::to_string(mode), __LINE__,
                                             Krv::ErrorType_WrongState);
    }
    io.WriteReg(RegCommand, command);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

// Sets or clears only bit 0x0002 of the control register. All other bits pass through the
// read-modify-write unchanged.
void KorvelCam::PauseTimer(bool TurnOn) try {
    CameraIo& io = Io("PauseTimer");
    if (TurnOn) {
        io.ReadOrWriteReg(RegControl, TimerPause);
    } else {
        io.ReadAndWriteReg(RegControl, static_cast<uint16_t>(~TimerPause));
    }
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

// A pattern error throws CameraFault before the other checks. A data error is only logged. A comms
// error reported by the io object throws Transfer.
void KorvelCam::IsThereAStatusError(uint16_t statusReg) try {
    CameraIo& io = Io("IsThereAStatusError");
    if ((statusReg & PatternError) != 0) {
        krvHelper::throwRuntimeException(fileName,
                                         "Camera Pattern Error Bit Set. Status reg = " + std::to_string(statusReg),
                                         __LINE__, Krv::ErrorType_CameraFault);
    }
    if ((statusReg & DataError) != 0) {
        krvHelper::LogErrorMsg(fileName, "Status_DataError; status register = " + std::to_string(statusReg),
                               __LINE__);
    }
    if (io.IsError()) {
        krvHelper::throwRuntimeException(fileName, "Camera IO comms error", __LINE__, Krv::ErrorType_Transfer);
    }
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

// Without pipeline download, only the image-done bit counts. With it, a Quelm camera on Ethernet
// is also done once the elapsed exposure time reaches expectedExposureSecs. Non-Ethernet
// interfaces also accept the data-available flag, and other Ethernet cameras use the bit alone.
bool KorvelCam::IsImgDone(const CameraStatusRegs& statusObj) try {
    bool done = (statusObj.Status() & ImageDone) != 0;
    if (!Mode("IsImgDone").IsPipelineDownloadOn()) return done;
    const bool ethernet = Io("IsImgDone").GetInterfaceType() == CamModel::Interface_Ethernet;
    if (platformType == CamModel::Platform_Quelm && ethernet) {
        expTimer->Stop();
        done = done || expTimer->GetTimeInSec() >= expectedExposureSecs;
    } else if (!ethernet) {
        done = done || statusObj.DataAvailFlag();
    }
    return done;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

// IsThereAStatusError runs before any decision, so error bits throw instead of producing a status.
// DecideImagingStatus makes the final choice from the gathered inputs.
Krv::Status KorvelCam::ImagingStatusOf(const CameraStatusRegs& statusObj) {
    ModeFsm& mode = Mode("GetImagingStatus");
    ImagingInputs in;
    in.status = statusObj.Status();
    IsThereAStatusError(in.status);
    in.mode = mode.GetMode();
    in.imageInProgress = imageInProgress;
    in.externalShutterOn = (in.status & 0x0020) != 0 && mode.IsTriggerExternalShutterOn();
    in.bulkDownload = mode.IsBulkDownloadOn();
    in.fetchCount = imgFetchCount;
    // The done flag, image count and sequence count are read only for an exposure in progress with
    // bit 0x0020 clear. Otherwise they keep their defaults.
    if (imageInProgress && (in.status & 0x0020) == 0) {
        in.imageDone = IsImgDone(statusObj);
        in.imageCount = GetImageCount();
        if (NeedsSequenceCount(in)) in.sequenceCount = GetImgSequenceCount();
    }
    return LogAndReturnStatus(DecideImagingStatus(in), statusObj);
}

// Only connection-lost, data-error and pattern-error statuses are logged. Mode 0 is reported when
// the mode object is already gone.
Krv::Status KorvelCam::LogAndReturnStatus(Krv::Status status, const CameraStatusRegs& statusObj) try {
    if (status == Krv::Status_ConnectionLost || status == Krv::Status_DataError ||
        status == Krv::Status_PatternError) {
        const int mode = camMode ? camMode->GetMode() : 0;
        krvHelper::LogErrorMsg(fileName,
                               "Imaging status = " + std::to_string(status) + "; Camera Mode = " +
                                   std::to_string(mode) + "; " + statusObj.GetStatusStr(),
                               __LINE__);
    }
    return status;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

// Reads the status up to 301 times, 10 ms apart. The result says whether the desired status was
// reached, and last holds the final reading either way.
bool KorvelCam::CheckAndWaitForStatus(Krv::Status desired, Krv::Status& last) try {
    last = GetImagingStatus();
    for (int read = 1; last != desired && read < StatusWaitReads; ++read) {
        krvHelper::KorvelSleep(StatusWaitPauseMs);
        last = GetImagingStatus();
    }
    return last == desired;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

// Throws WrongState quoting the last status when image ready is not reached within the wait.
void KorvelCam::WaitForImageReady(const std::string& unit) {
    Krv::Status last = Krv::Status_Idle;
    if (!CheckAndWaitForStatus(Krv::Status_ImageReady, last)) {
        krvHelper::throwRuntimeException(unit,
                                         "Invalid imaging status, " + std::to_string(last) +
                                             ", for getting image data.",
                                         __LINE__, Krv::ErrorType_WrongState);
    }
}

// Works only in normal mode. With no exposure running, a plain stop only warns, while a stop that
// asks to digitize throws because there is no image.
void KorvelCam::StopExposureModeNorm(bool Digitize) try {
    if (Mode("StopExposureModeNorm").GetMode() != Krv::CameraMode_Normal) {
        krvHelper::throwRuntimeException(fileName, "Error: StopExposureModeNorm camera is not in normal mode",
                                         __LINE__, Krv::ErrorType_WrongState);
    }
    if (!imageInProgress) {
        krvHelper::LogWarningMsg(
            fileName, "Exposure not in progress, thus exiting out of function without performing any operations",
            __LINE__);
        if (Digitize) {
            krvHelper::throwRuntimeException(fileName, "Error exposure never started, thus no image to digitize",
                                             __LINE__, Krv::ErrorType_WrongState);
        }
        return;
    }
    CameraIo& io = Io("StopExposureModeNorm");
    io.WriteReg(RegStop, StopCommand);
    // A camera waiting on a trigger is hard-stopped. Register 18 is the image count that
    // DefaultInit writes. Below 2, a single image is either discarded or left for the caller to
    // fetch when digitizing; a sequence is hard-stopped.
    if (GetImagingStatus() == Krv::Status_WaitingOnTrigger) {
        HardStopExposure("Stopping exposure while waiting for external triggers");
    } else if (io.ReadMirrorReg(18) < 2) {
        if (!Digitize) GrabImageAndThrowItAway();
    } else {
        HardStopExposure("Hard stop of an exposure of image sequences");
    }
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::GrabImageAndThrowItAway() try {
    // Zeroing the expected time makes the Quelm Ethernet timer test in IsImgDone pass at once.
    expectedExposureSecs = 0;
    int reads = 0;
    while (GetImagingStatus() != Krv::Status_ImageReady) {
        krvHelper::KorvelSleep(DiscardPauseMs);
        // Gives up after 1000 pauses of 100 ms. The message computes this as 1000 × 100 / 1000 =
        // 100 seconds.
        if (++reads == DiscardReads) {
            krvHelper::throwRuntimeException(fileName,
                                             "Stop image no digitize failed.  Camera has not freed image data in " +
                                                 std::to_string(DiscardReads * DiscardPauseMs / 1000) + " seconds.",
                                             __LINE__, Krv::ErrorType_Transfer);
        }
    }
    // Reads the frame into a local buffer that is dropped on return, which frees the camera's
    // image data.
    std::vector<uint16_t> scratch;
    GetImage(scratch);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::ExectuePreFlash() try {
    ModeFsm& mode = Mode("ExectuePreFlash");
    CameraIo& io = Io("ExectuePreFlash");
    // The triggers that are on are saved and switched off for the flash, then switched back on by
    // the restore below.
    const std::vector<ModeFsm::Trigger> triggers = mode.GetTrigsThatAreOn();
    for (const ModeFsm::Trigger& t : triggers) mode.SetExternalTrigger(false, t.first, t.second);
    const double strobe = GetShutterStrobePosition();
    const double flashMs = CamData("ExectuePreFlash").m_MetaData.IRPreflashTime;
    // The strobe position is set to the flash time in seconds. Example: an IRPreflashTime of 100
    // ms gives a position of 0.1 and an exposure of 0.15 s.
    SetShutterStrobePosition(flashMs / 1000);
    for (uint16_t bit : PreFlashBits) io.ReadOrWriteReg(RegControl3, bit);
    writeExposureTicks(io, Platform("ExectuePreFlash"), flashMs / 1000 + PreFlashExtraSeconds);
    // Issues the same word that IssueExposeCmd uses for a normal-mode dark frame, then sleeps for
    // the flash time in milliseconds.
    io.WriteReg(RegCommand, 0x0002);
    krvHelper::KorvelSleep(static_cast<unsigned>(flashMs));

    // Clears the flash bits, turns the triggers back on and restores the strobe.
    const auto restore = [&] {
        // Clears the flash bits in the reverse of the order they were set.
        io.ReadAndWriteReg(RegControl3, static_cast<uint16_t>(~PreFlashBits[1]));
        io.ReadAndWriteReg(RegControl3, static_cast<uint16_t>(~PreFlashBits[0]));
        for (const ModeFsm::Trigger& t : triggers) mode.SetExternalTrigger(true, t.first, t.second);
        SetShutterStrobePosition(strobe);
    };
    // Polls for the flushing status up to 1001 times, 20 ms apart, which is about 20 seconds.
    for (int read = 0; read < PreFlashReads; ++read) {
        if (GetImagingStatus() == Krv::Status_Flushing) {
            restore();
            return;
        }
        krvHelper::KorvelSleep(PreFlashPauseMs);
    }
    // Every later exposure would be pre-flashed and the triggers stay off: put them back first.
    try {
        // A restore failure is only logged, so the timeout error below is the one that reaches the
        // caller.
        restore();
    } catch (const std::exception& e) {
        krvHelper::LogErrorMsg(fileName, std::string("Failed to restore the camera after the pre-flash: ") + e.what(),
                               __LINE__);
    }
    krvHelper::throwRuntimeException(fileName, "Preflash dark image failed to finish.", __LINE__,
                                     Krv::ErrorType_Transfer);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

// Records the start time and the clamped duration that ImageReadBoundMs works from.
void KorvelCam::NoteExposeStart(double clampedDuration) {
    m_ExposeStartUs = nowUs();
    m_ExposeDuration = clampedDuration;
}

// Returns 0, meaning no bound, when any trigger is on, because the start then waits on an outside
// event. Otherwise the bound is the remaining exposure, plus the sequence delay, plus 2 µs per
// value, plus 10 s, rounded up to milliseconds and capped at 4e9.
uint32_t KorvelCam::ImageReadBoundMs(std::size_t values) {
    ModeFsm& mode = Mode("GetImage");
    if (!mode.GetTrigsThatAreOn().empty()) return 0;
    const double sequenceDelay = GetSequenceDelay();
    double longest = m_ExposeDuration;
    const Krv::CameraMode m = mode.GetMode();
    if (m == Krv::CameraMode_TDI || m == Krv::CameraMode_Kinetics) {
        longest += mode.GetTdiRows() * GetTdiRate();
    } else {
        const double n = GetImageCount();
        // Example: 1 s exposures, three images and a 0.5 s delay give 3 + 1 = 4 s. After 1 s has
        // elapsed, 3 s remain.
        if (n > 1) longest = n * m_ExposeDuration + (n - 1) * sequenceDelay;
    }
    const double since = static_cast<double>(nowUs() - m_ExposeStartUs) / 1e6;
    const double remaining = std::max(0.0, longest - since);
    // Continuing the example: 3 + 0.5 + 1,000,000 values × 2 µs (2 s) + 10 = 15.5 s, which gives a
    // bound of 15500 ms.
    const double seconds = remaining + sequenceDelay + static_cast<double>(values) * 2 / 1e6 + 10.0;
    return static_cast<uint32_t>(std::min(std::ceil(seconds * 1000), 4.0e9));
}

void KorvelCam::LogDetail(const std::string& unit, const std::string& message, int line) {
    KrvLogger::Instance().Write(KrvLogger::Level_Detail, "info", krvHelper::mkMsg(unit, message, line));
}

// The camera must reach flushing within about three seconds, or the start throws WrongState. The
// flags are set last, so a throw anywhere earlier leaves imageInProgress and imgFetchCount as they
// were.
void KorvelCam::StartExposureSteps(double Duration, bool IsLight, bool ResetAroundRegs, const std::string& unit) {
    CameraIo& io = Io("StartExposure");
    ModeFsm& mode = Mode("StartExposure");
    CcdAcqParams& acq = AcqParams("StartExposure");
    const PlatformData& p = Platform("StartExposure");

    Krv::Status last = Krv::Status_Idle;
    if (!CheckAndWaitForStatus(Krv::Status_Flushing, last)) {
        krvHelper::throwRuntimeException(unit,
                                         "Invalid image status, " + std::to_string(last) +
                                             ", for starting an exposure",
                                         __LINE__, Krv::ErrorType_WrongState);
    }
    LogDetail(unit, "Starting Exposure", __LINE__);
    uint16_t rows = 0;
    uint16_t cols = 0;
    ExposureAndGetImgRC(rows, cols);
    const uint16_t images = ExposureZ();
    // Counted in 64 bits: the transport cannot move more than 2^31 - 1 values in one transfer.
    if (static_cast<int64_t>(rows) * cols * images > MaxTransferValues) {
        krvHelper::throwRuntimeException(unit,
                                         "Invalid image size r = " + std::to_string(rows) + ", c = " +
                                             std::to_string(cols) + " , # imgs = " + std::to_string(images),
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
    // The size check above runs before the transfer is set up. Example: 4096 × 4096 × 128 is 2^31,
    // one over the limit, and is rejected.
    io.SetupImgXfer(rows, cols, images, mode.IsBulkDownloadOn());
    // With ResetAroundRegs, the imaging registers are written between two Reset(false) calls.
    const auto writeImagingRegs = [&] {
        if (ResetAroundRegs) io.Reset(false);
        acq.SetImagingRegs(firmwareRev);
        if (ResetAroundRegs) io.Reset(false);
    };
    writeImagingRegs();
    // The pre-flash rewrites the exposure ticks and control bits, so the imaging registers are
    // written again after it.
    if (preFlashOn) {
        ExectuePreFlash();
        writeImagingRegs();
    }
    // Out-of-range durations are clamped with a warning rather than rejected. The clamped value is
    // the one recorded for ImageReadBoundMs.
    if (Duration < p.ExposureTimeMin) {
        krvHelper::LogWarningMsg(unit,
                                 "Changing input exposure duration from " + help::Double2Str(Duration) + " to " +
                                     help::Double2Str(p.ExposureTimeMin),
                                 __LINE__);
        Duration = p.ExposureTimeMin;
    }
    if (Duration > p.ExposureTimeMax) {
        krvHelper::LogWarningMsg(unit,
                                 "Changing input exposure duration from " + help::Double2Str(Duration) + " to " +
                                     help::Double2Str(p.ExposureTimeMax),
                                 __LINE__);
        Duration = p.ExposureTimeMax;
    }
    SetExpsoureTime(Duration);
    // Interline fast sequences and the external-shutter and TDI/kinetics triggers get command
    // 0x0010 and a fixed four-word sequence in register 53 before the expose command.
    if ((CamData("StartExposure").m_MetaData.InterlineCCD && mode.IsFastSequenceOn()) ||
        mode.IsTriggerExternalShutterOn() || mode.IsTriggerTdiKinEachOn() || mode.IsTriggerTdiKinGroupOn()) {
        io.WriteReg(RegCommand, 0x0010);
        for (uint16_t value : {0x8086, 0x8088, 0x8086, 0x8088}) io.WriteReg(RegReset53, value);
    }
    IssueExposeCmd(IsLight);
    NoteExposeStart(Duration);
    imageInProgress = true;
    imgFetchCount = 0;
}

// A bound of 0 uses the unbounded read. When the read throws, the exposure is marked ended and
// whatever arrived is reassembled into image. A reassembly failure is only logged, and the
// original error is then rethrown.
void KorvelCam::FetchCameraBuffer(std::vector<uint16_t>& buffer, std::vector<uint16_t>& image, int32_t fixRows,
                                  int32_t fixCols, const std::string& unit) {
    CameraIo& io = Io("GetImage");
    const uint32_t boundMs = ImageReadBoundMs(buffer.size());
    try {
        if (boundMs == 0) {
            io.GetImageData(buffer);
        } else {
            io.GetImageData(buffer, boundMs);
        }
    } catch (const std::exception&) {
        imageInProgress = false;
        krvHelper::LogErrorMsg(unit, "Removing AD latency pixels in exception handler", __LINE__);
        try {
            FixImgFromCamera(buffer, image, fixRows, fixCols);
        } catch (const std::exception& e) {
            krvHelper::LogErrorMsg(unit, std::string("Partial image not reassembled: ") + e.what(), __LINE__);
        }
        throw;
    }
}

void KorvelCam::ReadImageSteps(std::vector<uint16_t>& image, const std::string& unit) {
    CameraIo& io = Io("GetImage");
    ModeFsm& mode = Mode("GetImage");
    uint16_t rows = 0;
    uint16_t cols = 0;
    ExposureAndGetImgRC(rows, cols);
    const uint16_t z = GetImageZ();
    const uint16_t roiCols = GetRoiNumCols();
    // The buffer holds full camera rows (z × rows × cols), while the image holds only the
    // region-of-interest columns. The image is reallocated only when its size differs.
    std::vector<uint16_t> buffer(static_cast<std::size_t>(z) * rows * cols, 0);
    const std::size_t imageValues = static_cast<std::size_t>(z) * rows * roiCols;
    if (image.size() != imageValues) image.assign(imageValues, 0);
    const int32_t fixRows = static_cast<int32_t>(z) * rows;

    FetchCameraBuffer(buffer, image, fixRows, roiCols, unit);
    // Counted before the end test. TDI ends after as many fetches as TDI rows, or after one fetch
    // in bulk mode, and then resets the camera. Other modes end after one bulk fetch or once the
    // fetch count reaches the image count.
    ++imgFetchCount;
    if (mode.GetMode() == Krv::CameraMode_TDI) {
        if (mode.GetTdiRows() == imgFetchCount || mode.IsBulkDownloadOn()) {
            imageInProgress = false;
            io.Reset(true);
        }
    } else if (mode.IsBulkDownloadOn() || GetImageCount() == imgFetchCount) {
        imageInProgress = false;
    }
    // The reassembly runs after the state update, so a throw here still leaves the exposure state
    // current.
    FixImgFromCamera(buffer, image, fixRows, roiCols);
    LogDetail(unit, "Get Image Completed.", __LINE__);
}
