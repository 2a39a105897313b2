// The shared acquisition parameters: region and binning checks, pattern selection and
// loading, and the imaging registers, through the second-generation subclass on a one-output
// sensor unless a case needs another.
#include "CcdAcqParams.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AcqParamsFixture.h"
#include "CamGen2CcdAcqParams.h"
#include "CaptureLog.h"
#include "KrvTestUtil.h"

using namespace krvtest;

namespace {

// make builds second-generation parameters from the fixture's data, front end and platform. A test
// can therefore change fx.data before calling it.
struct AcqParams : ::testing::Test {
    AcqParamsFixture fx;
    std::unique_ptr<CamGen2CcdAcqParams> make() {
        return std::make_unique<CamGen2CcdAcqParams>(fx.data, fx.front, fx.platform);
    }
    // The values written to registers 30 and up by SetImagingRegs.
    std::vector<uint16_t> verticals() const {
        // Values are collected in write order and repeats are kept, so the expected lists follow
        // the exact sequence of writes.
        std::vector<uint16_t> v;
        for (const auto& [reg, value] : fx.io->writes()) {
            if (reg >= 30) v.push_back(value);
        }
        return v;
    }
    // This returns the first value written to the register. When the register was never written,
    // it records a failure and returns 0.
    uint16_t written(uint16_t reg) const {
        for (const auto& [r, value] : fx.io->writes()) {
            if (r == reg) return value;
        }
        ADD_FAILURE() << "register " << reg << " not written";
        return 0;
    }
};

// The defaults come from the configured region, and building the parameters makes no call to the
// transport.
TEST_F(AcqParams, ConstructionTakesTheConfiguredRegionAndWritesNothing) {
    auto p = make();
    EXPECT_EQ(p->GetRoiStartRow(), 0);
    EXPECT_EQ(p->GetRoiStartCol(), 40);
    EXPECT_EQ(p->GetRoiNumRows(), 1000);
    EXPECT_EQ(p->GetRoiNumCols(), 1000);
    EXPECT_EQ(p->GetNumCols2Bin(), 1);
    EXPECT_EQ(p->GetNumRows2Bin(), 1);
    EXPECT_EQ(p->GetSpeed(), Krv::AdcSpeed_Normal);
    EXPECT_EQ(p->GetResolution(), Krv::Resolution_SixteenBit);
    EXPECT_TRUE(fx.io->calls.empty());
}

// Each setter accepts the sensor total from the fixture (1050 rows, 1100 columns). It refuses one
// more than that and keeps the old value. Start values accept 0, while counts refuse it.
TEST_F(AcqParams, RegionSettersCheckAgainstTheSensorTotals) {
    auto p = make();
    struct Case {
        std::function<void(uint16_t)> set;
        std::function<uint16_t()> get;
        uint16_t limit;
        std::string message;
        bool zeroRefused;
    };
    const Case cases[] = {
        {[&](uint16_t v) { p->SetRoiStartRow(v); }, [&] { return p->GetRoiStartRow(); }, 1050,
         "Invalid start roi row ", false},
        {[&](uint16_t v) { p->SetRoiStartCol(v); }, [&] { return p->GetRoiStartCol(); }, 1100,
         "Invalid start roi column ", false},
        {[&](uint16_t v) { p->SetRoiNumRows(v); }, [&] { return p->GetRoiNumRows(); }, 1050,
         "Invalid number of roi rows ", true},
        {[&](uint16_t v) { p->SetRoiNumCols(v); }, [&] { return p->GetRoiNumCols(); }, 1100,
         "Invalid number of roi columns ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        c.set(c.limit);
        EXPECT_EQ(c.get(), c.limit);
        // c.limit + 1 is computed as int, so the message shows 1051 or 1101, not a wrapped value.
        const std::string over = std::to_string(c.limit + 1);
        EXPECT_TRUE(isKorvelError(thrownText([&] { c.set(static_cast<uint16_t>(c.limit + 1)); }), "CcdAcqParams",
                                  c.message + over, 6));
        EXPECT_EQ(c.get(), c.limit);
        if (c.zeroRefused) {
            EXPECT_TRUE(isKorvelError(thrownText([&] { c.set(0); }), "CcdAcqParams", c.message + "0", 6));
        } else {
            c.set(0);
            EXPECT_EQ(c.get(), 0);
        }
    }
    EXPECT_TRUE(fx.io->calls.empty());
}

// Setting the binning it already has makes no call to the transport. The refusals report the
// maxima: 3 for columns and 1000 for rows here.
TEST_F(AcqParams, RefusedBinningsTouchNothing) {
    auto p = make();
    p->SetNumCols2Bin(1);
    p->SetNumRows2Bin(1);
    EXPECT_TRUE(fx.io->calls.empty());
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetNumCols2Bin(0); }), "CcdAcqParams",
                              "Invalid number of columns to bin 0", 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetNumCols2Bin(4); }), "CcdAcqParams",
                              "Invalid number of columns to bin 4 . Maximum value = 3", 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetNumRows2Bin(0); }), "CcdAcqParams",
                              "Invalid number of rows to bin 0", 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetNumRows2Bin(1001); }), "CcdAcqParams",
                              "Invalid number of rows to bin 1001 . Maximum value = 1000", 6));
    EXPECT_TRUE(fx.io->calls.empty());

    p->SetSpeed(Krv::AdcSpeed_Video);
    // The speed change writes registers, so the calls are cleared and the later check covers only
    // the refused binning.
    fx.io->clear();
    EXPECT_EQ(p->GetMaxBinRows(), 1);
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetNumCols2Bin(2); }), "CcdAcqParams",
                              "Invalid number of columns to bin 2 . Maximum value = 1", 6));
    EXPECT_TRUE(fx.nothingWritten());

    // With four outputs, both binnings are limited to 1.
    fx.data->m_MetaData.NumAdOutputs = 4;
    auto quad = make();
    EXPECT_TRUE(isKorvelError(thrownText([&] { quad->SetNumCols2Bin(2); }), "CcdAcqParams",
                              "Invalid number of columns to bin 2 . Maximum value = 1", 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { quad->SetNumRows2Bin(2); }), "CcdAcqParams",
                              "Invalid number of rows to bin 2 . Maximum value = 1", 6));
    EXPECT_EQ(quad->GetNumCols2Bin(), 1);
    EXPECT_TRUE(fx.nothingWritten());
}

TEST_F(AcqParams, NewColumnBinningReloadsTheRoiPatternBetweenResets) {
    auto p = make();
    p->SetNumCols2Bin(2);
    // A new column binning is loaded between a plain reset and a flushing reset. It uses the ROI
    // pattern's binning-2 block, bit 0x20 and register 6. A new row binning writes nothing right
    // away.
    EXPECT_EQ(fx.trace(), (resetTrace(false) + loadTrace(0x20, 6, hBlock(fx.data->m_RoiPatternNormal, 2)) +
                              resetTrace(true)));
    EXPECT_EQ(p->GetNumCols2Bin(), 2);
    fx.io->clear();
    p->SetNumRows2Bin(7);
    EXPECT_EQ(p->GetNumRows2Bin(), 7);
    EXPECT_TRUE(fx.io->calls.empty());
}

TEST_F(AcqParams, SpeedLoadsVerticalMaskAndHorizontalsInOrder) {
    auto p = make();
    p->SetSpeed(Krv::AdcSpeed_Normal);
    const CKvnCamData& d = *fx.data;
    // The order is: reset, clear register 2, set register 8, load the vertical pattern, set
    // register 8 again. Then come the clamp, skip and ROI horizontals, each with its own bit and
    // register at binning 1, and finally a flushing reset.
    EXPECT_EQ(fx.trace(), (resetTrace(false) + Trace{"R2", "W2=0", "W8=30AA"} +
                              loadTrace(0x40, 7, d.m_VerticalPattern.PatternData) + Trace{"W8=30AA"} +
                              loadTrace(0x08, 10, hBlock(d.m_ClampPatternNormal, 1)) +
                              loadTrace(0x10, 11, hBlock(d.m_SkipPatternNormal, 1)) +
                              loadTrace(0x20, 6, hBlock(d.m_RoiPatternNormal, 1)) + resetTrace(true)));
    // An invalid speed is reported before the pattern type is checked. A valid speed with type 5
    // reports the type instead.
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->DefaultGetHPattern(static_cast<Krv::AdcSpeed>(4),
                                                                     static_cast<CcdAcqParams::HPatternType>(5)); }),
                              "CcdAcqParams", "Invalid adc speed, 4 cannot fetch pattern file", 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->DefaultGetHPattern(Krv::AdcSpeed_Fast,
                                                                     static_cast<CcdAcqParams::HPatternType>(5)); }),
                              "CcdAcqParams", "Invalid h pattern type 5 cannot fetch pattern file", 6));
    EXPECT_EQ(p->DefaultGetHPattern(Krv::AdcSpeed_Video, CcdAcqParams::SKIP).Mask, d.m_SkipPatternVideo.Mask);
}

// The extra ten rows appear in each case: start 5 gives a pre-skip of 15, and the post-skip is 835
// = 1050 - 15 - 100 * 2. Register 16 gets 1100 - 40 - 1000 - 20 = 40.
TEST_F(AcqParams, ImagingRegistersOfTheWorkedExample) {
    auto p = make();
    p->SetRoiStartRow(5);
    p->SetRoiNumRows(100);
    p->SetNumRows2Bin(2);
    p->SetImagingRegs(10);
    EXPECT_EQ(written(14), 40);
    EXPECT_EQ(written(15), 1002);  // 1000 columns and a pixel shift of 2
    EXPECT_EQ(written(16), 1100 - 40 - 1000 - 20);
    EXPECT_EQ(verticals(), (std::vector<uint16_t>{15, 1, 100, 0x1002, 835, 1}));
    fx.io->clear();
    // Variant 11 puts a section pair before each skip. It splits the 835 post-skip into one
    // section of 765 and a 70-row remainder.
    p->SetImagingRegs(11);
    EXPECT_EQ(verticals(), (std::vector<uint16_t>{0, 0, 15, 1, 100, 0x1002, 1, 765, 70, 1}));

    // With the converter simulation on there is no pixel shift.
    fx.io->registers[3] = 0x8000;
    fx.io->clear();
    p->SetImagingRegs(11);
    EXPECT_EQ(written(15), 1000);
}

TEST_F(AcqParams, SkipsAreSplitIntoSections) {
    auto p = make();
    struct Case {
        uint16_t preSkip, cnt1, rows1, splitPre;
    } pre[] = {{70, 0, 0, 70}, {71, 1, 1, 70}, {125, 1, 50, 75}, {1234, 23, 50, 84}};
    fx.data->m_MetaData.TotalRows = 60000;
    fx.data->m_MetaData.UnderscanRows = 0;
    p->SetRoiNumRows(1);
    for (const Case& c : pre) {
        p->SetRoiStartRow(c.preSkip);
        uint16_t cnt1, rows1, preSkip, preBin, cnt2, rows2, postSkip, postBin;
        p->CalcVerticalValues(cnt1, rows1, preSkip, preBin, cnt2, rows2, postSkip, postBin);
        EXPECT_EQ((std::vector<uint16_t>{cnt1, rows1, preSkip}), (std::vector<uint16_t>{c.cnt1, c.rows1, c.splitPre}))
            << c.preSkip;
        EXPECT_EQ(preBin, 1);
    }
    struct PostCase {
        uint16_t postSkip, cnt2, rows2, splitPost;
    } post[] = {{70, 0, 0, 70}, {2117, 1, 2047, 70}, {2118, 1, 2048, 70}, {2 * 2048 + 1070, 2, 2048, 1070}};
    p->SetRoiStartRow(0);
    for (const PostCase& c : post) {
        // One row at start 0 with no underscan leaves TotalRows - 1 rows after it, which is the
        // post-skip in each case.
        fx.data->m_MetaData.TotalRows = static_cast<uint16_t>(c.postSkip + 1);
        uint16_t cnt1, rows1, preSkip, preBin, cnt2, rows2, postSkip, postBin;
        p->CalcVerticalValues(cnt1, rows1, preSkip, preBin, cnt2, rows2, postSkip, postBin);
        EXPECT_EQ((std::vector<uint16_t>{cnt2, rows2, postSkip, postBin}),
                  (std::vector<uint16_t>{c.cnt2, c.rows2, c.splitPost, 1}))
            << c.postSkip;
    }
    uint16_t count = 0, rows = 0, value = 70, flag = 0;
    // BalanceSections refuses these arguments, and its message names both 70s and the section size
    // of 50.
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->BalanceSections(70, 50, count, rows, value, flag); }),
                              "CcdAcqParams", "Invalid section split of 70 over 70 in sections of 50", 6));
}

TEST_F(AcqParams, SingleRowOffsetBinsEachSkipIntoOneRow) {
    fx.data->m_MetaData.EnableSingleRowOffset = true;
    auto p = make();
    p->SetRoiStartRow(5);
    p->SetRoiNumRows(100);
    p->SetNumRows2Bin(2);
    p->SetImagingRegs(10);
    // Each skip becomes a count of 1 with its rows ORed with 0x4000. In variant 11, zero pairs
    // replace the section splits.
    EXPECT_EQ(verticals(), (std::vector<uint16_t>{1, 15 | 0x4000, 100, 0x1002, 1, 835 | 0x4000}));
    fx.io->clear();
    p->SetImagingRegs(11);
    EXPECT_EQ(verticals(), (std::vector<uint16_t>{0, 0, 1, 15 | 0x4000, 100, 0x1002, 0, 0, 1, 835 | 0x4000}));
}

TEST_F(AcqParams, RegionOffTheSensorIsRefusedBeforeAnyWrite) {
    auto p = make();
    p->SetRoiStartRow(900);
    p->SetRoiNumRows(100);
    p->SetNumRows2Bin(2);
    // The check counts the ten extra rows: 900 + 200 + 10 = 1110, which is more than 1050. Nothing
    // is written before the refusal.
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetImagingRegs(11); }), "CcdAcqParams",
                              "Invalid calculated number of ccd rows 1110.  Max number of rows is 1050.", 6));
    EXPECT_TRUE(fx.nothingWritten());

    auto q = make();
    q->SetRoiStartCol(100);
    q->SetRoiNumCols(1000);
    // The columns need start + 1000 + 20 ≤ 1100, so start 100 fails and start 80 fits, leaving 0
    // for register 16.
    EXPECT_TRUE(isKorvelError(thrownText([&] { q->SetImagingRegs(10); }), "CcdAcqParams",
                              "Invalid calculated number of ccd cols .  Max number of cols is 1100.", 6));
    EXPECT_TRUE(fx.nothingWritten());
    q->SetRoiStartCol(80);  // exactly to the edge
    q->SetImagingRegs(10);
    EXPECT_EQ(written(16), 0);
}

TEST_F(AcqParams, UnknownOutputCountIsRefusedWhereverAsked) {
    // Three outputs is not a supported count, so every path that depends on the output count
    // refuses before writing.
    fx.data->m_MetaData.NumAdOutputs = 3;
    auto p = make();
    const std::string message = "Invalid num ccd outputs 3";
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetNumCols2Bin(2); }), "CcdAcqParams", message, 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetNumRows2Bin(2); }), "CcdAcqParams", message, 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->GetCcdImgCols(); }), "CcdAcqParams", message, 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetImagingRegs(11); }), "CcdAcqParams", message, 6));
    EXPECT_TRUE(fx.nothingWritten());
}

}  // namespace
