// The Quelm HTTP transport.
#include "QuelmEthernetIo.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "CamHelpers.h"
#include "KrvBytes.h"
#include "KrvClock.h"
#include "KrvLogger.h"
#include "help.h"
#include "krvHelper.h"
#include "libCurlWrap.h"

namespace {

constexpr uint16_t RegFirmwareRevision = 101;
constexpr uint16_t RegExposureHigh = 4;
constexpr uint16_t RegExposureLow = 5;
// Seconds per count of the 32-bit exposure value held in registers 4 and 5, used by
// getLastExposureTime.
constexpr double ExposureTickSeconds = 1.33e-6;
// Upper bound on the string database's size field; larger sizes are logged and read as empty.
constexpr std::size_t MaxStrDbBytes = 8192;

void logInfo(const std::string& unit, const std::string& text, int line) {
    // Logged at normal level under "info", the message built from unit, text and line.
    KrvLogger::Instance().Write(KrvLogger::Level_Normal, "info", krvHelper::mkMsg(unit, text, line));
}

// The local date and time as 14 digits, the key the camera expects on every request.
std::string sessionKey() {
    // KrvClock supplies the time, so the key follows that clock; localtime_r converts it to local
    // time.
    const std::time_t now = static_cast<std::time_t>(KrvClock::Get().Now().seconds);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32] = {};
    // The format gives fourteen digits: four for the year, then two each for month, day, hour,
    // minute and second.
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

}  // namespace

QuelmEthernetIo::QuelmEthernetIo(const std::string& address)
    : m_Address(address), m_Curl(std::make_shared<CLibCurlWrap>()) {
    // The key must exist before StartSession, because GatewayUrl appends m_KeySuffix to every
    // request, including the one that opens the session.
    m_Key = sessionKey();
    m_KeySuffix = "&keyval=" + m_Key;
    // StartSession throws if the reply does not carry the key, so construction fails and no
    // destructor runs to end the session.
    StartSession();
    m_LastReg4 = 0;
    m_LastReg5 = 0;
}

QuelmEthernetIo::~QuelmEthernetIo() {
    // Every exception is swallowed; a std::exception's text is logged, and a failure while logging
    // is swallowed too.
    try {
        EndSession();
    } catch (const std::exception& e) {
        try {
            krvHelper::LogErrorMsg(
                m_Unit, "Ending the session of device " + m_Address + " failed: " + e.what(), __LINE__);
        } catch (...) {
        }
    } catch (...) {
    }
}

std::string QuelmEthernetIo::GatewayUrl(const std::string& request) const {
    return m_Address + "/camcmd.cgi?req=" + request + m_KeySuffix;
}

std::string QuelmEthernetIo::GetText(const std::string& url) const {
    std::string reply;
    // Failures of the request itself are left to HttpGet; the reply text is returned as received.
    m_Curl->HttpGet(url, reply);
    return reply;
}

void QuelmEthernetIo::CheckOk(const std::string& url, const std::string& reply) const {
    // Any reply containing "OK" anywhere passes; anything else throws a Transfer error naming the
    // URL.
    if (reply.find("OK") == std::string::npos) {
        krvHelper::throwRuntimeException(m_Unit, "ERROR - command " + url + " failed.", __LINE__,
                                         Krv::ErrorType_Transfer);
    }
}

bool QuelmEthernetIo::KeyFollowsFirstEquals(const std::string& reply) const {
    const std::size_t equals = reply.find('=');
    // The key must follow the first '=' directly; a reply with no '=', or another value there,
    // fails, and a '=' as the last character gives a mismatch rather than an exception.
    return equals != std::string::npos && reply.compare(equals + 1, m_Key.size(), m_Key) == 0;
}

void QuelmEthernetIo::StartSession() {
    // A missing key here throws, unlike EndSession, which only logs.
    const std::string url = GatewayUrl("Start_Session");
    if (!KeyFollowsFirstEquals(GetText(url))) {
        krvHelper::throwRuntimeException(m_Unit, "ERROR - command " + url + " failed.", __LINE__,
                                         Krv::ErrorType_Transfer);
    }
    logInfo(m_Unit, "Connected to device " + m_Address, __LINE__);
}

void QuelmEthernetIo::EndSession() {
    const std::string url = GatewayUrl("End_Session");
    // A mismatched reply is only logged, so ending a session, including from the destructor,
    // carries on.
    if (!KeyFollowsFirstEquals(GetText(url)))
        krvHelper::LogErrorMsg(m_Unit, "ERROR - command " + url + " failed.", __LINE__);
    logInfo(m_Unit, "Connection to device " + m_Address + " is closed.", __LINE__);
}

uint16_t QuelmEthernetIo::GetFirmwareRev() {
    return ReadReg(RegFirmwareRevision);
}

uint16_t QuelmEthernetIo::ReadReg(uint16_t reg) const {
    // The whole reply text is parsed as the register's value.
    return help::Str2uShort(GetText(GatewayUrl("CC_Reg_Rd&wIndex=" + std::to_string(reg) + "&wValue=1")),
                            true);
}

void QuelmEthernetIo::WriteReg(uint16_t reg, uint16_t value) {
    const std::string url =
        GatewayUrl("CC_Reg_Wr&wIndex=" + std::to_string(reg) + "&wValue=1&param=" + std::to_string(value));
    // The reply is checked before the value is remembered, so a failed write of register 4 or 5
    // leaves getLastExposureTime unchanged.
    CheckOk(url, GetText(url));
    // Registers 4 and 5 are remembered to size the download wait in GetImageData.
    if (reg == RegExposureHigh) m_LastReg4 = value;
    if (reg == RegExposureLow) m_LastReg5 = value;
}

void QuelmEthernetIo::WriteSRMD(uint16_t reg, const std::vector<uint16_t>& values) {
    // Every value goes to the same register, one request each, in order.
    for (uint16_t value : values) WriteReg(reg, value);
}

void QuelmEthernetIo::WriteMRMD(uint16_t startReg, const std::vector<uint16_t>& values) {
    uint16_t reg = startReg;
    // Values go to consecutive registers from startReg; reg is 16 bits, so it wraps after 65535.
    for (uint16_t value : values) WriteReg(reg++, value);
}

void QuelmEthernetIo::SetupImgXfer(uint16_t rows, uint16_t cols, uint16_t imageCount, bool bulkSequence) {
    std::string request;
    // A single image or bulk sequence sends one total size: 1000 rows by 2000 columns for 3 images
    // gives imgSize=6000000; otherwise the per-frame size 2000000 goes with frmCount=3.
    if (imageCount == 1 || bulkSequence) {
        const uint64_t pixels = static_cast<uint64_t>(rows) * cols * imageCount;
        // A size that wraps would set the camera up for another image than the one read.
        if (pixels > UINT32_MAX) {
            krvHelper::throwRuntimeException(m_Unit, "Invalid image size " + std::to_string(pixels), __LINE__,
                                             Krv::ErrorType_BadArgument);
        }
        request = "Start_Image&imgSize=" + std::to_string(pixels) + "&param=0";
    } else {
        // rows times cols alone stays below 2^32 even at 65535 by 65535.
        request = "Start_Image&imgSize=" + std::to_string(static_cast<uint32_t>(rows) * cols) +
                  "&frmCount=" + std::to_string(imageCount) + "&param=0";
    }
    const std::string url = GatewayUrl(request);
    CheckOk(url, GetText(url));
}

void QuelmEthernetIo::CancelImgXfer() {
    const std::string url = GatewayUrl("Stop_Image");
    CheckOk(url, GetText(url));
}

uint32_t QuelmEthernetIo::getLastExposureTime() const {
    // Register 4 holds the high half and register 5 the low half of the count: 100 and 0 give
    // 6553600 counts, about 8.7 s, returned as 8.
    const double count = static_cast<double>(m_LastReg4) * 65536.0 + m_LastReg5;
    return static_cast<uint32_t>(count * ExposureTickSeconds);
}

void QuelmEthernetIo::GetImageData(std::vector<uint16_t>& image) {
    // Two bytes per pixel, so the caller's image size sets how many bytes must arrive.
    const std::size_t expected = 2 * image.size();
    // Kept between downloads: a frame's pages are touched once, not once per download.
    std::vector<uint8_t>& bytes = m_ImageBytes;
    // clear keeps the vector's capacity, so reserve allocates only when a larger frame arrives.
    bytes.clear();
    bytes.reserve(expected);
    const std::string url = m_Address + "/quelm.bin?keyval=" + m_Key;
    {
        // The long wait belongs to this download alone, however it ends.
        struct RestoreTimeout {
            CLibCurlWrap& curl;
            // Runs when the block exits, by return or by exception, setting the timeout to -1 for
            // later requests.
            ~RestoreTimeout() { curl.setTimeout(-1); }
        } restore{*m_Curl};
        // The wait is the remembered exposure in whole seconds plus the wrapper's default.
        m_Curl->setTimeout(static_cast<int32_t>(getLastExposureTime()) + CLibCurlWrap::DefaultTimeoutSeconds);
        m_Curl->HttpGet(url, bytes);
    }
    // A short or long reply throws and leaves image unchanged.
    if (bytes.size() != expected) {
        krvHelper::throwRuntimeException(m_Unit,
                                         url + " error -  requested " + std::to_string(expected) +
                                             " bytes, but received " + std::to_string(bytes.size()) +
                                             " bytes.",
                                         __LINE__, Krv::ErrorType_Transfer);
    }
    // Least significant byte first.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = KrvBytes::GetLe16(&bytes[2 * i]);
}

void QuelmEthernetIo::GetStatus(CameraStatusRegs::AdvStatus& status) {
    std::vector<uint8_t> bytes;
    m_Curl->HttpGet(GatewayUrl("Get_Status"), bytes);
    // The reply needs at least StatusBytes bytes and extra bytes are ignored; a short reply throws
    // before any field is written.
    if (bytes.size() < StatusBytes) {
        krvHelper::throwRuntimeException(m_Unit,
                                         "status reply of " + std::to_string(bytes.size()) + " bytes, " +
                                             std::to_string(StatusBytes) + " expected",
                                         __LINE__, Krv::ErrorType_Transfer);
    }
    const uint8_t* b = bytes.data();
    // Fields are big-endian: eleven 16-bit values at offsets 0 to 20, a 32-bit fetch count at 22
    // and a flag byte at 26, 27 bytes in all.
    status.TempHeatSink = KrvBytes::GetBe16(b + 0);
    status.TempCcd = KrvBytes::GetBe16(b + 2);
    status.CoolerDrive = KrvBytes::GetBe16(b + 4);
    status.InputVoltage = KrvBytes::GetBe16(b + 6);
    status.TdiCounter = KrvBytes::GetBe16(b + 8);
    status.SequenceCounter = KrvBytes::GetBe16(b + 10);
    status.Status = KrvBytes::GetBe16(b + 12);
    status.uFrame = KrvBytes::GetBe16(b + 14);
    status.MostRecentFrame = KrvBytes::GetBe16(b + 16);
    status.ReadyFrame = KrvBytes::GetBe16(b + 18);
    status.CurrentFrame = KrvBytes::GetBe16(b + 20);
    status.FetchCount = KrvBytes::GetBe32(b + 22);
    status.DataAvailFlag = b[26];
}

void QuelmEthernetIo::GetStatus(CameraStatusRegs::BasicStatus& status) {
    CameraStatusRegs::AdvStatus adv{};
    GetStatus(adv);
    // The basic record is derived from a full advanced read, so it costs the same request.
    status = CameraStatusRegs::ToBasic(adv);
}

void QuelmEthernetIo::GetMacAddress(std::string& mac) {
    // The MAC is the raw reply text, neither parsed nor checked.
    mac = GetText(GatewayUrl("Get_Mac"));
}

std::string QuelmEthernetIo::GetNetworkSettings() {
    return GetText(GatewayUrl("Net_Param_Rd"));
}

std::string QuelmEthernetIo::GetInfo() {
    // The firmware revision is read before the network settings, as two separate requests.
    const std::string revision = std::to_string(GetFirmwareRev());
    const std::string network = GetNetworkSettings();
    return "Interface: Ethernet\nCamera Firmware: " + revision + "\n" +
           std::string(network.c_str(), strnlen(network.c_str(), network.size())) + "\n";
}

std::string QuelmEthernetIo::GetDriverVersion() {
    // A fresh wrapper is made only to ask for the version; m_Curl is not used.
    return CLibCurlWrap().GetVerison();
}

bool QuelmEthernetIo::IsError() {
    // Always false; this transport keeps no error state to report.
    return false;
}

bool QuelmEthernetIo::ReadStrDatabase(uint32_t offset, uint32_t count, std::vector<uint8_t>& data) {
    // data is cleared first, so after a failure it holds nothing or the error reply.
    data.clear();
    m_Curl->HttpGet(
        GatewayUrl("get_str_db&offset=" + std::to_string(offset) + "&bytes=" + std::to_string(count)), data);
    if (data.empty()) {
        krvHelper::LogErrorMsg(m_Unit, "string db cmd return a zero size response", __LINE__);
        return false;
    }
    const std::string text(data.begin(), data.end());
    // "ERR 2" anywhere in the reply counts as failure; any other text is accepted as data.
    if (text.find("ERR 2") != std::string::npos) {
        krvHelper::LogErrorMsg(m_Unit, "Error returned with str db cmd: " + text, __LINE__);
        return false;
    }
    return true;
}

std::vector<std::string> QuelmEthernetIo::ReadStrDatabase() {
    std::vector<uint8_t> block;
    // The first block from offset 0 carries the little-endian size field in its first two bytes.
    if (!ReadStrDatabase(0, StrDbBlockBytes, block)) {
        krvHelper::throwRuntimeException(m_Unit, "Initial read of str db via ethernet failed.", __LINE__,
                                         Krv::ErrorType_Transfer);
    }
    if (block.size() < 2) {
        krvHelper::throwRuntimeException(m_Unit,
                                         "Read of Quelm string db returned " + std::to_string(block.size()) +
                                             " bytes, shorter than its length field.",
                                         __LINE__, Krv::ErrorType_Transfer);
    }
    const uint16_t size = KrvBytes::GetLe16(block.data());
    // Erased or zero-filled flash stores a size below the header's own: an empty database, as
    // the same bytes read over USB.
    if (size < CamStrDb::HeaderBytes) return {};
    // A size over 8192 is logged and read as an empty database rather than thrown.
    if (size > MaxStrDbBytes) {
        krvHelper::LogErrorMsg(
            m_Unit, "Read of Quelm string db returned an in valid size (" + std::to_string(size) + " ).  ",
            __LINE__);
        return {};
    }
    std::vector<uint8_t> image(size, 0);
    // Blocks of at most 1280 bytes are read from offset 0 again, not reusing the first block: a
    // size of 3000 reads 1280 at 0, 1280 at 1280 and 440 at 2560.
    for (uint32_t offset = 0; offset < size;) {
        const uint32_t count = std::min<uint32_t>(size - offset, StrDbBlockBytes);
        if (!ReadStrDatabase(offset, count, block)) {
            krvHelper::throwRuntimeException(m_Unit,
                                             "Read string db failed at offset " + std::to_string(offset) +
                                                 " with a read of " + std::to_string(count) + " bytes.",
                                             __LINE__, Krv::ErrorType_Transfer);
        }
        // A long reply is cut to the block; a short one leaves the rest of the block zero.
        std::copy_n(block.begin(), std::min<std::size_t>(block.size(), count),
                    image.begin() + static_cast<std::ptrdiff_t>(offset));
        offset += count;
    }
    // Only the first size bytes are unpacked; flash past the size is never read.
    return CamStrDb::UnpackStrings(image);
}
