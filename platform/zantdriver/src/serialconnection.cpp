// Connection::Serial: a serial port (or a pseudo-terminal) in raw 8N1 at a chosen speed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "zant/config.h"
#include "zant/connection.h"
#include "zant/device.h"
#include "zant/logger.h"

namespace Connection {

namespace {
// One row per selectable speed. It holds the switch name shown to clients, the termios speed
// constant handed to cfset*speed, and the bits-per-second number that baudRate() reports.
struct Rate {
    const char* name;
    speed_t speed;
    int bps;
};
// The constructor fills baudS_[i] from RATES[i], so a switch index is also an index into this
// table. setDefaultBaudRate relies on the same order when it turns on baudS_[rate].
constexpr Rate RATES[Serial::B_COUNT] = {{"9600", B9600, 9600},       {"19200", B19200, 19200},
                                         {"38400", B38400, 38400},    {"57600", B57600, 57600},
                                         {"115200", B115200, 115200}, {"230400", B230400, 230400}};

// Maps a data-bit count to the termios size flag. setWordSize only stores 5 to 8, and 8 or any
// other value falls through to CS8.
tcflag_t wordSizeFlag(int bits) {
    switch (bits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}
}  // namespace

// Only the first rate (9600) starts switched on. The port text and both vectors are ready before
// activate; the device name is copied into them there.
Serial::Serial(ZANT::DefaultDevice* device) : Interface(device) {
    for (int i = 0; i < B_COUNT; ++i)
        IUFillSwitch(&baudS_[i], RATES[i].name, RATES[i].name, i == 0 ? SWITCH_ON : SWITCH_OFF);
    IUFillText(&portT_[0], "PORT", "Port", "/dev/ttyUSB0");
    fill();
}

// Only the port element carries allocated text; the baud switches have none to free.
Serial::~Serial() {
    IUFreeTexts(portT_, 1);
}

void Serial::fill() {
    // Both vectors keep an empty device until activate copies in the device's current name.
    const char* dev = "";  // set when activated: the device name is not fixed yet
    IUFillTextVector(&portTP_, portT_, 1, dev, "DEVICE_PORT", "Ports", CONNECTION_TAB, IP_RW, 60, STATE_IDLE);
    IUFillSwitchVector(&baudSP_, baudS_, B_COUNT, dev, "DEVICE_BAUD_RATE", "Baud Rate", CONNECTION_TAB, IP_RW,
                       ISR_1OFMANY, 60, STATE_IDLE);
}

// The name is copied on every activation, so the vectors follow any name the device was given
// after construction. The copy must come before the definitions that are sent.
void Serial::activate() {
    std::snprintf(portTP_.device, MAXNAME, "%s", device_->getDeviceName());
    std::snprintf(baudSP_.device, MAXNAME, "%s", device_->getDeviceName());
    device_->defineText(&portTP_);
    device_->defineSwitch(&baudSP_);
}

// Removes both vectors by name. They are defined again by the next activate.
void Serial::deactivate() {
    device_->deleteProperty(portTP_.name);
    device_->deleteProperty(baudSP_.name);
}

// Null is never owned, so a caller can pass a missing name without a check.
bool Serial::ownsProperty(const char* property) const {
    return property && (std::strcmp(property, portTP_.name) == 0 || std::strcmp(property, baudSP_.name) == 0);
}

// A false return for any other name lets the caller offer the message elsewhere. While connected,
// the request is refused and the unchanged port text is sent back, so the client's display matches
// the open port.
bool Serial::ISNewText(const char*, const char* name, char* texts[], char* names[], int n) {
    if (std::strcmp(name, portTP_.name) != 0) return false;
    if (refuseWhileConnected(portTP_.name)) {
        IDSetText(&portTP_, nullptr);
        return false;
    }
    if (IUUpdateText(&portTP_, texts, names, n) < 0) {
        portTP_.s = STATE_ALERT;
        IDSetText(&portTP_, nullptr);
        return false;
    }
    portTP_.s = STATE_OK;
    IDSetText(&portTP_, nullptr);
    return true;
}

// Unlike the port, the rate may change while connected. The message is handled here even then, and
// it is applied to the open descriptor.
bool Serial::ISNewSwitch(const char*, const char* name, ISState* states, char* names[], int n) {
    if (std::strcmp(name, baudSP_.name) != 0) return false;
    // The states before the update, so the switches can be rolled back if the open port refuses
    // the new speed.
    ISState before[B_COUNT];
    for (int i = 0; i < B_COUNT; ++i) before[i] = baudS_[i].s;
    if (IUUpdateSwitch(&baudSP_, states, names, n) < 0) {
        baudSP_.s = STATE_ALERT;
        IDSetSwitch(&baudSP_, nullptr);
        return false;
    }
    // The one setting that may change while connected: the open port takes the new rate at once.
    const int fd = fd_.get();
    // With no open descriptor (disconnected, or in simulation), the choice is only recorded and
    // the next Connect applies it.
    if (device_->isConnected() && fd >= 0) {
        const int rate = IUFindOnSwitchIndex(&baudSP_);
        termios tio{};
        // The || chain stops at the first failing call. TCSADRAIN waits until pending output has
        // been sent, so bytes already queued go out at the old speed.
        if (::tcgetattr(fd, &tio) != 0 || ::cfsetispeed(&tio, RATES[rate].speed) != 0 ||
            ::cfsetospeed(&tio, RATES[rate].speed) != 0 || ::tcsetattr(fd, TCSADRAIN, &tio) != 0) {
            // errno is saved at once, because the calls that follow may overwrite it before
            // strerror reads it.
            const int err = errno;
            // Puts back the previous switch states, so the vector still shows the speed the line
            // actually runs at.
            for (int i = 0; i < B_COUNT; ++i) baudS_[i].s = before[i];
            baudSP_.s = STATE_ALERT;
            IDSetSwitch(&baudSP_, "The port refused %s baud: %s.", RATES[rate].name, std::strerror(err));
            return false;
        }
    }
    // bps_ is updated only after the port accepted the change, or when no port is open.
    noteRate();
    baudSP_.s = STATE_OK;
    IDSetSwitch(&baudSP_, nullptr);
    return true;
}

// Caches the chosen speed in bps_ for baudRate(). With no switch on, the index is -1 and row 0
// (9600) is used. For example, switch 4 on stores 115200.
void Serial::noteRate() {
    const int i = IUFindOnSwitchIndex(&baudSP_);
    bps_.store(RATES[i < 0 ? 0 : i].bps);
}

bool Serial::saveConfigItems(FILE* fp) {
    IUSaveConfigText(fp, &portTP_);
    IUSaveConfigSwitch(fp, &baudSP_);
    return true;
}

void Serial::setDefaultPort(const char* port) {
    IUSaveText(&portT_[0], port);
}

// Out-of-range values are ignored. Only the switches and bps_ change, and nothing is sent to
// clients, so this suits setup before activation.
void Serial::setDefaultBaudRate(BaudRate rate) {
    if (rate < 0 || rate >= B_COUNT) return;
    IUResetSwitch(&baudSP_);
    baudS_[rate].s = SWITCH_ON;
    noteRate();
}

// Values outside 5 to 8 are ignored. The setting takes effect at the next Connect, not on an open
// port.
void Serial::setWordSize(int bits) {
    if (bits >= 5 && bits <= 8) wordSize_ = bits;
}

// Only 1 or 2 stop bits are kept; anything else is ignored.
void Serial::setStopBits(int bits) {
    if (bits == 1 || bits == 2) stopBits_ = bits;
}

// Never returns null, so callers can pass the result straight to open or printf.
const char* Serial::port() const {
    return portT_[0].text ? portT_[0].text : "";
}

int Serial::baudRate() const {
    return bps_.load();
}

// Any earlier port is closed first, so a reconnect never holds two descriptors. In simulation no
// port is opened and only the handshake runs.
bool Serial::Connect() {
    closePort();
    const char* dev = device_->getDeviceName();
    if (device_->isSimulation()) return handshake();
    const char* path = port();
    // O_NONBLOCK keeps open from waiting on the line's carrier signal. UniqueFd closes the
    // descriptor on every early return below.
    ZANT::UniqueFd port(::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    const int fd = port.get();
    // EBUSY is the open refused by another program's exclusive mode, reported as the port being in
    // use.
    if (fd < 0 && errno == EBUSY) {
        ZANT_LOG(dev, ZANT::Logger::DBG_ERROR, "Port %s is in use by another program.", path);
        return false;
    }
    if (fd < 0) {
        ZANT_LOG(dev, ZANT::Logger::DBG_ERROR, "Failed to open port %s: %s.", path, std::strerror(errno));
        return false;
    }
    // One program per port: two programs on one line would interleave their commands and
    // replies. The lock comes before any setting or flush, so a refused second program leaves
    // the first one's line untouched. TIOCEXCL bars later opens too, but root ignores it; the
    // lock holds for everyone who takes it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another process already holds the flock on this port; any other errno
        // is a real locking failure.
        if (errno == EWOULDBLOCK)
            ZANT_LOG(dev, ZANT::Logger::DBG_ERROR, "Port %s is in use by another program.", path);
        else
            ZANT_LOG(dev, ZANT::Logger::DBG_ERROR, "Failed to lock port %s: %s.", path, std::strerror(errno));
        return false;
    }
    termios tio{};
    // A descriptor that is not a terminal (a plain file, say) fails here, before any terminal
    // setting is attempted.
    if (::tcgetattr(fd, &tio) != 0) {
        ZANT_LOG(dev, ZANT::Logger::DBG_ERROR, "Port %s is not a serial line: %s.", path,
                 std::strerror(errno));
        return false;
    }
    // -1 when no rate switch is on; the speed calls below then use row 0.
    const int rate = IUFindOnSwitchIndex(&baudSP_);
    ::ioctl(fd, TIOCEXCL);  // best effort: the lock above is what refuses a second program
    ::cfmakeraw(&tio);
    // Clears size, parity, two stop bits and hardware flow control, then sets the chosen size.
    // CLOCAL ignores the modem control lines and CREAD enables the receiver. For example,
    // wordSize_ 7 and stopBits_ 2 give 7 data bits, no parity, 2 stop bits.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= wordSizeFlag(wordSize_) | CLOCAL | CREAD;
    if (stopBits_ == 2) tio.c_cflag |= CSTOPB;
    // Software flow control is off, so the XON and XOFF byte values can appear in replies without
    // pausing the line.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // A blocking read returns as soon as at least one byte has arrived, with no inter-byte timer.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, RATES[rate < 0 ? 0 : rate].speed);
    ::cfsetospeed(&tio, RATES[rate < 0 ? 0 : rate].speed);
    // TCSANOW applies the settings at once. The flush that follows drops anything received or
    // queued under the old settings.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        ZANT_LOG(dev, ZANT::Logger::DBG_ERROR, "Failed to set up port %s: %s.", path, std::strerror(errno));
        return false;
    }
    ::tcflush(fd, TCIOFLUSH);
    // Blocking from here: the tty helpers wait with poll and their own deadlines.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The descriptor passes to fd_ only after every setup step succeeded. Before that, each
    // failure return closes it through the local UniqueFd.
    fd_ = std::move(port);
    ZANT_LOG(dev, ZANT::Logger::DBG_SESSION, "Connected to %s at %d baud.", path, baudRate());
    // The connection succeeds only if the handshake does.
    return handshake();
}

// Closing cannot fail from the caller's view, so this always reports success.
bool Serial::Disconnect() {
    closePort();
    return true;
}

}  // namespace Connection
