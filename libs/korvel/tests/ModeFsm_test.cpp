// The camera mode and trigger state machine of both generations: transitions with their
// fallback, the trigger registers, fast sequences, downloads and what each generation offers.
#include "ModeFsm.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AcqParamsFixture.h"
#include "CaptureLog.h"
#include "KrvTestUtil.h"

using namespace krvtest;

namespace {

using Texts = std::vector<std::string>;

// Each test gets a fresh fixture and log capture; tests compare the captured lines by text, and by
// type where a type is passed to texts().
struct ModeFsmTest : ::testing::Test {
    AcqParamsFixture fx;
    ScopedLogCapture log;

    // Builds a second-generation machine at revision 110, then clears the recorded traffic so the
    // construction's read and write of register 0 stay out of the traces each test checks.
    std::unique_ptr<ModeFsm> gen2() {
        auto fsm = std::make_unique<CamGen2ModeFsm>(fx.front, fx.data, 110);
        fx.io->clear();
        return fsm;
    }
    // Builds a first-generation machine at the revision under test, also with its construction
    // traffic cleared; what it offers changes with the revision, as
    // FirstGenerationOfferFollowsTheRevision shows.
    std::unique_ptr<ModeFsm> gen1(uint16_t rev) {
        auto fsm = std::make_unique<OskaModeFsm>(fx.front, fx.data, rev);
        fx.io->clear();
        return fsm;
    }
};

TEST_F(ModeFsmTest, ConstructionTurnsPipelineDownloadOn) {
    // Register 0 starts at 0x0011; construction reads it and writes 0x0091, adding only 0x0080 and
    // keeping the other bits.
    fx.io->registers[0] = 0x0011;
    CamGen2ModeFsm fsm(fx.front, fx.data, 110);
    EXPECT_EQ(fx.trace(), (Trace{"R0", "W0=91"}));
    EXPECT_TRUE(fsm.IsPipelineDownloadOn());
    EXPECT_FALSE(fsm.IsBulkDownloadOn());
    // A new machine starts with one TDI row and in normal mode.
    EXPECT_EQ(fsm.GetTdiRows(), 1);
    EXPECT_EQ(fsm.GetMode(), Krv::CameraMode_Normal);
}

TEST_F(ModeFsmTest, TestModeBitFollowsTransitions) {
    auto fsm = gen2();
    // Normal to normal is no transition: no register traffic and no log line.
    fsm->SetMode(Krv::CameraMode_Normal);
    EXPECT_TRUE(fx.io->calls.empty());
    EXPECT_TRUE(log.lines().empty());

    fsm->SetMode(Krv::CameraMode_Test);
    // The repeated Test request adds nothing, so the trace holds one read-modify-write setting
    // 0x8000 in register 3, and going back to Normal clears it with a second one.
    fsm->SetMode(Krv::CameraMode_Test);
    EXPECT_EQ(fx.trace(), (Trace{"R3", "W3=8000"}));
    fsm->SetMode(Krv::CameraMode_Normal);
    EXPECT_EQ(fx.trace(), (Trace{"R3", "W3=8000", "R3", "W3=0"}));
    EXPECT_EQ(fsm->GetMode(), Krv::CameraMode_Normal);
    EXPECT_TRUE(log.lines().empty());  // the transition line is a detail line

    // Test to TDI on an interline sensor: refused, and the fallback to normal leaves test mode.
    fx.data->m_MetaData.InterlineCCD = true;
    fsm->SetMode(Krv::CameraMode_Test);
    fx.io->clear();
    // Only register 3 is touched: the refused TDI request writes nothing itself, and the fallback
    // clears the 0x8000 test bit.
    fsm->SetMode(Krv::CameraMode_TDI);
    EXPECT_EQ(fx.trace(), (Trace{"R3", "W3=0"}));
    // Three lines in order: the sensor's refusal, the mode's refusal, then the fallback naming the
    // refused mode 1 and the target mode 0.
    EXPECT_EQ(log.texts(), (Texts{"Interline ccds do not support TDI mode.", "TDI mode not supported",
                                  "Invalid mode detected 1 setting camera to mode 0"}));
    EXPECT_EQ(fsm->GetMode(), Krv::CameraMode_Normal);
}

TEST_F(ModeFsmTest, RetiredAndUnknownModesFallBackToNormal) {
    auto fsm = gen2();
    // Mode 3 is logged as retired and then falls back; there is no traffic because the machine is
    // already in normal mode.
    fsm->SetMode(Krv::CameraMode_ExternalTrigger);
    EXPECT_EQ(log.texts(), (Texts{"Krv::CameraMode_ExternalTrigger depericated",
                                  "Invalid mode detected 3 setting camera to mode 0"}));
    EXPECT_TRUE(fx.io->calls.empty());

    fsm->SetMode(Krv::CameraMode_TDI);
    ASSERT_EQ(fsm->GetMode(), Krv::CameraMode_TDI);
    // From TDI, ExternalShutter as a camera mode also lands in normal.
    fsm->SetMode(Krv::CameraMode_ExternalShutter);
    EXPECT_EQ(fsm->GetMode(), Krv::CameraMode_Normal);

    log.sink().lines.clear();
    // Kinetics adds no log line, so the only line is the one for the out-of-range value 9.
    fsm->SetMode(Krv::CameraMode_Kinetics);
    fsm->SetMode(static_cast<Krv::CameraMode>(9));
    EXPECT_EQ(log.texts(), (Texts{"Invalid mode detected 9 setting camera to mode 0"}));
    EXPECT_EQ(fsm->GetMode(), Krv::CameraMode_Normal);
    EXPECT_TRUE(fx.nothingWritten());
}

TEST_F(ModeFsmTest, NormalTriggersEnsureTheIoPortBitOnce) {
    auto fsm = gen2();
    // Register 59 starts at 0x0010; the first normal trigger writes 1 to register 51, then sets
    // 0x0004 in register 59, giving 0x0014.
    fx.io->registers[59] = 0x0010;
    fsm->SetExternalTrigger(true, Krv::TriggerMode_Normal, Krv::TriggerType_Each);
    EXPECT_EQ(fx.trace(), (Trace{"R51", "W51=1", "R59", "W59=14"}));

    fx.io->clear();
    // Register 51 is not written again, and the group trigger only adds 0x0008: 0x0014 becomes
    // 0x001C.
    fsm->SetExternalTrigger(true, Krv::TriggerMode_Normal, Krv::TriggerType_Group);
    EXPECT_EQ(fx.trace(), (Trace{"R59", "W59=1C"}));

    // Off clears the mask and never the port bit.
    fx.io->clear();
    fsm->SetExternalTrigger(false, Krv::TriggerMode_Normal, Krv::TriggerType_Each);
    // Clearing the each bit 0x0004 takes 0x001C to 0x0018.
    EXPECT_EQ(fx.trace(), (Trace{"R59", "W59=18"}));
    EXPECT_EQ(fx.front->ReadMirrorReg(51), 1);

    // Type 3 has no mask, so the lookup throws instead of returning one.
    EXPECT_TRUE(isKorvelError(thrownText([&] { fsm->GetNormTrigMask(static_cast<Krv::TriggerType>(3)); }),
                              "ModeFsm", "Invalid trigger type 3", 6));
}

TEST_F(ModeFsmTest, TdiKineticsTriggersHoldTheRowCount) {
    auto fsm = gen2();
    // With register 51 already written through the front end, the trace below holds no access to
    // it.
    fx.front->WriteReg(51, 1);
    fsm->SetTdiRows(7);
    fx.io->clear();

    // Turning the each trigger on writes 0 to register 54 and sets 0x0002 in register 59, although
    // seven rows were stored.
    fsm->SetExternalTrigger(true, Krv::TriggerMode_TdiKinetics, Krv::TriggerType_Each);
    EXPECT_EQ(fx.trace(), (Trace{"R59", "W54=0", "R59", "W59=2"}));

    fx.io->clear();
    fsm->SetTdiRows(5);  // stored only while each row group waits for its trigger
    // The read of register 59 finds the each trigger on, so the count of 5 is kept by the machine
    // and not written to the camera.
    EXPECT_EQ(fx.trace(), (Trace{"R59"}));
    EXPECT_EQ(fsm->GetTdiRows(), 5);

    fx.io->clear();
    // The each and group TDI-kinetics triggers exclude one another; the refusal comes after a read
    // and before any write.
    EXPECT_TRUE(isKorvelError(
        thrownText([&] { fsm->SetExternalTrigger(true, Krv::TriggerMode_TdiKinetics, Krv::TriggerType_Group); }),
        "ModeFsm", "Error cannot set tdi-kinetics group trigger: each trigger on", 6));
    EXPECT_TRUE(fx.nothingWritten());

    fsm->SetExternalTrigger(false, Krv::TriggerMode_TdiKinetics, Krv::TriggerType_Each);
    // Turning each off writes the stored count 5 to register 54 and clears register 59 to 0.
    EXPECT_EQ(fx.trace(), (Trace{"R59", "W54=5", "R59", "W59=0"}));

    fx.io->clear();
    fsm->SetExternalTrigger(true, Krv::TriggerMode_TdiKinetics, Krv::TriggerType_Group);
    EXPECT_TRUE(isKorvelError(
        thrownText([&] { fsm->SetExternalTrigger(true, Krv::TriggerMode_TdiKinetics, Krv::TriggerType_Each); }),
        "ModeFsm", "Error cannot set tdi-kinetics each trigger: group trigger on", 6));
    // The group request reads 59 twice before writing 0x0001; the refused each request then reads
    // once and writes nothing.
    EXPECT_EQ(fx.trace(), (Trace{"R59", "R59", "W59=1", "R59"}));
}

TEST_F(ModeFsmTest, ShutterReadoutAndUnknownTriggerKinds) {
    auto fsm = gen2();
    // The type of the shutter trigger is not checked, so 7 passes; the shutter sets 0x4000 in
    // register 2 and readout adds 0x0200, making 0x4200.
    fsm->SetExternalTrigger(true, Krv::TriggerMode_ExternalShutter, static_cast<Krv::TriggerType>(7));
    fsm->SetExternalTrigger(true, Krv::TriggerMode_ExternalReadoutIo, Krv::TriggerType_Each);
    EXPECT_EQ(fx.trace(), (Trace{"R2", "W2=4000", "R2", "W2=4200"}));
    fx.io->clear();
    // Mode 5 is rejected before any register access.
    EXPECT_TRUE(isKorvelError(
        thrownText([&] { fsm->SetExternalTrigger(true, static_cast<Krv::TriggerMode>(5), Krv::TriggerType_Each); }),
        "ModeFsm", "Invalid trigger mode 5", 6));
    EXPECT_TRUE(fx.io->calls.empty());

    // The shutter trigger is read from the mirror, every other one from the camera.
    fx.front->WriteReg(59, 0x0008);
    fx.front->WriteReg(2, 0x4000);
    fx.io->clear();
    // 0x0008 in register 59 reads as the normal group trigger and 0x4000 in register 2 as the
    // shutter; the normal trigger comes first in the list.
    EXPECT_EQ(fsm->GetTrigsThatAreOn(),
              (std::vector<ModeFsm::Trigger>{{Krv::TriggerMode_Normal, Krv::TriggerType_Group},
                                             {Krv::TriggerMode_ExternalShutter, Krv::TriggerType_Each}}));
    EXPECT_EQ(fx.trace(), (Trace{"R59", "R59", "R59", "R59", "R2"}));

    // A second-generation camera with id 511 offers no trigger: off is only warned about.
    fx.data->m_MetaData.CameraId = 511;
    fx.io->clear();
    // All four trigger modes report unavailable for this camera id.
    for (int mode = 1; mode <= 4; ++mode) {
        EXPECT_FALSE(fsm->IsExternalTriggerAvailable(static_cast<Krv::TriggerMode>(mode)));
    }
    fsm->SetExternalTrigger(false, Krv::TriggerMode_ExternalShutter, Krv::TriggerType_Each);
    EXPECT_EQ(log.texts("warn"), (Texts{"External trigger not available, exiting without setting"}));
    EXPECT_TRUE(isKorvelError(
        thrownText([&] { fsm->SetExternalTrigger(true, Krv::TriggerMode_Normal, Krv::TriggerType_Each); }),
        "ModeFsm", "Cannot activate trigger mode 1", 6));
    EXPECT_TRUE(fx.io->calls.empty());
}

TEST_F(ModeFsmTest, FastSequenceNeedsAnInterlineSensorWithoutEachTrigger) {
    auto fsm = gen2();
    // Without an interline sensor the request fails with 5; with one, a normal each trigger that
    // is on (0x0004 in register 59) fails with 4, and neither attempt writes.
    EXPECT_TRUE(isKorvelError(thrownText([&] { fsm->SetFastSequence(true); }), "ModeFsm",
                              "Cannot turn on fast sequences camera doesn't have a interline ccd.", 5));
    fx.data->m_MetaData.InterlineCCD = true;
    fx.io->registers[59] = 0x0004;
    EXPECT_TRUE(isKorvelError(thrownText([&] { fsm->SetFastSequence(true); }), "ModeFsm",
                              "Cannot turn on fast sequences TriggerNormalEach on", 4));
    EXPECT_TRUE(fx.nothingWritten());
    fx.io->registers[59] = 0;
    fsm->SetFastSequence(true);
    EXPECT_TRUE(fsm->IsFastSequenceOn());
    fsm->SetFastSequence(false);
    EXPECT_FALSE(fsm->IsFastSequenceOn());
}

TEST_F(ModeFsmTest, PipelineDownloadStaysOffOverEthernet) {
    // Runs the same steps over USB and Ethernet; SCOPED_TRACE labels any failure with the
    // interface.
    for (CamModel::InterfaceType type : {CamModel::Interface_Usb, CamModel::Interface_Ethernet}) {
        SCOPED_TRACE(type);
        AcqParamsFixture f(type);
        // 0x00C1 holds the pipeline bit 0x0080, so turning the download off writes 0x0041 on both
        // interfaces.
        f.io->registers[0] = 0x00C1;
        CamGen2ModeFsm fsm(f.front, f.data, 110);
        f.io->clear();
        fsm.SetPipelineDownload(false);
        EXPECT_EQ(f.trace(), (Trace{"R0", "W0=41"}));
        EXPECT_FALSE(fsm.IsPipelineDownloadOn());
        f.io->clear();
        fsm.SetPipelineDownload(true);
        const bool usb = type == CamModel::Interface_Usb;
        // Turning it on writes 0x00C1 back over USB only; over Ethernet the request makes no read
        // or write, and the download stays off.
        EXPECT_EQ(f.trace(), usb ? (Trace{"R0", "W0=C1"}) : Trace{});
        EXPECT_EQ(fsm.IsPipelineDownloadOn(), usb);
    }
}

TEST_F(ModeFsmTest, FirstGenerationOfferFollowsTheRevision) {
    auto rev26 = gen1(26);
    // At revision 26, each of modes 1 to 4 logs a warning naming the revision and then throws; the
    // log is cleared for each mode so each warning is checked alone.
    for (int mode = 1; mode <= 4; ++mode) {
        log.sink().lines.clear();
        EXPECT_TRUE(isKorvelError(thrownText([&] {
                                      rev26->SetExternalTrigger(true, static_cast<Krv::TriggerMode>(mode),
                                                                Krv::TriggerType_Each);
                                  }),
                                  "ModeFsm", "Cannot activate trigger mode " + std::to_string(mode), 6));
        EXPECT_EQ(log.texts("warn"),
                  (Texts{"Firmware version 26 does not support trigger mode " + std::to_string(mode) + "."}));
    }
    // Before revision 27 no trigger reads as on, and nothing is asked of the camera.
    fx.io->registers[59] = 0x000F;
    fx.front->WriteReg(2, 0x4200);
    fx.io->clear();
    EXPECT_TRUE(rev26->GetTrigsThatAreOn().empty());
    EXPECT_TRUE(fx.io->calls.empty());

    auto rev27 = gen1(27);
    for (int mode = 1; mode <= 4; ++mode) EXPECT_TRUE(rev27->IsExternalTriggerAvailable(static_cast<Krv::TriggerMode>(mode)));
    // With 0x000F in register 59 and 0x4200 in register 2, revision 27 lists six triggers: four
    // from the bits of 59 and two from register 2.
    EXPECT_EQ(rev27->GetTrigsThatAreOn().size(), 6u);

    log.sink().lines.clear();
    // Revision 16 without an interline sensor lacks kinetics and continuous imaging but keeps TDI;
    // revision 17 with one gains continuous imaging and loses kinetics and TDI because of the
    // sensor.
    auto rev16 = gen1(16);
    EXPECT_FALSE(rev16->IsKineticsAvailable());
    EXPECT_FALSE(rev16->IsContinuousImagingAvailable());
    EXPECT_TRUE(rev16->IsTdiAvailable());
    fx.data->m_MetaData.InterlineCCD = true;
    auto rev17 = gen1(17);
    EXPECT_FALSE(rev17->IsKineticsAvailable());
    EXPECT_FALSE(rev17->IsTdiAvailable());
    EXPECT_TRUE(rev17->IsContinuousImagingAvailable());
    // The first generation writes "kinetics" in lower case where the second writes "Kinetics"; the
    // comparison is exact.
    EXPECT_EQ(log.texts(), (Texts{"Firmware version 16 does not support kinetics mode",
                                  "Firmware version 16 does not support continuous imaging",
                                  "Interline ccds do not support kinetics mode.",
                                  "Interline ccds do not support TDI mode."}));

    // A separate Ethernet fixture shows that at revision 17 the interface alone takes continuous
    // imaging away.
    AcqParamsFixture ethernet(CamModel::Interface_Ethernet);
    OskaModeFsm overEthernet(ethernet.front, ethernet.data, 17);
    log.sink().lines.clear();
    EXPECT_FALSE(overEthernet.IsContinuousImagingAvailable());
    EXPECT_EQ(log.texts(), (Texts{"Oska Ethernet cameras do not support continuous imaging"}));
}

TEST_F(ModeFsmTest, SecondGenerationInterlineSensorRefusesTdiAndKinetics) {
    // Set before construction, so the machine is built for an interline sensor.
    fx.data->m_MetaData.InterlineCCD = true;
    auto fsm = gen2();
    EXPECT_FALSE(fsm->IsTdiAvailable());
    EXPECT_FALSE(fsm->IsKineticsAvailable());
    EXPECT_TRUE(fsm->IsContinuousImagingAvailable());
    // Only two lines: continuous imaging passes without logging.
    EXPECT_EQ(log.texts(), (Texts{"Interline ccds do not support TDI mode.",
                                  "Interline ccds do not support Kinetics mode."}));
    // Unlike first-generation revision 26, all four trigger modes are offered here.
    for (int mode = 1; mode <= 4; ++mode) EXPECT_TRUE(fsm->IsExternalTriggerAvailable(static_cast<Krv::TriggerMode>(mode)));
}

}  // namespace
