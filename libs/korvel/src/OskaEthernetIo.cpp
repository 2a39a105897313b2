// The first-generation HTTP transport.
#include "OskaEthernetIo.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "KrvBytes.h"
#include "KrvLogger.h"
#include "help.h"
#include "krvHelper.h"
#include "libCurlWrap.h"

namespace {

// Register read by GetFirmwareRev; GetInfo shows its value as the firmware revision.
constexpr uint16_t RegFirmwareRevision = 101;
// Bit of status register 91 that GetStatus copies into DataAvailFlag as either 0x08 or 0.
constexpr uint16_t StatusDataAvailBit = 0x08;

// Formats as 0x plus four lower-case hex digits, so 0x1a gives 0x001a; the six characters and the
// terminator fit in the buffer.
std::string fourDigitHex(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

void logInfo(const std::string& unit, const std::string& text, int line) {
    KrvLogger::Instance().Write(KrvLogger::Level_Normal, "info", krvHelper::mkMsg(unit, text, line));
}

}  // namespace

// The session opens in the constructor, and a reply without SessionId= throws, so no object exists
// without an open session. m_StatusRegs lists the seven registers GetStatus needs.
OskaEthernetIo::OskaEthernetIo(const std::string& address) : m_Address(address) {
    OpenSession();
    m_StatusRegs = {95, 96, 105, 91, 104, 94, 93};
}

// Destructors must not throw, so every exception from closing, and from logging that failure, is
// swallowed.
OskaEthernetIo::~OskaEthernetIo() {
    try {
        CloseSession();
    } catch (const std::exception& e) {
        try {
            krvHelper::LogErrorMsg(
                m_Unit, "Closing the session of device " + m_Address + " failed: " + e.what(), __LINE__);
        } catch (...) {
        }
    } catch (...) {
    }
}

// Every path starts with a slash, so the address is prefixed exactly as stored.
std::string OskaEthernetIo::Url(const std::string& pathAndQuery) const {
    return m_Address + pathAndQuery;
}

// Each request uses its own CLibCurlWrap and returns the reply body as text.
std::string OskaEthernetIo::Get(const std::string& pathAndQuery) const {
    CLibCurlWrap curl;
    std::string reply;
    curl.HttpGet(Url(pathAndQuery), reply);
    return reply;
}

// Only the presence of SessionId= is checked; the ID itself is not kept or sent on later requests.
void OskaEthernetIo::OpenSession() {
    const std::string reply = Get("/SESSION?Open");
    if (reply.find("SessionId=") == std::string::npos) {
        krvHelper::throwRuntimeException(m_Unit, "Invalid open session response = " + reply, __LINE__,
                                         Krv::ErrorType_Transfer);
    }
    logInfo(m_Unit, "Connected to device " + m_Address, __LINE__);
}

// Unlike opening, a bad reply is only logged, so the destructor's call does not throw for it.
void OskaEthernetIo::CloseSession() {
    const std::string reply = Get("/SESSION?Close");
    if (reply.find("SessionId=") == std::string::npos) {
        KrvLogger::Instance().Write(KrvLogger::Level_Normal, "error",
                                    "Invalid close session response = " + reply);
    }
    logInfo(m_Unit, "Connection to device " + m_Address + " is closed.", __LINE__);
}

uint16_t OskaEthernetIo::GetFirmwareRev() {
    return ReadReg(RegFirmwareRevision);
}

// The row count is multiplied in 32 bits because rows times images can exceed 16 bits: 2048 rows
// by 40 images is 81920. Only bulk sequences are accepted.
void OskaEthernetIo::SetupImgXfer(uint16_t rows, uint16_t cols, uint16_t imageCount, bool bulkSequence) {
    if (!bulkSequence) {
        krvHelper::throwRuntimeException(m_Unit, "Bulk sequence must be active for OskaEthernetIo", __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    const uint32_t totalRows = static_cast<uint32_t>(rows) * imageCount;
    Get("/FPGA?CI=0,0," + std::to_string(cols) + "," + std::to_string(totalRows) + ",0xFFFFFFFF");
}

// Always throws; a transfer cannot be cancelled on this interface.
void OskaEthernetIo::CancelImgXfer() {
    krvHelper::throwRuntimeException(m_Unit, "CancelImgXfer not supported on oska ethernet cameras.",
                                     __LINE__, Krv::ErrorType_NotSupported);
}

void OskaEthernetIo::GetImageData(std::vector<uint16_t>& image) {
    const std::string url = Url("/UE/image.bin");
    // The reply is kept between downloads: a frame's pages are touched once, not once per
    // download. The bytes are those of the text reply.
    std::vector<uint8_t>& reply = m_ImageBytes;
    reply.clear();
    reply.reserve(2 * image.size());
    CLibCurlWrap curl;
    curl.HttpGet(url, reply);
    // The caller sizes image beforehand, and exactly two bytes per pixel must arrive: 1024 by 1024
    // pixels needs 2,097,152 bytes. A short or long reply throws before image is touched.
    const std::size_t expected = 2 * image.size();
    if (reply.size() != expected) {
        krvHelper::throwRuntimeException(m_Unit,
                                         url + " error - " + std::to_string(expected) + " bytes requsted " +
                                             std::to_string(reply.size()) + " bytes received.",
                                         __LINE__, Krv::ErrorType_Transfer);
    }
    // Most significant byte first.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = KrvBytes::GetBe16(&reply[2 * i]);
}

// The reply is split on '=' and the second piece is parsed; fewer than two pieces throws, and
// extra pieces are ignored.
uint16_t OskaEthernetIo::ReadReg(uint16_t reg) const {
    const std::string path = "/FPGA?RR=" + std::to_string(reg);
    const std::vector<std::string> pieces = help::MakeTokens(Get(path), "=");
    if (pieces.size() < 2) {
        krvHelper::throwRuntimeException(m_Unit, "Unexpected reply to " + Url(path), __LINE__,
                                         Krv::ErrorType_Transfer);
    }
    return help::Str2uShort(pieces[1], true);
}

void OskaEthernetIo::WriteReg(uint16_t reg, uint16_t value) {
    Get("/FPGA?WR=" + std::to_string(reg) + "&WD=" + help::uShort2Str(value, true));
}

// Writes every value to the same register reg, with at most MaxRegsPerRequest WD fields per
// request. With a limit of 2, five values go out as requests of 2, 2 and 1. An empty list sends
// nothing.
void OskaEthernetIo::WriteSRMD(uint16_t reg, const std::vector<uint16_t>& values) {
    const std::string start = "/FPGA?WR=" + std::to_string(reg);
    std::string query = start;
    std::size_t inQuery = 0;
    for (uint16_t value : values) {
        query += "&WD=" + fourDigitHex(value);
        if (++inQuery == MaxRegsPerRequest) {
            Get(query);
            query = start;
            inQuery = 0;
        }
    }
    if (inQuery > 0) Get(query);
}

// One request per value, to consecutive registers from startReg; reg is 16-bit and wraps after
// 65535.
void OskaEthernetIo::WriteMRMD(uint16_t startReg, const std::vector<uint16_t>& values) {
    uint16_t reg = startReg;
    for (uint16_t value : values) WriteReg(reg++, value);
}

// Reads are batched the same way as in WriteSRMD, with the first RR in each query written without
// an ampersand. All replies are joined before parsing.
std::map<uint16_t, uint16_t> OskaEthernetIo::ReadRegs(const std::vector<uint16_t>& regs) const {
    std::string collected;
    std::string query = "/FPGA?";
    std::size_t inQuery = 0;
    for (uint16_t reg : regs) {
        query += (inQuery == 0 ? "RR=" : "&RR=") + std::to_string(reg);
        if (++inQuery == MaxRegsPerRequest) {
            collected += Get(query);
            query = "/FPGA?";
            inQuery = 0;
        }
    }
    if (inQuery > 0) collected += Get(query);

    std::map<uint16_t, uint16_t> values;
    for (const std::string& line : help::MakeTokens(collected, "\n")) {
        // The register number sits between the first '[' and ']', and the value follows the first
        // 'x'. Registers with no matching line are simply absent, and a repeated number keeps its
        // last value.
        const std::size_t open = line.find('[');
        const std::size_t close = line.find(']');
        const std::size_t x = line.find('x');
        // Lines without the register's brackets or a value are no register lines.
        if (open == std::string::npos || close == std::string::npos || close < open || x == std::string::npos)
            continue;
        const uint16_t reg = help::Str2uShort(line.substr(open + 1, close - open - 1), false);
        values[reg] = help::Str2uShort(line.substr(x + 1), true);
    }
    return values;
}

// A missing listed register throws, and status is assigned only after all are read, so on failure
// it keeps its old contents. uFrame and FetchCount have no source here and are set to zero.
void OskaEthernetIo::GetStatus(CameraStatusRegs::BasicStatus& status) {
    const std::map<uint16_t, uint16_t> regs = ReadRegs(m_StatusRegs);
    auto reg = [&](uint16_t number) {
        const auto found = regs.find(number);
        if (found == regs.end()) {
            krvHelper::throwRuntimeException(
                m_Unit, "Failed to find register " + std::to_string(number) + " in status map", __LINE__,
                Krv::ErrorType_BadArgument);
        }
        return found->second;
    };
    CameraStatusRegs::BasicStatus read{};
    read.TempHeatSink = reg(93);
    read.TempCcd = reg(94);
    read.CoolerDrive = reg(95);
    read.InputVoltage = reg(96);
    read.TdiCounter = reg(104);
    read.SequenceCounter = reg(105);
    read.Status = reg(91);
    read.uFrame = 0;
    read.FetchCount = 0;
    read.DataAvailFlag = (read.Status & StatusDataAvailBit) != 0 ? StatusDataAvailBit : 0;
    status = read;
}

// Derived from the basic status through ToAdv, so it costs the same requests.
void OskaEthernetIo::GetStatus(CameraStatusRegs::AdvStatus& status) {
    CameraStatusRegs::BasicStatus basic{};
    GetStatus(basic);
    status = CameraStatusRegs::ToAdv(basic);
}

// Two requests in order on one wrapper: the first, whose reply is ignored, precedes the download
// of nvram.bin, whose raw body becomes mac unchanged.
void OskaEthernetIo::GetMacAddress(std::string& mac) {
    CLibCurlWrap curl;
    std::string ignored;
    curl.HttpGet(Url("/NVRAM?Tag=10&Length=6&Get"), ignored);
    std::string reply;
    curl.HttpGet(Url("/UE/nvram.bin"), reply);
    mac = reply;
}

void OskaEthernetIo::Reboot() {
    Get("/REBOOT?Submit=Reboot");
}

std::string OskaEthernetIo::GetNetworkSettings() {
    std::string mac;
    GetMacAddress(mac);
    return "Mac Address: " + mac + "\n";
}

// The settings are cut at their first NUL byte, because mac holds raw bytes; if one of them is
// zero, the rest of the address and its newline are dropped.
std::string OskaEthernetIo::GetInfo() {
    const std::string revision = std::to_string(GetFirmwareRev());
    const std::string settings = GetNetworkSettings();
    return "Interface: Ethernet\nCamera Firmware: " + revision + "\n" +
           std::string(settings.c_str(), strnlen(settings.c_str(), settings.size())) + "\n";
}

// Returns the version reported by CLibCurlWrap.
std::string OskaEthernetIo::GetDriverVersion() {
    return CLibCurlWrap().GetVerison();
}

// Always false; failures in this class are thrown as exceptions instead.
bool OskaEthernetIo::IsError() {
    return false;
}

// Port 0 is A and port 1 is B; any larger number throws before a request is made.
std::string OskaEthernetIo::PortLetter(uint16_t portId) const {
    if (portId > 1) {
        krvHelper::throwRuntimeException(m_Unit, "Invalid port " + std::to_string(portId), __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    return portId == 0 ? "A" : "B";
}

// Replies are split on commas and the third field is returned; fewer than three fields throws.
std::string OskaEthernetIo::SerialField(const std::string& pathAndQuery) const {
    const std::vector<std::string> fields = help::MakeTokens(Get(pathAndQuery), ",");
    if (fields.size() < 3) {
        krvHelper::throwRuntimeException(m_Unit, "Unexpected reply to " + Url(pathAndQuery), __LINE__,
                                         Krv::ErrorType_Transfer);
    }
    return fields[2];
}

void OskaEthernetIo::SetSerialBaudRate(uint16_t portId, uint32_t baudRate) {
    Get("/SERCFG?SetBitRate=" + PortLetter(portId) + "," + std::to_string(baudRate));
}

uint32_t OskaEthernetIo::GetSerialBaudRate(uint16_t portId) {
    const std::string field = SerialField("/SERCFG?GetBitRate=" + PortLetter(portId));
    std::istringstream in(field);
    uint32_t value = 0;
    in >> value;  // no number gives 0
    return value;
}

// S means on and N means off; any other letter gives Unknown rather than an exception.
Krv::SerialFC OskaEthernetIo::GetSerialFlowControl(uint16_t portId) {
    const std::string field = SerialField("/SERCFG?GetFlowControl=" + PortLetter(portId));
    if (field == "S") return Krv::SerialFC_On;
    if (field == "N") return Krv::SerialFC_Off;
    return Krv::SerialFC_Unknown;
}

void OskaEthernetIo::SetSerialFlowControl(uint16_t portId, Krv::SerialFC mode) {
    // Unknown and any other value are refused before a request is made.
    if (mode != Krv::SerialFC_On && mode != Krv::SerialFC_Off) {
        krvHelper::throwRuntimeException(m_Unit, "Invalid SerialFlowControl value = " + std::to_string(mode),
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
    Get("/SERCFG?SetFlowControl=" + PortLetter(portId) + "," + (mode == Krv::SerialFC_On ? "S" : "N"));
}

// E, O and N map to even, odd and none; anything else is Unknown.
Krv::SerialParity OskaEthernetIo::GetSerialParity(uint16_t portId) {
    const std::string field = SerialField("/SERCFG?GetParityBits=" + PortLetter(portId));
    if (field == "E") return Krv::SerialParity_Even;
    if (field == "O") return Krv::SerialParity_Odd;
    if (field == "N") return Krv::SerialParity_None;
    return Krv::SerialParity_Unknown;
}

void OskaEthernetIo::SetSerialParity(uint16_t portId, Krv::SerialParity parity) {
    const char* letter = nullptr;
    // The switch validates the value before any request, so a bad value sends nothing.
    switch (parity) {
        case Krv::SerialParity_None:
            letter = "N";
            break;
        case Krv::SerialParity_Odd:
            letter = "O";
            break;
        case Krv::SerialParity_Even:
            letter = "E";
            break;
        default:
            krvHelper::throwRuntimeException(m_Unit, "Invalid Parity value = " + std::to_string(parity),
                                             __LINE__, Krv::ErrorType_BadArgument);
    }
    Get("/SERCFG?SetParityBits=" + PortLetter(portId) + "," + letter);
}

// Reading serial data is refused with an exception, as is WriteSerial below.
void OskaEthernetIo::ReadSerial(uint16_t, std::string&) {
    krvHelper::throwRuntimeException(m_Unit, "Not implemented", __LINE__, Krv::ErrorType_BadArgument);
}

void OskaEthernetIo::WriteSerial(uint16_t, const std::string&) {
    krvHelper::throwRuntimeException(m_Unit, "Not implemented", __LINE__, Krv::ErrorType_BadArgument);
}
