// First-generation acquisition parameters: bit-reversed converter words, priming, and the
// speed that also selects the converter resolution.
#include "OskaCcdAcqParams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AcqParamsFixture.h"
#include "CaptureLog.h"
#include "KrvTestUtil.h"

using namespace krvtest;

namespace {

// Uses first-generation data over USB; make() builds a parameter set on the fixture's data, front
// end and platform.
struct OskaAcqParams : ::testing::Test {
    AcqParamsFixture fx{CamModel::Interface_Usb, std::make_shared<OskaData>()};
    std::unique_ptr<OskaCcdAcqParams> make() {
        return std::make_unique<OskaCcdAcqParams>(fx.data, fx.front, fx.platform);
    }
    // The converter words written to register 62, checking each is passed on by register 1.
    Trace words() const {
        Trace found;
        const Trace t = fx.trace();
        for (std::size_t i = 0; i < t.size(); ++i) {
            // rfind with position 0 is a prefix test; substr(4) drops "W62=" and keeps the hex
            // word.
            if (t[i].rfind("W62=", 0) != 0) continue;
            found.push_back(t[i].substr(4));
            EXPECT_TRUE(i + 1 < t.size() && t[i + 1] == "W1=8000") << t[i];
        }
        return found;
    }
};

TEST_F(OskaAcqParams, GainAndOffsetWordsAreBitReversed) {
    auto p = make();
    // Each case gives the setter to call, the value passed, the word expected in register 62 and
    // the value read back.
    struct Case {
        bool gain;
        uint16_t value, word, stored;
    } cases[] = {{true, 1, 0x4400, 1},       {true, 0x3FF, 0x47FE, 0x3FF},  {true, 0x7FF, 0x47FE, 0x3FF},
                 {false, 1, 0x2400, 1},      {false, 0xFF, 0x27F8, 0xFF},   {false, 0x1FF, 0x27F8, 0x1FF}};
    // Gain 1 gives 0x4400 and 0x3FF gives 0x47FE; 0x7FF writes the same word as 0x3FF and reads
    // back 0x3FF. Offset 1 gives 0x2400 and 0xFF gives 0x27F8; 0x1FF writes the same word as 0xFF
    // yet reads back 0x1FF.
    for (const Case& c : cases) {
        fx.io->clear();
        if (c.gain) {
            p->SetAdcGain(c.value, 1, 9);
        } else {
            p->SetAdcOffset(c.value, 1, 9);
        }
        EXPECT_EQ(fx.trace(), (Trace{"W62=" + hexText(c.word), "W1=8000"})) << c.value;
        EXPECT_EQ(c.gain ? p->GetAdcGain(1, 0) : p->GetAdcOffset(1, 0), c.stored);
    }
    fx.io->clear();
    // The setters accept only adc 1; the getters reject adc 0 for the offset and adc 2 for the
    // gain, and no rejected call reaches the camera.
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetAdcGain(5, 0, 0); }), "OskaCcdAcqParams",
                              "Cannot SetAdcGain invalid adc value 0", 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetAdcOffset(5, 2, 0); }), "OskaCcdAcqParams",
                              "Cannot SetAdcOffset invalid adc value 2", 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->GetAdcOffset(0, 0); }), "OskaCcdAcqParams",
                              "Cannot GetAdcOffset invalid adc value 0", 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->GetAdcGain(2, 0); }), "OskaCcdAcqParams",
                              "Cannot GetAdcGain invalid adc value 2", 6));
    EXPECT_TRUE(fx.io->calls.empty());
    EXPECT_EQ(p->GetAdcGain(0, 7), 1);  // the configured 1.75 without its fraction
    EXPECT_DOUBLE_EQ(p->Get16bitGain(), 1.75);
}

TEST_F(OskaAcqParams, InitPrimesTheTwelveBitConverterOnlyWhenPresent) {
    auto p = make();
    // Init writes four words: 0x48, 0xACF, then a gain word tagged 0x4000 and an offset word
    // tagged 0x2000.
    p->Init();
    EXPECT_EQ(words(), (Trace{"48", "ACF", hexText(0x4000 | 0x0700), hexText(0x2000 | 0x0480)}));
    EXPECT_EQ(p->GetSpeed(), Krv::AdcSpeed_Normal);
    EXPECT_EQ(p->GetResolution(), Krv::Resolution_SixteenBit);
    EXPECT_EQ(p->GetPixelShift(), 2);

    fx.io->clear();
    // With the alternative converter type set to sixteen bits, Init writes no words, its traffic
    // ends as a reset's does, and the gain reads 0.
    fx.data->m_MetaData.AlternativeADType = CamCfg::KvnAdType_Oska_Sixteen;
    auto q = make();
    q->Init();
    EXPECT_TRUE(words().empty());
    EXPECT_EQ(fx.trace().back(), resetTrace(true).back());
    EXPECT_EQ(q->GetAdcGain(1, 0), 0);
}

TEST_F(OskaAcqParams, ResolutionFollowsTheSpeed) {
    auto p = make();
    // Asking for 12 bits switches the speed to fast and sets 0x0400 in register 2; the pixel shift
    // becomes 3.
    p->SetResolution(Krv::Resolution_TwelveBit);
    EXPECT_EQ(p->GetSpeed(), Krv::AdcSpeed_Fast);
    EXPECT_EQ(p->GetResolution(), Krv::Resolution_TwelveBit);
    EXPECT_EQ(fx.io->registers[2] & 0x0400, 0x0400);
    EXPECT_EQ(p->GetPixelShift(), 3);
    fx.front->WriteReg(3, 0x8000);  // simulation, as the mirror holds it
    // With 0x8000 in register 3 the pixel shift reads 0.
    EXPECT_EQ(p->GetPixelShift(), 0);
    fx.front->WriteReg(3, 0);
    p->SetResolution(Krv::Resolution_SixteenBit);
    EXPECT_EQ(p->GetResolution(), Krv::Resolution_SixteenBit);
    EXPECT_EQ(fx.io->registers[2] & 0x0400, 0);

    fx.io->clear();
    // Resolution 2 and the Video speed (3) are rejected with 6. The converter type checks give 5:
    // an alternative sixteen-bit type blocks fast (12-bit), and a primary twelve-bit type blocks
    // normal (16-bit). All are refused before writing, and the speed stays normal.
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetResolution(static_cast<Krv::Resolution>(2)); }),
                              "OskaCcdAcqParams", "Invalid adc resolution, 2", 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetSpeed(Krv::AdcSpeed_Video); }), "OskaCcdAcqParams",
                              "Invalid adc speed 3", 6));
    fx.data->m_MetaData.AlternativeADType = CamCfg::KvnAdType_Oska_Sixteen;
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetSpeed(Krv::AdcSpeed_Fast); }), "OskaCcdAcqParams",
                              "Invalid adc type 1 for 12bit conversion.", 5));
    fx.data->m_MetaData.PrimaryADType = CamCfg::KvnAdType_Oska_Twelve;
    EXPECT_TRUE(isKorvelError(thrownText([&] { p->SetSpeed(Krv::AdcSpeed_Normal); }), "OskaCcdAcqParams",
                              "Invalid adc type 2 for 16bit conversion.", 5));
    EXPECT_TRUE(fx.io->calls.empty());
    EXPECT_EQ(p->GetSpeed(), Krv::AdcSpeed_Normal);
}

TEST(OskaAcqParamsEthernet, TwelveBitIsOnlyWarnedAbout) {
    AcqParamsFixture fx{CamModel::Interface_Ethernet, std::make_shared<OskaData>()};
    OskaCcdAcqParams p(fx.data, fx.front, fx.platform);
    ScopedLogCapture log;
    // Over Ethernet, 12-bit is not applied: one warning, no traffic, and speed and resolution
    // unchanged.
    p.SetResolution(Krv::Resolution_TwelveBit);
    EXPECT_TRUE(fx.io->calls.empty());
    EXPECT_EQ(p.GetSpeed(), Krv::AdcSpeed_Normal);
    EXPECT_EQ(p.GetResolution(), Krv::Resolution_SixteenBit);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].type, "warn");
    EXPECT_TRUE(endsWith(log.lines()[0].message, "Krv::Resolution_TwelveBit not supported on oska ethernet interface."));
}

TEST_F(OskaAcqParams, SpeedBitChangesTheCameraRegister) {
    auto p = make();
    const struct {
        Krv::AdcSpeed speed;
        uint16_t before;
        uint16_t after;
    } cases[] = {
        {Krv::AdcSpeed_Fast, 0x1021, 0x1421},
        {Krv::AdcSpeed_Normal, 0x4402, 0x4002},
    };
    // Register 2 is set only on the fake camera, so these cases show the setter changes the
    // camera's value. 0x1021 gains 0x0400 and becomes 0x1421; 0x4402 loses it and becomes 0x4002;
    // the other bits are kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        fx.io->registers[2] = c.before;  // changed behind the library's back
        p->SetSpeed(c.speed);
        EXPECT_EQ(fx.io->registers[2], c.after);
    }
}

}  // namespace
