// The correlator device, its baselines and the program's entry functions.
#include "zant_interferometer.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "correlation.h"
#include "zant/config.h"
#include "zant/logger.h"
#include "zant/sexa.h"
#include "zant/tty.h"

namespace {
// Passed unchanged to SetCCDCapability when the properties are built.
constexpr uint32_t CAPABILITY = 1030;
// The longest exposure a client may set, in seconds; initProperties gives it to the exposure range
// with a 1 s step.
constexpr double SIDEREAL_DAY = 86164.098903691;
// The UV plane and the frame are square; setupParams sizes the frame buffer to 2048 x 2048 x 16 /
// 8 + 512 = 8,389,120 bytes.
constexpr int PLANE_SIZE = 2048;
constexpr int PIXEL_BITS = 16;
// Handshake passes it to tty_read for each read, and Callback passes it to poll as 1000 ms, so a
// silent correlator costs at most this long per wait.
constexpr int READ_TIMEOUT = 1;  // seconds, for every read from the correlator
// Longer than any packet of a usable link: (16 + 120 x 255) values of 8 characters and the header.
constexpr std::size_t MAX_SKIP = 262144;

// The one device lives in a function-local static that is made on the first call; resetForTests
// replaces it and dropForTests empties it, after which device() returns null and every extern "C"
// entry point does nothing.
std::unique_ptr<Interferometer>& slot() {
    static std::unique_ptr<Interferometer> device = std::make_unique<Interferometer>();
    return device;
}

// False when either side is null, so a null device or property name never matches anything.
bool same(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}
}  // namespace

namespace interferometer {
// May return null after dropForTests; each caller below checks before using it.
Interferometer* device() {
    return slot().get();
}
void resetForTests() {
    slot() = std::make_unique<Interferometer>();
}
void dropForTests() {
    slot().reset();
}
}  // namespace interferometer

baseline::baseline() = default;
baseline::~baseline() = default;

// One correlator line: its client properties, the three snooped vectors and what the capture
// thread and the statistics share about it.
struct Interferometer::Line {
    // Index 0 is the "on" member; enabled() reads it, and the capture thread copies that under
    // state_ for each packet.
    ISwitch enableS[2]{};
    ISwitchVectorProperty enableSP{};
    ISwitch powerS[2]{};
    ISwitchVectorProperty powerSP{};
    // IUFillText allocates these texts and the destructor frees them; copying is deleted so they
    // are freed exactly once.
    IText snoopT[3]{};
    ITextVectorProperty snoopTP{};
    INumber geoN[3]{};
    INumberVectorProperty geoNP{};
    INumber infoN[4]{};
    INumberVectorProperty infoNP{};
    INumber delayN[1]{};
    INumberVectorProperty delayNP{};
    INumber statsN[4]{};
    INumberVectorProperty statsNP{};
    // Filled only from other devices' messages; never sent.
    INumber eqN[2]{};
    // Filled with an empty device name; ISNewText writes the chosen telescope name in, and
    // ISSnoopDevice copies RA and Dec from here into infoN.
    INumberVectorProperty eqNP{};
    INumber telescopeN[4]{};
    INumberVectorProperty telescopeNP{};
    INumber gpsN[3]{};
    INumberVectorProperty gpsNP{};
    char domeDevice[MAXNAME]{};

    // The capture thread adds each packet's count here under state_; TimerHit reads and zeroes it
    // under the same lock once per polling period.
    double counts = 0;
    // Written back after every packet and read as the starting values when a new capture thread
    // begins.
    double altitude = 0, azimuth = 0;
    // Kept by buildLines across a reconnect, so a line keeps its last delay until the next packet
    // recomputes it.
    double delay = 0;  // metres

    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    // Only the snoop texts are heap memory; the other properties use fixed arrays inside the Line.
    ~Line() { IUFreeTexts(snoopT, 3); }
    bool enabled() const { return enableS[0].s == SWITCH_ON; }
    bool powered() const { return powerS[0].s == SWITCH_ON; }
};

Interferometer::Interferometer() = default;

// Stopping the capture thread first means it never runs against a device that is being destroyed.
Interferometer::~Interferometer() {
    stopCapture();
}

void Interferometer::fillLine(Line& l, int index) {
    const char* dev = getDeviceName();
    const int number = index + 1;
    char group[MAXNAME], name[MAXNAME];
    std::snprintf(group, sizeof group, "Line %02d", number);

    // A new line starts with Disable on, so it stays disabled, and sends nothing to the
    // correlator, until a client enables it.
    IUFillSwitch(&l.enableS[0], "LINE_ENABLE", "Enable", SWITCH_OFF);
    IUFillSwitch(&l.enableS[1], "LINE_DISABLE", "Disable", SWITCH_ON);
    std::snprintf(name, sizeof name, "LINE_ENABLE_%02d", number);
    IUFillSwitchVector(&l.enableSP, l.enableS, 2, dev, name, "Enable Line", group, IP_RW, ISR_1OFMANY, 60,
                       STATE_IDLE);
    IUFillSwitch(&l.powerS[0], "LINE_POWER_ON", "On", SWITCH_OFF);
    IUFillSwitch(&l.powerS[1], "LINE_POWER_OFF", "Off", SWITCH_ON);
    std::snprintf(name, sizeof name, "LINE_POWER_%02d", number);
    IUFillSwitchVector(&l.powerSP, l.powerS, 2, dev, name, "Power", group, IP_RW, ISR_1OFMANY, 60,
                       STATE_IDLE);

    IUFillText(&l.snoopT[0], "ACTIVE_TELESCOPE", "Telescope", "Telescope Simulator");
    IUFillText(&l.snoopT[1], "ACTIVE_GPS", "GPS", "GPS Simulator");
    IUFillText(&l.snoopT[2], "ACTIVE_DOME", "DOME", "Dome Simulator");
    std::snprintf(name, sizeof name, "LINE_SNOOP_DEVICES_%02d", number);
    IUFillTextVector(&l.snoopTP, l.snoopT, 3, dev, name, "Locator devices", group, IP_RW, 60, STATE_IDLE);

    // Read-only for clients; ISSnoopDevice copies the snooped GPS values here.
    IUFillNumber(&l.geoN[0], "LAT", "Lat (dd:mm:ss)", "%010.6m", -90, 90, 0, 0);
    IUFillNumber(&l.geoN[1], "LONG", "Lon (dd:mm:ss)", "%010.6m", 0, 360, 0, 0);
    IUFillNumber(&l.geoN[2], "ELEV", "Elevation (m)", "%g", -200, 10000, 0, 0);
    std::snprintf(name, sizeof name, "LINE_GEOGRAPHIC_COORD_%02d", number);
    IUFillNumberVector(&l.geoNP, l.geoN, 3, dev, name, "Location", group, IP_RO, 60, STATE_IDLE);

    IUFillNumber(&l.infoN[0], "RA", "RA (hh:mm:ss)", "%010.6m", 0, 24, 0, 0);
    IUFillNumber(&l.infoN[1], "DEC", "DEC (dd:mm:ss)", "%010.6m", -90, 90, 0, 0);
    IUFillNumber(&l.infoN[2], "TELESCOPE_APERTURE", "Aperture (mm)", "%g", 10, 5000, 0, 0);
    IUFillNumber(&l.infoN[3], "TELESCOPE_FOCAL_LENGTH", "Focal Length (mm)", "%g", 10, 10000, 0, 0);
    std::snprintf(name, sizeof name, "TELESCOPE_INFO_%02d", number);
    IUFillNumberVector(&l.infoNP, l.infoN, 4, dev, name, "Target coordinates", group, IP_RO, 60, STATE_IDLE);

    IUFillNumber(&l.delayN[0], "DELAY", "Delay (m)", "%g", 0, 6372797, 1e-9, 0);
    std::snprintf(name, sizeof name, "LINE_DELAY_%02d", number);
    IUFillNumberVector(&l.delayNP, l.delayN, 1, dev, name, "Delay line", group, IP_RO, 60, STATE_IDLE);

    IUFillNumber(&l.statsN[0], "LINE_COUNTS", "Counts", "%g", 0, 400000000, 1, 0);
    IUFillNumber(&l.statsN[1], "LINE_FLUX", "Photon Flux (Lm)", "%g", 0, 1, 1e-5, 0);
    IUFillNumber(&l.statsN[2], "LINE_FLUX0", "Flux at mag0 (Lm)", "%g", 0, 1, 1e-5, 0);
    IUFillNumber(&l.statsN[3], "LINE_MAGNITUDE", "Estimated magnitude", "%g", -22, 22, 1e-5, 0);
    std::snprintf(name, sizeof name, "LINE_STATS_%02d", number);
    IUFillNumberVector(&l.statsNP, l.statsN, 4, dev, name, "Stats", group, IP_RO, 60, STATE_BUSY);

    // These three vectors start with an empty device; their names must match the property names
    // the snooped devices send, because IUSnoopNumber matches them by name.
    IUFillNumber(&l.eqN[0], "RA", "RA (hh:mm:ss)", "%010.6m", 0, 24, 0, 0);
    IUFillNumber(&l.eqN[1], "DEC", "DEC (dd:mm:ss)", "%010.6m", -90, 90, 0, 0);
    IUFillNumberVector(&l.eqNP, l.eqN, 2, "", "EQUATORIAL_EOD_COORD", "", group, IP_RO, 60, STATE_IDLE);
    IUFillNumber(&l.telescopeN[0], "TELESCOPE_APERTURE", "Aperture (mm)", "%g", 10, 5000, 0, 0);
    IUFillNumber(&l.telescopeN[1], "TELESCOPE_FOCAL_LENGTH", "Focal Length (mm)", "%g", 10, 10000, 0, 0);
    IUFillNumber(&l.telescopeN[2], "GUIDER_APERTURE", "Guider Aperture (mm)", "%g", 10, 5000, 0, 0);
    IUFillNumber(&l.telescopeN[3], "GUIDER_FOCAL_LENGTH", "Guider Focal Length (mm)", "%g", 10, 10000, 0, 0);
    IUFillNumberVector(&l.telescopeNP, l.telescopeN, 4, "", "TELESCOPE_INFO", "", group, IP_RO, 60,
                       STATE_IDLE);
    IUFillNumber(&l.gpsN[0], "LAT", "Lat (dd:mm:ss)", "%010.6m", -90, 90, 0, 0);
    IUFillNumber(&l.gpsN[1], "LONG", "Lon (dd:mm:ss)", "%010.6m", 0, 360, 0, 0);
    IUFillNumber(&l.gpsN[2], "ELEV", "Elevation (m)", "%g", -200, 10000, 0, 0);
    IUFillNumberVector(&l.gpsNP, l.gpsN, 3, "", "GEOGRAPHIC_COORD", "", group, IP_RO, 60, STATE_IDLE);
}

// Runs under state_ from Handshake once the header is known; it destroys and rebuilds every Line
// and baseline. With 3 lines there are 3 pairs (1,2), (1,3), (2,3), and correlationsN_ holds 6
// numbers, a count and a coherence for each pair.
void Interferometer::buildLines(int lines) {
    // Every line keeps the delay it had; a new line starts at 0.
    std::vector<double> delays;
    // The old delays are saved first because line_.clear() destroys the Lines that hold them.
    for (const auto& l : line_) delays.push_back(l->delay);
    baselines_.clear();
    line_.clear();
    for (int i = 0; i < lines; ++i) {
        line_.push_back(std::make_unique<Line>());
        fillLine(*line_.back(), i);
        if (static_cast<std::size_t>(i) < delays.size())
            line_.back()->delay = delays[static_cast<std::size_t>(i)];
    }
    // correlationTotals_, baselines_ and correlationsN_ are all indexed by pair k, so they must
    // keep the count that the nested loop below walks.
    const int pairs = correlation::baselineCount(lines);
    correlationTotals_.assign(static_cast<std::size_t>(pairs), 0.0);
    for (int k = 0; k < pairs; ++k) {
        baselines_.push_back(std::make_unique<baseline>());
        baselines_.back()->initProperties();
    }
    // Sized before filling because correlationsNP_ points into this vector; reallocating it means
    // the vector property must be refilled, as done at the end.
    correlationsN_.assign(static_cast<std::size_t>(2 * pairs), INumber{});
    for (int a = 0, k = 0; a < lines; ++a) {
        for (int b = a + 1; b < lines; ++b, ++k) {
            char name[MAXNAME], label[2 * MAXNAME];
            // With no width, "%0d" prints the plain number: the pair of indices 0 and 1 gives
            // "CORRELATIONS_1_2".
            std::snprintf(name, sizeof name, "CORRELATIONS_%0d_%0d", a + 1, b + 1);
            std::snprintf(label, sizeof label, "Correlations %d*%d", a + 1, b + 1);
            IUFillNumber(&correlationsN_[static_cast<std::size_t>(2 * k)], name, label, "%8.0f", 0, 400000000,
                         1, 0);
            std::snprintf(name, sizeof name, "COHERENCE_%0d_%0d", a + 1, b + 1);
            std::snprintf(label, sizeof label, "Coherence ratio (%d*%d)/(%d+%d)", a + 1, b + 1, a + 1, b + 1);
            IUFillNumber(&correlationsN_[static_cast<std::size_t>(2 * k + 1)], name, label, "%1.4f", 0, 1, 1,
                         0);
        }
    }
    // The count here is 2 x pairs, matching the two entries each pair fills above.
    IUFillNumberVector(&correlationsNP_, correlationsN_.data(), 2 * pairs, getDeviceName(), "CORRELATIONS",
                       "Correlations", "Stats", IP_RO, 60, STATE_BUSY);
}

// correlationsNP_ starts with no members, because the number of pairs is only known after
// Handshake reads the header.
bool Interferometer::initProperties() {
    ZANT::CCD::initProperties();
    SetCCDCapability(CAPABILITY);
    const char* dev = getDeviceName();
    IUFillNumber(&settingsN_[0], "INTERFEROMETER_WAVELENGTH_VALUE", "Filter wavelength (m)", "%g", 3e-12,
                 3000, 1e-9, 0.211121449);
    IUFillNumber(&settingsN_[1], "INTERFEROMETER_BANDWIDTH_VALUE", "Filter bandwidth (m)", "%g", 3e-12, 3000,
                 1e-9, 1199.169832);
    IUFillNumberVector(&settingsNP_, settingsN_, 2, dev, "INTERFEROMETER_SETTINGS", "Interferometer Settings",
                       MAIN_CONTROL_TAB, IP_RW, 60, STATE_IDLE);
    IUFillNumberVector(&correlationsNP_, nullptr, 0, dev, "CORRELATIONS", "Correlations", "Stats", IP_RO, 60,
                       STATE_BUSY);
    // Exposures run from 1 s to one sidereal day in steps of 1 s.
    PrimaryCCD.setMinMaxStep("CCD_EXPOSURE", "CCD_EXPOSURE_VALUE", 1, SIDEREAL_DAY, 1, false);
    // TimerHit uses the polling period both as its timer interval and as the time over which
    // counts are turned into rates.
    setDefaultPollingPeriod(500);
    // The serial link uses 8 data bits and 1 stop bit at a default of 57600 baud; connecting runs
    // Handshake through the registered callback.
    serial_ = std::make_unique<Connection::Serial>(this);
    serial_->setWordSize(8);
    serial_->setStopBits(1);
    serial_->setDefaultBaudRate(Connection::Serial::B_57600);
    serial_->registerHandshake([this] { return Handshake(); });
    registerConnection(serial_.get());
    return true;
}

// Only the enable switches are defined here; the other per-line vectors appear only after a line
// is enabled in ISNewSwitch.
void Interferometer::ISGetProperties(const char* dev) {
    ZANT::CCD::ISGetProperties(dev);
    if (dev && *dev && !same(dev, getDeviceName())) return;
    if (!isConnected()) return;
    for (auto& l : line_) defineSwitch(&l->enableSP);
    defineNumber(&correlationsNP_);
    defineNumber(&settingsNP_);
}

// On connect, setupParams sizes and zeroes the frame again; on disconnect, every per-line vector
// is deleted, whether or not its line was enabled.
bool Interferometer::updateProperties() {
    ZANT::CCD::updateProperties();
    if (isConnected()) {
        setupParams();
        for (auto& l : line_) defineSwitch(&l->enableSP);
        defineNumber(&correlationsNP_);
        defineNumber(&settingsNP_);
    } else {
        deleteProperty(correlationsNP_.name);
        deleteProperty(settingsNP_.name);
        for (auto& l : line_) {
            for (const char* name : {l->enableSP.name, l->powerSP.name, l->geoNP.name, l->infoNP.name,
                                     l->statsNP.name, l->snoopTP.name, l->delayNP.name})
                deleteProperty(name);
        }
    }
    for (auto& b : baselines_) b->updateProperties();
    return true;
}

// A disabled line saves only its enable switch; its snoop devices and power are saved only while
// it is enabled.
bool Interferometer::saveConfigItems(FILE* fp) {
    for (auto& l : line_) {
        IUSaveConfigSwitch(fp, &l->enableSP);
        if (l->enabled()) {
            IUSaveConfigText(fp, &l->snoopTP);
            IUSaveConfigSwitch(fp, &l->powerSP);
        }
    }
    IUSaveConfigNumber(fp, &settingsNP_);
    ZANT::CCD::saveConfigItems(fp);
    return true;
}

// The caller must hold port_. Each byte waits 1 ms first and tcdrain blocks until it has left the
// port, so an eleven-byte delay load takes at least 11 ms. Returns false on a failed or short
// write.
bool Interferometer::sendByte(unsigned char byte) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const char c = static_cast<char>(byte);
    int written = 0;
    if (tty_write(PortFD, &c, 1, &written) != TTY_OK || written != 1) return false;
    ::tcdrain(PortFD);
    return true;
}

// The argument goes in the high nibble and the command code in the low one; the cast to a byte
// keeps only arguments 0 to 15.
bool Interferometer::SendCommand(it_cmd command, unsigned char argument) {
    std::lock_guard<std::mutex> lock(port_);
    return sendByte(static_cast<unsigned char>((argument << 4) | command));
}

bool Interferometer::SendChar(char c) {
    std::lock_guard<std::mutex> lock(port_);
    return sendByte(static_cast<unsigned char>(c));
}

void Interferometer::EnableCapture(bool on) {
    SendCommand(CAPTURE, on ? 1 : 0);
}

void Interferometer::ActiveLine(int line, bool enable, bool power) {
    std::lock_guard<std::mutex> lock(port_);
    sendByte(static_cast<unsigned char>(((line & 0x0F) << 4) | SELECT_LINE));
    sendByte(static_cast<unsigned char>(((static_cast<int>(enable) | static_cast<int>(power) << 1) << 4) |
                                        LINE_FLAGS));
}

// Connection sequence: stop any old reader, start the stream, skip to a packet end, read the
// 16-character header that follows it, parse it, rebuild the lines, stop the stream, record the
// link, size the frame, then start the capture thread and the poll timer. Each failure clears the
// link fields, so no stale link is left behind.
bool Interferometer::Handshake() {
    const int fd = serial_ ? serial_->descriptor() : -1;
    if (fd < 0) return false;
    stopCapture();  // never two readers of one port
    PortFD = fd;
    const char* dev = getDeviceName();
    auto fail = [&](const std::string& why) {
        width_ = lines_ = channels_ = 0;
        clock_ = 0;
        ZANT_LOG(dev, ZANT::Logger::DBG_ERROR, "%s", why.c_str());
        return false;
    };

    // The stream must be running, or there is no packet to read the header from.
    EnableCapture(true);
    // Skip the rest of the packet under way: no usable link has packets longer than
    // MAX_SKIP, so a stream that never ends one is not a correlator (and cannot hold us forever).
    for (std::size_t skipped = 0;; ++skipped) {
        char c = 0;
        int got = 0;
        // Each byte has its own 1 s time-out, so a silent port ends the handshake within one
        // second.
        if (tty_read(fd, &c, 1, READ_TIMEOUT, &got) != TTY_OK || got != 1)
            return fail("The correlator sent no packet end within 1 s.");
        if (c == '\r') break;
        // Checked after the '\r' test, so up to MAX_SKIP + 1 bytes are read before giving up.
        if (skipped == MAX_SKIP)
            return fail("The correlator sent no packet end in " + std::to_string(MAX_SKIP) + " bytes.");
    }
    // One more byte than the header, left zero, so the buffer stays terminated.
    char header[correlation::HEADER_LENGTH + 1] = {};
    int got = 0;
    const int rc = tty_read(fd, header, static_cast<int>(correlation::HEADER_LENGTH), READ_TIMEOUT, &got);
    if (rc != TTY_OK || got != static_cast<int>(correlation::HEADER_LENGTH))
        return fail("The correlator sent " + std::to_string(got) + " of the 16 header characters.");
    correlation::Link link;
    std::string error;
    if (!correlation::parseHeader(header, link, error)) return fail(error);

    {
        // The rebuild happens under state_, the lock TimerHit and the snoop handlers use, and any
        // exposure from before is dropped.
        std::lock_guard<std::mutex> lock(state_);
        buildLines(link.lines);
        inExposure_ = false;
    }
    // The stream is off again here; Callback flushes the port and turns it on only once it is
    // ready to read.
    EnableCapture(false);
    // These are written after the old thread has stopped and before the new one starts, because
    // Callback copies them once, when it begins.
    width_ = link.width;
    lines_ = link.lines;
    channels_ = link.channels;
    clock_ = link.clock;
    ZANT_LOG(dev, ZANT::Logger::DBG_SESSION,
             "Correlator with %d lines, %d delay channels, %d-character values.", lines_, channels_, width_);
    // The frame is set up before the thread takes its size from it.
    setupParams();
    // Must be true before the thread starts, or its loop would exit at once.
    captureRunning_ = true;
    accepted_ = 0;
    capture_ = std::thread([this] { Callback(); });
    // Only one poll timer is ever pending; a reconnect replaces the old one.
    if (timer_ >= 0) RemoveTimer(timer_);
    timer_ = SetTimer(pollingPeriod);
    return true;
}

// Clearing the flag ends the capture loop at its next check, after which the thread sends the
// capture-off byte. join waits up to one read time-out plus any delay load under way.
void Interferometer::stopCapture() {
    captureRunning_ = false;
    if (capture_.joinable()) capture_.join();
}

// Every line is switched off and unpowered while the port is still open; only then are the reader
// and the port closed.
bool Interferometer::Disconnect() {
    for (int i = 0; i < lines_; ++i) ActiveLine(i, false, false);
    // The thread leaves within one read time-out plus its current load, after its capture-off byte.
    stopCapture();
    const bool ok = ZANT::CCD::Disconnect();
    PortFD = -1;
    return ok;
}

// The pixel size is 1.21966 / wavelength / 2048: the default wavelength 0.211121449 gives about
// 5.777 / 2048 = 0.00282. A wavelength change reaches the frame only when setupParams runs again.
void Interferometer::setupParams() {
    const float pixel = static_cast<float>(1.21966 / settingsN_[0].value / PLANE_SIZE);
    SetCCDParams(PLANE_SIZE, PLANE_SIZE, PIXEL_BITS, pixel, pixel);
    std::lock_guard<std::recursive_mutex> lock(ccdBufferLock);
    const uint32_t bytes = PLANE_SIZE * PLANE_SIZE * PIXEL_BITS / 8 + 512;
    PrimaryCCD.setFrameBufferSize(bytes);
    // The buffer is zeroed only when the requested size was taken and a buffer exists.
    if (PrimaryCCD.getFrameBufferSize() == bytes && PrimaryCCD.getFrameBuffer())
        std::memset(PrimaryCCD.getFrameBuffer(), 0, bytes);
}

// inExposure_ is tested again under the lock that sets it, because the lock is released while the
// duration is set; two racing calls cannot both start an exposure.
bool Interferometer::StartExposure(float duration) {
    {
        std::lock_guard<std::mutex> lock(state_);
        if (inExposure_) return false;
    }
    PrimaryCCD.setExposureDuration(duration);
    std::lock_guard<std::mutex> lock(state_);
    if (inExposure_) return false;
    // The capture thread counts this down by the line time of each packet and completes the
    // exposure when it reaches 0.
    exposureLeft_ = duration;
    inExposure_ = true;
    return true;
}

// Only clears the flag; the capture thread then stops counting down and never completes this
// exposure.
bool Interferometer::AbortExposure() {
    std::lock_guard<std::mutex> lock(state_);
    inExposure_ = false;
    return true;
}

void Interferometer::addFITSKeywords(fitsfile* fptr, ZANT::CCDChip* chip) {
    ZANT::CCD::addFITSKeywords(fptr, chip);
    int status = 0;
    // ffpdat writes the FITS DATE keyword with the current time.
    ffpdat(fptr, &status);
}

namespace {
// Zeroed memory that is not touched until used: the UV plane and its pixels take 40 MB, and
// their pages stay unmapped until a line is plotted or an exposure completes.
template <class T>
struct ZeroedArray {
    // At least one element is allocated, so an empty plane still gets a pointer and null means
    // only that memory ran out.
    explicit ZeroedArray(std::size_t count)
        : data(static_cast<T*>(std::calloc(count ? count : 1, sizeof(T)))) {}
    ~ZeroedArray() { std::free(data); }
    ZeroedArray(const ZeroedArray&) = delete;
    ZeroedArray& operator=(const ZeroedArray&) = delete;
    // Null when calloc failed; Callback checks both arrays before its loop.
    T* data;
};

// What the port holds, up to `room` bytes, waiting at most `timeoutMs` for the first: the count,
// 0 on a time-out, -1 (errno set) when the port failed or closed.
ssize_t readAvailable(int fd, char* buffer, std::size_t room, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    // A time-out and an interrupted poll both count as nothing read.
    if (ready <= 0) return ready < 0 && errno != EINTR ? -1 : 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, room);
        if (got > 0) return got;
        // A read of 0 after poll reported data means the port was closed; it is reported as an EIO
        // failure.
        if (got == 0) {
            errno = EIO;
            return -1;
        }
        if (errno == EINTR) continue;
        // On a non-blocking port, EAGAIN after a wake-up counts as nothing read.
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}
}  // namespace

// Body of the capture thread. It copies the link once, allocates everything once, then cuts whole
// packets from the port and passes each to take(), which counts down the exposure, parses, adds to
// the shared totals under state_, plots coherence on the UV plane, recomputes delays and loads
// them into the correlator. A changed link needs a new thread, which Handshake starts.
void Interferometer::Callback() {
    const char* dev = getDeviceName();
    // setupParams set these sizes before Handshake started the thread.
    const int width = PrimaryCCD.getXRes(), height = PrimaryCCD.getYRes();
    const correlation::Link link{width_, lines_, channels_, clock_};
    const int n = link.lines, pairs = correlation::baselineCount(n);
    const std::size_t length = correlation::packetLength(link);
    // 0 cells when the frame has no size; the arrays below still allocate one element each.
    const std::size_t cells = width > 0 && height > 0 ? static_cast<std::size_t>(width) * height : 0;

    // Everything the loop needs, made once.
    ZeroedArray<double> plane(cells);
    ZeroedArray<uint16_t> pixels(cells);
    if (!plane.data || !pixels.data) {
        ZANT_LOG(dev, ZANT::Logger::DBG_ERROR, "No memory for the UV plane.");
        return;
    }
    std::vector<char> packet(length), input(4096);
    std::vector<double> counts(static_cast<std::size_t>(n)), correlations(static_cast<std::size_t>(pairs));
    std::vector<double> altitudes(counts.size()), azimuths(counts.size()), delays(counts.size());
    std::vector<double> latitude(counts.size()), longitude(counts.size()), ra(counts.size()),
        dec(counts.size());
    // Flags copied under the lock so the plotting and loading below can run without it.
    std::vector<char> enabled(counts.size());
    std::vector<double> u(correlations.size()), v(correlations.size()), lengths(correlations.size());
    {
        std::lock_guard<std::mutex> lock(state_);
        // Seeds the per-packet state with what the lines last held, including delays kept across a
        // reconnect.
        for (int i = 0; i < n; ++i) {
            altitudes[i] = line_[i]->altitude;
            azimuths[i] = line_[i]->azimuth;
            delays[i] = line_[i]->delay;
        }
    }

    // One packet of exactly `length` characters.
    auto take = [&] {
        // A packet counts as its time on the wire: length characters x 10 bits (8 data, 1 start, 1
        // stop) over the baud rate. A 5760-character packet at 57600 baud takes 5760 x 10 / 57600
        // = 1 s off the exposure.
        bool complete = false;
        {
            std::lock_guard<std::mutex> lock(state_);
            if (inExposure_) {
                exposureLeft_ -= static_cast<double>(length) * 10.0 / serial_->baudRate();
                complete = exposureLeft_ <= 0;
            }
        }
        // Completed before this packet is parsed and plotted, and outside state_, because
        // completeExposure takes state_ again through AbortExposure.
        if (complete) completeExposure(plane.data, pixels.data, cells);

        // Overwrites counts and correlations with this packet's values only; the running totals
        // are kept in the Lines and correlationTotals_.
        correlation::parsePacket(packet.data(), link, counts.data(), correlations.data());
        {
            std::lock_guard<std::mutex> lock(state_);
            // Places and targets are changed by ISSnoopDevice on the main thread, so they are
            // copied here under the same lock.
            for (int i = 0; i < n; ++i) {
                Line& l = *line_[i];
                l.counts += counts[i];
                enabled[i] = l.enabled();
                latitude[i] = l.geoN[0].value;
                longitude[i] = l.geoN[1].value;
                ra[i] = l.infoN[0].value;
                dec[i] = l.infoN[1].value;
            }
            for (int k = 0; k < pairs; ++k) {
                correlationTotals_[k] += correlations[k];
                // The baselines change their UV and vector only under state_ (setWavelength,
                // setBaseline), so these reads cannot see half of an update.
                const auto uv = baselines_[k]->getUVCoordinates();
                const auto b = baselines_[k]->getBaseline();
                u[k] = uv.first;
                v[k] = uv.second;
                lengths[k] = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
            }
        }

        double lowest = 0;
        int reference = 0;
        for (int i = 0, k = 0; i < n; ++i) {
            for (int j = i + 1; j < n; ++j, ++k) {
                // For each pair whose first line is enabled, the coherence goes onto the plane at
                // the baseline's (u, v) and its mirror, and that first line's altitude and azimuth
                // are recomputed from its RA, Dec, latitude and longitude.
                if (!enabled[i]) continue;
                correlation::plot(plane.data, width, height, u[k], v[k],
                                  correlation::coherence(correlations[k], counts[i], counts[j]));
                const double hourAngle = get_local_hour_angle(get_local_sidereal_time(longitude[i]), ra[i]);
                get_alt_az_coordinates(hourAngle, dec[i], latitude[i], &altitudes[i], &azimuths[i]);
                if (altitudes[i] <= lowest) {
                    lowest = altitudes[i];
                    reference = i;
                }
            }
        }
        // The reference line gets delay 0; the lines paired with it get a length-and-altitude
        // term.
        correlation::computeDelays(n, reference, lowest, altitudes.data(), lengths.data(), delays.data());
        {
            // Written back so TimerHit can publish them and a later capture thread can start from
            // them.
            std::lock_guard<std::mutex> lock(state_);
            for (int i = 0; i < n; ++i) {
                line_[i]->altitude = altitudes[i];
                line_[i]->azimuth = azimuths[i];
                line_[i]->delay = delays[i];
            }
        }
        // Only an enabled line's delay is loaded: a disabled line takes no delay, and its eleven
        // paced bytes would hold the port for 11 ms a packet.
        for (int i = 0; i < n && captureRunning_; ++i) {
            if (!enabled[i]) continue;
            const auto load = correlation::delayLoad(i, correlation::delayTicks(delays[i], link.clock));
            std::lock_guard<std::mutex> lock(port_);
            for (unsigned char byte : load) sendByte(byte);
        }
        // Counts the packets that were whole and handed to take().
        ++accepted_;
    };

    ::tcflush(PortFD, TCIOFLUSH);
    // The port was flushed just before, so the first run can only be a partial packet, which the
    // length check drops.
    EnableCapture(true);
    // Packets are cut from whatever the port holds at each wake-up: one system call per burst,
    // not per character. A run between two '\r' of any length but E is dropped.
    std::size_t have = 0;  // characters of the current run in `packet`
    bool broken = false;   // the current run is too long or was cut by a time-out
    while (captureRunning_) {
        const ssize_t got = readAvailable(PortFD, input.data(), input.size(), READ_TIMEOUT * 1000);
        // A quiet second breaks the run under way, so characters on both sides of a stall are
        // never joined into one packet.
        if (got == 0) {
            broken = broken || have > 0;
            continue;
        }
        // A failed or closed port ends the thread; the capture-off byte is still sent after the
        // loop.
        if (got < 0) {
            ZANT_LOG(dev, ZANT::Logger::DBG_ERROR, "Reading the correlator failed: %s", std::strerror(errno));
            break;
        }
        for (ssize_t c = 0; c < got && captureRunning_; ++c) {
            const char ch = input[static_cast<std::size_t>(c)];
            // Characters past the packet length only mark the run as broken. With a length of 100,
            // runs of 99 or 101 characters are both dropped at their '\r'.
            if (ch != '\r') {
                if (have < length)
                    packet[have++] = ch;
                else
                    broken = true;
                continue;
            }
            // A packet is taken only if it was never broken and has exactly the packet length;
            // every '\r' starts a new run.
            const bool whole = !broken && have == length;
            have = 0;
            broken = false;
            if (whole) take();
        }
    }
    EnableCapture(false);
}

// Runs on the capture thread. It clears inExposure_ first so the next packet cannot complete the
// same exposure. The frame lock is held while copying, so the frame buffer cannot be resized
// during the copy. scaleToPixels rescales the plane in place, so later plots add to the scaled
// values.
void Interferometer::completeExposure(double* plane, uint16_t* pixels, std::size_t cells) {
    AbortExposure();
    const char* dev = getDeviceName();
    ZANT_LOG(dev, ZANT::Logger::DBG_SESSION, "Exposure done, downloading image...");
    {
        std::lock_guard<std::recursive_mutex> lock(ccdBufferLock);
        uint8_t* frame = PrimaryCCD.getFrameBuffer();
        const std::size_t bytes = cells * sizeof(uint16_t);
        if (!frame || PrimaryCCD.getFrameBufferSize() < bytes) {
            ZANT_LOG(dev, ZANT::Logger::DBG_ERROR, "The frame buffer cannot hold the UV plane.");
            PrimaryCCD.setExposureFailed();
            return;
        }
        correlation::scaleToPixels(plane, cells, pixels);
        std::memcpy(frame, pixels, bytes);
    }
    ZANT_LOG(dev, ZANT::Logger::DBG_SESSION, "Download complete.");
    ExposureComplete(&PrimaryCCD);
}

// A linear search over the lines; -1 when no line owns a vector of that name, which is how
// ISNewSwitch and ISNewText tell line vectors from the others.
int Interferometer::lineOf(const char* name, LineVector which) const {
    for (std::size_t i = 0; i < line_.size(); ++i) {
        const Line& l = *line_[i];
        const char* own = which == LineVector::Enable  ? l.enableSP.name
                          : which == LineVector::Power ? l.powerSP.name
                                                       : l.snoopTP.name;
        if (same(name, own)) return static_cast<int>(i);
    }
    return -1;
}

// A baud-rate request that turns on any rate below 57600 is replaced by one that selects 57600.
// Before the base handler changes the port, the correlator is told the new rate through BAUD_RATE,
// with 0 for 57600 and e - B_57600 for each faster rate. Every switch then goes to the baselines,
// the line handlers and the base class.
bool Interferometer::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (!same(dev, getDeviceName())) return false;
    // Declared outside the if so the rewritten request stays alive until the base handler at the
    // end uses it.
    ISState rewritten[Connection::Serial::B_COUNT];
    char* rewrittenNames[Connection::Serial::B_COUNT];
    if (serial_ && same(name, serial_->baudRateVector().name)) {
        ISwitchVectorProperty& rates = serial_->baudRateVector();
        bool slow = false;
        for (int i = 0; i < n; ++i)
            if (states[i] == SWITCH_ON)
                for (int e = 0; e < Connection::Serial::B_57600; ++e)
                    slow = slow || same(names[i], rates.sp[e].name);
        if (slow) {
            // The three slowest rates are refused: the whole request becomes 57600, by name.
            for (int e = 0; e < Connection::Serial::B_COUNT; ++e) {
                rewritten[e] = e == Connection::Serial::B_57600 ? SWITCH_ON : SWITCH_OFF;
                rewrittenNames[e] = rates.sp[e].name;
            }
            states = rewritten;
            names = rewrittenNames;
            n = Connection::Serial::B_COUNT;
        }
        for (int i = 0; i < n; ++i) {
            if (states[i] != SWITCH_ON) continue;
            for (int e = Connection::Serial::B_57600; e < Connection::Serial::B_COUNT; ++e)
                if (same(names[i], rates.sp[e].name))
                    SendCommand(BAUD_RATE, static_cast<unsigned char>(e - Connection::Serial::B_57600));
        }
        // The base handler below applies the states to the port and sends the vector.
    }
    for (auto& b : baselines_) b->ISNewSwitch(dev, name, states, names, n);

    int i = lineOf(name, LineVector::Enable);
    if (i >= 0) {
        Line& l = *line_[i];
        int updated = 0;
        {
            // Updated under state_ because the capture thread reads enabled() for each packet.
            std::lock_guard<std::mutex> lock(state_);
            updated = IUUpdateSwitch(&l.enableSP, states, names, n);
        }
        // A request the vector rejects marks it as an alert and sends nothing to the correlator.
        if (updated < 0) {
            l.enableSP.s = STATE_ALERT;
        } else if (l.enabled()) {
            // Enabling switches the line on with its current power and defines its vectors;
            // disabling switches it off and unpowered and deletes them.
            ActiveLine(i, true, l.powered());
            defineSwitch(&l.powerSP);
            defineNumber(&l.geoNP);
            defineNumber(&l.infoNP);
            defineNumber(&l.delayNP);
            defineNumber(&l.statsNP);
            defineText(&l.snoopTP);
        } else {
            ActiveLine(i, false, false);
            for (const char* p : {l.powerSP.name, l.geoNP.name, l.infoNP.name, l.statsNP.name, l.snoopTP.name,
                                  l.delayNP.name})
                deleteProperty(p);
        }
        IDSetSwitch(&l.enableSP, nullptr);
    }
    i = lineOf(name, LineVector::Power);
    if (i >= 0) {
        Line& l = *line_[i];
        // A valid power change always sends the line as enabled, with the new power bit.
        if (IUUpdateSwitch(&l.powerSP, states, names, n) < 0)
            l.powerSP.s = STATE_ALERT;
        else
            ActiveLine(i, true, l.powered());
        IDSetSwitch(&l.powerSP, nullptr);
    }
    // Line switches still fall through to the base handler.
    return ZANT::CCD::ISNewSwitch(dev, name, states, names, n);
}

// Every number goes to the baselines first. A valid settings change passes the new wavelength to
// every baseline under state_, because the capture thread reads their UV coordinates.
bool Interferometer::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    if (!same(dev, getDeviceName())) return false;
    for (auto& b : baselines_) b->ISNewNumber(dev, name, values, names, n);
    if (same(name, settingsNP_.name)) {
        // A rejected settings update is answered with an alert and goes no further, to neither the
        // baselines' wavelength nor the base class.
        if (IUUpdateNumber(&settingsNP_, values, names, n) < 0) {
            settingsNP_.s = STATE_ALERT;
            IDSetNumber(&settingsNP_, nullptr);
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(state_);
            for (auto& b : baselines_) b->setWavelength(settingsN_[0].value);
        }
        IDSetNumber(&settingsNP_, nullptr);
        return true;
    }
    return ZANT::CCD::ISNewNumber(dev, name, values, names, n);
}

// A line's snoop vector takes the new device names, copies them into the snooped vectors' device
// fields under state_ and asks to snoop those devices; it returns without passing the text to the
// baselines or the base class.
bool Interferometer::ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    if (!same(dev, getDeviceName())) return false;
    const int i = lineOf(name, LineVector::Snoop);
    if (i >= 0) {
        Line& l = *line_[i];
        l.snoopTP.s = STATE_OK;
        IUUpdateText(&l.snoopTP, texts, names, n);
        IDSetText(&l.snoopTP, nullptr);
        // Device names are cut to the vectors' 64 bytes, terminator included.
        const char* telescope = l.snoopT[0].text ? l.snoopT[0].text : "";
        const char* gps = l.snoopT[1].text ? l.snoopT[1].text : "";
        const char* dome = l.snoopT[2].text ? l.snoopT[2].text : "";
        {
            // snprintf cuts each name to MAXNAME bytes and always terminates it, even when the
            // client sends a longer one.
            std::lock_guard<std::mutex> lock(state_);
            std::snprintf(l.eqNP.device, MAXNAME, "%s", telescope);
            std::snprintf(l.telescopeNP.device, MAXNAME, "%s", telescope);
            std::snprintf(l.gpsNP.device, MAXNAME, "%s", gps);
            std::snprintf(l.domeDevice, MAXNAME, "%s", dome);
        }
        IDSnoopDevice(l.eqNP.device, "EQUATORIAL_EOD_COORD");
        IDSnoopDevice(l.telescopeNP.device, "TELESCOPE_INFO");
        IDSnoopDevice(l.gpsNP.device, "GEOGRAPHIC_COORD");
        IDSnoopDevice(l.domeDevice, "GEOGRAPHIC_COORD");
        return true;
    }
    for (auto& b : baselines_) b->ISNewText(dev, name, texts, names, n);
    return ZANT::CCD::ISNewText(dev, name, texts, names, n);
}

bool Interferometer::ISNewBLOB(const char* dev, const char* name, int sizes[], int blobsizes[], char* blobs[],
                               char* formats[], char* names[], int n) {
    if (!same(dev, getDeviceName())) return false;
    for (auto& b : baselines_) b->ISNewBLOB(dev, name, sizes, blobsizes, blobs, formats, names, n);
    return ZANT::CCD::ISNewBLOB(dev, name, sizes, blobsizes, blobs, formats, names, n);
}

void Interferometer::updateBaselines(int line) {
    const int n = static_cast<int>(line_.size());
    for (int a = 0, k = 0; a < n; ++a) {
        for (int b = a + 1; b < n; ++b, ++k) {
            if (a != line && b != line) continue;
            const Line& la = *line_[a];
            const Line& lb = *line_[b];
            const auto pa =
                correlation::geodeticPosition(la.gpsN[0].value, la.gpsN[1].value, la.gpsN[2].value);
            const auto pb =
                correlation::geodeticPosition(lb.gpsN[0].value, lb.gpsN[1].value, lb.gpsN[2].value);
            baselines_[k]->setBaseline({pa.x - pb.x, pa.y - pb.y, pa.z - pb.z});
        }
    }
}

// Each message is tested against every line's three snooped vectors; IUSnoopNumber returns 0 on a
// match, so lines sharing a device all update. The copies and baseline changes happen under
// state_; publishing waits until the lock is released.
bool Interferometer::ISSnoopDevice(XMLEle* root) {
    for (std::size_t i = 0; i < line_.size(); ++i) {
        Line& l = *line_[i];
        bool info = false, place = false;
        {
            std::lock_guard<std::mutex> lock(state_);
            if (IUSnoopNumber(root, &l.eqNP) == 0) {
                l.infoN[0].value = l.eqN[0].value;
                l.infoN[1].value = l.eqN[1].value;
                info = true;
            }
            if (IUSnoopNumber(root, &l.telescopeNP) == 0) {
                l.infoN[2].value = l.telescopeN[0].value;
                l.infoN[3].value = l.telescopeN[1].value;
                info = true;
            }
            if (IUSnoopNumber(root, &l.gpsNP) == 0) {
                for (int e = 0; e < 3; ++e) l.geoN[e].value = l.gpsN[e].value;
                // Only baselines touching this line change; the capture thread sees the new vector
                // from its next packet.
                updateBaselines(static_cast<int>(i));
                place = true;
            }
        }
        if (info) {
            l.infoNP.s = STATE_BUSY;
            IDSetNumber(&l.infoNP, nullptr);
        }
        if (place) {
            l.geoNP.s = STATE_BUSY;
            IDSetNumber(&l.geoNP, nullptr);
        }
    }
    for (auto& b : baselines_) b->ISSnoopDevice(root);
    return ZANT::CCD::ISSnoopDevice(root);
}

// Every polling period, takes the counts, delays and correlation totals and zeroes them in one
// locked step, then publishes them with each line's statistics and each pair's coherence. timer_
// is cleared first because this timer has fired; it is set again only while connected, so
// disconnecting stops the cycle.
void Interferometer::TimerHit() {
    timer_ = -1;
    if (!isConnected()) return;
    bool exposing = false;
    double left = 0;
    const std::size_t n = line_.size();
    std::vector<double> counts(n), delays(n), correlations(correlationTotals_.size());
    {
        std::lock_guard<std::mutex> lock(state_);
        exposing = inExposure_;
        left = exposureLeft_;
        // Read and cleared at once, so no packet's addition falls between.
        for (std::size_t i = 0; i < n; ++i) {
            counts[i] = line_[i]->counts;
            delays[i] = line_[i]->delay;
            line_[i]->counts = 0;
        }
        for (std::size_t k = 0; k < correlations.size(); ++k) {
            correlations[k] = correlationTotals_[k];
            correlationTotals_[k] = 0;
        }
    }
    // Only the exposure time left is reported here; completion comes from the capture thread.
    if (exposing) PrimaryCCD.setExposureLeft(left);
    IDSetNumber(&correlationsNP_, nullptr);
    const double wavelength = settingsN_[0].value, bandwidth = settingsN_[1].value;
    for (std::size_t i = 0; i < n; ++i) {
        Line& l = *line_[i];
        l.delayNP.s = STATE_BUSY;
        l.delayN[0].value = delays[i];
        IDSetNumber(&l.delayNP, nullptr);
        l.statsNP.s = STATE_BUSY;
        l.statsN[0].value = counts[i];
        IDSetNumber(&l.statsNP, nullptr);
        // lineStats turns the period's count into its figures using the polling period in
        // milliseconds and the line's aperture and focal length.
        const auto s = correlation::lineStats(counts[i], pollingPeriod, l.infoN[2].value, l.infoN[3].value,
                                              wavelength, bandwidth);
        l.statsN[1].value = s.flux;
        l.statsN[2].value = s.flux0;
        l.statsN[3].value = s.magnitude;
        for (std::size_t j = i + 1; j < n; ++j) {
            // pairIndex gives the same pair order the capture thread used, so entry 2k holds the
            // count total and 2k+1 the coherence of lines i and j.
            const auto k = static_cast<std::size_t>(
                correlation::pairIndex(static_cast<int>(i), static_cast<int>(j), static_cast<int>(n)));
            correlationsN_[2 * k].value = correlations[k];
            correlationsN_[2 * k + 1].value = correlation::coherence(correlations[k], counts[i], counts[j]);
        }
    }
    timer_ = SetTimer(pollingPeriod);
}

extern "C" {
// The entry points the framework calls; each does nothing while no device exists.
void ISGetProperties(const char* dev) {
    if (Interferometer* d = interferometer::device()) d->ISGetProperties(dev);
}
void ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (Interferometer* d = interferometer::device()) d->ISNewSwitch(dev, name, states, names, n);
}
void ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    if (Interferometer* d = interferometer::device()) d->ISNewText(dev, name, texts, names, n);
}
void ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    if (Interferometer* d = interferometer::device()) d->ISNewNumber(dev, name, values, names, n);
}
void ISNewBLOB(const char* dev, const char* name, int sizes[], int blobsizes[], char* blobs[],
               char* formats[], char* names[], int n) {
    if (Interferometer* d = interferometer::device())
        d->ISNewBLOB(dev, name, sizes, blobsizes, blobs, formats, names, n);
}
void ISSnoopDevice(XMLEle* root) {
    if (Interferometer* d = interferometer::device()) d->ISSnoopDevice(root);
}
}
