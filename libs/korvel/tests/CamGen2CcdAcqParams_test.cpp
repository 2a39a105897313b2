// Second-generation acquisition parameters: converter words, initialisation, speeds with
// the dual-output patterns, and the geometry of one-, two- and four-output sensors.
#include "CamGen2CcdAcqParams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AcqParamsFixture.h"
#include "CaptureLog.h"
#include "KrvTestUtil.h"

using namespace krvtest;

namespace {

// The fixture builds each parameter object on the shared fixture data, front end and platform.
// make() then sets the converter-select register and clears the I/O log, so every trace starts
// after construction with select holding 0x00F3.
struct Gen2AcqParams : ::testing::Test {
    AcqParamsFixture fx;
    std::unique_ptr<CamGen2CcdAcqParams> make() {
        auto p = std::make_unique<CamGen2CcdAcqParams>(fx.data, fx.front, fx.platform);
        fx.front->WriteReg(12, 0x00F3);  // the converter select must hold a value
        fx.io->clear();
        return p;
    }
};

TEST_F(Gen2AcqParams, ConverterWordsSelectWriteAndRestore) {
    auto p = make();
    p->SetAdcGain(100, 0, 1);
    // For converter 0, select goes to F1, the gain word is written to register 62 and strobed by
    // 1=8000, then select returns to F3. The gain of 100 is stored and sent as 63, the 0x3F in
    // 0x403F.
    EXPECT_EQ(fx.trace(), (Trace{"W12=F1", "W62=403F", "W1=8000", "W12=F3"}));
    EXPECT_EQ(p->GetAdcGain(0, 1), 63);
    fx.io->clear();
    // Select is set to F1 here, so the F1 at the end of the next trace shows it is restored to
    // whatever it held before, not to a fixed value.
    fx.front->WriteReg(12, 0x00F1);
    fx.io->clear();
    p->SetAdcOffset(600, 1, 2);
    // Converter 1 selects F3, and an offset of 600 is held at 511, the 0x1FF in 0x61FF.
    EXPECT_EQ(fx.trace(), (Trace{"W12=F3", "W62=61FF", "W1=8000", "W12=F1"}));
    EXPECT_EQ(p->GetAdcOffset(1, 2), 511);
    EXPECT_EQ(p->GetAdcGain(1, 2), 0);  // entries are independent

    fx.io->clear();
    // Converters are 0 and 1 and channels are 0 to 2; anything else is refused with kind 6 before
    // any register traffic.
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetAdcGain(10, 2, 0); }), "CamGen2CcdAcqParams",
                              "Invalid input ad ( 2 ) or channel ( 0 ) ", 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetAdcGain(10, 0, 3); }), "CamGen2CcdAcqParams",
                              "Invalid input ad ( 0 ) or channel ( 3 ) ", 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetAdcCfgAndMux(-1, 0); }), "CamGen2CcdAcqParams",
                              "Invalid input ad ( -1 ) or channel ( 0 ) ", 6));
    EXPECT_TRUE(fx.io->calls.empty());

    // A failed word leaves the entry as it was.
    fx.io->fail("WriteReg", std::make_exception_ptr(std::runtime_error("link down")));
    // The write failure passes through unchanged, and the stored gain keeps its earlier value of
    // 0.
    EXPECT_THROW(p->SetAdcGain(5, 0, 0), std::runtime_error);
    EXPECT_EQ(p->GetAdcGain(0, 0), 0);
}

TEST_F(Gen2AcqParams, ConfigAndMuxWordDependOnTheOutputs) {
    auto p = make();
    p->SetAdcCfgAndMux(1, 0);
    // The config word ACF and the mux word are each strobed through register 1. The mux word is
    // 10C0 under the fixture's output count and becomes 10D0 with four outputs and channel 2.
    EXPECT_EQ(fx.trace(), (Trace{"W12=F3", "W62=ACF", "W1=8000", "W62=10C0", "W1=8000", "W12=F3"}));
    fx.data->m_MetaData.NumAdOutputs = 4;
    fx.io->clear();
    p->SetAdcCfgAndMux(0, 2);
    EXPECT_EQ(fx.trace(), (Trace{"W12=F1", "W62=ACF", "W1=8000", "W62=10D0", "W1=8000", "W12=F3"}));
}

TEST_F(Gen2AcqParams, InitProgramsBothConvertersThenNormalSpeed) {
    auto p = make();
    p->Init();
    const Trace t = fx.trace();
    auto words = Trace{};
    for (const std::string& line : t) {
        // Only register-62 writes are kept, as the bare hex word, so the check ignores the select
        // and strobe writes.
        if (line.rfind("W62=", 0) == 0) words.push_back(line.substr(4));
    }
    // AdCfg, mux, then gain and offset of each channel, for converter 0 then 1.
    EXPECT_EQ(words, (Trace{"ACF", "10C0", "2007", "5009", "4007", "7009", "3007", "6009", "ACF", "10C0", "200B",
                            "500D", "400B", "700D", "300B", "600D"}));
    // Converter 1's channel 1 offset was sent as 500D, so it reads back 0x0D = 13.
    EXPECT_EQ(p->GetAdcOffset(1, 1), 13);
    EXPECT_EQ(p->GetSpeed(), Krv::AdcSpeed_Normal);
    // Init ends on the same final step as a normal-speed reset, which shows it finishes by loading
    // normal speed.
    EXPECT_EQ(t.back(), resetTrace(true).back());
}

TEST_F(Gen2AcqParams, GeometryByOutputCount) {
    auto p = make();
    p->SetRoiNumRows(101);
    p->SetRoiNumCols(1001);
    struct Case {
        uint16_t outputs, rows, cols, total, postSkip;
    } cases[] = {{1, 101, 1001, 1100, 1100 - 7 - 900 - 20}, {2, 101, 500, 550, 0}, {4, 50, 500, 550, 0}};
    for (const Case& c : cases) {
        fx.data->m_MetaData.NumAdOutputs = c.outputs;
        SCOPED_TRACE(c.outputs);
        EXPECT_EQ(p->GetCcdImgRows(), c.rows);
        EXPECT_EQ(p->GetCcdImgCols(), c.cols);
        EXPECT_EQ(p->GetTotalCcdCols(), c.total);
        EXPECT_EQ(p->CalcHPostRoiSkip(7, 900), c.postSkip);
    }
    fx.data->m_MetaData.NumAdOutputs = 2;
    EXPECT_EQ(p->CalcHPostRoiSkip(0, 400), 130);  // to the row's centre: 550 - clamp 20 - 400
    EXPECT_EQ(p->GetOddColsAdjust(), 1);

    // Two outputs: only a region symmetric about the row's centre (2100 - clamp 20 = 2080 after
    // the clamp columns) adds up, whatever its width; an odd count reads one column fewer.
    CamCfg::KVN_CAMERA_METADATA& m = fx.data->m_MetaData;
    // TotalColumns 4200 gives 2100 per half, and the clamp of 20 leaves the centre at column 2080.
    m.TotalColumns = 4200;
    m.ImagingColumns = 4096;
    m.ClampColumns = 20;
    p->SetRoiNumRows(100);
    const struct {
        uint16_t start;
        uint16_t cols;
        bool good;
    } regions[] = {{32, 4096, true},  {1080, 2000, true},  {1080, 2001, true},  {2079, 2, true},
                   {32, 2000, false}, {1081, 2000, false}, {1079, 2000, false}, {2080, 4, false}};
    for (const auto& r : regions) {
        SCOPED_TRACE(std::to_string(r.start) + "/" + std::to_string(r.cols));
        p->SetRoiStartCol(r.start);
        p->SetRoiNumCols(r.cols);
        fx.io->clear();
        if (r.good) {
            p->SetImagingRegs(11);
            EXPECT_EQ(fx.io->registers[14], r.start);
            // Register 15 holds the columns from the start to the centre plus the pixel shift,
            // e.g. 2080 - 32 = 2048 for a full-width region.
            EXPECT_EQ(fx.io->registers[15], 2080 - r.start + p->GetPixelShift());
            EXPECT_EQ(fx.io->registers[16], 0);
        } else {
            // A bad region is refused by the base class with kind 6, before any register is
            // written.
            EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetImagingRegs(11); }), "CcdAcqParams",
                                      "Invalid calculated number of ccd cols .  Max number of cols is 2100.",
                                      6));
            EXPECT_TRUE(fx.nothingWritten());
        }
    }
}

TEST_F(Gen2AcqParams, TwoOutputTarvikUsesTheDualPatterns) {
    fx.data->m_MetaData.CameraLine = "Tarvik";
    fx.data->m_MetaData.NumAdOutputs = 2;
    auto p = make();
    p->SetSpeed(Krv::AdcSpeed_Normal);
    const CKvnCamData& d = *fx.data;
    const std::string mask = "W8=" + hexText(d.m_RoiPatternNormal.Mask);
    // A normal-speed load reads register 2 and zeroes it, writes the ROI mask, and loads the
    // vertical pattern. It writes the mask again, then loads the dual clamp, skip and ROI patterns
    // at binning 1, and finishes with a reset.
    EXPECT_EQ(fx.trace(), (resetTrace(false) + Trace{"R2", "W2=0", mask} + loadTrace(0x40, 7, d.m_VerticalPattern.PatternData) +
                              Trace{mask} + loadTrace(0x08, 10, hBlock(d.m_ClampPatternNormalDual, 1)) +
                              loadTrace(0x10, 11, hBlock(d.m_SkipPatternNormalDual, 1)) +
                              loadTrace(0x20, 6, hBlock(d.m_RoiPatternNormalDual, 1)) + resetTrace(true)));
    EXPECT_EQ(p->GetMaxNormalBinCols(), 3);  // counted on the single-output record

    fx.io->clear();
    // A two-output Tarvik has no video pattern, so the request fails before any traffic and the
    // speed stays Normal.
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetSpeed(Krv::AdcSpeed_Video); }), "CamGen2CcdAcqParams",
                              "Invalid adc speed, 3 cannot fetch pattern file", 6));
    EXPECT_TRUE(fx.io->calls.empty());
    EXPECT_EQ(p->GetSpeed(), Krv::AdcSpeed_Normal);
}

TEST_F(Gen2AcqParams, SpeedChangesAndRefusals) {
    auto p = make();
    // Resolution cannot be changed on this generation; the refusal is kind 5.
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetResolution(Krv::Resolution_SixteenBit); }),
                              "CamGen2CcdAcqParams", "cannot set CCD adc resolution on tarvik/Quelmcameras", 5));

    fx.data->m_RoiPatternFast = makeHPattern(6, 3);
    fx.data->m_RoiPatternNormal = makeHPattern(3, 2);
    p->SetSpeed(Krv::AdcSpeed_Fast);
    // Fast speed sets bit 0x0400 of register 2, and the pixel shift then comes from the fast ROI
    // pattern.
    EXPECT_EQ(fx.io->registers[2] & 0x0400, 0x0400);
    EXPECT_EQ(p->GetPixelShift(), 3);
    p->SetNumCols2Bin(3);

    // Video with binning is refused before anything is written; the camera keeps flushing.
    fx.io->clear();
    // Video with binning is refused with kind 4, and an unknown speed with kind 6, both before any
    // write.
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetSpeed(Krv::AdcSpeed_Video); }), "CamGen2CcdAcqParams",
                              "Video mode not allowed when column binning is enabled.", 4));
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetSpeed(static_cast<Krv::AdcSpeed>(4)); }),
                              "CamGen2CcdAcqParams", "Invalid adc speed 4", 6));
    EXPECT_TRUE(fx.io->calls.empty());

    ScopedLogCapture log;
    p->SetSpeed(Krv::AdcSpeed_Normal);
    // Going back to normal caps binning at 2, clears the speed bit and logs exactly one warning.
    EXPECT_EQ(p->GetNumCols2Bin(), 2);
    EXPECT_EQ(fx.io->registers[2] & 0x0400, 0);
    EXPECT_EQ(p->GetSpeed(), Krv::AdcSpeed_Normal);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].type, "warn");
    EXPECT_TRUE(endsWith(log.lines()[0].message,
                         "Reseting imaging columns to 2 because current bin value of 3 is not supported in nomral "
                         "mode."));
    // The last ROI load used the capped binning.
    EXPECT_EQ(fx.trace()[fx.trace().size() - 13], "S6:" + [&] {
        std::string s;
        for (uint16_t w : hBlock(fx.data->m_RoiPatternNormal, 2)) s += (s.empty() ? "" : ",") + hexText(w);
        return s;
    }());
}

TEST_F(Gen2AcqParams, SpeedBitChangesTheCameraRegister) {
    auto p = make();
    fx.data->m_RoiPatternFast = makeHPattern(6, 3);
    // Register 2 changed behind the library's back: the speed bit must not undo those bits.
    const struct {
        Krv::AdcSpeed speed;
        uint16_t before;
        uint16_t after;
    } cases[] = {
        {Krv::AdcSpeed_Fast, 0x1021, 0x1421},
        {Krv::AdcSpeed_Normal, 0x4402, 0x4002},
        {Krv::AdcSpeed_Video, 0x0C10, 0x0810},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        fx.io->registers[2] = c.before;
        p->SetSpeed(c.speed);
        EXPECT_EQ(fx.io->registers[2], c.after);
    }
}

}  // namespace
