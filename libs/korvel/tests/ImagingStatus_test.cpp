// The imaging-status decision as a table of status words, modes, flags and counters.
#include "ImagingStatus.h"

#include <gtest/gtest.h>

namespace {

// Every row sets only the inputs that matter to its case. Trigger status 0x0023 reports Exposing
// only when the external shutter is on, while 0x0022 still waits for the trigger. A sequence
// reports ImageReady once sequenceCount (3) is ahead of fetchCount (2); when they are equal, the
// status bits decide. A TDI image that is done needs bulk download before it is ready.
TEST(ImagingStatus, DecisionTable) {
    struct Case {
        const char* what;
        ImagingInputs in;
        Krv::Status want;
    };
    // Builds inputs holding only a status word and the in-progress flag; every other field keeps
    // its default.
    const auto make = [](uint16_t status, bool inProgress = false) {
        ImagingInputs in;
        in.status = status;
        in.imageInProgress = inProgress;
        return in;
    };
    ImagingInputs trigger = make(0x0023);
    ImagingInputs triggerShutter = trigger;
    triggerShutter.externalShutterOn = true;
    ImagingInputs triggerNotExposing = make(0x0022);
    triggerNotExposing.externalShutterOn = true;
    ImagingInputs sequenceBehind = make(0x0002, true);
    sequenceBehind.imageCount = 3;
    sequenceBehind.sequenceCount = 2;
    sequenceBehind.fetchCount = 2;
    ImagingInputs sequenceAhead = sequenceBehind;
    sequenceAhead.sequenceCount = 3;
    ImagingInputs bulkSequence = make(0x0000, true);
    bulkSequence.imageCount = 3;
    bulkSequence.bulkDownload = true;
    bulkSequence.imageDone = true;
    ImagingInputs single = make(0x0000, true);
    single.imageDone = true;
    ImagingInputs tdiDone = make(0x0010, true);
    tdiDone.mode = Krv::CameraMode_TDI;
    tdiDone.imageDone = true;
    ImagingInputs tdiBulk = tdiDone;
    tdiBulk.bulkDownload = true;
    ImagingInputs notDone = make(0x0003, true);

    const Case cases[] = {
        {"waiting on trigger", trigger, Krv::Status_WaitingOnTrigger},
        {"exposing behind the external shutter", triggerShutter, Krv::Status_Exposing},
        {"shutter trigger, not exposing", triggerNotExposing, Krv::Status_WaitingOnTrigger},
        {"sequence not ahead: bit rules", sequenceBehind, Krv::Status_ImagingActive},
        {"sequence ahead of the reads", sequenceAhead, Krv::Status_ImageReady},
        {"bulk sequence done", bulkSequence, Krv::Status_ImageReady},
        {"single image done", single, Krv::Status_ImageReady},
        {"TDI done without bulk", tdiDone, Krv::Status_ImagingActive},
        {"TDI done with bulk", tdiBulk, Krv::Status_ImageReady},
        {"exposing, not done", notDone, Krv::Status_Exposing},
        {"exposing", make(0x0003), Krv::Status_Exposing},
        {"active", make(0x0002), Krv::Status_ImagingActive},
        {"flushing", make(0x0010), Krv::Status_Flushing},
        {"idle", make(0x0000), Krv::Status_Idle},
        {"done bit without an exposure", make(0x0008), Krv::Status_Idle},
    };
    // The row's description is streamed into any failure so the failing case can be identified.
    for (const Case& c : cases) EXPECT_EQ(DecideImagingStatus(c.in), c.want) << c.what;

    // An in-progress input with default counts does not need a sequence count. The behind-sequence
    // input with an image count of 3 does need one, and the bulk-download sequence does not.
    EXPECT_FALSE(NeedsSequenceCount(sequenceBehind.imageCount == 3 ? make(0x0002, true) : sequenceBehind));
    EXPECT_TRUE(NeedsSequenceCount(sequenceBehind));
    EXPECT_FALSE(NeedsSequenceCount(bulkSequence));
}

}  // namespace
