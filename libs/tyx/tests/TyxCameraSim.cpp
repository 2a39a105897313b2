// Request parsing, scripted replies and injected faults of the simulated camera, and the test home.
#include "TyxCameraSim.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdlib>
#include <fstream>

namespace tyxtest {

namespace {

// Static storage for the home directory that the password lookup returns. It outlives any one
// TyxHome, and each new TyxHome overwrites it.
std::string& passwordHome() {
    static std::string home;
    return home;
}

// Installed as the lookup function, it always returns a value: the current home path.
std::optional<std::string> testPasswordHome() {
    return passwordHome();
}

}  // namespace

// Points the password lookup at this home's directory. With virtual time, it scopes the clock and
// makes the fake FTDI read and advance this object's clock, so waits in the fake take no real
// time. The lambdas capture this, so the object must outlive any use of the fake; the destructor
// resets the fake.
TyxHome::TyxHome(bool virtualTime) {
    passwordHome() = home_.home();
    tyx::setPasswordHomeLookup(&testPasswordHome);
    if (!virtualTime) return;
    scopedClock_.emplace(clock);
    zanttest::fakeftdi::setTimeSource({[this] { return clock.steadyMicros(); },
                                       [this](std::int64_t us) { clock.advance(us); }});
}

TyxHome::~TyxHome() {
    zanttest::fakeftdi::reset();
}

// Writes a dot file named after key that holds level; marker("x", "2") creates .x containing 2
// under the home path.
void TyxHome::marker(const std::string& key, const std::string& level) const {
    writeFile(path() + "/." + key, level);
}

// The file is opened for appending, so successive calls add sections to one .TYXConfig. Entries
// come out in the map's key order.
void TyxHome::settings(const std::string& section, const std::map<std::string, std::string>& values) const {
    std::ofstream out(path() + "/.TYXConfig", std::ios::app);
    out << "[" << section << "]\n";
    for (const auto& [k, v] : values) out << k << "=" << v << "\n";
}

namespace {

// A registry of live cameras, so any camera can ask whether another still holds an unread reply.
// trips counts requests that arrived while such bytes were pending.
struct Monitor {
    std::mutex mutex;
    std::vector<TyxCamera*> cameras;
    std::atomic<int> trips{0};
};

Monitor& monitor() {
    static Monitor m;
    return m;
}

// True when any camera still has bytes of an earlier reply that the host has not read.
bool somethingUnread() {
    // The list is copied under the lock and the fake is queried after the lock is released, so the
    // lock is never held across calls into the fake.
    std::vector<TyxCamera*> cameras;
    {
        std::lock_guard<std::mutex> lock(monitor().mutex);
        cameras = monitor().cameras;
    }
    for (TyxCamera* c : cameras)
        if (zanttest::fakeftdi::unreadBytes(*c) > 0) return true;
    return false;
}

}  // namespace

int TyxCamera::monitorTrips() {
    return monitor().trips.load();
}

// Removes this camera from the registry so later scans skip it.
TyxCamera::~TyxCamera() {
    std::lock_guard<std::mutex> lock(monitor().mutex);
    auto& list = monitor().cameras;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// The camera registers itself first. Its EEPROM reads 0xFF everywhere except the 16 version
// characters copied to bytes 24 through 39.
TyxCamera::TyxCamera(int productId, std::string desc, std::string serialText) : Device(0x0403, productId) {
    {
        std::lock_guard<std::mutex> lock(monitor().mutex);
        monitor().cameras.push_back(this);
    }
    description = std::move(desc);
    serial = std::move(serialText);
    eeprom.fill(0xFF);
    const char* versions = "01.02.0304.05.06";  // hardware at 24, firmware at 32
    for (int i = 0; i < 16; ++i) eeprom[24 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(versions[i]);
    // Nine (offered, default) pairs: everything offered, gain 2 (automatic), fan 1.
    advDefaults = {1, 1, 1, 0, 1, 1, 1, 2, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0};
}

// Returns the codes of all recorded requests, in arrival order.
std::vector<std::uint8_t> TyxCamera::codes() const {
    std::vector<std::uint8_t> out;
    for (const auto& r : requests_) out.push_back(r.code());
    return out;
}

// Reassembles requests from the written byte stream. Byte 1 of a frame is the payload length, so a
// frame is 2 plus that many bytes. A partial frame waits for later writes, and one write holding
// several frames yields several requests. Example: writes {0x21, 1} then {7} give one 3-byte
// request. Each request takes its timeouts and timestamp from the write that completed it.
void TyxCamera::written(const zanttest::fakeftdi::Write& w) {
    partial_.insert(partial_.end(), w.bytes.begin(), w.bytes.end());
    while (partial_.size() >= 2 && partial_.size() >= 2u + partial_[1]) {
        Request r;
        const std::size_t n = 2u + partial_[1];
        r.bytes.assign(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(n));
        partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(n));
        r.readTimeoutMs = w.readTimeoutMs;
        r.writeTimeoutMs = w.writeTimeoutMs;
        r.atMicros = w.atMicros;
        // Counts a trip when a request arrives while any camera still has unread reply bytes.
        if (somethingUnread()) ++monitor().trips;
        requests_.push_back(r);
        // Each request is answered immediately, so replies queue in request order.
        answer(r);
    }
}

// Returns 0 while a trigger timeout is set, 6 while stuck or before the exposure ends, 5 during
// readout, and 7 otherwise. Polling after readoutEnd_ is what completes the exposure: it clears
// the timer, marks an image as waiting and closes the shutter.
int TyxCamera::state() {
    const std::int64_t now = zanttest::fakeftdi::nowMicros();
    if (triggerTimedOut) return 0;
    if (stuckExposing) return 6;
    if (exposureEnd_ >= 0) {
        if (now < exposureEnd_) return 6;
        if (now < readoutEnd_) return 5;
        exposureEnd_ = -1;
        imageWaiting_ = true;
        shutterOpen_ = false;
    }
    return 7;
}

// Times the exposure from now. duration counts 10 ms units and durationUSec counts 100 µs units,
// so duration 150 with durationUSec 5 ends 1500500 µs later. Readout ends readoutMicros after
// that.
void TyxCamera::startExposure(const SimExposure& e) {
    const std::int64_t now = zanttest::fakeftdi::nowMicros();
    lastExposure = e;
    ++exposureStarts;
    imageWaiting_ = false;
    shutterOpen_ = e.light;
    exposureEnd_ = now + e.duration * 10000LL + e.durationUSec * 100LL;
    readoutEnd_ = exposureEnd_ + readoutMicros;
}

// Pixels go out row by row from the exposure's offsets, two bytes each with the low byte first, so
// a 3 by 2 window gives 12 bytes.
Bytes TyxCamera::image() const {
    Bytes out;
    out.reserve(static_cast<std::size_t>(lastExposure.columns) * lastExposure.rows * 2);
    for (int j = 0; j < lastExposure.rows; ++j) {
        for (int i = 0; i < lastExposure.columns; ++i) {
            const std::uint16_t v = pixel(lastExposure.columnOffset + i, lastExposure.rowOffset + j);
            out.push_back(static_cast<std::uint8_t>(v));
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
    return out;
}

// Produces overscanPixels copies of overscanLevel, each with the low byte first.
Bytes TyxCamera::overscan() const {
    Bytes out;
    for (int i = 0; i < overscanPixels; ++i) {
        out.push_back(static_cast<std::uint8_t>(overscanLevel));
        out.push_back(static_cast<std::uint8_t>(overscanLevel >> 8));
    }
    return out;
}

namespace {

// Multi-byte fields in requests and replies are big-endian, unlike the pixel data: get2 of {0x01,
// 0x2C} is 300.
int get2(const Bytes& p, std::size_t at) {
    return (p[at] << 8) | p[at + 1];
}

void put2(Bytes& out, int v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Fixed-width text: truncated to n bytes or padded with zeros.
void putText(Bytes& out, const std::string& text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

// Extended layout: a 24-bit duration, a byte of 100 µs units, six big-endian 16-bit fields from
// offset 4, and the light flag at 16. Callers check for at least 24 bytes before calling.
SimExposure extendedExposure(const Bytes& p) {
    SimExposure e;
    e.duration = (p[0] << 16) | (p[1] << 8) | p[2];
    e.durationUSec = p[3];
    e.columnOffset = get2(p, 4);
    e.rowOffset = get2(p, 6);
    e.columns = get2(p, 8);
    e.rows = get2(p, 10);
    e.binY = get2(p, 12);
    e.binX = get2(p, 14);
    e.light = p[16] != 0;
    return e;
}

}  // namespace

// Builds the payload for a request and may set a trailer, which is data sent after the reply. An
// empty optional means no reply at all and is used for payloads too short to parse. Most codes end
// with a status byte taken from statusFor, 0 by default; unknown codes, the EEPROM failure and a
// refused trigger mode return without it.
std::optional<Bytes> TyxCamera::behave(const Request& request, Bytes& trailer) {
    const Bytes p = request.payload();
    const std::int64_t now = zanttest::fakeftdi::nowMicros();
    Bytes out;
    switch (request.code()) {
    case 0x41: {
        const CameraDetails& d = details;
        for (bool b : {d.hasCamera, d.hasShutter, d.hasFilter, d.hasRelays, d.hasTempReg}) out.push_back(b);
        put2(out, d.columns);
        put2(out, d.rows);
        put2(out, d.xAspect);
        put2(out, d.yAspect);
        out.push_back(static_cast<std::uint8_t>(d.maxHBin));
        out.push_back(static_cast<std::uint8_t>(d.maxVBin));
        out.push_back(d.asymBin);
        out.push_back(d.twoTimesBin);
        put2(out, d.rowsPerBlock);
        out.push_back(d.controlEachBlock);
        out.push_back(static_cast<std::uint8_t>(d.numFilters));
        putText(out, d.model, 32);
        putText(out, d.name, 32);
        putText(out, d.serial, 16);
        break;
    }
    case 0x42: {
        // state() runs first because it may close the shutter, and the second byte reports the
        // shutter.
        const int s = state();
        out = {static_cast<std::uint8_t>(s), shutterOpen_, now < wheelEnd_};
        break;
    }
    case 0x43: {
        if (p.size() < 16) return std::nullopt;
        SimExposure e;
        e.duration = (p[0] << 16) | (p[1] << 8) | p[2];
        e.columnOffset = get2(p, 3);
        e.rowOffset = get2(p, 5);
        e.columns = get2(p, 7);
        e.rows = get2(p, 9);
        e.binY = p[11];
        e.binX = p[12];
        e.light = p[13] != 0;
        // When a status is set for this code, the camera answers with that status but starts no
        // exposure.
        if (!statusFor.count(0x43)) startExposure(e);
        break;
    }
    case 0x59:
        if (p.size() < 24) return std::nullopt;
        // Only a zero in byte 23 starts the exposure.
        if (p[23] == 0 && !statusFor.count(0x59)) startExposure(extendedExposure(p));
        break;
    case 0x44:
        exposureEnd_ = -1;
        imageWaiting_ = false;
        shutterOpen_ = false;
        break;
    case 0x45:
        (void)state();
        if (!statusFor.count(0x45)) {
            // When a frame is set, answer sends it as its own delivery; otherwise the computed
            // image becomes the trailer.
            if (frame)
                serveFrame_ = true;
            else
                trailer = image();
        }
        imageWaiting_ = false;
        break;
    case 0x46:
        coolerOn = p.at(0) != 0;
        // The set point arrives in signed hundredths: 0xFF38 is -200, which becomes -2.0.
        setPoint = static_cast<std::int16_t>(get2(p, 2)) / 100.0;
        break;
    case 0x47:
        out.push_back(coolerOn ? 1 : 0);
        // Values go out multiplied by 100 and truncated toward zero, as big-endian 16-bit fields.
        put2(out, static_cast<int>(temperature * 100));
        put2(out, static_cast<int>(heatSink * 100));
        put2(out, static_cast<int>(power * 100));
        break;
    case 0x5B:
        out.push_back(coolerOn ? 1 : 0);
        put2(out, static_cast<int>(temperature * 100));
        put2(out, static_cast<int>(heatSink * 100));
        put2(out, static_cast<int>(pcb * 100));
        put2(out, static_cast<int>(power * 100));
        break;
    case 0x51:
        put2(out, static_cast<int>(setPoint * 100));
        break;
    case 0x48: {
        const int x = static_cast<std::int16_t>(get2(p, 0));
        const int y = static_cast<std::int16_t>(get2(p, 2));
        // Move time is the larger of the two signed steps at 10 ms each, so x = -30 and y = 20
        // finish 300000 µs later.
        relayEnd_ = now + std::max(std::abs(x), std::abs(y)) * 10000LL;
        break;
    }
    case 0x49:
        // Reports 1 once the move time has passed; 0x53 cancels a move by setting the end to 0.
        out.push_back(now >= relayEnd_);
        break;
    case 0x53:
        relayEnd_ = 0;
        break;
    case 0x4A:
        wheelPosition = p.at(0);
        wheelEnd_ = now + wheelMoveMicros;
        break;
    case 0x57:
        out.push_back(static_cast<std::uint8_t>(wheelPosition));
        break;
    case 0x4B:
        break;
    case 0x4C:
        out.assign(advDefaults.begin(), advDefaults.end());
        break;
    case 0x4D:
        advReceived.push_back(p);
        break;
    case 0x4E:
        out.push_back(zeroEnable);
        put2(out, zeroLevel);
        put2(out, overscanPixels);
        trailer = overscan();
        break;
    case 0x5F: {
        if (p.size() < 24) return std::nullopt;
        // Reads out at once without the exposure timer: header fields first, then image and
        // overscan as one trailer.
        lastExposure = extendedExposure(p);
        ++exposureStarts;
        out.push_back(zeroEnable);
        put2(out, zeroLevel);
        put2(out, overscanPixels);
        trailer = image();
        const Bytes o = overscan();
        trailer.insert(trailer.end(), o.begin(), o.end());
        break;
    }
    case 0x4F:
        altMode = p.at(0);
        break;
    case 0x50:
        out.push_back(altMode);
        break;
    case 0x52:
        shutterOpen_ = p.at(0) != 0;
        break;
    case 0x54:
        // Before any exposure has started, the last duration reads as three 0xFF bytes.
        if (exposureStarts == 0) {
            out = {0xFF, 0xFF, 0xFF};
        } else {
            const int d = lastExposure.duration;
            out = {static_cast<std::uint8_t>(d >> 16), static_cast<std::uint8_t>(d >> 8), static_cast<std::uint8_t>(d)};
        }
        break;
    case 0x55:
    case 0x56:
        out.push_back(1);
        break;
    case 0x58:
        out = specs;
        break;
    case 0x5A:
        lastTrim = get2(p, 0);
        break;
    case 0x5C:
        out = features;
        break;
    case 0x5E:
        break;
    case 0x60: {
        const int address = get2(p, 0);
        if (eepromFailsAt.count(address)) {
            // A failing address answers {0, 1} without the status byte.
            out = {0, 1};
            return out;
        }
        // Addresses past the end of the EEPROM read as 0xFF.
        out.push_back(address < static_cast<int>(eeprom.size()) ? eeprom[static_cast<std::size_t>(address)] : 0xFF);
        break;
    }
    case 0x65: {
        const int count = p.at(0);
        for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(i));
        break;
    }
    case 0x6A:
        out.push_back(shutterOpen_ ? 1 : 0);
        break;
    case 0x71: {
        // Only the low nibble picks the mode, but the full byte is stored. A refused mode answers
        // with 128 alone.
        const int mode = p.at(0) & 0x0F;
        if (refusedTriggerModes.count(mode)) {
            out.push_back(128);
            return out;
        }
        triggerMode = p.at(0);
        if (mode == 1) triggerTimedOut = false;
        break;
    }
    default:
        // Unknown codes answer with an empty payload and no status byte.
        return Bytes{};
    }
    auto st = statusFor.find(request.code());
    out.push_back(st == statusFor.end() ? 0 : st->second);
    return out;
}

// Picks a payload in priority order: the handler, then the script (sent as is, with no status
// byte), then silentTo (no reply at all), then behave. It then applies at most one fault and
// delivers the reply, trailer, frame or surplus.
void TyxCamera::answer(const Request& request) {
    Bytes payload;
    Bytes trailer;
    std::optional<Bytes> answered;
    if (handler) answered = handler(request);
    if (!answered) {
        if (auto it = script.find(request.code()); it != script.end()) {
            answered = it->second;
        } else {
            if (silentTo.count(request.code())) return;
            // serveFrame_ is cleared first so that only a behave call within this answer can ask
            // for the frame.
            serveFrame_ = false;
            answered = behave(request, trailer);
            if (!answered) return;
            if (request.code() == 0x5C && featuresSurplus) trailer = {0xEE, 0xEE, 0xEE};
        }
    }
    payload = std::move(*answered);
    Fault now = fault;
    // A count of 0 turns the fault off, a positive count is spent one reply at a time, and a
    // negative count keeps the fault on for every reply.
    if (faultCount == 0) now = Fault::None;
    if (faultCount > 0) --faultCount;

    // The header is the echoed code and the payload length. The length byte wraps above 255.
    Bytes reply{request.code(), static_cast<std::uint8_t>(payload.size())};
    reply.insert(reply.end(), payload.begin(), payload.end());
    // Builds faultBytes bytes of 0xEE, used either as stale bytes in front of the reply or as
    // surplus after it.
    const Bytes extra(static_cast<std::size_t>(faultBytes), 0xEE);
    switch (now) {
    case Fault::Silence:
        return;
    case Fault::WrongEcho:
        // Flips the high bit of the echo, so 0x21 becomes 0xA1.
        reply[0] = static_cast<std::uint8_t>(reply[0] ^ 0x80);
        break;
    case Fault::HeaderLong:
        // Raises the length byte by faultBytes, modulo 256, so 3 plus 124 announces 127.
        reply[1] = static_cast<std::uint8_t>(reply[1] + faultBytes);
        break;
    case Fault::HeaderShort:
        reply[1] = static_cast<std::uint8_t>(reply[1] - faultBytes);
        break;
    case Fault::Stale:
        // Stale bytes come before the reply in the same delivery.
        reply.insert(reply.begin(), extra.begin(), extra.end());
        break;
    default:
        break;
    }
    // The data behind a reply comes in the same stream, right after it.
    if (serveFrame_) {
        serveFrame_ = false;
        // Under Stall the frame joins the trailer, so the cut below can fall inside it.
        if (now == Fault::Stall) {
            trailer.assign(frame->begin(), frame->end());
        } else {
            deliver(reply, replyDelayMicros);
            deliver(std::shared_ptr<const std::vector<std::uint8_t>>(frame), replyDelayMicros);
            return;
        }
    }
    if (now != Fault::Stall) {
        deliver(reply, replyDelayMicros);
        if (!trailer.empty()) deliver(std::move(trailer), replyDelayMicros);
        // Surplus bytes are delivered last, after the trailer.
        if (now == Fault::Surplus) deliver(extra, replyDelayMicros);
        return;
    }
    // Under Stall, reply and trailer are joined. Only the first faultBytes go out now, and the
    // rest follow stallMicros later, or never when stallMicros is negative. Example: faultBytes 3
    // on a 5-byte reply sends 3 bytes, then 2.
    reply.insert(reply.end(), trailer.begin(), trailer.end());
    {
        const std::size_t first = std::min(reply.size(), static_cast<std::size_t>(faultBytes));
        deliver(Bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(first)), replyDelayMicros);
        if (stallMicros >= 0 && first < reply.size())
            deliver(Bytes(reply.begin() + static_cast<std::ptrdiff_t>(first), reply.end()),
                    replyDelayMicros + stallMicros);
    }
}

}  // namespace tyxtest
