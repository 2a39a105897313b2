// Shared fixture of the Narvo tests.
#include "narvo_test_support.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "NarvoClock.h"

namespace narvotest {
namespace {

// A function-local static, so one hook is shared by all tests and lives as long as the program.
std::function<void(std::uint64_t)>& hook() {
    static std::function<void(std::uint64_t)> h;
    return h;
}

// Starts at the instant the time-stamp test expects; setNow changes it and SetUp does not reset
// it.
timeval& fixedNow() {
    static timeval now{1609664707, 123456};
    return now;
}

// Stands in for the library's sleep: it records the request instead of waiting, then runs the hook
// if one is set.
void recordSleep(std::uint64_t micros) {
    sleeps().push_back(micros);
    if (hook()) hook()(micros);
}

timeval readNow() {
    return fixedNow();
}

std::string hex2(unsigned v) {
    char text[3];
    // Two upper-case hex digits of the low byte; 3 chars leave room for the terminator.
    std::snprintf(text, sizeof text, "%02X", v & 0xFF);
    return text;
}

}  // namespace

std::vector<std::uint64_t>& sleeps() {
    static std::vector<std::uint64_t> s;
    return s;
}

void setSleepHook(std::function<void(std::uint64_t)> h) {
    hook() = std::move(h);
}
void setNow(timeval now) {
    fixedNow() = now;
}

void NarvoTest::SetUp() {
    fu::reset();
    ::mkdir((home.home() + "/.zant").c_str(), 0755);
    // The clock is replaced before qzUsb_init, so sleeps during init are recorded too; the list is
    // then cleared.
    narvo::clockSeam().sleepMicros = recordSleep;
    narvo::clockSeam().now = readNow;
    sleeps().clear();
    setSleepHook(nullptr);
    qzUsb_init();
}

void NarvoTest::TearDown() {
    // Closing before the real clock is restored keeps close's sleeps recorded as well.
    qzUsb_close();
    setSleepHook(nullptr);
    narvo::clockSeam() = narvo::defaultClock();
    fu::reset();
}

std::string NarvoTest::logText() const {
    std::ifstream in(logPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string NarvoTest::writeFirmware(const std::string& name, const std::string& content) const {
    std::string dir;
    // mkdir makes only one level at a time, so each folder is made in turn; a folder that already
    // exists just fails.
    for (const char* part : {"/Contents", "/Resources", "/DriverSupport", "/narvo"}) {
        dir += part;
        ::mkdir((home.prefix() + dir).c_str(), 0755);
    }
    const std::string path = firmwareDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::shared_ptr<FinalCamera> NarvoTest::openFinal(int n, std::uint16_t product, std::uint16_t release) {
    // Plugs a fake camera and fills entry n-1 as discovery would, then opens it.
    auto camera = fu::plug(std::make_shared<FinalCamera>(product, release, false));
    gCamerasFound[n - 1] = qzCamDbEntry{0x1887, 2, product, release, nullptr};
    EXPECT_EQ(qzUsb_OpenCamera(n), 0);
    EXPECT_NE(gCamerasFound[n - 1].camHandle, nullptr);
    // Frames recorded while opening are dropped, so tests see only their own commands.
    camera->frames.clear();
    return camera;
}

std::string hexLine(int type, int address, const std::vector<std::uint8_t>& data) {
    // The checksum covers the count, both address bytes, the type and every data byte.
    unsigned sum = static_cast<unsigned>(data.size() + (address >> 8) + (address & 0xFF) + type);
    std::string line =
        ":" + hex2(static_cast<unsigned>(data.size())) + hex2(address >> 8) + hex2(address) + hex2(type);
    for (std::uint8_t b : data) {
        line += hex2(b);
        sum += b;
    }
    // The two's complement of the low byte, masked by hex2, so an end record (type 1, no data)
    // gives ":00000001FF".
    return line + hex2(0x100 - (sum & 0xFF)) + "\n";
}

std::string controllerImage(bool endRecord) {
    std::vector<std::uint8_t> descriptor = {0x12, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x40,
                                            0x87, 0x18, 0xEE, 0xEE, 0xEE, 0xEE, 0x01, 0x02};
    std::string image = hexLine(0, 0x0000, {0x02, 0x01, 0x00, 0x10}) +
                        hexLine(0, 0x0100, {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04}) +
                        hexLine(0, 0x0700, descriptor);
    if (endRecord) image += hexLine(1, 0x0000, {});
    return image;
}

std::string srecLine(char type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
    // S2 and S8 use 3 address bytes, S3 and S7 use 4, and the rest use 2.
    const int addressBytes = (type == '2' || type == '8') ? 3 : (type == '3' || type == '7') ? 4 : 2;
    // The count covers the address bytes, the data and the checksum byte.
    unsigned count = static_cast<unsigned>(addressBytes + data.size() + 1);
    unsigned sum = count;
    std::string line = std::string("S") + type + hex2(count);
    for (int i = addressBytes - 1; i >= 0; --i) {
        const unsigned b = (address >> (8 * i)) & 0xFF;
        line += hex2(b);
        sum += b;
    }
    for (std::uint8_t b : data) {
        line += hex2(b);
        sum += b;
    }
    // The ones' complement of the low byte of the sum: an S9 line at 0 gives count 3 and
    // "S9030000FC".
    return line + hex2(~sum & 0xFF) + "\n";
}

std::string srecImage(int lines, std::uint8_t tag) {
    std::string image = srecLine('0', 0, {'n', 'a', 'r', 'v', 'o'});
    // Data lines are 16 addresses apart from 0x100 and carry the tag and their index.
    for (int i = 0; i < lines; ++i)
        image += srecLine('1', static_cast<std::uint32_t>(0x100 + 16 * i),
                          {tag, static_cast<std::uint8_t>(i), 1, 2, 3});
    return image + srecLine('9', 0, {});
}

std::vector<std::uint8_t> pixelBytes(const std::vector<std::uint16_t>& pixels) {
    std::vector<std::uint8_t> out;
    for (std::uint16_t p : pixels) {
        // Low byte first, then high byte.
        out.push_back(static_cast<std::uint8_t>(p));
        out.push_back(static_cast<std::uint8_t>(p >> 8));
    }
    return out;
}

}  // namespace narvotest
