// The imaging-status decision: what one status read means, given the camera mode, the download
// flags and the image counters. Pure, so that every case can be checked directly.
#pragma once
#include <cstdint>

#include "KrvTypes.h"

struct ImagingInputs {
    uint16_t status = 0;  // register 91, after the error checks
    Krv::CameraMode mode = Krv::CameraMode_Normal;
    bool imageInProgress = false;
    bool imageDone = false;              // the image-done test of this read
    bool externalShutterOn = false;      // the external-shutter trigger
    bool bulkDownload = false;
    uint16_t imageCount = 1;             // register 18
    uint16_t sequenceCount = 0;          // images taken so far; read only when it decides
    uint16_t fetchCount = 0;             // images read since the exposure started
};

// Whether the decision needs the camera's sequence count (one more status read).
bool NeedsSequenceCount(const ImagingInputs& in);
Krv::Status DecideImagingStatus(const ImagingInputs& in);
