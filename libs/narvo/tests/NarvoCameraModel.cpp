// A Narvo camera on the fake USB bus: raw controller and programmed camera.
#include "NarvoCameraModel.h"

#include <algorithm>
#include <sstream>

namespace narvotest {
namespace {

constexpr std::uint16_t kVendor = 0x1887;

std::uint16_t le16(const std::uint8_t* p) {
    // Reads a little-endian 16-bit word, so bytes 0x34, 0x12 give 0x1234; put16 writes in the same
    // order.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

fu::Reply failWith(Failure f, std::size_t shortBytes, std::size_t capacity) {
    switch (f) {
        case Failure::Error:
            return fu::Reply::fail(LIBUSB_ERROR_IO);
        case Failure::Timeout:
            return fu::Reply::timeoutNow();
        case Failure::Short:
            return fu::Reply::done(std::min(shortBytes, capacity));
        case Failure::None:
            break;
    }
    return fu::Reply::done(0);
}

}  // namespace

FinalCamera::FinalCamera(std::uint16_t product, std::uint16_t release, bool expectSrec)
    : Device(kVendor, product), srecDone(!expectSrec) {
    descriptor.bcdDevice = release;
}

std::uint16_t FinalCamera::patternPixel(int row, int column) const {
    const std::uint16_t black = columnBlack.empty() ? 100 : columnBlack[column % columnBlack.size()];
    // With no column blacks the base is 100, so row 2, column 3 gives 100 + (62 + 51) % 4096 =
    // 213; columnBlack repeats across wider rows.
    return static_cast<std::uint16_t>(black + (row * 31 + column * 17) % 4096);
}

std::vector<ReceivedFrame> FinalCamera::framesOf(std::uint16_t command) const {
    std::vector<ReceivedFrame> out;
    for (const auto& f : frames)
        if (f.command() == command) out.push_back(f);
    return out;
}

fu::Reply FinalCamera::bulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length) {
    if (endpoint != 0x02) return fu::Reply::stall();
    // An injected failure applies to one transfer only and is cleared as it is returned.
    if (nextOut != Failure::None) {
        const Failure f = nextOut;
        nextOut = Failure::None;
        return failWith(f, shortBytes, length);
    }
    if (!srecDone) {
        const std::size_t start = srecText.size();
        srecText.append(reinterpret_cast<const char*>(data), length);
        // An S7, S8 or S9 line ends the soft-processor image.
        std::size_t lineStart = srecText.rfind('\n', start == 0 ? 0 : start - 1);
        lineStart = lineStart == std::string::npos || start == 0 ? 0 : lineStart + 1;
        for (std::size_t nl = srecText.find('\n', lineStart); nl != std::string::npos;
             nl = srecText.find('\n', lineStart)) {
            const std::string line = srecText.substr(lineStart, nl - lineStart);
            if (line.size() >= 2 && line[0] == 'S' && (line[1] == '7' || line[1] == '8' || line[1] == '9'))
                srecDone = true;
            lineStart = nl + 1;
        }
        return fu::Reply::done(length);
    }
    ReceivedFrame f;
    for (std::size_t i = 0; i + 1 < length; i += 2) f.words.push_back(le16(data + i));
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i + 1 < f.words.size(); ++i) sum = static_cast<std::uint16_t>(sum + f.words[i]);
    // A frame is valid when it has an even length of at least 8 bytes, starts with 0x6663, has its
    // byte length as word 2 and ends with the 16-bit sum of all earlier words; invalid frames are
    // kept but get no reply.
    f.valid = length >= 8 && length % 2 == 0 && f.words[0] == 0x6663 && f.words[2] == length &&
              f.words.back() == sum;
    frames.push_back(f);
    reply_.clear();
    frameNext_ = false;
    if (!f.valid) return fu::Reply::done(length);
    std::vector<std::uint16_t> words;
    switch (f.command()) {
        case 2:
            words.assign(info.begin(), info.end());
            break;
        case 3:
            registers[f.param(0)] = f.param(1);
            break;
        case 4:
            words = {registers.count(f.param(0)) ? registers[f.param(0)] : std::uint16_t{0}};
            break;
        case 8:
            // Replies 1 while busyPolls is nonzero and counts down, so busyPolls 2 gives 1, 1,
            // then 0.
            words = {static_cast<std::uint16_t>(busyPolls != 0 ? 1 : 0)};
            if (busyPolls > 0) --busyPolls;
            break;
        case 12:
            // Words 3 to 6 give left, top, right and bottom, which the next frame read uses.
            std::copy(f.words.begin() + 3, f.words.begin() + 7, roi_);
            break;
        case 19:
            words.assign(temperatureWords.begin(), temperatureWords.end());
            break;
        case 20:
            frameNext_ = true;
            return fu::Reply::done(length);
        case 29:
            words = {pedestal};
            break;
        case 10: {
            reply_.assign(12, 0);
            // Replies with 12 zero bytes, then 1000 + c for each column c from param(2) through
            // param(3) + 1; params 5 and 7 give 1005 to 1008.
            for (int c = f.param(2); c <= f.param(3) + 1; ++c)
                put16(reply_, static_cast<std::uint16_t>(1000 + c));
            return fu::Reply::done(length);
        }
        default:
            break;
    }
    // The reply header 0x63, 0x66 is 0x6663 in little-endian order, followed by the command, a
    // zero byte and at least 4 words, zero-padded.
    reply_ = {0x63, 0x66, static_cast<std::uint8_t>(f.command()), 0};
    words.resize(std::max<std::size_t>(words.size(), 4));
    for (std::uint16_t w : words) put16(reply_, w);
    return fu::Reply::done(length);
}

fu::Reply FinalCamera::bulkIn(std::uint8_t endpoint, std::uint8_t* data, std::size_t capacity) {
    if (endpoint != 0x86) return fu::Reply::stall();
    if (nextIn != Failure::None) {
        const Failure f = nextIn;
        nextIn = Failure::None;
        reply_.clear();
        frameNext_ = false;
        return failWith(f, shortBytes, capacity);
    }
    // After command 20 the next read returns pixels: the frame set by the test, or else a pattern
    // sized from the region, where 0..3 by 0..1 gives 8 pixels (16 bytes), cut to capacity.
    if (frameNext_) {
        frameNext_ = false;
        ++frameReads;
        std::vector<std::uint8_t> pattern;
        if (frame.empty()) {
            const int width = roi_[2] - roi_[0] + 1, height = roi_[3] - roi_[1] + 1;
            for (int r = 0; r < height; ++r)
                for (int c = 0; c < width; ++c) put16(pattern, patternPixel(r, c));
        }
        const std::vector<std::uint8_t>& pixels = frame.empty() ? pattern : frame;
        const std::size_t n = std::min(pixels.size(), capacity);
        std::copy_n(pixels.begin(), n, data);
        return fu::Reply::done(n);
    }
    if (reply_.empty()) return fu::Reply::timeoutNow();
    const std::size_t n = std::min(reply_.size(), capacity);
    std::copy_n(reply_.begin(), n, data);
    reply_.clear();
    return fu::Reply::done(n);
}

RawCamera::RawCamera(std::uint16_t release, std::uint16_t rawProduct) : Device(kVendor, rawProduct) {
    descriptor.bcdDevice = release;
}

fu::Reply RawCamera::control(const fu::Setup& setup, std::uint8_t* data, std::size_t length) {
    if (setup.bmRequestType != 0x40 || setup.bRequest != 0xA0) return Device::control(setup, data, length);
    writes.push_back(setup);
    // Writes past the end of ram, or with data missing, stall after being recorded in writes.
    if (setup.wValue + length > ram.size() || (length > 0 && !data)) return fu::Reply::stall();
    std::copy_n(data, length, ram.begin() + setup.wValue);
    // Writing 1 and then 0 as single bytes to 0xE600 counts as a start: the raw device leaves the
    // bus and, unless failedOpens is pending, the final camera appears at once.
    if (setup.wValue == 0xE600 && length == 1) {
        cpuWrites.push_back(data[0]);
        if (data[0] == 1) held_ = true;
        if (data[0] == 0 && held_) {
            held_ = false;
            started = true;
            fu::unplug(*this);
            if (failedOpens == 0) appear();
        }
    }
    return fu::Reply::done(length);
}

void RawCamera::reopenAttemptFailed() {
    if (!started || final) return;
    // With failedOpens 2, the first call leaves it at 1 and the second makes the camera appear.
    if (--failedOpens == 0) appear();
}

void RawCamera::appear() {
    // The final camera's product and release come from bytes 10 to 13 of the image written at
    // 0x0700, so the loaded firmware decides them.
    const std::uint16_t product = le16(&ram[0x0700 + 10]);
    const std::uint16_t release = le16(&ram[0x0700 + 12]);
    final = std::make_shared<FinalCamera>(product, release, true);
    if (configureFinal) configureFinal(*final);
    fu::plugDevice(final);
}

}  // namespace narvotest
