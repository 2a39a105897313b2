/*
 * Builds the pieces that acquisition-parameter tests compare against. It provides an in-memory
 * camera configuration whose pattern words encode the record and list they belong to. It provides
 * the expected trace lines for a reset and for a pattern load. It also renders the register
 * double's recorded calls as strings in the same format, so a test compares two vectors of
 * strings. The fixture wires a front end to the double and then empties the double, so only the
 * test's own calls are recorded.
 */
#include "AcqParamsFixture.h"

#include <cstdio>

namespace krvtest {

std::string hexText(uint16_t v) {
    char text[8];
    // Uppercase hex with no leading zeros, for example 0x0ACF gives "ACF". Eight bytes hold "FFFF"
    // and the terminator.
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

namespace {
std::string blockLine(const std::string& kind, uint16_t reg, const std::vector<uint16_t>& words) {
    std::string line = kind + std::to_string(reg) + ":";
    // Words are joined with commas and no spaces, for example "S3:3001,3002".
    for (std::size_t i = 0; i < words.size(); ++i) line += (i ? "," : "") + hexText(words[i]);
    return line;
}
}  // namespace

std::vector<std::string> loadTrace(uint16_t loadBit, uint16_t reg, const std::vector<uint16_t>& words) {
    // Register 3 is read, then written with only the load bit, because it held 0 before. Then
    // comes the single-register block, another read, and a write of 0 to clear the bit. For
    // example, loadBit 0x10 gives "W3=10".
    return {"R3", "W3=" + hexText(loadBit), blockLine("S", reg, words), "R3", "W3=0"};
}

CamCfg::KVN_HPATTERN_FILE makeHPattern(uint16_t n, int lists) {
    // n fills the top hex digit. For n = 3: mask 0x30AA, reference 0x3001 and 0x3002, list 2 is
    // 0x3021 and 0x3022, and signal is 0x30F1.
    const auto base = static_cast<uint16_t>(n << 12);
    CamCfg::KVN_HPATTERN_FILE p;
    p.Mask = static_cast<uint16_t>(base | 0xAA);
    p.RefPatternData = {static_cast<uint16_t>(base | 1), static_cast<uint16_t>(base | 2)};
    for (int b = 1; b <= lists; ++b) {
        p.BinPatternData.push_back({static_cast<uint16_t>(base | (b << 4) | 1),
                                    static_cast<uint16_t>(base | (b << 4) | 2)});
    }
    p.SigPatternData = {static_cast<uint16_t>(base | 0xF1)};
    return p;
}

std::vector<uint16_t> hBlock(const CamCfg::KVN_HPATTERN_FILE& pattern, uint16_t binning) {
    std::vector<uint16_t> words = pattern.RefPatternData;
    // binning is 1-based. Binning 0 wraps to a huge unsigned index, so at() throws
    // std::out_of_range instead of picking a list.
    const auto& list = pattern.BinPatternData.at(binning - 1u);
    words.insert(words.end(), list.begin(), list.end());
    words.insert(words.end(), pattern.SigPatternData.begin(), pattern.SigPatternData.end());
    return words;
}

std::shared_ptr<CKvnCamData> makeCamData() {
    auto d = std::make_shared<CKvnCamData>();
    CamCfg::KVN_CAMERA_METADATA& m = d->m_MetaData;
    m.CameraLine = "Quelm";
    m.TotalColumns = 1100;
    m.ImagingColumns = 1000;
    m.ClampColumns = 20;
    m.PreRoiSkipColumns = 40;
    m.TotalRows = 1050;
    m.ImagingRows = 1000;
    m.UnderscanRows = 10;
    m.RowOffsetBinning = 1;
    m.NumAdOutputs = 1;
    m.PrimaryADLatency = 2;
    m.AlternativeADLatency = 3;
    m.PrimaryADType = CamCfg::KvnAdType_Oska_Sixteen;
    m.AlternativeADType = CamCfg::KvnAdType_Oska_Twelve;
    m.AdCfg = 0x0ACF;
    m.DefaultGainLeft = 7;
    m.DefaultOffsetLeft = 9;
    m.DefaultGainRight = 11;
    m.DefaultOffsetRight = 13;
    m.ReportedGainSixteenBit = 1.75;
    // The vertical words keep a top digit of 0, which keeps them apart from every horizontal
    // record, since those use n of 1 or more.
    d->m_VerticalPattern.Mask = 0x00EA;
    d->m_VerticalPattern.PatternData = {0x00E1, 0x00E2};
    d->m_VerticalPatternVideo.Mask = 0x00FA;
    d->m_VerticalPatternVideo.PatternData = {0x00F1};
    CamCfg::KVN_HPATTERN_FILE* records[] = {
        &d->m_ClampPatternNormal,     &d->m_SkipPatternNormal,     &d->m_RoiPatternNormal,
        &d->m_ClampPatternFast,       &d->m_SkipPatternFast,       &d->m_RoiPatternFast,
        &d->m_ClampPatternVideo,      &d->m_SkipPatternVideo,      &d->m_RoiPatternVideo,
        &d->m_ClampPatternNormalDual, &d->m_SkipPatternNormalDual, &d->m_RoiPatternNormalDual,
        &d->m_ClampPatternFastDual,   &d->m_SkipPatternFastDual,   &d->m_RoiPatternFastDual};
    // Record i gets n = i + 1, so its words show its place in this array.
    for (uint16_t i = 0; i < 15; ++i) *records[i] = makeHPattern(static_cast<uint16_t>(i + 1), 1);
    // These four keep their own n (3, 6, 12, 15, matching their array index plus one) but are
    // rebuilt with several binning lists.
    d->m_RoiPatternNormal = makeHPattern(3, 3);
    d->m_RoiPatternFast = makeHPattern(6, 2);
    d->m_RoiPatternNormalDual = makeHPattern(12, 3);
    d->m_RoiPatternFastDual = makeHPattern(15, 2);
    return d;
}

std::vector<std::string> resetTrace(bool flush) {
    std::vector<std::string> t = {"W1=2"};
    // The three-pair sequence is the same with or without flush; flush only adds the trailing
    // three writes.
    for (int i = 0; i < 3; ++i) t.insert(t.end(), {"W53=8086", "W53=8088"});
    if (flush) t.insert(t.end(), {"W0=10", "W53=8086", "W53=8088"});
    return t;
}

// front is built from io in this list. That works only because io is declared before front in the
// struct, so io is already initialised.
AcqParamsFixture::AcqParamsFixture(CamModel::InterfaceType type, std::shared_ptr<PlatformData> platformData)
    : front(std::make_shared<FakeFrontEnd>(io, type)), platform(std::move(platformData)) {
    // As the camera's initialisation leaves it: every register known to the mirror, as 0.
    front->ClearAllRegisters();
    // The register writes of the setup are dropped from the double, so a test's trace and
    // registers start empty of them.
    io->registers.clear();
    io->clear();
}

Trace traceOf(const FakeCamIo& io) {
    Trace t;
    for (const CamIoCall& call : io.calls) {
        if (call.op == "WriteReg") {
            t.push_back("W" + std::to_string(call.reg) + "=" + hexText(call.value));
        } else if (call.op == "ReadReg") {
            t.push_back("R" + std::to_string(call.reg));
        } else if (call.op == "WriteSRMD" || call.op == "WriteMRMD") {
            t.push_back(blockLine(call.op == "WriteSRMD" ? "S" : "M", call.reg, call.values));
        } else {
            // Any other operation appears as its bare name, so new operations still show up in a
            // trace.
            t.push_back(call.op);
        }
    }
    return t;
}

bool AcqParamsFixture::nothingWritten() const {
    for (const CamIoCall& call : io->calls) {
        // Reads never count as writes; only register writes and SRMD/MRMD blocks do.
        if (call.op == "WriteReg" || call.op == "WriteSRMD" || call.op == "WriteMRMD") return false;
    }
    return true;
}

}  // namespace krvtest
