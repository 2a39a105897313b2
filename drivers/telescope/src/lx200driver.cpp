// The LX200 command layer: builds each command, runs its exchange under lx200CommsLock through
// the framework's tty helpers, and logs every step under the mount's name and "Scope Verbose"
// level. Replies are read into fixed buffers bounded by their size.
#include "lx200driver.h"

#include <termios.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lx200constants.h"
#include "zant/logger.h"
#include "zant/sexa.h"
#include "zant/tty.h"

// Every exchange holds this non-recursive mutex across its write and read; textExchange and
// readRightAscension expect the caller to hold it, while getCommandString, getterExchange and the
// senders take it themselves, so code holding it must not call those.
std::mutex lx200CommsLock;
// Device name for log lines, set by setLX200Debug; empty until then.
char lx200Name[64] = "";
unsigned int DBG_SCOPE = 8;
// Set by checkLX200Format and read by setObjectRA and setObjectDEC to choose the coordinate
// layout.
int controller_format = PRECISION_LOW;

#define LX200_LOG(level, ...) ZANT_LOG(lx200Name, (level), __VA_ARGS__)
#define LX200_ENTRY() LX200_LOG(DBG_SCOPE, "<%s>", __func__)

namespace {

using Guard = std::lock_guard<std::mutex>;
using Reply = char[lx200::REPLY_SIZE];

// The last exchange that read a reply, as lastExchange() tells it.
std::mutex lastMutex;
// Guarded by lastMutex, not the comms lock, so lastExchange can be read while an exchange runs;
// whenever both are held, the comms lock was taken first.
std::string lastCommand;
std::string lastBytes;

// Called after the read, and on a failed write, so a failed write never leaves an older exchange
// on record.
void remember(const char* command, const char* bytes = nullptr, int n = 0) {
    // Raw bytes are kept, '#' and control bytes included; describeBytes makes them printable only
    // when lastExchange reports them.
    Guard lock(lastMutex);
    lastCommand = command;
    if (bytes != nullptr && n > 0)
        lastBytes.assign(bytes, static_cast<std::size_t>(n));
    else
        lastBytes.clear();
}

// Seconds for each reply read; atomic so tests can change it while other threads read it, the
// change taking effect at the next read.
std::atomic<int> replyTimeout{lx200::TIMEOUT_S};

// Largest magnitude a formatted setter accepts; beyond it a field no longer fits its command.
constexpr double LARGEST_ARGUMENT = 1e6;

void flushInput(int fd) {
    (void)tty_drain_input(fd);
}

void pauseMs(int ms) {
    // Splits milliseconds into seconds and nanoseconds: 1500 ms becomes {1, 500000000}. On a
    // signal nanosleep stores the time left in t, so the loop sleeps only the remainder.
    timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// Formats a command; false (logged) when it would not fit, so a cut command never loses its '#'.
[[nodiscard]] bool formatCommandV(char* out, std::size_t size, const char* fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));
bool formatCommandV(char* out, std::size_t size, const char* fmt, va_list ap) {
    const int n = std::vsnprintf(out, size, fmt, ap);
    // vsnprintf returns the length the full text needs, so a result equal to the size already lost
    // the last byte: a 64-character command needs 65 bytes.
    if (n < 0 || static_cast<std::size_t>(n) >= size) {
        LX200_LOG(DBG_SCOPE, "Command does not fit its %zu-byte buffer.", size);
        return false;
    }
    return true;
}

[[nodiscard]] bool formatCommand(char* out, std::size_t size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
bool formatCommand(char* out, std::size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const bool ok = formatCommandV(out, size, fmt, ap);
    va_end(ap);
    return ok;
}

// Non-finite or huge values would send "nan" or a cut command: refused before any byte.
[[nodiscard]] bool usable(double value) {
    // Checked before formatting: a latitude of 1e7 or NaN never reaches the port.
    if (std::isfinite(value) && std::fabs(value) < LARGEST_ARGUMENT) return true;
    LX200_LOG(DBG_SCOPE, "Invalid value %g, nothing sent.", value);
    return false;
}

// Reads one '#'-ended reply: at most 63 bytes kept; the rest of a longer reply is drained so it
// cannot answer the next command, and the reply counts as read. `n` gets the bytes kept.
[[nodiscard]] int readReply(int fd, Reply& buf, int* n) {
    const int rc = tty_read_section(fd, buf, lx200::TERMINATOR, replyTimeout.load(), n);
    // A reply cut at the buffer size is not an error: the read counts as good and n gives the
    // bytes kept.
    if (rc == TTY_OVERFLOW) {
        LX200_LOG(DBG_SCOPE, "Reply longer than %d bytes, cut.", lx200::REPLY_SIZE - 1);
        return 0;
    }
    return rc;
}

// Ends the text at the reply's '#' or, for a reply cut short, after its last byte, so no real
// character is lost.
void terminateReply(Reply& buf, int n) {
    // "12:34:56#" with n = 9 ends at index 8; a 63-byte reply without '#' ends at index 63, the
    // last byte of the 64-byte buffer; a negative n gives an empty text.
    if (n > 0 && buf[n - 1] == lx200::TERMINATOR)
        buf[n - 1] = '\0';
    else
        buf[n < 0 ? 0 : n] = '\0';
}

// A write-only command under the lock: flush input after a successful write.
int sendWithoutReply(int fd, const char* command, bool logCommand = true) {
    Guard lock(lx200CommsLock);
    if (logCommand) LX200_LOG(DBG_SCOPE, "CMD <%s>", command);
    int n = 0;
    const int rc = tty_write_string(fd, command, &n);
    // On a failed write the tty code goes back unchanged and input is left as it is.
    if (rc != TTY_OK) return rc;
    flushInput(fd);
    return 0;
}

// An argument outside a command's table: nothing sent, input flushed, 0.
int flushOnly(int fd) {
    Guard lock(lx200CommsLock);
    flushInput(fd);
    // Returns 0, so callers report success although nothing was sent.
    return 0;
}

// The getters' exchange: write, read one reply, optional flushes. Returns the read's code when
// no byte came; otherwise 0 with the text terminated in `buf`.
int getterExchange(int fd, const char* command, Reply& buf, bool flushBefore, bool flushAfter) {
    Guard lock(lx200CommsLock);
    if (flushBefore) flushInput(fd);
    LX200_LOG(DBG_SCOPE, "CMD <%s>", command);
    int n = 0;
    int rc = tty_write_string(fd, command, &n);
    if (rc != TTY_OK) {
        remember(command);
        return rc;
    }
    rc = readReply(fd, buf, &n);
    remember(command, buf, n);
    if (flushAfter) flushInput(fd);
    if (n <= 0) return rc;
    terminateReply(buf, n);
    LX200_LOG(DBG_SCOPE, "RES <%s>", buf);
    return 0;
}

// The text exchange of getCommandSexa, getCommandInt and getCommandString: any read error is
// returned, also after some bytes came.
int textExchange(int fd, const char* command, Reply& buf, bool flushBefore, bool logCommand = true) {
    int n = 0;
    if (flushBefore) flushInput(fd);
    if (logCommand) LX200_LOG(DBG_SCOPE, "CMD <%s>", command);
    int rc = tty_write_string(fd, command, &n);
    if (rc != TTY_OK) {
        remember(command);
        return rc;
    }
    rc = readReply(fd, buf, &n);
    remember(command, buf, n);
    // Input is flushed even when the read failed, so a late reply cannot answer the next command.
    flushInput(fd);
    if (rc != TTY_OK) return rc;
    terminateReply(buf, n);
    LX200_LOG(DBG_SCOPE, "RES <%s>", buf);
    return 0;
}

// The format check's read of the right ascension: input flushed, the query sent, its reply read
// and terminated in `buf`, logged either way. False, with the code in `rc`, when the write failed
// or no byte came. The caller holds the lock and has logged the command.
bool readRightAscension(int fd, Reply& buf, int* rc) {
    flushInput(fd);
    int n = 0;
    *rc = tty_write_string(fd, lx200::GET_RA, &n);
    if (*rc != TTY_OK) {
        remember(lx200::GET_RA);
        return false;
    }
    *rc = readReply(fd, buf, &n);
    remember(lx200::GET_RA, buf, n);
    if (n <= 0) {
        LX200_LOG(DBG_SCOPE, "RES ERROR <%d>", *rc);
        return false;
    }
    terminateReply(buf, n);
    LX200_LOG(DBG_SCOPE, "RES <%s>", buf);
    return true;
}

// "D M" (degrees, minutes) with one separator byte, and whether the degrees carried '-'.
int parseDegreesMinutes(const Reply& buf, int* dd, int* mm, bool* negative) {
    int d = 0, m = 0;
    // "%*c" skips one separator of any kind: "+45*30" gives 45 and 30, "-05:20" gives -5 and 20.
    if (std::sscanf(buf, "%d%*c%d", &d, &m) != 2) {
        LX200_LOG(DBG_SCOPE, "Unable to parse response");
        return -1;
    }
    *dd = d;
    *mm = m;
    // Read from the text because "-00*30" gives d = 0 and the sign would be lost.
    if (negative) {
        const char* p = buf;
        while (*p == ' ') ++p;
        *negative = *p == '-';
    }
    LX200_LOG(DBG_SCOPE, "VAL [%d,%d]", d, m);
    return 0;
}

// Formats a signed angle "%+03d<sep>%02d..." or, between -1 and 0 where the split carries no
// sign, the explicit '-' form.
struct Split {
    int d = 0, m = 0, s = 0;
    double fs = 0;
    // True when the value is negative but its whole part comes out 0, as for -0.5, so the sign can
    // only be written by hand.
    bool minusZero = false;
};

Split splitWhole(double value) {
    Split r;
    // s is filled here; splitHundredths fills fs instead of s.
    getSexComponents(value, &r.d, &r.m, &r.s);
    r.minusZero = value < 0 && r.d == 0;
    return r;
}

Split splitHundredths(double value) {
    Split r;
    getSexComponentsIID(value, &r.d, &r.m, &r.fs);
    r.minusZero = value < 0 && r.d == 0;
    return r;
}

}  // namespace

int getLX200Timeout() {
    return replyTimeout.load();
}
void setLX200TimeoutForTests(int seconds) {
    // Takes effect at the next reply read; a read already waiting keeps its old time-out.
    replyTimeout.store(seconds);
}

std::string lx200::describeBytes(const char* bytes, std::size_t n) {
    if (bytes == nullptr || n == 0) return "nothing";
    std::string out = "\"";
    // Printable ASCII passes as is, '"' and '\' get a backslash, other bytes become \xHH: the
    // bytes '1', 0x06, '#' read as "1\x06#" inside quotes.
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + "\"";
}

std::string lx200::connectionFailure() {
    // e.g. "Connection check failed: ACK got nothing." after an ACK that drew no reply byte.
    return "Connection check failed: " + lastExchange() + ".";
}

std::string lx200::lastExchange() {
    Guard lock(lastMutex);
    // Stays true until the first remember call; a failed write records its command with no bytes,
    // read as "got nothing".
    if (lastCommand.empty()) return "no reply read yet";
    return lastCommand + " got " + describeBytes(lastBytes.data(), lastBytes.size());
}

void setLX200Debug(const char* deviceName, unsigned int debugLevel) {
    // Copied bounded to 63 characters; a null name gives an empty one.
    std::snprintf(lx200Name, sizeof lx200Name, "%s", deviceName ? deviceName : "");
    DBG_SCOPE = debugLevel;
}

namespace {

// A command formatted into a 64-byte text and handed to `send`; -1 (logged) when it does not fit,
// before any byte.
template <class Send>
int formatAndSend(int fd, Send send, const char* fmt, va_list ap) {
    char command[lx200::REPLY_SIZE];
    // Formatting happens before send, so a too-long command never takes the lock or touches the
    // port.
    if (!formatCommandV(command, sizeof command, fmt, ap)) return -1;
    return send(fd, command);
}

// A formatted command with a status reply, sent by setStandardProcedure.
[[nodiscard]] int setFormatted(int fd, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int setFormatted(int fd, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int rc = formatAndSend(fd, setStandardProcedure, fmt, ap);
    va_end(ap);
    return rc;
}

// A formatted command without a reply, sent by sendWithoutReply.
[[nodiscard]] int sendFormatted(int fd, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int sendFormatted(int fd, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // A lambda because sendWithoutReply's default argument is not part of its type, and passing it
    // directly would need three arguments.
    const int rc = formatAndSend(
        fd, [](int f, const char* command) { return sendWithoutReply(f, command); }, fmt, ap);
    va_end(ap);
    return rc;
}

}  // namespace

/* ---------------------------------------------------------------- exchanges */

int check_lx200_connection(int fd) {
    LX200_LOG(ZANT::Logger::DBG_DEBUG, "Testing telescope connection using ACK...");
    Guard lock(lx200CommsLock);
    // A descriptor of 0 or less is refused before any byte, with the lock already held.
    if (fd <= 0) return -1;
    // Two attempts with 50 ms between; any single byte that comes back counts, whatever its value.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int n = 0;
        const int rc = tty_write(fd, &lx200::ACK_BYTE, 1, &n);
        // A failed write ends at once, without the second attempt.
        if (rc != TTY_OK) {
            remember("ACK");
            char text[256];
            tty_error_msg(rc, text, sizeof text);
            LX200_LOG(ZANT::Logger::DBG_SESSION, "Failure. Could not send ACK to the telescope: %s", text);
            return -1;
        }
        char reply = 0;
        (void)tty_read(fd, &reply, 1, replyTimeout.load(), &n);
        remember("ACK", &reply, n);
        if (n == 1) {
            LX200_LOG(ZANT::Logger::DBG_DEBUG, "Testing successful!");
            return 0;
        }
        pauseMs(lx200::ACK_RETRY_PAUSE_MS);
    }
    // Shown to the user: a connection that fails here has nothing else to say why.
    LX200_LOG(ZANT::Logger::DBG_SESSION, "Failure. Telescope is not responding to ACK!");
    return -1;
}

int ACK(int fd) {
    LX200_ENTRY();
    Guard lock(lx200CommsLock);
    LX200_LOG(DBG_SCOPE, "CMD <%#02X>", lx200::ACK_BYTE);
    int n = 0;
    // A failed write returns -1, not the tty code.
    if (tty_write(fd, &lx200::ACK_BYTE, 1, &n) != TTY_OK) return -1;
    char reply = 0;
    const int rc = tty_read(fd, &reply, 1, replyTimeout.load(), &n);
    LX200_LOG(DBG_SCOPE, "RES <%c>", reply);  // whether or not a byte came
    // Without a byte the read's code is returned; with one, the byte itself, e.g. 'P' as 80.
    if (n != 1) return rc;
    // Through signed char, so a byte of 0x80 and above reads as a failure everywhere.
    return static_cast<signed char>(reply);
}

int getCommandSexa(int fd, double* value, const char* cmd) {
    Guard lock(lx200CommsLock);
    Reply buf = {};
    const int rc = textExchange(fd, cmd, buf, true);
    if (rc != 0) return rc;
    double parsed = 0;
    if (f_scansexa(buf, &parsed) != 0) {
        LX200_LOG(DBG_SCOPE, "Unable to parse response");
        return -1;
    }
    *value = parsed;
    LX200_LOG(DBG_SCOPE, "VAL [%g]", parsed);
    flushInput(fd);
    return 0;
}

int getCommandInt(int fd, int* value, const char* cmd) {
    Guard lock(lx200CommsLock);
    Reply buf = {};
    const int rc = textExchange(fd, cmd, buf, true);
    if (rc != 0) return rc;
    int parsed = 0;
    // A decimal reply is read as float and truncated toward zero: "12.7" gives 12, "-3.9" gives
    // -3.
    if (std::strchr(buf, '.') != nullptr) {
        // 2147483520 is the largest float below 2^31, so every value under it in magnitude
        // converts within int.
        float f = 0;
        // Outside int the truncation is undefined: such a reply does not parse.
        if (std::sscanf(buf, "%f", &f) != 1 || !std::isfinite(f) || std::fabs(f) >= 2147483520.0f) return -1;
        parsed = static_cast<int>(f);
    } else if (std::sscanf(buf, "%d", &parsed) != 1) {
        return -1;
    }
    *value = parsed;
    LX200_LOG(DBG_SCOPE, "VAL [%d]", parsed);
    return 0;
}

// data must hold 64 bytes, since the whole reply buffer is copied, not just the text; on any
// failure data is left untouched.
int getCommandString(int fd, char* data, const char* cmd) {
    if (data == nullptr) return -1;
    LX200_LOG(DBG_SCOPE, "CMD <%s>", cmd);  // before the lock, unlike the other text exchanges
    Guard lock(lx200CommsLock);
    Reply buf = {};
    const int rc = textExchange(fd, cmd, buf, false, false);
    if (rc != 0) return rc;
    std::memcpy(data, buf, sizeof buf);
    return 0;
}

int isSlewComplete(int fd) {
    LX200_ENTRY();
    LX200_LOG(DBG_SCOPE, "CMD <%s>", lx200::SLEW_STATUS);
    Guard lock(lx200CommsLock);
    int n = 0;
    int rc = tty_write_string(fd, lx200::SLEW_STATUS, &n);
    if (rc != TTY_OK) return rc;
    char buf[lx200::SLEW_REPLY_SIZE] = {};
    // At most 33 bytes: a full reply without '#' ends the read at once; the flush drops the rest.
    // Input only: flushing the output would throw away a command written just before that has
    // not left the port yet.
    rc = tty_nread_section(fd, buf, lx200::SLEW_REPLY_SIZE - 1, lx200::TERMINATOR, replyTimeout.load(), &n);
    flushInput(fd);
    if (rc != TTY_OK) return rc;
    LX200_LOG(DBG_SCOPE, "RES <%s>", buf);
    // The first non-space byte decides: "#" or "  #" means done (1), any other byte before '#'
    // means still moving (0); a reply of only spaces or no bytes also counts as done.
    for (int i = 0; i < n; ++i) {
        if (buf[i] == ' ') continue;
        return buf[i] == lx200::TERMINATOR ? 1 : 0;
    }
    return 1;
}

// Returns 0 when the status byte is anything but '0', -1 for '0', and the read's code when no byte
// came; input is flushed before the write and after the read.
int setStandardProcedure(int fd, const char* writeData) {
    LX200_LOG(DBG_SCOPE, "CMD <%s>", writeData);
    Guard lock(lx200CommsLock);
    flushInput(fd);
    int n = 0;
    int rc = tty_write_string(fd, writeData, &n);
    if (rc != TTY_OK) {
        remember(writeData);
        return rc;
    }
    char status = 0;
    rc = tty_read(fd, &status, 1, replyTimeout.load(), &n);
    remember(writeData, &status, n);
    flushInput(fd);
    if (n != 1) return rc;
    if (status == '0') {
        LX200_LOG(DBG_SCOPE, "CMD <%s> failed.", writeData);
        return -1;
    }
    LX200_LOG(DBG_SCOPE, "CMD <%s> successful.", writeData);
    return 0;
}

// No reply is read: cmd ":Sw" with 4 sends ":Sw4#" and counts as success once written.
int setCommandInt(int fd, int data, const char* cmd) {
    Guard lock(lx200CommsLock);
    char command[lx200::REPLY_SIZE];
    if (!formatCommand(command, sizeof command, "%s%d#", cmd, data)) return -1;
    LX200_LOG(DBG_SCOPE, "CMD <%s>", command);
    flushInput(fd);
    int n = 0;
    const int rc = tty_write_string(fd, command, &n);
    if (rc != TTY_OK) {
        LX200_LOG(DBG_SCOPE, "CMD <%s> failed.", command);
        return rc;
    }
    flushInput(fd);
    LX200_LOG(DBG_SCOPE, "CMD <%s> successful.", command);
    return 0;
}

int setCommandXYZ(int fd, int x, int y, int z, const char* cmd) {
    // x, y, z of 12, 5, 9 send cmd followed by " 12:05:09#", then wait for the status byte.
    return setFormatted(fd, "%s %02d:%02d:%02d#", cmd, x, y, z);
}

int getLX200Format() {
    return controller_format;
}

int checkLX200Format(int fd) {
    // Set first, so a failed read leaves high precision assumed.
    controller_format = PRECISION_HIGH;
    LX200_LOG(DBG_SCOPE, "CMD <%s>", lx200::GET_RA);
    Guard lock(lx200CommsLock);
    Reply buf = {};
    int rc = 0;
    if (!readRightAscension(fd, buf, &rc)) return rc;

    // "12:34:56" has ':' at index 5 and is high precision; "12:34:56.78" also has '.' at index 8
    // and is ultra high; low precision "12:34.5" has '.' at index 5.
    if (buf[5] != '.') {
        if (buf[8] == '.') {
            controller_format = PRECISION_ULTRA_HIGH;
            LX200_LOG(DBG_SCOPE, "Coordinate format is ultra high precision.");
        } else {
            controller_format = PRECISION_HIGH;
            LX200_LOG(DBG_SCOPE, "Coordinate format is high precision.");
        }
        return 0;
    }

    LX200_LOG(DBG_SCOPE, "Detected low precision format, attempting to switch to high precision.");
    int n = 0;
    // No reply is read for the toggle; the query is sent again to see which format resulted.
    rc = tty_write_string(fd, lx200::TOGGLE_PRECISION, &n);
    if (rc != TTY_OK) return rc;
    LX200_LOG(DBG_SCOPE, "CMD <%s>", lx200::GET_RA);
    // Cleared so indices 5 and 8 of the new reply never show bytes of the old one.
    std::memset(buf, 0, sizeof buf);
    if (!readRightAscension(fd, buf, &rc)) return rc;
    if (buf[5] == '.') {
        controller_format = PRECISION_LOW;
        LX200_LOG(DBG_SCOPE, "Coordinate format is low precision.");
    } else {
        controller_format = PRECISION_HIGH;
        LX200_LOG(DBG_SCOPE, "Coordinate format is high precision.");
    }
    flushInput(fd);
    return 0;
}

/* ---------------------------------------------------------------- getters */

int getCalendarDate(int fd, char* date) {
    LX200_ENTRY();
    const int rc = getCommandString(fd, date, lx200::GET_DATE);
    if (rc != 0) return rc;
    // A 10-character reply is taken as already "YYYY-MM-DD" and only checked.
    if (std::strlen(date) == 10) {
        int y = 0, m = 0, d = 0;
        return std::sscanf(date, "%4d-%2d-%2d", &y, &m, &d) == 3 ? 0 : -1;
    }
    int mm = 0, dd = 0, yy = 0;
    if (std::sscanf(date, "%d%*c%d%*c%d", &mm, &dd, &yy) < 3) return -1;
    char iso[32];
    // Two-digit years below 51 are 20xx, others 19xx: "03/14/24" becomes "2024-03-14", "12/31/99"
    // becomes "1999-12-31".
    std::snprintf(iso, sizeof iso, "%s%02d-%02d-%02d", yy < 51 ? "20" : "19", yy, mm, dd);
    // Copies 32 bytes; getCommandString above already needed date to hold 64.
    std::memcpy(date, iso, sizeof iso);
    return 0;
}

int getTimeFormat(int fd, int* format) {
    LX200_ENTRY();
    Guard lock(lx200CommsLock);
    LX200_LOG(DBG_SCOPE, "CMD <%s>", lx200::GET_CLOCK_FORMAT);
    int n = 0;
    int rc = tty_write_string(fd, lx200::GET_CLOCK_FORMAT, &n);
    if (rc != TTY_OK) return rc;
    Reply buf = {};
    rc = readReply(fd, buf, &n);
    // No remember here, so lastExchange keeps the previous exchange; input is flushed only after a
    // good read.
    if (rc != TTY_OK) return rc;
    flushInput(fd);
    terminateReply(buf, n);
    LX200_LOG(DBG_SCOPE, "RES <%s>", buf);
    int value = 0;
    // Accepts "(24)" or "24"; a reply without a leading number is refused.
    const int found =
        std::strchr(buf, '(') ? std::sscanf(buf, "(%d)", &value) : std::sscanf(buf, "%d", &value);
    if (found != 1) {
        LX200_LOG(DBG_SCOPE, "Unable to parse response");
        return -1;
    }
    *format = value;
    LX200_LOG(DBG_SCOPE, "VAL [%d]", value);
    return 0;
}

int getSiteName(int fd, char* siteName, int siteNum) {
    LX200_ENTRY();
    if (siteNum < 1 || siteNum > 4) return -1;
    Reply buf = {};
    // siteNum 1 to 4 selects GET_SITE_NAME[0] to [3]; other numbers returned -1 above before any
    // byte.
    const int rc = getterExchange(fd, lx200::GET_SITE_NAME[siteNum - 1], buf, false, true);
    if (rc != 0) return rc;
    // The name ends at its first blank, and any '<' marks an empty slot, reported as "unused
    // site"; siteName must hold 64 bytes for the copy below.
    if (char* blank = std::strchr(buf, ' ')) *blank = '\0';
    if (std::strchr(buf, '<')) std::snprintf(buf, sizeof buf, "unused site");
    std::memcpy(siteName, buf, sizeof buf);
    LX200_LOG(lx200::SITE_NAME_LOG_LEVEL, "Site Name <%s>", siteName);
    return 0;
}

int getSiteLatitude(int fd, int* dd, int* mm, bool* negative) {
    LX200_ENTRY();
    Reply buf = {};
    // Latitude flushes input before the query; longitude does not.
    const int rc = getterExchange(fd, lx200::GET_LATITUDE, buf, true, true);
    if (rc != 0) return rc;
    return parseDegreesMinutes(buf, dd, mm, negative);
}

int getSiteLongitude(int fd, int* ddd, int* mm, bool* negative) {
    LX200_ENTRY();
    Reply buf = {};
    const int rc = getterExchange(fd, lx200::GET_LONGITUDE, buf, false, true);
    if (rc != 0) return rc;
    return parseDegreesMinutes(buf, ddd, mm, negative);
}

namespace {
int getFloat(int fd, const char* command, const char* scan, bool flushAfter, double* value) {
    Reply buf = {};
    const int rc = getterExchange(fd, command, buf, false, flushAfter);
    if (rc != 0) return rc;
    float f = 0;
    if (std::sscanf(buf, scan, &f) != 1) {
        LX200_LOG(DBG_SCOPE, "Unable to parse response");
        return -1;
    }
    *value = f;
    LX200_LOG(DBG_SCOPE, "VAL [%g]", *value);
    return 0;
}
}  // namespace

int getTrackFreq(int fd, double* value) {
    LX200_ENTRY();
    // The trailing '#' in the pattern changes nothing: the text is already cut at '#' and only the
    // number is counted.
    return getFloat(fd, lx200::GET_TRACK_FREQ, "%f#", true, value);
}

int getOTATemp(int fd, double* value) {
    LX200_ENTRY();
    return getFloat(fd, lx200::GET_OTA_TEMP, "%f", false, value);
}

int getHomeSearchStatus(int fd, int* status) {
    LX200_ENTRY();
    Reply buf = {};
    const int rc = getterExchange(fd, lx200::GET_HOME_STATUS, buf, false, true);
    if (rc != 0) return rc;
    // Any other first byte leaves *status as the caller set it and still returns 0; the log shows
    // that value.
    if (buf[0] >= '0' && buf[0] <= '2') *status = buf[0] - '0';
    LX200_LOG(DBG_SCOPE, "VAL [%d]", *status);
    return 0;
}

/* ---------------------------------------------------------------- setters with a status reply */

int setMinElevationLimit(int fd, int min) {
    LX200_ENTRY();
    // e.g. 10 sends ":Sh10#" and -5 sends ":Sh-5#".
    return setFormatted(fd, ":Sh%02d#", min);
}

int setMaxElevationLimit(int fd, int max) {
    LX200_ENTRY();
    // e.g. 85 sends ":So85*#".
    return setFormatted(fd, ":So%02d*#", max);
}

int setMaxSlewRate(int fd, int slewRate) {
    LX200_ENTRY();
    // Refused before the lock, with -1 and nothing sent.
    if (slewRate < 2 || slewRate > 8) return -1;
    return setFormatted(fd, ":Sw%d#", slewRate);
}

int setUTCOffset(int fd, double hours) {
    LX200_ENTRY();
    if (!usable(hours)) return -1;
    // Cut toward zero to whole hours: -5.5 sends ":SG -05#", 3 sends ":SG +03#".
    return setFormatted(fd, ":SG %+03d#", static_cast<int>(hours));
}

int setSiteLongitude(int fd, double Long) {
    LX200_ENTRY();
    if (!usable(Long)) return -1;
    const Split v = splitWhole(Long);
    // No sign is written: 250 degrees 30 minutes send ":Sg250:30#".
    return setFormatted(fd, ":Sg%03d:%02d#", v.d, v.m);
}

int setSiteLatitude(int fd, double Lat) {
    LX200_ENTRY();
    if (!usable(Lat)) return -1;
    const Split v = splitWhole(Lat);
    // With d = -33, m = 15, s = 0 the command is ":St-33:15:00#"; for -0.5 the split has d = 0 and
    // the '-' form keeps the sign.
    return v.minusZero ? setFormatted(fd, ":St-%02d:%02d:%02d#", v.d, v.m, v.s)
                       : setFormatted(fd, ":St%+03d:%02d:%02d#", v.d, v.m, v.s);
}

int setObjAz(int fd, double az) {
    LX200_ENTRY();
    if (!usable(az)) return -1;
    const Split v = splitWhole(az);
    return setFormatted(fd, ":Sz%03d:%02d#", v.d, v.m);
}

int setObjAlt(int fd, double alt) {
    LX200_ENTRY();
    if (!usable(alt)) return -1;
    const Split v = splitWhole(alt);
    // "%+02d" always writes a sign: 45 degrees 10 minutes send ":Sa+45*10#".
    return v.minusZero ? setFormatted(fd, ":Sa-%02d*%02d#", v.d, v.m)
                       : setFormatted(fd, ":Sa%+02d*%02d#", v.d, v.m);
}

const char* findUnsendableSiteNameByte(const char* siteName) {
    // A '#' would end the command early and run the rest as commands; a ':' restarts the
    // controller's parser; other bytes are not text the controller can show.
    for (const char* p = siteName; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '#' || c == ':' || c < 0x20 || c > 0x7E) return p;
    }
    return nullptr;
}

int setSiteName(int fd, const char* siteName, int siteNum) {
    LX200_ENTRY();
    if (siteNum < 1 || siteNum > 4 || siteName == nullptr) return -1;
    if (findUnsendableSiteNameByte(siteName) != nullptr) {
        LX200_LOG(DBG_SCOPE, "Site name holds a character the controller cannot take, nothing sent.");
        return -1;
    }
    // The name is cut, not the command, so it keeps its '#' within 63 characters.
    const char* prefix = lx200::SET_SITE_NAME[siteNum - 1];
    // Room is what is left of 63 characters after prefix and '#': 63 - 4 - 1 = 58 for a 4-byte
    // prefix such as ":SM ".
    const int room = lx200::REPLY_SIZE - 1 - static_cast<int>(std::strlen(prefix)) - 1;
    return setFormatted(fd, "%s%.*s#", prefix, room, siteName);
}

int setTrackFreq(int fd, double trackF) {
    LX200_ENTRY();
    if (!usable(trackF)) return -1;
    // e.g. 60.1 sends ":ST 60.1#"; the precise form below sends 60.16427 as ":ST 60.16427#".
    return setFormatted(fd, ":ST %04.1f#", trackF);
}

int setPreciseTrackFreq(int fd, double trackF) {
    LX200_ENTRY();
    if (!usable(trackF)) return -1;
    return setFormatted(fd, ":ST %08.5f#", trackF);
}

int setObjectRA(int fd, double ra) {
    LX200_ENTRY();
    if (!usable(ra)) return -1;
    char command[lx200::TARGET_COMMAND_SIZE];
    bool ok = false;
    switch (controller_format) {
        case PRECISION_LOW: {
            Split v = splitWhole(ra);
            // An hour of 24 with nothing after it wraps to 0.
            if (v.d == 24 && v.m == 0 && v.s == 0) v.d = 0;
            // Low precision sends minutes with tenths: 45 seconds give 7.5 tenths, cut to 7, so
            // 12:34:45 goes out as "12:34.7".
            const int tenths = static_cast<int>(v.s / 60.0 * 10.0);
            ok = formatCommand(command, sizeof command, ":Sr %02d:%02d.%01d#", v.d, v.m, tenths);
            break;
        }
        case PRECISION_HIGH: {
            Split v = splitWhole(ra);
            if (v.d == 24 && v.m == 0 && v.s == 0) v.d = 0;
            ok = formatCommand(command, sizeof command, ":Sr %02d:%02d:%02d#", v.d, v.m, v.s);
            break;
        }
        case PRECISION_ULTRA_HIGH: {
            Split v = splitHundredths(ra);
            if (v.d == 24 && v.m == 0 && v.fs == 0) v.d = 0;
            ok = formatCommand(command, sizeof command, ":Sr %02d:%02d:%05.02f#", v.d, v.m, v.fs);
            break;
        }
        default:
            LX200_LOG(DBG_SCOPE, "Unknown controller_format <%d>", controller_format);
            return -1;
    }
    if (!ok) return -1;
    return setStandardProcedure(fd, command);
}

int setObjectDEC(int fd, double dec) {
    LX200_ENTRY();
    if (!usable(dec)) return -1;
    // Same 22-byte buffer and layouts as setObjectRA, with '*' between degrees and minutes at low
    // precision and an explicit '-' when minusZero is set.
    char command[lx200::TARGET_COMMAND_SIZE];
    bool ok = false;
    switch (controller_format) {
        case PRECISION_LOW: {
            const Split v = splitWhole(dec);
            ok = v.minusZero ? formatCommand(command, sizeof command, ":Sd -%02d*%02d#", v.d, v.m)
                             : formatCommand(command, sizeof command, ":Sd %+03d*%02d#", v.d, v.m);
            break;
        }
        case PRECISION_HIGH: {
            const Split v = splitWhole(dec);
            ok = v.minusZero ? formatCommand(command, sizeof command, ":Sd -%02d:%02d:%02d#", v.d, v.m, v.s)
                             : formatCommand(command, sizeof command, ":Sd %+03d:%02d:%02d#", v.d, v.m, v.s);
            break;
        }
        case PRECISION_ULTRA_HIGH: {
            const Split v = splitHundredths(dec);
            ok = v.minusZero
                     ? formatCommand(command, sizeof command, ":Sd -%02d:%02d:%05.02f#", v.d, v.m, v.fs)
                     : formatCommand(command, sizeof command, ":Sd %+03d:%02d:%05.02f#", v.d, v.m, v.fs);
            break;
        }
        default:
            LX200_LOG(DBG_SCOPE, "Unknown controller_format <%d>", controller_format);
            return -1;
    }
    if (!ok) return -1;
    return setStandardProcedure(fd, command);
}

// Returns 1 on success, 0 otherwise: catalog 0 sends ":LsD<n>#", 1 sends ":LoD<n>#", 6 succeeds
// with nothing sent, any other code fails before the lock.
int selectSubCatalog(int fd, int catalog, int subCatalog) {
    LX200_ENTRY();
    char command[lx200::REPLY_SIZE];
    switch (catalog) {
        case 0:
            if (!formatCommand(command, sizeof command, ":LsD%d#", subCatalog)) return 0;
            break;
        case 1:
            if (!formatCommand(command, sizeof command, ":LoD%d#", subCatalog)) return 0;
            break;
        case 6:  // Messier: nothing to select
            return 1;
        default:
            return 0;
    }
    return setStandardProcedure(fd, command) == 0 ? 1 : 0;
}

/* ---------------------------------------------------------------- commands without a reply */

int setAlignmentMode(int fd, unsigned int alignMode) {
    // Unsigned, so a negative int passed in becomes a large value and only flushes input; 0 to 2
    // index the three alignment commands.
    if (alignMode > 2) return flushOnly(fd);
    return sendWithoutReply(fd, lx200::ALIGNMENT_MODES[alignMode]);
}

int setSlewMode(int fd, int slewMode) {
    LX200_ENTRY();
    if (slewMode < 0 || slewMode > 3) return flushOnly(fd);
    return sendWithoutReply(fd, lx200::SLEW_MODES[slewMode]);
}

int setFocuserMotion(int fd, int motionType) {
    LX200_ENTRY();
    if (motionType < 0 || motionType > 1) return flushOnly(fd);
    return sendWithoutReply(fd, lx200::FOCUS_MOTIONS[motionType]);
}

int setFocuserSpeedMode(int fd, int speedMode) {
    LX200_ENTRY();
    if (speedMode < 0 || speedMode > 2) return flushOnly(fd);
    return sendWithoutReply(fd, lx200::FOCUS_SPEEDS[speedMode]);
}

int setGPSFocuserSpeed(int fd, int speed) {
    LX200_ENTRY();
    // Speed 0 sends the first focus-speed command; any other sends ":F<speed>#", e.g. 3 as ":F3#".
    if (speed == 0) return sendWithoutReply(fd, lx200::FOCUS_SPEEDS[0]);
    char command[lx200::FOCUS_COMMAND_SIZE];
    // The 8-byte buffer takes ":F", up to four characters and '#', so 12345 is refused with -1.
    if (!formatCommand(command, sizeof command, ":F%d#", speed)) return -1;
    return sendWithoutReply(fd, command);
}

int MoveTo(int fd, int direction) {
    LX200_ENTRY();
    // The range check bounds the index into MOVE's four commands; out of range only flushes input
    // and returns 0.
    if (direction < LX200_DIR_NORTH || direction > LX200_DIR_SOUTH) return flushOnly(fd);
    // A motion that never reached the mount must not read as started.
    return sendWithoutReply(fd, lx200::MOVE[direction]);
}

int HaltMovement(int fd, int direction) {
    LX200_ENTRY();
    // Out of range returns -1, with no flush.
    if (direction < LX200_DIR_NORTH || direction > LX200_DIR_ALL) return -1;
    return sendWithoutReply(fd, lx200::HALT[direction]);
}

int abortSlew(int fd) {
    LX200_ENTRY();
    // false: the command itself is not logged, only the entry line.
    return sendWithoutReply(fd, lx200::ABORT, false);
}

int SendPulseCmd(int fd, int direction, int duration_msec) {
    LX200_ENTRY();
    // A bad direction returns 1 without touching the port.
    if (direction < LX200_DIR_NORTH || direction > LX200_DIR_SOUTH) return 1;
    if (duration_msec < 0 || duration_msec > lx200::PULSE_MAX_MS) {
        const int clamped = duration_msec < 0 ? 0 : lx200::PULSE_MAX_MS;
        LX200_LOG(DBG_SCOPE, "Pulse of %d ms sent as %d ms.", duration_msec, clamped);
        duration_msec = clamped;
    }
    // Four-digit field: direction index 2 and 250 ms send ":Mge0250#"; 12000 ms is sent as 9999.
    return sendFormatted(fd, ":Mg%c%04d#", lx200::PULSE_DIRECTIONS[direction], duration_msec);
}

int selectSite(int fd, int siteNum) {
    LX200_ENTRY();
    if (siteNum < 1 || siteNum > 4) return -1;
    Guard lock(lx200CommsLock);
    // The log names the site by its number, the command by the controller's 0-based slot.
    LX200_LOG(DBG_SCOPE, "CMD <:W%d#>", siteNum);
    int n = 0;
    const int rc = tty_write_string(fd, lx200::SELECT_SITE[siteNum - 1], &n);
    if (rc != TTY_OK) return rc;
    flushInput(fd);
    return 0;
}

int selectCatalogObject(int fd, int catalog, int NNNN) {
    LX200_ENTRY();
    switch (catalog) {
        case 0:
            // e.g. catalog 1 with 224 sends ":LC224#"; no reply is read.
            return sendFormatted(fd, ":LS%d#", NNNN);
        case 1:
            return sendFormatted(fd, ":LC%d#", NNNN);
        case 6:
            return sendFormatted(fd, ":LM%d#", NNNN);
        default:
            return -1;
    }
}

int selectTrackingMode(int fd, int trackMode) {
    LX200_ENTRY();
    if (trackMode < 0 || trackMode > 3) return -1;
    return sendWithoutReply(fd, lx200::TRACKING_MODES[trackMode]);
}

/* ---------------------------------------------------------------- exchanges with their own rules */

int Slew(int fd) {
    LX200_ENTRY();
    Guard lock(lx200CommsLock);
    LX200_LOG(DBG_SCOPE, "CMD <%s>", lx200::SLEW);
    int n = 0;
    int rc = tty_write_string(fd, lx200::SLEW, &n);
    if (rc != TTY_OK) return rc;
    char status = 0;
    rc = tty_read(fd, &status, 1, replyTimeout.load(), &n);
    if (n != 1) {
        LX200_LOG(DBG_SCOPE, "RES ERROR <%d>", rc);
        // Without a byte the input is not flushed and nothing is recorded for lastExchange.
        return rc;
    }
    flushInput(fd);
    LX200_LOG(DBG_SCOPE, "RES <%c>", status);
    // A digit is returned as its value, so '0' gives 0; any other byte gives -1.
    if (status >= '0' && status <= '9') return status - '0';
    return -1;
}

int Sync(int fd, char* matchedObject) {
    LX200_ENTRY();
    // matchedObject must hold 64 bytes, since the whole reply buffer is copied.
    if (matchedObject == nullptr) return -1;
    Guard lock(lx200CommsLock);
    LX200_LOG(DBG_SCOPE, "CMD <%s>", lx200::SYNC);
    int n = 0;
    int rc = tty_write_string(fd, lx200::SYNC, &n);
    if (rc != TTY_OK) return rc;
    Reply buf = {};
    rc = readReply(fd, buf, &n);
    if (n <= 0) return rc;
    terminateReply(buf, n);
    std::memcpy(matchedObject, buf, sizeof buf);
    LX200_LOG(DBG_SCOPE, "RES <%s>", matchedObject);
    // After a 10 ms pause input is flushed, dropping anything that arrived after the reply.
    pauseMs(lx200::SETTLE_PAUSE_MS);
    flushInput(fd);
    return 0;
}

int setCalenderDate(int fd, int dd, int mm, int yy) {
    LX200_ENTRY();
    Guard lock(lx200CommsLock);
    char command[lx200::REPLY_SIZE];
    // Month first, year as two digits: day 14, month 3, year 2024 send ":SC 03/14/24#".
    if (!formatCommand(command, sizeof command, ":SC %02d/%02d/%02d#", mm, dd, yy % 100)) return -1;
    LX200_LOG(DBG_SCOPE, "CMD <%s>", command);
    flushInput(fd);
    int n = 0;
    int rc = tty_write_string(fd, command, &n);
    if (rc != TTY_OK) return rc;
    Reply first = {};
    Reply second = {};
    int n1 = 0, n2 = 0;
    // Two '#'-ended replies follow, a status and then a text, and both must arrive.
    const int rc1 = readReply(fd, first, &n1);
    const int rc2 = readReply(fd, second, &n2);
    flushInput(fd);
    if (n2 <= 0) {
        LX200_LOG(DBG_SCOPE, "Unable to parse response");
        return rc2;
    }
    // No status at all is no acceptance.
    if (n1 <= 0) {
        LX200_LOG(DBG_SCOPE, "Unable to parse response");
        return rc1;
    }
    // Only the status byte is kept for the log and the test; '0' means refused.
    first[1] = '\0';
    LX200_LOG(DBG_SCOPE, "RES <%s>", first);
    if (first[0] == '0') return -1;
    pauseMs(lx200::SETTLE_PAUSE_MS);
    flushInput(fd);
    return 0;
}
