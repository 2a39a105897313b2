/*
 * Maps one status-register read, together with the mode, download flags and counters, to a
 * Krv::Status. A trigger wait wins first, then a ready image while one is in progress, then the
 * raw active, exposing and flushing bits. NeedsSequenceCount tells the caller when the sequence
 * count must be read before deciding.
 */
#include "ImagingStatus.h"

namespace {
constexpr uint16_t Exposing = 0x0001;
constexpr uint16_t Active = 0x0002;
constexpr uint16_t Flushing = 0x0010;
constexpr uint16_t WaitingOnTrigger = 0x0020;
}  // namespace

bool NeedsSequenceCount(const ImagingInputs& in) {
    return in.imageInProgress && (in.status & WaitingOnTrigger) == 0 && in.mode != Krv::CameraMode_TDI &&
           in.imageCount >= 2 && !in.bulkDownload;
}

Krv::Status DecideImagingStatus(const ImagingInputs& in) {
    if ((in.status & WaitingOnTrigger) != 0) {
        const bool exposing = (in.status & (Exposing | Active)) == (Exposing | Active);
        return exposing && in.externalShutterOn ? Krv::Status_Exposing : Krv::Status_WaitingOnTrigger;
    }
    if (in.imageInProgress) {
        if (in.mode == Krv::CameraMode_TDI) {
            return in.imageDone && in.bulkDownload ? Krv::Status_ImageReady : Krv::Status_ImagingActive;
        }
        const bool sequence = in.imageCount >= 2;
        // Example: imageCount 3 without bulk download, sequenceCount 2 and fetchCount 1 means an
        // image is waiting, so the result is ImageReady; with fetchCount 2 the decision falls
        // through to the status bits.
        if ((sequence && !in.bulkDownload && in.sequenceCount > in.fetchCount) ||
            (sequence && in.bulkDownload && in.imageDone) || (!sequence && in.imageDone)) {
            return Krv::Status_ImageReady;
        }
    }
    if ((in.status & Active) != 0) return (in.status & Exposing) != 0 ? Krv::Status_Exposing : Krv::Status_ImagingActive;
    if ((in.status & Flushing) != 0) return Krv::Status_Flushing;
    return Krv::Status_Idle;
}
