// The first-generation Korvel camera, over USB (OskaU) or Ethernet (OskaE): its own status,
// image and stop procedures, the 12- and 16-bit converters, the MAC address and the camera's
// two serial ports (0 is A, 1 is B).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "KorvelCam.h"
#include "KorvelExport.h"

class KORVEL_EXPORT Oska : public KorvelCam {
public:
    Oska();
    ~Oska() override;

    void OpenConnection(const std::string& ioType, const std::string& DeviceAddr, uint16_t FirmwareRev,
                        uint16_t Id) override;
    void CloseConnection() override;  // stops a running exposure first
    void Init() override;
    void StartExposure(double Duration, bool IsLight) override;
    CameraStatusRegs GetStatus() override;
    Krv::Status GetImagingStatus() override;
    void GetImage(std::vector<uint16_t>& image) override;
    void StopExposure(bool Digitize) override;
    int32_t GetAvailableMemory() override;
    int32_t GetNumAds() override;
    int32_t GetNumAdChannels() override;
    double GetCoolerDrive() override;
    void SetFanMode(Krv::FanMode mode, bool PreCondCooling) override;
    Krv::FanMode GetFanMode() override;
    double GetTempHeatsink() override;
    void CfgCamFromId(uint16_t CameraId) override;
    void ExposureAndGetImgRC(uint16_t& rows, uint16_t& cols) override;
    uint16_t ExposureZ() override;
    uint16_t GetImageZ() override;
    uint16_t GetIlluminationMask() override;
    void FixImgFromCamera(const std::vector<uint16_t>& camData, std::vector<uint16_t>& image, int32_t rows,
                          int32_t cols) override;

    void StopExposureImageReady(bool Digitize);
    void StopExposureModeTdiKinetics(bool Digitize);
    void SetCcdAdc12BitGain(uint16_t gain);
    void SetCcdAdc12BitOffset(uint16_t offset);
    uint16_t GetCcdAdc12BitGain();
    uint16_t GetCcdAdc12BitOffset();
    double GetCcdAdc16BitGain();
    std::string GetMacAddress();

    // Serial ports: opened with 9600 baud, no flow control, no parity. The open flags are kept
    // here and survive CloseConnection.
    void OpenSerial(uint16_t PortId);
    void CloseSerial(uint16_t PortId);
    bool IsSerialPortOpen(uint16_t PortId);
    void SetSerialBaudRate(uint16_t PortId, uint32_t BaudRate);
    uint32_t GetSerialBaudRate(uint16_t PortId);
    void SetSerialFlowControl(uint16_t PortId, Krv::SerialFC FlowControl);
    Krv::SerialFC GetSerialFlowControl(uint16_t PortId);
    void SetSerialParity(uint16_t PortId, Krv::SerialParity Parity);
    Krv::SerialParity GetSerialParity(uint16_t PortId);
    std::string ReadSerial(uint16_t PortId);
    void WriteSerial(uint16_t PortId, const std::string& buffer);

protected:
    void CreateCamIo(const std::string& ioType, const std::string& DeviceAddr);
    void VerifyCamId();

private:
    void RequireOpenPort(uint16_t PortId);

    std::string m_Tag;
    std::map<uint16_t, bool> m_SerialPortOpen;
};
