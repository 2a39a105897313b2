// The camera's status block: wire decoding and the snapshot the camera models keep.
#include "CameraStatusRegs.h"

#include "KrvBytes.h"

using KrvBytes::GetLe16;
using KrvBytes::GetLe32;

// Reads a 21-byte little-endian record: eight 16-bit words at offsets 0 to 14, a 32-bit FetchCount
// at 16 and one flag byte at 20. b must hold at least 21 bytes, and no length is checked.
CameraStatusRegs::BasicStatus CameraStatusRegs::DecodeBasic(const uint8_t* b) {
    BasicStatus s{};
    s.TempHeatSink = GetLe16(b + 0);
    s.TempCcd = GetLe16(b + 2);
    s.CoolerDrive = GetLe16(b + 4);
    s.InputVoltage = GetLe16(b + 6);
    s.TdiCounter = GetLe16(b + 8);
    s.SequenceCounter = GetLe16(b + 10);
    s.Status = GetLe16(b + 12);
    s.uFrame = GetLe16(b + 14);
    s.FetchCount = GetLe32(b + 16);
    // The flag is a single byte taken as it is, not a little-endian word.
    s.DataAvailFlag = b[20];
    return s;
}

// The advanced record shares the first eight words. Three frame words at 16, 18 and 20 then push
// FetchCount to offset 22 and the flag byte to 26, so b must hold 27 bytes.
CameraStatusRegs::AdvStatus CameraStatusRegs::DecodeAdv(const uint8_t* b) {
    AdvStatus s{};
    s.TempHeatSink = GetLe16(b + 0);
    s.TempCcd = GetLe16(b + 2);
    s.CoolerDrive = GetLe16(b + 4);
    s.InputVoltage = GetLe16(b + 6);
    s.TdiCounter = GetLe16(b + 8);
    s.SequenceCounter = GetLe16(b + 10);
    s.Status = GetLe16(b + 12);
    s.uFrame = GetLe16(b + 14);
    s.MostRecentFrame = GetLe16(b + 16);
    s.ReadyFrame = GetLe16(b + 18);
    s.CurrentFrame = GetLe16(b + 20);
    s.FetchCount = GetLe32(b + 22);
    s.DataAvailFlag = b[26];
    return s;
}

// Both constructors fill every member through the matching Update overload.
CameraStatusRegs::CameraStatusRegs(const AdvStatus& status) {
    Update(status);
}

CameraStatusRegs::CameraStatusRegs(const BasicStatus& status) {
    Update(status);
}

// Drops MostRecentFrame, ReadyFrame and CurrentFrame; every other field carries over unchanged.
CameraStatusRegs::BasicStatus CameraStatusRegs::ToBasic(const AdvStatus& s) {
    BasicStatus b{};
    b.TempHeatSink = s.TempHeatSink;
    b.TempCcd = s.TempCcd;
    b.CoolerDrive = s.CoolerDrive;
    b.InputVoltage = s.InputVoltage;
    b.TdiCounter = s.TdiCounter;
    b.SequenceCounter = s.SequenceCounter;
    b.Status = s.Status;
    b.uFrame = s.uFrame;
    b.FetchCount = s.FetchCount;
    b.DataAvailFlag = s.DataAvailFlag;
    return b;
}

CameraStatusRegs::AdvStatus CameraStatusRegs::ToAdv(const BasicStatus& b) {
    // Value-initialised, so the three frame fields that the basic record lacks come out as zero.
    AdvStatus s{};
    s.TempHeatSink = b.TempHeatSink;
    s.TempCcd = b.TempCcd;
    s.CoolerDrive = b.CoolerDrive;
    s.InputVoltage = b.InputVoltage;
    s.TdiCounter = b.TdiCounter;
    s.SequenceCounter = b.SequenceCounter;
    s.Status = b.Status;
    s.uFrame = b.uFrame;
    s.FetchCount = b.FetchCount;
    s.DataAvailFlag = b.DataAvailFlag;
    return s;
}

void CameraStatusRegs::Update(const AdvStatus& s) {
    // Fields of a packed record are copied by value, never bound to references.
    m_TempHeatSink = s.TempHeatSink;
    m_TempCcd = s.TempCcd;
    m_CoolerDrive = s.CoolerDrive;
    m_InputVoltage = s.InputVoltage;
    m_TdiCounter = s.TdiCounter;
    m_SequenceCounter = s.SequenceCounter;
    m_Status = s.Status;
    m_uFrame = s.uFrame;
    m_MostRecentFrame = s.MostRecentFrame;
    m_ReadyFrame = s.ReadyFrame;
    m_CurrentFrame = s.CurrentFrame;
    m_FetchCount = s.FetchCount;
    m_DataAvailFlag = s.DataAvailFlag;
}

void CameraStatusRegs::Update(const BasicStatus& s) {
    m_TempHeatSink = s.TempHeatSink;
    m_TempCcd = s.TempCcd;
    m_CoolerDrive = s.CoolerDrive;
    m_InputVoltage = s.InputVoltage;
    m_TdiCounter = s.TdiCounter;
    m_SequenceCounter = s.SequenceCounter;
    m_Status = s.Status;
    m_uFrame = s.uFrame;
    // The basic record has no frame words, so they are zeroed rather than left over from an
    // earlier advanced update. FetchCount is zeroed too, even though the basic record carries one,
    // so GetStatusStr reports 0 for it after this overload.
    m_MostRecentFrame = 0;
    m_ReadyFrame = 0;
    m_CurrentFrame = 0;
    m_FetchCount = 0;
    m_DataAvailFlag = s.DataAvailFlag;
}

// Copies ten of the snapshot fields out through references; uFrame, FetchCount and DataAvailFlag
// are not returned.
void CameraStatusRegs::QueryStatusRegs(uint16_t& status, uint16_t& tempHeatSink, uint16_t& tempCcd,
                                       uint16_t& coolerDrive, uint16_t& inputVoltage, uint16_t& tdiCounter,
                                       uint16_t& sequenceCounter, uint16_t& mostRecentFrame,
                                       uint16_t& readyFrame, uint16_t& currentFrame) const {
    status = m_Status;
    tempHeatSink = m_TempHeatSink;
    tempCcd = m_TempCcd;
    coolerDrive = m_CoolerDrive;
    inputVoltage = m_InputVoltage;
    tdiCounter = m_TdiCounter;
    sequenceCounter = m_SequenceCounter;
    mostRecentFrame = m_MostRecentFrame;
    readyFrame = m_ReadyFrame;
    currentFrame = m_CurrentFrame;
}

// Formats all thirteen fields on one line as name = value pairs separated by semicolons. After a
// basic update the three frame fields and FetchCount print as 0.
std::string CameraStatusRegs::GetStatusStr() const {
    using std::to_string;
    return "TempHeatSink = " + to_string(m_TempHeatSink) + "; TempCcd = " + to_string(m_TempCcd) +
           "; CoolerDrive = " + to_string(m_CoolerDrive) + "; InputVoltage = " + to_string(m_InputVoltage) +
           "; TdiCounter = " + to_string(m_TdiCounter) +
           "; SequenceCounter = " + to_string(m_SequenceCounter) +
           "; Status [reg91] = " + to_string(m_Status) + "; uFrame = " + to_string(m_uFrame) +
           "; MostRecentFrame = " + to_string(m_MostRecentFrame) +
           "; ReadyFrame = " + to_string(m_ReadyFrame) + "; CurrentFrame = " + to_string(m_CurrentFrame) +
           "; FetchCount = " + to_string(m_FetchCount) + "; DataAvailFlag = " + to_string(m_DataAvailFlag);
}
