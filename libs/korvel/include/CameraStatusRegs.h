// The camera's status block, read in one request: the two wire records every transport
// fills, and one snapshot of the latest block for the camera models.
#pragma once
#include <cstdint>
#include <string>

#include "KorvelExport.h"

class KORVEL_EXPORT CameraStatusRegs {
public:
#pragma pack(push, 1)
    struct BasicStatus {
        uint16_t TempHeatSink;
        uint16_t TempCcd;
        uint16_t CoolerDrive;
        uint16_t InputVoltage;
        uint16_t TdiCounter;
        uint16_t SequenceCounter;
        uint16_t Status;
        uint16_t uFrame;
        uint32_t FetchCount;
        uint8_t DataAvailFlag;
    };

    struct AdvStatus {
        uint16_t TempHeatSink;
        uint16_t TempCcd;
        uint16_t CoolerDrive;
        uint16_t InputVoltage;
        uint16_t TdiCounter;
        uint16_t SequenceCounter;
        uint16_t Status;
        uint16_t uFrame;
        uint16_t MostRecentFrame;
        uint16_t ReadyFrame;
        uint16_t CurrentFrame;
        uint32_t FetchCount;
        uint8_t DataAvailFlag;
    };
#pragma pack(pop)

    // The blocks as they arrive over USB, multi-byte fields least significant byte first.
    static BasicStatus DecodeBasic(const uint8_t* bytes);
    static AdvStatus DecodeAdv(const uint8_t* bytes);
    // The shared fields copied; the frame counters the basic record lacks become 0.
    static BasicStatus ToBasic(const AdvStatus& status);
    static AdvStatus ToAdv(const BasicStatus& status);

    CameraStatusRegs() = default;
    explicit CameraStatusRegs(const AdvStatus& status);
    explicit CameraStatusRegs(const BasicStatus& status);
    virtual ~CameraStatusRegs() = default;

    void Update(const AdvStatus& status);
    // The frame counters and FetchCount, which the basic block lacks, become 0.
    void Update(const BasicStatus& status);

    void QueryStatusRegs(uint16_t& status, uint16_t& tempHeatSink, uint16_t& tempCcd, uint16_t& coolerDrive,
                         uint16_t& inputVoltage, uint16_t& tdiCounter, uint16_t& sequenceCounter,
                         uint16_t& mostRecentFrame, uint16_t& readyFrame, uint16_t& currentFrame) const;
    std::string GetStatusStr() const;

    uint16_t TempHeatSink() const { return m_TempHeatSink; }
    uint16_t TempCcd() const { return m_TempCcd; }
    uint16_t CoolerDrive() const { return m_CoolerDrive; }
    uint16_t InputVoltage() const { return m_InputVoltage; }
    uint16_t TdiCounter() const { return m_TdiCounter; }
    uint16_t SequenceCounter() const { return m_SequenceCounter; }
    uint16_t Status() const { return m_Status; }  // register 91
    uint16_t uFrame() const { return m_uFrame; }
    uint16_t MostRecentFrame() const { return m_MostRecentFrame; }
    uint16_t ReadyFrame() const { return m_ReadyFrame; }
    uint16_t CurrentFrame() const { return m_CurrentFrame; }
    uint32_t FetchCount() const { return m_FetchCount; }
    bool DataAvailFlag() const { return m_DataAvailFlag != 0; }

private:
    uint16_t m_TempHeatSink = 0;
    uint16_t m_TempCcd = 0;
    uint16_t m_CoolerDrive = 0;
    uint16_t m_InputVoltage = 0;
    uint16_t m_TdiCounter = 0;
    uint16_t m_SequenceCounter = 0;
    uint16_t m_Status = 0;
    uint16_t m_uFrame = 0;
    uint16_t m_MostRecentFrame = 0;
    uint16_t m_ReadyFrame = 0;
    uint16_t m_CurrentFrame = 0;
    uint32_t m_FetchCount = 0;
    uint8_t m_DataAvailFlag = 0;
};

static_assert(sizeof(CameraStatusRegs::BasicStatus) == 21, "the basic status block is 21 bytes");
static_assert(sizeof(CameraStatusRegs::AdvStatus) == 27, "the advanced status block is 27 bytes");
