// The Quelm camera over Ethernet: a command gateway whose every request carries the session
// key announced at start, the image as a file, status, MAC, network parameters and the
// string database in blocks. One HTTP client serves the object's whole life.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ICamIo.h"

class CLibCurlWrap;

class QuelmEthernetIo : public ICamIo {
public:
    static constexpr std::size_t StatusBytes = 27;
    static constexpr uint32_t StrDbBlockBytes = 1280;

    // address precedes every request path unchanged (e.g. "192.168.0.20" or "host:port").
    explicit QuelmEthernetIo(const std::string& address);
    ~QuelmEthernetIo() override;  // ends the session; never throws
    QuelmEthernetIo(const QuelmEthernetIo&) = delete;
    QuelmEthernetIo& operator=(const QuelmEthernetIo&) = delete;

    uint16_t GetFirmwareRev() override;
    void SetupImgXfer(uint16_t rows, uint16_t cols, uint16_t imageCount, bool bulkSequence) override;
    void CancelImgXfer() override;
    // Waits the remembered exposure time plus 60 s at most, then 60 s again for what follows.
    void GetImageData(std::vector<uint16_t>& image) override;
    uint16_t ReadReg(uint16_t reg) const override;
    void WriteReg(uint16_t reg, uint16_t value) override;
    void WriteSRMD(uint16_t reg, const std::vector<uint16_t>& values) override;
    void WriteMRMD(uint16_t startReg, const std::vector<uint16_t>& values) override;
    void GetStatus(CameraStatusRegs::BasicStatus& status) override;
    // A reply under 27 bytes throws std::out_of_range and leaves the record as it was.
    void GetStatus(CameraStatusRegs::AdvStatus& status) override;
    std::string GetInfo() override;
    std::string GetDriverVersion() override;
    bool IsError() override;

    void StartSession();
    void EndSession();
    // Whole seconds of the exposure timer last written to registers 4 and 5.
    uint32_t getLastExposureTime() const;
    void GetMacAddress(std::string& mac);
    std::string GetNetworkSettings();
    std::vector<std::string> ReadStrDatabase();
    // One block of the stored image; false (logged) for an empty or "ERR 2" reply.
    bool ReadStrDatabase(uint32_t offset, uint32_t count, std::vector<uint8_t>& data);

    const std::string& SessionKey() const { return m_Key; }

private:
    std::string GatewayUrl(const std::string& request) const;
    std::string GetText(const std::string& url) const;
    void CheckOk(const std::string& url, const std::string& reply) const;
    bool KeyFollowsFirstEquals(const std::string& reply) const;

    std::string m_Address;
    std::string m_Key;
    std::string m_KeySuffix;
    uint16_t m_LastReg4 = 0;
    uint16_t m_LastReg5 = 0;
    std::shared_ptr<CLibCurlWrap> m_Curl;
    std::vector<uint8_t> m_ImageBytes;  // the last image reply
    const std::string m_Unit = "QuelmEthernetIo";
};
