// The Astro-Physics command layer: formats each command, runs its exchange through the framework's
// tty helpers (or the LX200 layer's setStandardProcedure for the setters with a status reply) and
// logs under the mount's name. Replies are read into fixed buffers bounded by their size.
#include "lx200apdriver.h"

#include <termios.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lx200constants.h"
#include "lx200driver.h"
#include "zant/logger.h"
#include "zant/sexa.h"
#include "zant/telescope.h"
#include "zant/tty.h"

// Device name used as the tag of every log line from this command layer; set_lx200ap_name sets it.
char lx200ap_name[64] = "";
// Log level of the command and reply lines, set together with the name.
unsigned int AP_DBG_SCOPE = 0;

#define AP_LOG(level, ...) ZANT_LOG(lx200ap_name, (level), __VA_ARGS__)

namespace {

using ZANT::Logger;

// Timeout in seconds for the pier-side reply. It is atomic so a test can change it while polls
// read it.
std::atomic<int> pierTimeout{lx200ap::PIER_SIDE_TIMEOUT_S};

// Splits milliseconds into seconds and nanoseconds; for example, 1500 becomes 1 s and 500000000
// ns. An interrupted sleep resumes with the time still left.
void pauseMs(int ms) {
    timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// Discards pending input only; output still queued for the port is kept.
void flushInput(int fd) {
    (void)tty_drain_input(fd);
}

// Formats a command into `out`; false (one error line) when the value is not finite or the text
// would not fit, so a cut command never loses its '#' and nothing is written.
[[nodiscard]] bool formatCommand(char* out, std::size_t size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// vsnprintf returns the length it would have written. A result equal to or above the buffer size
// means the text was cut. For example, 16 characters in a 16-byte buffer leave no room for the
// terminator, so the call fails and nothing is sent.
bool formatCommand(char* out, std::size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(out, size, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<std::size_t>(n) >= size) {
        AP_LOG(Logger::DBG_ERROR, "Command does not fit its %zu-byte buffer, nothing sent.", size);
        return false;
    }
    return true;
}

// Largest magnitude a setter accepts: beyond it the split into fields no longer fits an int.
constexpr double LARGEST_ARGUMENT = 1e6;

// Rejects NaN, infinities and any magnitude of 1e6 or more, logging the value once.
[[nodiscard]] bool usableValue(double value) {
    if (std::isfinite(value) && std::fabs(value) < LARGEST_ARGUMENT) return true;
    AP_LOG(Logger::DBG_ERROR, "Invalid value %g, nothing sent.", value);
    return false;
}

// A value split into signed degrees (hours), minutes and seconds; between -1 and 0 the degrees
// carry no sign, so the '-' form with 0 degrees is used there.
struct Split {
    // Degrees or hours, minutes and seconds as split by getSexComponents.
    int d = 0, m = 0, s = 0;
    // Set only for a negative value whose degrees came back as 0.
    bool minusZero = false;
};

Split split(double value) {
    Split r;
    getSexComponents(value, &r.d, &r.m, &r.s);
    // For example, a value of -0.5 that splits into 0 degrees and 30 minutes sets this flag, and
    // the setters then write "-00*30:00" instead of "+00*30:00".
    r.minusZero = value < 0 && r.d == 0;
    return r;
}

// A setter with a status reply: logged here, sent by the LX200 layer under its lock.
int setWithStatus(int fd, const char* command) {
    AP_LOG(AP_DBG_SCOPE, "CMD <%s>", command);
    // The status reply is read and judged by setStandardProcedure; only the log line is added
    // here.
    return setStandardProcedure(fd, command);
}

// A selection: notice, command line, the write; nothing read or flushed.
int writeSelection(int fd, const char* command, const char* notice) {
    // A null notice writes only the command line to the log. The result is 0 after a good write,
    // otherwise the tty code.
    if (notice) AP_LOG(Logger::DBG_DEBUG, "%s", notice);
    AP_LOG(AP_DBG_SCOPE, "CMD <%s>", command);
    int n = 0;
    const int rc = tty_write_string(fd, command, &n);
    return rc != TTY_OK ? rc : 0;
}

struct Choice {
    // Where the entry is null, a selection that exists on the driver side only is acknowledged
    // without any write.
    const char* command;  // null: nothing written, result 0
    const char* notice;
};

// An index outside the table returns -1 with nothing written. A null command logs its notice and
// returns 0.
template <std::size_t N>
int select(int fd, const Choice (&table)[N], int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= N) return -1;
    const Choice& c = table[index];
    if (c.command == nullptr) {
        if (c.notice) AP_LOG(Logger::DBG_DEBUG, "%s", c.notice);
        return 0;
    }
    return writeSelection(fd, c.command, c.notice);
}

int syncWith(int fd, const char* command, char* matchedObject, std::size_t size) {
    // The buffer needs room for at least one byte plus the terminator, so a size below 2 fails
    // before anything is written.
    if (matchedObject == nullptr || size < 2) return -1;
    AP_LOG(AP_DBG_SCOPE, "CMD <%s>", command);
    int n = 0;
    int rc = tty_write_string(fd, command, &n);
    if (rc != TTY_OK) return rc;
    // At most size - 1 bytes are read, which keeps one byte free for the string end.
    rc = zant_tty_detail::readSectionBounded(fd, matchedObject, size - 1, lx200::TERMINATOR,
                                             getLX200Timeout(), &n);
    if (rc != TTY_OK) {
        if (rc == TTY_OVERFLOW) AP_LOG(Logger::DBG_ERROR, "Reply to %s longer than %zu bytes.", command, size - 1);
        // On a failed read the caller gets an empty string rather than a partial one.
        matchedObject[0] = '\0';
        return rc;
    }
    // n includes the terminator, so its position becomes the string end; when n is 0, the string
    // is emptied.
    matchedObject[n > 0 ? n - 1 : 0] = '\0';
    AP_LOG(AP_DBG_SCOPE, "RES <%s>", matchedObject);
    // After a successful reply, the code waits the settle pause and then discards any late input.
    pauseMs(lx200::SETTLE_PAUSE_MS);
    flushInput(fd);
    return 0;
}

// The sign is written separately from the magnitude. For example, axis 'R' with rate -1.5 gives
// ":RR-1.5000#". Stale input is flushed first so that the single byte read back belongs to this
// command.
int setTrackRate(int fd, char axis, double rate) {
    if (!usableValue(rate)) return -1;
    char command[lx200ap::COMMAND_SIZE];
    if (!formatCommand(command, sizeof command, ":R%c%c%03.4f#", axis, rate < 0 ? '-' : '+', std::fabs(rate)))
        return -1;
    AP_LOG(Logger::DBG_DEBUG, "CMD (%s)", command);
    flushInput(fd);
    int n = 0;
    char text[2048];
    int rc = tty_write(fd, command, static_cast<int>(std::strlen(command)), &n);
    if (rc != TTY_OK) {
        tty_error_msg(rc, text, sizeof text);
        AP_LOG(Logger::DBG_ERROR, "%s", text);
        return rc;
    }
    // The second byte stays zero, so the one byte read can be logged as a string.
    char reply[2] = {};
    rc = tty_read(fd, reply, 1, getLX200Timeout(), &n);
    if (rc != TTY_OK) {
        tty_error_msg(rc, text, sizeof text);
        AP_LOG(Logger::DBG_ERROR, "%s", text);
        return rc;
    }
    // The content of the byte is not checked; any single byte counts as success.
    if (n < 1) {
        AP_LOG(Logger::DBG_ERROR, "Only received #%d bytes, expected 1.", n);
        return -1;
    }
    AP_LOG(Logger::DBG_DEBUG, "RES (%s)", reply);
    flushInput(fd);
    return 0;
}

}  // namespace

namespace lx200ap {

int pierSideTimeout() {
    return pierTimeout.load();
}

void setPierSideTimeoutForTests(int seconds) {
    pierTimeout.store(seconds);
}

// Drops stale input only: flushing the output would throw away a command written just before
// (the park's "#:KA") that has not left the port yet.
void syncSideOfPier(ZANT::Telescope& mount, int fd, const char* unit) {
    // The lambda checks that the level is enabled before printing, and tags each line with the
    // caller's unit and source line.
    Logger& log = Logger::getInstance();
    const char* dev = mount.getDeviceName();
    auto line = [&](unsigned level, int at, const char* fmt, auto... args) {
        if (log.isEnabled(level)) log.print(dev, level, unit, at, fmt, args...);
    };
    line(Logger::DBG_DEBUG, __LINE__, "CMD: <%s>", PIER_SIDE);
    flushInput(fd);
    int n = 0;
    char text[256];
    int rc = tty_write(fd, PIER_SIDE, static_cast<int>(std::strlen(PIER_SIDE)), &n);
    if (rc != TTY_OK) {
        tty_error_msg(rc, text, sizeof text);
        line(Logger::DBG_ERROR, __LINE__, "Error writing to device %s (%d)", text, rc);
        return;
    }
    char reply[PIER_SIDE_REPLY_SIZE] = {};
    // Uses the adjustable pier-side timeout rather than the LX200 one.
    rc = tty_read_section(fd, reply, lx200::TERMINATOR, pierSideTimeout(), &n);
    if (rc != TTY_OK) {
        tty_error_msg(rc, text, sizeof text);
        line(Logger::DBG_ERROR, __LINE__, "Error reading from device %s (%d)", text, rc);
        return;
    }
    // The terminator counted in n is overwritten. When n is 0, the string is emptied.
    reply[n > 0 ? n - 1 : 0] = '\0';
    flushInput(fd);
    line(Logger::DBG_DEBUG, __LINE__, "RES: <%s>", reply);
    // Only the exact replies "East" and "West" change the pier side. Anything else is logged and
    // leaves the side unchanged, as do write and read errors.
    if (std::strcmp(reply, "East") == 0)
        mount.setPierSide(ZANT::Telescope::SIDE_EAST);
    else if (std::strcmp(reply, "West") == 0)
        mount.setPierSide(ZANT::Telescope::SIDE_WEST);
    else
        line(Logger::DBG_ERROR, __LINE__, "Invalid pier side response from device-> %s", reply);
}

// Returns null on success or a message to show. Choice 0 syncs without recalibration and 1 with
// it; any other choice fails without I/O. In simulation, success is assumed without writing.
const char* syncFailure(int fd, bool simulated, int choice, double ra, double dec, char* reply, std::size_t size) {
    if (choice != 0 && choice != 1) return "Synchronization failed.";
    const int rc = simulated ? 0 : APSyncTo(fd, ra, dec, choice == 1, reply, size);
    // APSyncTo returns -1 only when sending the target RA or Dec failed, and -2 when the sync
    // exchange itself failed.
    if (rc == -1) return "Error setting RA/DEC. Unable to Sync.";
    return rc < 0 ? "Synchronization failed." : nullptr;
}

}  // namespace lx200ap

extern "C" {

void set_lx200ap_name(const char* deviceName, unsigned int debugLevel) {
    std::snprintf(lx200ap_name, sizeof lx200ap_name, "%s", deviceName ? deviceName : "");
    AP_DBG_SCOPE = debugLevel;
}

// Makes up to two attempts with a pause before the second. A write error returns at once. A reply
// counts only with at least 2 bytes, one character plus the terminator.
int check_lx200ap_connection(int fd) {
    AP_LOG(Logger::DBG_DEBUG, "Testing telescope's connection using #:GG#...");
    if (fd <= 0) {
        AP_LOG(Logger::DBG_ERROR, "check_lx200ap_connection: not a valid file descriptor received");
        return -1;
    }
    char reply[lx200::REPLY_SIZE] = {};
    int n = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) pauseMs(lx200::ACK_RETRY_PAUSE_MS);
        int written = 0;
        const int rc = tty_write_string(fd, lx200ap::GET_UTC_OFFSET, &written);
        if (rc != TTY_OK) {
            AP_LOG(Logger::DBG_ERROR, "check_lx200ap_connection: unsuccessful write to telescope, %d", written);
            return rc;
        }
        n = 0;
        (void)tty_read_section(fd, reply, lx200::TERMINATOR, getLX200Timeout(), &n);
        flushInput(fd);
        if (n >= 2) break;
    }
    // Both attempts came back short; the code pauses once more before reporting -1.
    if (n < 2) {
        pauseMs(lx200::ACK_RETRY_PAUSE_MS);
        AP_LOG(Logger::DBG_ERROR, "check_lx200ap_connection: wrote, but nothing received.");
        return -1;
    }
    reply[n - 1] = '\0';
    AP_LOG(Logger::DBG_ERROR, "check_lx200ap_connection: received bytes %d, [%s]", n, reply);
    return 0;
}

int getAPUTCOffset(int fd, double* value) {
    if (value == nullptr) return -1;
    AP_LOG(AP_DBG_SCOPE, "CMD <%s>", lx200ap::GET_UTC_OFFSET);
    int n = 0;
    int rc = tty_write_string(fd, lx200ap::GET_UTC_OFFSET, &n);
    if (rc != TTY_OK) return rc;
    // At most 14 bytes, so the decoded text with its added sign and terminator fits 16.
    char reply[lx200ap::UTC_OFFSET_READ + 1] = {};
    rc = tty_read_section(fd, reply, lx200::TERMINATOR, getLX200Timeout(), &n);
    if (rc != TTY_OK) {
        AP_LOG(Logger::DBG_ERROR, "getAPUTCOffset: saying good bye %d, %d", rc, n);
        return rc;
    }
    flushInput(fd);
    AP_LOG(AP_DBG_SCOPE, "RES <%s>", reply);
    // The terminator is removed only if it is actually the last byte read.
    if (n > 0 && reply[n - 1] == lx200::TERMINATOR) reply[n - 1] = '\0';

    char text[lx200ap::COMMAND_SIZE] = {};
    const char first = reply[0], second = reply[1];
    // Replies starting with "00", with 'A', or with '@' have their first two characters replaced
    // by a negative hour count; any other reply is parsed as it is.
    if (first == 'A' || first == '@' || (first == '0' && second == '0')) {
        int hours = 0;
        // Tracing the branches, "00" gives 6, 'A' followed by 1 to 5 gives 5 down to 1, and '@'
        // followed by 9 down to 4 gives 7 up to 12. Any other second character is rejected.
        if (first == '0')
            hours = 6;
        else if (first == 'A' && second >= '1' && second <= '5')
            hours = 6 - (second - '0');
        else if (first == '@' && second >= '4' && second <= '9')
            hours = 7 + ('9' - second);
        else {
            AP_LOG(Logger::DBG_ERROR, "getAPUTCOffset: string not handled %s", reply);
            return -1;
        }
        // The rest of the reply is kept after the new hour field. For example, "A3:00:00" becomes
        // "-03:00:00".
        std::snprintf(text, sizeof text, "-%02d%s", hours, reply + 2);
    } else {
        std::snprintf(text, sizeof text, "%s", reply);
    }
    double parsed = 0;
    // *value is written only when the parse succeeds.
    if (f_scansexa(text, &parsed) != 0) {
        AP_LOG(Logger::DBG_ERROR, "getAPUTCOffset: unable to process %s", text);
        return -1;
    }
    *value = parsed;
    return 0;
}

int setAPObjectAZ(int fd, double az) {
    if (!usableValue(az)) return -1;
    const Split v = split(az);
    char command[lx200ap::COMMAND_SIZE];
    // Three zero-padded digits with no sign. For example, 123.5 split into 123, 30 and 0 gives
    // "#:Sz 123*30:00#".
    if (!formatCommand(command, sizeof command, "#:Sz %03d*%02d:%02d#", v.d, v.m, v.s)) return -1;
    return setWithStatus(fd, command);
}

int setAPObjectAlt(int fd, double alt) {
    if (!usableValue(alt)) return -1;
    const Split v = split(alt);
    char command[lx200ap::COMMAND_SIZE];
    // The %+03d format counts the sign in its width. For example, 45 degrees gives "+45" and -5
    // gives "-05", while the minusZero form keeps the sign of values between -1 and 0.
    const bool ok = v.minusZero ? formatCommand(command, sizeof command, "#:Sa -%02d*%02d:%02d#", v.d, v.m, v.s)
                                : formatCommand(command, sizeof command, "#:Sa %+03d*%02d:%02d#", v.d, v.m, v.s);
    return ok ? setWithStatus(fd, command) : -1;
}

int setAPUTCOffset(int fd, double hours) {
    if (!usableValue(hours)) return -1;
    const Split v = split(hours);
    char command[lx200ap::COMMAND_SIZE];
    // Same sign handling as altitude, with ':' in place of '*'. For example, -0.5 hours split into
    // 0 and 30 minutes gives "#:SG -00:30:00#".
    const bool ok = v.minusZero ? formatCommand(command, sizeof command, "#:SG -%02d:%02d:%02d#", v.d, v.m, v.s)
                                : formatCommand(command, sizeof command, "#:SG %+03d:%02d:%02d#", v.d, v.m, v.s);
    return ok ? setWithStatus(fd, command) : -1;
}

int setAPObjectRA(int fd, double ra) {
    if (!usableValue(ra)) return -1;
    const Split v = split(ra);
    char command[lx200ap::COMMAND_SIZE];
    // RA is written unsigned with two digits per field.
    if (!formatCommand(command, sizeof command, "#:Sr %02d:%02d:%02d#", v.d, v.m, v.s)) return -1;
    return setWithStatus(fd, command);
}

int setAPObjectDEC(int fd, double dec) {
    if (!usableValue(dec)) return -1;
    const Split v = split(dec);
    char command[lx200ap::COMMAND_SIZE];
    const bool ok = v.minusZero ? formatCommand(command, sizeof command, "#:Sd -%02d*%02d:%02d#", v.d, v.m, v.s)
                                : formatCommand(command, sizeof command, "#:Sd %+03d*%02d:%02d#", v.d, v.m, v.s);
    return ok ? setWithStatus(fd, command) : -1;
}

int setAPSiteLongitude(int fd, double Long) {
    if (!usableValue(Long)) return -1;
    const Split v = split(Long);
    // Site commands use their own buffer size.
    char command[lx200ap::SITE_COMMAND_SIZE];
    if (!formatCommand(command, sizeof command, "#:Sg %03d*%02d:%02d#", v.d, v.m, v.s)) return -1;
    return setWithStatus(fd, command);
}

int setAPSiteLatitude(int fd, double Lat) {
    if (!usableValue(Lat)) return -1;
    const Split v = split(Lat);
    char command[lx200ap::SITE_COMMAND_SIZE];
    const bool ok = v.minusZero ? formatCommand(command, sizeof command, "#:St -%02d*%02d:%02d#", v.d, v.m, v.s)
                                : formatCommand(command, sizeof command, "#:St %+03d*%02d:%02d#", v.d, v.m, v.s);
    return ok ? setWithStatus(fd, command) : -1;
}

int APSyncCM(int fd, char* matchedObject, std::size_t size) {
    return syncWith(fd, lx200ap::SYNC_CM, matchedObject, size);
}

int APSyncCMR(int fd, char* matchedObject, std::size_t size) {
    return syncWith(fd, lx200ap::SYNC_CMR, matchedObject, size);
}

// Sends the target RA and then Dec; either failing returns -1 before any sync. The recalibrating
// path passes the buffer size to APSyncCMR, while the plain path goes through the LX200 layer's
// Sync with the buffer alone. Any negative sync result becomes -2.
int APSyncTo(int fd, double ra, double dec, bool recalibrate, char* matchedObject, std::size_t size) {
    if (setAPObjectRA(fd, ra) < 0 || setAPObjectDEC(fd, dec) < 0) return -1;
    const int rc = recalibrate ? APSyncCMR(fd, matchedObject, size) : ::Sync(fd, matchedObject);
    return rc < 0 ? -2 : 0;
}

int selectAPMoveToRate(int fd, int moveToRate) {
    // Index 0 is 12x, up to index 3 at 1200x. initMount passes the index of the selected switch
    // here.
    static const Choice table[] = {
        {"#:RC0#", "selectAPMoveToRate: Setting move to rate to 12x"},
        {"#:RC1#", "selectAPMoveToRate: Setting move to rate to 64x"},
        {"#:RC2#", "selectAPMoveToRate: Setting move to rate to 600x"},
        {"#:RC3#", "selectAPMoveToRate: Setting move to rate to 1200x"},
    };
    return select(fd, table, moveToRate);
}

int selectAPSlewRate(int fd, int slewRate) {
    static const Choice table[] = {
        {"#:RS0#", "selectAPSlewRate: Setting slew to rate to 600x"},
        {"#:RS1#", "selectAPSlewRate: Setting slew to rate to 900x"},
        {"#:RS2#", "selectAPSlewRate: Setting slew to rate to 1200x"},
    };
    return select(fd, table, slewRate);
}

int selectAPTrackingMode(int fd, int trackMode) {
    // Index 3 (Custom) sends nothing and returns 0. The other indices map in the order shown, so
    // index 0 sends "#:RT2#".
    static const Choice table[] = {
        {"#:RT2#", "selectAPTrackingMode: Setting tracking mode to sidereal."},
        {"#:RT1#", "selectAPTrackingMode: Setting tracking mode to solar."},
        {"#:RT0#", "selectAPTrackingMode: Setting tracking mode to lunar."},
        {nullptr, "selectAPTrackingMode: Setting tracking mode to Custom."},
        {"#:RT9#", "selectAPTrackingMode: Setting tracking mode to Zero."},
    };
    return select(fd, table, trackMode);
}

int selectAPGuideRate(int fd, int guideRate) {
    static const Choice table[] = {
        {"#:RG0#", "selectAPGuideRate: Setting guide to rate to 0.25x"},
        {"#:RG1#", "selectAPGuideRate: Setting guide to rate to 0.50x"},
        {"#:RG2#", "selectAPGuideRate: Setting guide to rate to 1.00x"},
    };
    return select(fd, table, guideRate);
}

int swapAPButtons(int fd, int currentSwap) {
    // No notice is logged: index 0 writes "#:NS#" and index 1 writes "#:EW#".
    static const Choice table[] = {{"#:NS#", nullptr}, {"#:EW#", nullptr}};
    return select(fd, table, currentSwap);
}

int selectAPPECState(int fd, int pecstate) {
    static const Choice table[] = {
        {"#:p#", "selectAPPECState: Setting PEC OFF"},
        {"#:pP#", "selectAPPECState: Setting PEC ON"},
    };
    return select(fd, table, pecstate);
}

int setAPRATrackRate(int fd, double rate) {
    return setTrackRate(fd, 'R', rate);
}

int setAPDETrackRate(int fd, double rate) {
    return setTrackRate(fd, 'D', rate);
}

int APSendPulseCmd(int fd, int direction, int duration_msec) {
    AP_LOG(AP_DBG_SCOPE, "<%s>", "APSendPulseCmd");
    // Any duration of 1000 ms or more is cut to PULSE_MAX_MS, so the three-digit field always
    // fits.
    if (duration_msec >= 1000) {
        AP_LOG(Logger::DBG_DEBUG, "APSendPulseCmd requested %d msec limited to 999 msec!", duration_msec);
        duration_msec = lx200ap::PULSE_MAX_MS;
    }
    static const char directions[] = "nwes";
    // Direction 0 to 3 selects n, w, e or s from the string. Out of range returns 1, a positive
    // value unlike the other failures. For example, direction 2 with 250 ms sends ":Me250#".
    if (direction < 0 || direction > 3) return 1;
    char command[lx200ap::COMMAND_SIZE];
    if (!formatCommand(command, sizeof command, ":M%c%03d#", directions[direction], duration_msec)) return -1;
    AP_LOG(AP_DBG_SCOPE, "CMD <%s>", command);
    int n = 0;
    const int rc = tty_write_string(fd, command, &n);
    if (rc != TTY_OK) return rc;  // a pulse that never left must not read as sent
    // No reply is read; pending input is discarded after the write.
    flushInput(fd);
    return 0;
}

}  // extern "C"
