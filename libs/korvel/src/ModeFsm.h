// The camera mode and trigger state of one open camera: mode transitions (normal, TDI, test,
// kinetics), the hardware triggers in registers 2, 51, 54 and 59, fast sequences, the TDI row
// count and the download choices. Which modes and triggers a camera offers, and how the trigger
// state reads back, is decided per generation by the subclasses.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KrvTypes.h"

class CameraIo;
class CKvnCamData;

class ModeFsm {
public:
    using Trigger = std::pair<Krv::TriggerMode, Krv::TriggerType>;

    // Turns pipeline download on (register 0 bit 0x0080).
    ModeFsm(std::shared_ptr<CameraIo>& camIo, std::shared_ptr<CKvnCamData>& camData, uint16_t firmwareRev);
    virtual ~ModeFsm();

    virtual bool IsTdiAvailable() = 0;
    virtual bool IsKineticsAvailable() = 0;
    virtual bool IsContinuousImagingAvailable() = 0;
    virtual bool IsTriggerNormEachOn() = 0;
    virtual bool IsTriggerNormGroupOn() = 0;
    virtual bool IsTriggerTdiKinEachOn() = 0;
    virtual bool IsTriggerTdiKinGroupOn() = 0;
    virtual bool IsTriggerExternalShutterOn() = 0;
    virtual bool IsTriggerExternalReadoutOn() = 0;
    virtual bool IsExternalTriggerAvailable(Krv::TriggerMode mode) = 0;

    // An invalid mode is warned about and the camera falls back to normal mode.
    void SetMode(Krv::CameraMode mode);
    Krv::CameraMode GetMode() const { return m_CurrentMode; }
    bool IsModeValid(Krv::CameraMode mode);
    void ExitOldMode();
    void EnterNewMode(Krv::CameraMode mode);

    void SetExternalTrigger(bool on, Krv::TriggerMode mode, Krv::TriggerType type);
    void SetNormTdiKinTriggers(bool on, Krv::TriggerMode mode, Krv::TriggerType type);
    void SetNormTrigger(bool on, Krv::TriggerType type);
    void SetTdiKinTrigger(bool on, Krv::TriggerType type);
    void SetShutterTrigger(bool on);
    void SetReadoutIoTrigger(bool on);
    uint16_t GetNormTrigMask(Krv::TriggerType type);
    uint16_t GetTdiKinTrigMask(Krv::TriggerType type);
    void TurnTrigOn(uint16_t mask);
    void TurnTrigOff(uint16_t andMask);  // the complement of the bits to clear
    void EnableIoPortBit();
    void DisableIoPortBit();
    std::vector<Trigger> GetTrigsThatAreOn();

    void SetFastSequence(bool on);
    bool IsFastSequenceOn();
    bool IsInterlineCcd() const;

    void SetPipelineDownload(bool on);
    bool IsPipelineDownloadOn() const { return m_IsPipelineDownloadOn; }
    void SetBulkDownload(bool on) { m_IsBulkDownloadOn = on; }
    bool IsBulkDownloadOn() const { return m_IsBulkDownloadOn; }
    void SetTdiRows(uint16_t rows);
    uint16_t GetTdiRows() const { return m_TdiRows; }

    void UpdateKvnCamData(std::shared_ptr<CKvnCamData>& camData);

    ModeFsm(const ModeFsm&) = delete;
    ModeFsm& operator=(const ModeFsm&) = delete;

protected:
    // The trigger state as both generations read it back: register 59 and register 2 from the
    // camera, the external-shutter bit from the mirror. One register access each.
    enum TriggerQuery { NormEach, NormGroup, TdiKinEach, TdiKinGroup, ExternalShutter, ExternalReadout };
    bool ReadTrigger(TriggerQuery query) const;
    bool IsRegBitSet(uint16_t reg, uint16_t bit) const;
    void Warn(const std::string& unit, const std::string& message, int line) const;

    Krv::CameraMode m_CurrentMode = Krv::CameraMode_Normal;
    std::shared_ptr<CameraIo> m_CamIo;
    std::shared_ptr<CKvnCamData> m_CamData;
    const uint16_t m_FirmwareRev;
    bool m_IsBulkDownloadOn = false;
    bool m_IsPipelineDownloadOn = true;
    const std::string m_fileName = "ModeFsm";
    uint16_t m_TdiRows = 1;
};

// First generation: the offer depends on the firmware revision, the interface and the sensor.
class OskaModeFsm : public ModeFsm {
public:
    OskaModeFsm(std::shared_ptr<CameraIo>& camIo, std::shared_ptr<CKvnCamData>& camData, uint16_t firmwareRev);

    bool IsTdiAvailable() override;
    bool IsKineticsAvailable() override;
    bool IsContinuousImagingAvailable() override;
    bool IsTriggerNormEachOn() override;
    bool IsTriggerNormGroupOn() override;
    bool IsTriggerTdiKinEachOn() override;
    bool IsTriggerTdiKinGroupOn() override;
    bool IsTriggerExternalShutterOn() override;
    bool IsTriggerExternalReadoutOn() override;
    bool IsExternalTriggerAvailable(Krv::TriggerMode mode) override;

private:
    bool TriggersReadable() const;  // revisions before 27 have no triggers to read
    const std::string m_fileName = "OskaModeFsm";
};

// Second generation: only the sensor and the camera id matter.
class CamGen2ModeFsm : public ModeFsm {
public:
    CamGen2ModeFsm(std::shared_ptr<CameraIo>& camIo, std::shared_ptr<CKvnCamData>& camData, uint16_t firmwareRev);

    bool IsTdiAvailable() override;
    bool IsKineticsAvailable() override;
    bool IsContinuousImagingAvailable() override;
    bool IsTriggerNormEachOn() override;
    bool IsTriggerNormGroupOn() override;
    bool IsTriggerTdiKinEachOn() override;
    bool IsTriggerTdiKinGroupOn() override;
    bool IsTriggerExternalShutterOn() override;
    bool IsTriggerExternalReadoutOn() override;
    bool IsExternalTriggerAvailable(Krv::TriggerMode mode) override;

private:
    const std::string m_fileName = "CamGen2ModeFsm";
};
