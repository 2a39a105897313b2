// The first-generation camera over Ethernet: plain HTTP GET requests for sessions, registers,
// the image, status, the MAC address and the two serial ports, one client per request.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ICamIo.h"
#include "IOskaSerialPortIo.h"

class CLibCurlWrap;

class OskaEthernetIo : public ICamIo, public IOskaSerialPortIo {
public:
    static constexpr std::size_t MaxRegsPerRequest = 40;

    // address precedes every request path unchanged (e.g. "192.168.0.10" or "host:port").
    explicit OskaEthernetIo(const std::string& address);
    ~OskaEthernetIo() override;  // closes the session; never throws
    OskaEthernetIo(const OskaEthernetIo&) = delete;
    OskaEthernetIo& operator=(const OskaEthernetIo&) = delete;

    uint16_t GetFirmwareRev() override;
    // Only bulk transfers exist on this camera.
    void SetupImgXfer(uint16_t rows, uint16_t cols, uint16_t imageCount, bool bulkSequence) override;
    void CancelImgXfer() override;  // always refused
    void GetImageData(std::vector<uint16_t>& image) override;
    uint16_t ReadReg(uint16_t reg) const override;
    void WriteReg(uint16_t reg, uint16_t value) override;
    void WriteSRMD(uint16_t reg, const std::vector<uint16_t>& values) override;
    void WriteMRMD(uint16_t startReg, const std::vector<uint16_t>& values) override;
    void GetStatus(CameraStatusRegs::BasicStatus& status) override;
    void GetStatus(CameraStatusRegs::AdvStatus& status) override;
    std::string GetInfo() override;
    std::string GetDriverVersion() override;
    bool IsError() override;

    void SetSerialBaudRate(uint16_t portId, uint32_t baudRate) override;
    uint32_t GetSerialBaudRate(uint16_t portId) override;
    Krv::SerialFC GetSerialFlowControl(uint16_t portId) override;
    void SetSerialFlowControl(uint16_t portId, Krv::SerialFC mode) override;
    Krv::SerialParity GetSerialParity(uint16_t portId) override;
    void SetSerialParity(uint16_t portId, Krv::SerialParity parity) override;
    void ReadSerial(uint16_t portId, std::string& buffer) override;         // not offered
    void WriteSerial(uint16_t portId, const std::string& buffer) override;  // not offered

    void OpenSession();
    void CloseSession();
    // 40 registers to a request; the replies' "RR[reg]=0x...." lines make the map.
    std::map<uint16_t, uint16_t> ReadRegs(const std::vector<uint16_t>& regs) const;
    void GetMacAddress(std::string& mac);
    void Reboot();
    std::string GetNetworkSettings();

private:
    std::string Url(const std::string& pathAndQuery) const;
    std::string Get(const std::string& pathAndQuery) const;  // one client for the request
    std::string PortLetter(uint16_t portId) const;
    // The third comma field of a serial-port get reply.
    std::string SerialField(const std::string& pathAndQuery) const;

    std::string m_Address;
    std::vector<uint16_t> m_StatusRegs;
    std::vector<uint8_t> m_ImageBytes;  // the last image reply
    const std::string m_Unit = "OskaEthernetIo";
};
