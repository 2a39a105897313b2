// The Pulsar2 controller: its command layer and the mount class. Every exchange is bounded: a
// read waits one second, an exchange reads three times at most, and resynchronisation gives up
// after a handful of acknowledges, so a silent or babbling controller never holds the loop.
#include "lx200pulsar2.h"

#include <libnova/julian_day.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "lx200driver.h"
#include "zant/config.h"
#include "zant/logger.h"
#include "zant/sexa.h"
#include "zant/timer.h"
#include "zant/tty.h"

// Drives a Pulsar2 mount controller over a serial line. The Pulsar2Commands functions build text
// commands, write them and read either one byte or a '#'-terminated reply. The LX200Pulsar2 class
// maps the framework's property, motion, park, guide, time and location calls onto those
// functions. Every command goes through send, which first runs resynchronize while the shared
// resynchronizeNeeded flag is set; confirmed and receive raise that flag when replies go missing
// or overflow. Slews are followed through mountStatus, targetRA/targetDE and justStartedSlewing:
// Goto and Park set them, and ReadScopeStatus polls them through isSlewComplete.
#define LAYER_LOG(...) ZANT_LOG(lx200Name, DBG_SCOPE, __VA_ARGS__)
// Mount-level messages go under the device name at a caller-chosen level, while LAYER_LOG above
// always logs the command layer under lx200Name at DBG_SCOPE.
#define MOUNT_LOG(level, ...) ZANT_LOG(getDeviceName(), (level), __VA_ARGS__)

namespace Pulsar2Commands {

// Shared by every command in this namespace. confirmed sets it after three empty or failed reads.
// receive sets it on overflow or on a final timeout. It is cleared only by a successful
// resynchronize, and send checks it before each command, so once the stream is out of step every
// command is blocked until an ACK handshake succeeds.
bool resynchronizeNeeded = false;

namespace {

constexpr char ACK_BYTE = 0x06;
constexpr int ATTEMPTS = 3;
constexpr int RESYNC_MAX_ACKS = 6;
constexpr int RESYNC_MAX_SILENT = 3;
constexpr int PULSE_MIN_MS = 1, PULSE_MAX_MS = 999;
// Indexes 0 to 3 are taken by Direction value in pulseGuide, so this order must match the
// Direction order used by MOVE_COMMANDS and HALT_COMMANDS. Indexes 4 and 5 are the '0' and '1'
// that digit picks.
constexpr char LETTERS[] = "nesw01";  // directions, then the digits of on/off and side values

// Indexed directly by the SlewMode value after setSlewMode's range check. SetSlewRate passes 3 -
// index, so switch index 0 sends "#:RG#" and index 3 sends "#:RS#".
const char* const RATE_COMMANDS[4] = {"#:RS#", "#:RM#", "#:RC#", "#:RG#"};
const char* const MOVE_COMMANDS[4] = {"#:Mn#", "#:Me#", "#:Ms#", "#:Mw#"};
const char* const HALT_COMMANDS[4] = {"#:Qn#", "#:Qe#", "#:Qs#", "#:Qw#"};

// Any nonzero value becomes '1' and zero becomes '0', so an enum outside 0 and 1 is still sent as
// '1'.
char digit(int v) {
    return LETTERS[4 + (v ? 1 : 0)];
}

// Combines the tty layer's text for rc with errno's text, so both the library's view and the OS's
// view of a failed read end up in one log line.
void errorLine(int rc, int attempt) {
    char text[2048];
    tty_error_msg(rc, text, sizeof text);
    LAYER_LOG("Error: %s (%s, attempt %d)", text, std::strerror(errno), attempt);
}

// A setter confirmed by '1'.
bool confirmedOne(int fd, const char* command) {
    // Only the exact byte '1' counts as acceptance. Any other non-'#' reply is a rejection,
    // although confirmed still returns true for it.
    char reply = '#';
    return confirmed(fd, command, reply) && reply == '1';
}

// Holds the degree, minute and second parts that getSexComponents produces. minusZero records a
// negative value whose degree part came back 0: an int 0 cannot carry the sign, so the setters
// print the '-' themselves.
struct Split {
    int d = 0, m = 0, s = 0;
    bool minusZero = false;
};

Split split(double value) {
    Split r;
    getSexComponents(value, &r.d, &r.m, &r.s);
    // For example, a latitude just below zero has d == 0 and value < 0, which sets the flag. A
    // value of -12.5 has a nonzero d and keeps its sign in d.
    r.minusZero = value < 0 && r.d == 0;
    return r;
}

// Runs before any command is built. It rejects NaN, infinities and magnitudes of 1e6 or more, so
// the sexagesimal split and the 32-byte command buffers only ever receive ordinary coordinates.
bool usable(double value) {
    if (std::isfinite(value) && std::fabs(value) < 1e6) return true;
    LAYER_LOG("Invalid value %g, nothing sent.", value);
    return false;
}

}  // namespace

// Writes the single ACK byte and reads one answer byte within TIMEOUT. It returns that byte when
// one arrived, otherwise the tty error code, or -1 when the read reported success without
// delivering a byte. resynchronize treats any negative result as silence.
int ACK(int fd) {
    LAYER_LOG("CMD <%02X>", ACK_BYTE);
    if (::write(fd, &ACK_BYTE, 1) != 1) {
        LAYER_LOG("Error sending ACK: %s", std::strerror(errno));
        return -1;
    }
    char answer = 0;
    int n = 0;
    const int rc = tty_read(fd, &answer, 1, TIMEOUT, &n);
    if (rc != TTY_OK)
        LAYER_LOG("Error receiving ACK: %s", std::strerror(errno));
    else
        LAYER_LOG("RES <%c>", answer);
    // The byte is preferred whenever one was read, even if rc reports an error, so a late but
    // present answer still counts.
    return n == 1 ? answer : (rc != TTY_OK ? rc : -1);
}

// Sends at most RESYNC_MAX_ACKS ACKs and succeeds only when two consecutive answers are the same
// one of 'A', 'L' or 'P'. For example, answers 'x', 'A', 'A' succeed on the third ACK. With 'A',
// 'P', 'P', 'P', the 'P' that breaks the pair only clears the candidate, the next 'P' starts a new
// one, and success comes on the fourth ACK.
bool resynchronize(int fd) {
    LAYER_LOG("RESYNC");
    int candidate = 0;
    int silent = 0;
    for (int sent = 0; sent < RESYNC_MAX_ACKS; ++sent) {
        const int answer = ACK(fd);
        if (answer < 0) {
            candidate = 0;
            // Three silent ACKs in a row end the attempt early. Any answer resets the count, so
            // scattered timeouts alone do not trigger this early exit.
            if (++silent >= RESYNC_MAX_SILENT) break;
        } else {
            silent = 0;
            if (candidate == 0) {
                if (answer == 'A' || answer == 'L' || answer == 'P') candidate = answer;
            } else if (answer == candidate) {
                // Only this path clears the shared flag, so a failed handshake leaves every later
                // send trying again.
                resynchronizeNeeded = false;
                return true;
            } else {
                candidate = 0;  // the mismatching answer does not become a new candidate
            }
        }
        (void)tcflush(fd, TCIFLUSH);
        (void)tty_drain_input(fd);
    }
    LAYER_LOG("Resynchronisation failed, the controller is out of step.");
    return false;
}

// Write-only: no reply is read here. Callers that expect an answer must follow up with confirmed's
// read loop or with receive. A failed resynchronisation suppresses the command entirely.
bool send(int fd, const char* command) {
    if (resynchronizeNeeded && !resynchronize(fd)) return false;
    LAYER_LOG("CMD <%s>", command);
    int n = 0;
    const int rc = tty_write(fd, command, static_cast<int>(std::strlen(command)), &n);
    if (rc != TTY_OK) {
        char text[2048];
        tty_error_msg(rc, text, sizeof text);
        LAYER_LOG("Error: %s (%s)", text, std::strerror(errno));
        return false;
    }
    return true;
}

bool confirmed(int fd, const char* command, char& reply) {
    // reply is preset so that a failure before any read still leaves '#', which confirmedOne never
    // takes as acceptance.
    reply = '#';
    // A failed write returns without setting resynchronizeNeeded, because nothing was sent that
    // could leave an answer pending.
    if (!send(fd, command)) return false;
    // Every read counts, '#' answers included, so a babbling controller cannot hold the loop.
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        int n = 0;
        const int rc = tty_read(fd, &reply, 1, TIMEOUT, &n);
        if (rc != TTY_OK || n != 1) {
            reply = '#';
            errorLine(rc, attempt);
            continue;
        }
        LAYER_LOG("RES <%c> (attempt %d)", reply, attempt);
        // The first byte other than '#' ends the exchange, whatever it is. Judging its meaning is
        // left to the caller.
        if (reply != '#') return true;
    }
    // Three reads without a usable byte mean an answer may still arrive later and be mistaken for
    // the reply to another command, so the stream is marked for resynchronisation.
    resynchronizeNeeded = true;
    return false;
}

// Reads one '#'-terminated answer into buffer and replaces the '#' with a NUL. It keeps one byte
// free for that NUL, so at most size - 1 bytes are read in total. Bytes from a timed-out attempt
// are kept, and the next attempt appends to them. A null buffer, or one too small for a character
// plus NUL, fails without any I/O.
bool receive(int fd, char* buffer, std::size_t size) {
    if (buffer == nullptr || size < 2) return false;
    std::memset(buffer, 0, size);
    std::size_t gathered = 0;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        int n = 0;
        const int rc = zant_tty_detail::readSectionBounded(fd, buffer + gathered, size - 1 - gathered, '#',
                                                           TIMEOUT, &n);
        if (rc == TTY_OVERFLOW) {
            // The answer does not fit: the rest is drained and the stream is out of step.
            LAYER_LOG("Answer longer than %zu bytes.", size - 1);
            buffer[0] = '\0';
            resynchronizeNeeded = true;
            return false;
        }
        if (rc != TTY_OK) {
            errorLine(rc, attempt);
            gathered += static_cast<std::size_t>(n > 0 ? n : 0);
            if (attempt == ATTEMPTS - 1) {
                // Only a timeout on the last attempt leaves a reply possibly still in flight.
                // Other errors fail the call without forcing a resynchronisation.
                resynchronizeNeeded = rc == TTY_TIME_OUT;
                buffer[gathered] = '\0';
                return false;
            }
            continue;
        }
        // A lone '#' with nothing gathered before it is an empty answer. It uses up an attempt,
        // and three of them in a row return false without marking the stream out of step.
        if (gathered == 0 && n == 1 && buffer[0] == '#') {
            buffer[0] = '\0';  // an empty answer: read again
            continue;
        }
        gathered += static_cast<std::size_t>(n);
        // gathered - 1 is the index of the terminating '#'. Overwriting it leaves exactly the
        // answer text. For example, "12:34:56#" becomes "12:34:56".
        buffer[gathered - 1] = '\0';
        LAYER_LOG("RES <%s> (attempt %d)", buffer, attempt + 1);
        return true;
    }
    return false;
}

bool getInt(int fd, const char* command, int* value) {
    char buf[24];
    if (!send(fd, command) || !receive(fd, buf)) return false;
    // sscanf stops at the first non-digit, so "1abc" still yields 1. Only a reply with no leading
    // integer is rejected.
    if (std::sscanf(buf, "%d", value) != 1) {
        LAYER_LOG("Unable to parse response");
        return false;
    }
    LAYER_LOG("VAL [%d]", *value);
    return true;
}

bool getSexa(int fd, const char* command, double* value) {
    char buf[24];
    if (!send(fd, command) || !receive(fd, buf)) return false;
    // Success here depends on f_scansexa returning 0. Any other result leaves *value as the parser
    // left it and returns false.
    if (f_scansexa(buf, value) != 0) {
        LAYER_LOG("Unable to parse response");
        return false;
    }
    LAYER_LOG("VAL [%g]", *value);
    return true;
}

bool getDegreesMinutes(int fd, const char* command, int* degrees, int* minutes, bool* negative) {
    *degrees = *minutes = 0;
    char buf[16];
    if (!send(fd, command) || !receive(fd, buf)) return false;
    // The pattern reads degrees, skips any one separator character, then reads minutes. Both
    // outputs were zeroed first, so a failed read leaves 0:00 rather than stale values.
    if (std::sscanf(buf, "%d%*c%d", degrees, minutes) != 2) {
        LAYER_LOG("Unable to parse response");
        return false;
    }
    if (negative) {
        // The sign is taken from the text itself: a reply such as "-00:30" parses degrees as 0,
        // and only this scan still sees the '-'. Leading spaces are skipped first.
        const char* p = buf;
        while (*p == ' ') ++p;
        *negative = *p == '-';
    }
    LAYER_LOG("VAL [%+03d:%02d]", *degrees, *minutes);
    return true;
}

bool getUTCDate(int fd, int* month, int* day, int* year) {
    char buf[12];
    if (!send(fd, "#:GC#") || !receive(fd, buf)) return false;
    // Each field is at most two digits, with any single separator between fields.
    if (std::sscanf(buf, "%2d%*c%2d%*c%2d", month, day, year) != 3) {
        LAYER_LOG("Unable to parse date string");
        return false;
    }
    *year += *year < 50 ? 2000 : 1900;
    LAYER_LOG("VAL [%02d/%02d/%04d]", *month, *day, *year);
    return true;
}

bool getUTCTime(int fd, int* hours, int* minutes, int* seconds) {
    char buf[12];
    if (!send(fd, "#:GL#") || !receive(fd, buf)) return false;
    // Same layout as the date: three fields of at most two digits, each separated by any one
    // character.
    if (std::sscanf(buf, "%2d%*c%2d%*c%2d", hours, minutes, seconds) != 3) {
        LAYER_LOG("Unable to parse time string");
        return false;
    }
    LAYER_LOG("VAL [%02d:%02d:%02d]", *hours, *minutes, *seconds);
    return true;
}

namespace {
// "ra,dec" of two on/off digits; any other value is no setting the driver knows.
bool getPair(int fd, const char* command, int* ra, int* dec) {
    char buf[8];
    if (!send(fd, command) || !receive(fd, buf)) return false;
    // Exactly one digit per axis is read, and each must be 0 or 1. A reply such as "1,2" fails as
    // a whole rather than yielding a partial setting.
    return std::sscanf(buf, "%1d,%1d", ra, dec) == 2 && (*ra == 0 || *ra == 1) && (*dec == 0 || *dec == 1);
}
}  // namespace

bool getPECorrection(int fd, PECorrection* ra, PECorrection* dec) {
    int r = 0, d = 0;
    // The 0 or 1 that getPair validated is cast straight to the enum. Outputs are written only on
    // success.
    if (!getPair(fd, "#:YGP#", &r, &d)) return false;
    *ra = static_cast<PECorrection>(r);
    *dec = static_cast<PECorrection>(d);
    return true;
}

bool getRCorrection(int fd, RCorrection* ra, RCorrection* dec) {
    int r = 0, d = 0;
    // Same handling as getPECorrection, using the refraction-correction query.
    if (!getPair(fd, "#:YGR#", &r, &d)) return false;
    *ra = static_cast<RCorrection>(r);
    *dec = static_cast<RCorrection>(d);
    return true;
}

bool setSlewMode(int fd, SlewMode mode) {
    // The range check runs before indexing RATE_COMMANDS, so an out-of-range mode fails without
    // touching the port.
    return mode >= RateSlew && mode <= RateGuide && send(fd, RATE_COMMANDS[mode]);
}

bool moveTo(int fd, Direction direction) {
    // Same guard as setSlewMode. The direction indexes MOVE_COMMANDS, whose n, e, s, w order must
    // match the Direction order.
    return direction >= DirectionNorth && direction <= DirectionWest && send(fd, MOVE_COMMANDS[direction]);
}

bool haltMovement(int fd, Direction direction) {
    // Mirrors moveTo, using the per-direction halt command table.
    return direction >= DirectionNorth && direction <= DirectionWest && send(fd, HALT_COMMANDS[direction]);
}

bool pulseGuide(int fd, Direction direction, float duration) {
    if (direction < DirectionNorth || direction > DirectionWest) return false;
    // NaN and infinities become 0, which the clamp below then raises to the minimum pulse.
    const double requested = std::isfinite(duration) ? duration : 0.0;
    // The pulse length is clamped to 1 to 999 ms and rounded. For example, 0.4 becomes 1, 12.6
    // becomes 13, and 1500 becomes 999, so the three-digit field always fits.
    const int ms = requested < PULSE_MIN_MS   ? PULSE_MIN_MS
                   : requested > PULSE_MAX_MS ? PULSE_MAX_MS
                                              : static_cast<int>(std::lround(requested));
    if (ms != requested) LAYER_LOG("Pulse of %g ms sent as %d ms.", requested, ms);
    char command[16];
    // A 250 ms north pulse is written as "#:MGn2503#": direction letter, three-digit length, then
    // the fixed '3'. Only the write is checked; no reply is read.
    std::snprintf(command, sizeof command, "#:MG%c%03d3#", LETTERS[direction], ms);
    return send(fd, command);
}

bool setDegreesMinutes(int fd, const char* name, double value) {
    // The name is limited to four characters, so "#:", name, a space, up to four degree
    // characters, ":MM" and "#" always fit in the 32-byte buffer.
    if (!usable(value) || name == nullptr || std::strlen(name) > 4) return false;
    const Split v = split(value);
    char command[32];
    // %03d prints 48 as "048" and -12 as "-12". A value with zero degrees but a negative sign
    // would print "000", so the minusZero branch writes "-00" instead.
    if (v.minusZero)
        std::snprintf(command, sizeof command, "#:%s -%02d:%02d#", name, v.d, v.m);
    else
        std::snprintf(command, sizeof command, "#:%s %03d:%02d#", name, v.d, v.m);
    return confirmedOne(fd, command);
}

bool setTime(int fd, int hours, int minutes, int seconds) {
    char command[32];
    // Each field is reduced modulo 100, so an out-of-range value cannot widen the "HH:MM:SS"
    // command.
    std::snprintf(command, sizeof command, "#:SL %02d:%02d:%02d#", hours % 100, minutes % 100, seconds % 100);
    return confirmedOne(fd, command);
}

bool setDate(int fd, int day, int month, int year) {
    char command[64];
    // The controller takes month first. year % 100 sends only the last two digits, so 2024 goes
    // out as 24.
    std::snprintf(command, sizeof command, ":SC %02d/%02d/%02d#", month % 100, day % 100, year % 100);
    if (!confirmedOne(fd, command)) return false;
    // Two texts follow the acceptance; they carry nothing the driver needs.
    char ignored[64];
    (void)receive(fd, ignored);
    (void)receive(fd, ignored);
    return true;
}

bool setObjectRA(int fd, double hours) {
    if (!usable(hours)) return false;
    const Split v = split(hours);
    char command[32];
    // Fields are printed unsigned with two digits each.
    std::snprintf(command, sizeof command, "#:Sr %02d:%02d:%02d#", v.d, v.m, v.s);
    return confirmedOne(fd, command);
}

bool setObjectDEC(int fd, double degrees) {
    if (!usable(degrees)) return false;
    const Split v = split(degrees);
    char command[32];
    if (v.minusZero)
        std::snprintf(command, sizeof command, "#:Sd -%02d:%02d:%02d#", v.d, v.m, v.s);
    else
        std::snprintf(command, sizeof command, "#:Sd %+03d:%02d:%02d#", v.d, v.m, v.s);
    return confirmedOne(fd, command);
}

bool setSideOfPier(int fd, SideOfPier side) {
    char command[32];
    // The side is sent as a single digit, which digit reduces to 0 or 1.
    std::snprintf(command, sizeof command, "#:YSN%c#", digit(side));
    return confirmedOne(fd, command);
}

bool setPECorrection(int fd, PECorrection ra, PECorrection dec) {
    char command[32];
    // One digit per axis, each reduced to 0 or 1 by digit.
    std::snprintf(command, sizeof command, "#:YSP%c,%c#", digit(ra), digit(dec));
    return confirmedOne(fd, command);
}

bool setPoleCrossing(int fd, PoleCrossing value) {
    char command[32];
    // One on/off digit, reduced by digit.
    std::snprintf(command, sizeof command, "#:YSQ%c#", digit(value));
    return confirmedOne(fd, command);
}

bool setRCorrection(int fd, RCorrection ra, RCorrection dec) {
    char command[32];
    // One digit per axis, each reduced to 0 or 1 by digit.
    std::snprintf(command, sizeof command, "#:YSR%c,%c#", digit(ra), digit(dec));
    return confirmedOne(fd, command);
}

// Asks for RA and checks which format comes back. A '.' at index 5 marks the short form, as in
// "12:34.5" versus "12:34:56", and only then is "#:U#" sent to switch the format, which must be
// confirmed with '1'. buf starts zeroed and receive clears it too, so a failed read leaves '\0' at
// index 5 and just returns false.
bool ensureLongFormat(int fd) {
    if (!send(fd, "#:GR#")) return false;
    char buf[16] = {};
    const bool received = receive(fd, buf);
    if (buf[5] != '.') return received;
    return confirmedOne(fd, "#:U#");
}

}  // namespace Pulsar2Commands

// ---------------------------------------------------------------------------------------------
// LX200Pulsar2

namespace {

using ZANT::Logger;
namespace P2 = Pulsar2Commands;

constexpr uint32_t CAPABILITY = 0x7F;
constexpr int SLEW_RATES = 4;
constexpr int ABORT_SETTLE_MS = 100;
constexpr int SYNC_SETTLE_MS = 300;
constexpr int VERSION_RETRY_MS = 50;
// One second of time in RA hours and five arcseconds in degrees. isSlewComplete counts the mount
// as arrived when both offsets from the target are within these limits.
constexpr double NEAR_RA_HOURS = 1.0 / 3600;
constexpr double NEAR_DEC_DEGREES = 5.0 / 3600;

bool same(const char* a, const char* b) {
    // A null on either side counts as no match, so a missing device or property name never selects
    // this driver's handling.
    return a && b && std::strcmp(a, b) == 0;
}

void pauseMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// One element on by index (0 or 1); false for any other value.
bool showIndex(ISwitchVectorProperty& vp, int index) {
    // An out-of-range value from the controller is rejected before the reset, so the switches
    // shown to clients keep their previous state.
    if (index < 0 || index >= vp.nsp) return false;
    IUResetSwitch(&vp);
    vp.sp[index].s = SWITCH_ON;
    return true;
}

}  // namespace

LX200Pulsar2::LX200Pulsar2() {
    setVersion(1, 1);
    lx200Features = 0;
    SetTelescopeCapability(CAPABILITY, SLEW_RATES);
}

const char* LX200Pulsar2::getDefaultName() {
    return "Pulsar2";
}

// Adds three two-element Off/On vectors. Element 1 means on, and it starts selected.
// updateProperties defines them only while connected.
bool LX200Pulsar2::initProperties() {
    const bool ok = LX200Generic::initProperties();
    if (!ok) return ok;
    const char* dev = getDeviceName();
    IUFillSwitch(&peCorrectionS[0], "PEC_OFF", "Off", SWITCH_OFF);
    IUFillSwitch(&peCorrectionS[1], "PEC_ON", "On", SWITCH_ON);
    IUFillSwitchVector(&peCorrectionSP, peCorrectionS, 2, dev, "PE_CORRECTION", "P.E. Correction",
                       MAIN_CONTROL_TAB, IP_RW, ISR_1OFMANY, 0, STATE_IDLE);
    IUFillSwitch(&poleCrossingS[0], "POLE_CROSS_OFF", "Off", SWITCH_OFF);
    IUFillSwitch(&poleCrossingS[1], "POLE_CROSS_ON", "On", SWITCH_ON);
    IUFillSwitchVector(&poleCrossingSP, poleCrossingS, 2, dev, "POLE_CROSSING", "Pole Crossing", MAIN_CONTROL_TAB,
                       IP_RW, ISR_1OFMANY, 0, STATE_IDLE);
    IUFillSwitch(&refractionS[0], "REFR_CORR_OFF", "Off", SWITCH_OFF);
    IUFillSwitch(&refractionS[1], "REFR_CORR_ON", "On", SWITCH_ON);
    IUFillSwitchVector(&refractionSP, refractionS, 2, dev, "REFR_CORRECTION", "Refraction Corr.",
                       MAIN_CONTROL_TAB, IP_RW, ISR_1OFMANY, 0, STATE_IDLE);
    // The pier side becomes writable so that ISNewSwitch can send a client's choice to the
    // controller.
    pierSideProperty.p = IP_RW;
    return ok;
}

void LX200Pulsar2::ISGetProperties(const char* dev) {
    // A null dev means a request for every device, so it is passed on too. Any other device name
    // is ignored.
    if (dev == nullptr || same(dev, getDeviceName())) LX200Generic::ISGetProperties(dev);
}

// On connect, the extra vectors are defined first and getBasicData then fills them from the
// controller. On disconnect, they are removed by name.
bool LX200Pulsar2::updateProperties() {
    LX200Generic::updateProperties();
    if (isConnected()) {
        defineSwitch(&peCorrectionSP);
        defineSwitch(&poleCrossingSP);
        defineSwitch(&refractionSP);
        getBasicData();
    } else {
        deleteProperty(peCorrectionSP.name);
        deleteProperty(poleCrossingSP.name);
        deleteProperty(refractionSP.name);
    }
    return true;
}

// After a successful base connect, a mount the framework believes is parked is unparked. UnPark's
// result is ignored, so connecting succeeds even if the wake-up fails.
bool LX200Pulsar2::Connect() {
    const bool connected = LX200Generic::Connect();
    if (connected) {
        if (isParked()) {
            MOUNT_LOG(Logger::DBG_DEBUG, "%s", "Trying to wake up the mount.");
            (void)UnPark();
        } else {
            MOUNT_LOG(Logger::DBG_DEBUG, "The mount is already tracking.");
        }
    }
    return connected;
}

bool LX200Pulsar2::Handshake() {
    // No exchange happens here. The controller is actually probed in checkConnection.
    return true;
}

// Asks for the version up to twice, 50 ms apart, and fails only if both attempts fail. The sscanf
// result is ignored, so a reply in an unexpected layout still connects with an empty version and a
// zero date.
bool LX200Pulsar2::checkConnection() {
    if (isSimulation()) return true;
    if (!LX200Generic::checkConnection()) return false;
    MOUNT_LOG(Logger::DBG_DEBUG, "Checking Pulsar version ...");
    char answer[64] = "";
    bool ok = false;
    for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
        ok = P2::send(portFd, ":YV#") && P2::receive(portFd, answer);
        if (!ok) pauseMs(VERSION_RETRY_MS);
    }
    if (!ok) return false;
    char version[9] = "";
    int year = 0, month = 0, day = 0;
    (void)std::sscanf(answer, "PULSAR V%8s ,%4d.%2d.%2d. ", version, &year, &month, &day);
    // The label depends only on the version's first character: anything above '2' is logged as
    // Pulsar2, and anything else as Pulsar.
    MOUNT_LOG(Logger::DBG_SESSION, "%s version %s dated %04d.%02d.%02d", version[0] > '2' ? "Pulsar2" : "Pulsar",
              version, year, month, day);
    return true;
}

void LX200Pulsar2::readPierSide() {
    int side = -1;
    if (P2::getInt(portFd, "#:YGN#", &side)) {
        // 0 means east, and any other integer is treated as west.
        setPierSide(side == 0 ? SIDE_EAST : SIDE_WEST);
    } else {
        pierSideProperty.s = STATE_ALERT;
        IDSetSwitch(&pierSideProperty, "Can't check at which side of the pier the telescope is.");
    }
}

// Order matters. Long format is requested first so that the RA/Dec reads parse fully. A failed
// coordinate read returns early and skips everything after it, including location and time. In
// simulation, only location and time run, using their built-in defaults.
void LX200Pulsar2::getBasicData() {
    if (!isSimulation()) {
        if (!P2::ensureLongFormat(portFd))
            MOUNT_LOG(Logger::DBG_DEBUG, "Failed to ensure that long format coordinates are used.");
        if (!P2::getSexa(portFd, "#:GR#", &currentRA) || !P2::getSexa(portFd, "#:GD#", &currentDE)) {
            eqCoordsProperty.s = STATE_ALERT;
            IDSetNumber(&eqCoordsProperty, "Error reading RA/DEC.");
            return;
        }
        NewRaDec(currentRA, currentDE);
        readPierSide();

        P2::PECorrection peRa{}, peDec{};
        // Only the RA-axis value drives the switch. The Dec-axis value read alongside it is not
        // shown.
        if (P2::getPECorrection(portFd, &peRa, &peDec) && showIndex(peCorrectionSP, peRa)) {
            IDSetSwitch(&peCorrectionSP, nullptr);
        } else {
            peCorrectionSP.s = STATE_ALERT;
            IDSetSwitch(&peCorrectionSP, "Can't check whether PEC is enabled.");
        }
        int crossing = -1;
        if (P2::getInt(portFd, "#:YGQ#", &crossing) && showIndex(poleCrossingSP, crossing)) {
            IDSetSwitch(&poleCrossingSP, nullptr);
        } else {
            poleCrossingSP.s = STATE_ALERT;
            IDSetSwitch(&poleCrossingSP, "Can't check whether pole crossing is enabled.");
        }
        P2::RCorrection rRa{}, rDec{};
        // As with PEC, the switch reflects the RA-axis refraction setting only.
        if (P2::getRCorrection(portFd, &rRa, &rDec) && showIndex(refractionSP, rRa)) {
            IDSetSwitch(&refractionSP, nullptr);
        } else {
            refractionSP.s = STATE_ALERT;
            IDSetSwitch(&refractionSP, "Can't check whether refraction correction is enabled.");
        }
    }
    (void)sendScopeLocation();
    (void)sendScopeTime();
}

bool LX200Pulsar2::sendScopeLocation() {
    locationProperty.s = STATE_OK;
    // These defaults are what simulation reports, since no query is made there.
    int dd = 29, dm = 30;
    bool negative = false;
    if (!isSimulation() && !P2::getDegreesMinutes(portFd, "#:Gt#", &dd, &dm, &negative)) {
        IDMessage(getDeviceName(), "Failed to get site latitude from Pulsar controller.");
        locationProperty.s = STATE_ALERT;
    } else {
        // The sign comes from the text: a 0-degree reply has none in its number.
        const double latitude = dm / 60.0 + std::abs(dd);
        locationProperty.np[0].value = negative || dd < 0 ? -latitude : latitude;
        MOUNT_LOG(Logger::DBG_DEBUG, "Pulsar latitude: %d:%d", dd, dm);
    }
    dd = 48;
    dm = 0;
    negative = false;
    if (!isSimulation() && !P2::getDegreesMinutes(portFd, "#:Gg#", &dd, &dm, &negative)) {
        IDMessage(getDeviceName(), "Failed to get site longitude from Pulsar controller.");
        locationProperty.s = STATE_ALERT;
    } else {
        // The controller counts west positive; east of Greenwich it sends a '-'.
        const double west = std::abs(dd) + dm / 60.0;
        // The reply is converted to east longitude in the range 0 to 360. A west reading of 48:00
        // becomes 312. A '-' reply such as "-10:00" stays 10 east. An exact 0:00 stays 0 rather
        // than becoming 360.
        const bool isWest = !negative && dd >= 0 && west > 0;
        locationProperty.np[1].value = isWest ? 360.0 - west : west;
        MOUNT_LOG(Logger::DBG_DEBUG, "Pulsar longitude: %d:%d", dd, dm);
        // The location is saved whenever the longitude was read, even if the latitude read failed
        // above.
        saveConfig(true, locationProperty.name);
    }
    IDSetNumber(&locationProperty, nullptr);
    // true only when neither read failed, since either failure sets STATE_ALERT.
    return locationProperty.s == STATE_OK;
}

bool LX200Pulsar2::sendScopeTime() {
    std::tm fields{};
    int hours = 0, minutes = 0, seconds = 0;
    if (isSimulation()) {
        const std::time_t now = static_cast<std::time_t>(ZANT::clockNow());
        gmtime_r(&now, &fields);
        hours = fields.tm_hour;
        minutes = fields.tm_min;
        seconds = fields.tm_sec;
    } else {
        int month = 0, day = 0, year = 0;
        // The time is read before the date. Either failure returns before timeProperty is touched,
        // so clients keep the previous value.
        if (!P2::getUTCTime(portFd, &hours, &minutes, &seconds) || !P2::getUTCDate(portFd, &month, &day, &year))
            return false;
        fields.tm_hour = hours;
        fields.tm_min = minutes;
        fields.tm_sec = seconds;
        fields.tm_mday = day;
        fields.tm_mon = month - 1;
        fields.tm_year = year - 1900;
    }
    // A normalisation only: the controller's fields are UTC, whatever the host's zone.
    const std::time_t t = timegm(&fields);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char utcText[32];
    std::strftime(utcText, sizeof utcText, "%Y-%m-%dT%H:%M:%S", &utc);
    IUSaveText(&timeProperty.tp[0], utcText);
    // The offset text is always "0", because the value stored in element 0 is already UTC.
    IUSaveText(&timeProperty.tp[1], "0");
    if (ZANT::Logger::getInstance().debugOn()) {
        IDLog("Telescope Local Time: %02d:%02d:%02d\n", hours, minutes, seconds);
        IDLog("Telescope TimeT Offset: %s\n", timeProperty.tp[1].text);
        IDLog("Telescope UTC Time: %s\n", timeProperty.tp[0].text);
    }
    timeProperty.s = STATE_OK;
    IDSetText(&timeProperty, nullptr);
    return true;
}

bool LX200Pulsar2::ReadScopeStatus() {
    if (!isConnected()) return false;
    if (isSimulation()) {
        mountSim();
        return true;
    }
    // Completion is checked before this poll's coordinates are read, so isSlewComplete's nearness
    // test uses the position from the previous poll.
    if (mountStatus == MOUNT_PARKING && isSlewComplete()) {
        SetParked(true);
    } else if (mountStatus == MOUNT_SLEWING && isSlewComplete()) {
        // At the end of a slew, element 1 of the slew-rate switch is selected, if the vector has
        // one.
        if (slewRateProperty.nsp >= 2) {
            IUResetSwitch(&slewRateProperty);
            slewRateProperty.sp[1].s = SWITCH_ON;
            IDSetSwitch(&slewRateProperty, nullptr);
        }
        mountStatus = MOUNT_TRACKING;
        IDMessage(getDeviceName(), "Slew is complete. Tracking...");
    }
    bool ok = true;
    if (!P2::getSexa(portFd, "#:GR#", &currentRA) || !P2::getSexa(portFd, "#:GD#", &currentDE)) {
        eqCoordsProperty.s = STATE_ALERT;
        IDSetNumber(&eqCoordsProperty, "Error reading RA/DEC.");
        ok = false;
    } else {
        NewRaDec(currentRA, currentDE);
    }
    // Pier side is refreshed even when the coordinate read fails, but the return value still
    // reports that failure.
    readPierSide();
    return ok;
}

// During parking, a failed "#:YGj#" read or any value other than 1 counts as finished. During a
// slew, the controller's "#:YGi#" flag decides, and justStartedSlewing keeps a slew from ending
// before the controller has once reported 1, unless the mount is already within the near limits.
// If that query fails, the result falls back to nearness alone. Any other status returns false.
bool LX200Pulsar2::isSlewComplete() {
    if (mountStatus == MOUNT_PARKING) {
        int parking = -1;
        return !P2::getInt(portFd, "#:YGj#", &parking) || parking != 1;
    }
    if (mountStatus != MOUNT_SLEWING) return false;
    const bool near =
        std::fabs(currentRA - targetRA) <= NEAR_RA_HOURS && std::fabs(currentDE - targetDE) <= NEAR_DEC_DEGREES;
    if (justStartedSlewing && near) {
        justStartedSlewing = false;
        return true;
    }
    int slewing = -1;
    if (P2::getInt(portFd, "#:YGi#", &slewing)) {
        if (slewing == 1) {
            justStartedSlewing = false;
            return false;
        }
        // A 0 right after Goto may come before the controller has begun moving, so it ends the
        // slew only once a 1 has been seen.
        return !justStartedSlewing;
    }
    if (!near) return false;
    justStartedSlewing = false;
    return true;
}

bool LX200Pulsar2::abortRunningSlew() {
    // "#:Q#" is only written; success means the write succeeded, not that the controller confirmed
    // it.
    if (!isSimulation() && !P2::send(portFd, "#:Q#")) {
        abortProperty.s = STATE_ALERT;
        IDSetSwitch(&abortProperty, "Abort slew failed.");
        return false;
    }
    abortProperty.s = STATE_OK;
    eqCoordsProperty.s = STATE_IDLE;
    IDSetSwitch(&abortProperty, "Slew aborted.");
    IDSetNumber(&eqCoordsProperty, nullptr);
    // Manual N/S or W/E motion also stops with an abort, so busy motion switches are cleared and
    // republished.
    if (motionNSProperty.s == STATE_BUSY || motionWEProperty.s == STATE_BUSY) {
        motionNSProperty.s = motionWEProperty.s = STATE_IDLE;
        eqCoordsProperty.s = STATE_IDLE;
        IUResetSwitch(&motionNSProperty);
        IUResetSwitch(&motionWEProperty);
        IDSetSwitch(&motionNSProperty, nullptr);
        IDSetSwitch(&motionWEProperty, nullptr);
    }
    // The pause gives the controller time to settle before the caller sends the next command, such
    // as a new target.
    pauseMs(ABORT_SETTLE_MS);
    return true;
}

namespace {
bool setObjectRADec(int fd, double ra, double dec) {
    // RA goes first, and Dec is sent only if the controller accepted RA with '1'.
    return Pulsar2Commands::setObjectRA(fd, ra) && Pulsar2Commands::setObjectDEC(fd, dec);
}

bool setSiteLatLong(int fd, double longitude, double latitude) {
    // East longitude is converted to the controller's west-positive form, so 312 east goes out as
    // 48. Latitude is sent only if the longitude was accepted.
    return Pulsar2Commands::setDegreesMinutes(fd, "Sl", 360.0 - longitude) &&
           Pulsar2Commands::setDegreesMinutes(fd, "St", latitude);
}
}  // namespace

bool LX200Pulsar2::Goto(double ra, double dec) {
    // The targets are stored before any exchange because isSlewComplete compares against them, and
    // they stay set even if the slew is refused.
    targetRA = ra;
    targetDE = dec;
    char raText[64] = "", decText[64] = "";
    fs_sexa(raText, targetRA, 2, 3600);
    fs_sexa(decText, targetDE, 2, 3600);
    // A slew still running is aborted first. If the abort write fails, the new goto is not
    // attempted.
    if (eqCoordsProperty.s == STATE_BUSY && !abortRunningSlew()) return false;
    if (!isSimulation()) {
        if (!setObjectRADec(portFd, targetRA, targetDE)) {
            eqCoordsProperty.s = STATE_ALERT;
            IDSetNumber(&eqCoordsProperty, "Error setting RA/DEC.");
            return false;
        }
        char answer[64] = "";
        // Only a reply starting with '0' counts as an accepted slew. Any other text, or no reply,
        // is reported and passed to slewError.
        if (P2::send(portFd, "#:MS#") && P2::receive(portFd, answer) && answer[0] == '0') {
            justStartedSlewing = true;
        } else {
            eqCoordsProperty.s = STATE_ALERT;
            IDSetNumber(&eqCoordsProperty, "Error Slewing to JNow RA %s - DEC %s\n", raText, decText);
            slewError(3);
            return false;
        }
    }
    mountStatus = MOUNT_SLEWING;
    MOUNT_LOG(Logger::DBG_SESSION, "Slewing to RA: %s - DEC: %s", raText, decText);
    return true;
}

bool LX200Pulsar2::Sync(double ra, double dec) {
    if (!isSimulation()) {
        const char* failure = nullptr;
        if (!setObjectRADec(portFd, ra, dec)) {
            failure = "Error setting RA/DEC. Unable to Sync.";
        } else {
            // The controller gets 300 ms after the target is set before "#:CM#" is sent. A failed
            // write returns without raising an alert.
            pauseMs(SYNC_SETTLE_MS);
            if (!P2::send(portFd, "#:CM#")) return false;
            MOUNT_LOG(Logger::DBG_SESSION, "Reading sync response");
            char first[64] = "", second[64] = "";
            const bool gotFirst = P2::receive(portFd, first);
            if (gotFirst) MOUNT_LOG(Logger::DBG_DEBUG, "First synchronization string: '%s'.", first);
            // Two reply strings are expected. The second is read only if the first arrived, and
            // missing either one fails the sync.
            const bool gotSecond = gotFirst && P2::receive(portFd, second);
            if (gotSecond) MOUNT_LOG(Logger::DBG_DEBUG, "Second synchronization string: '%s'.", second);
            if (!gotSecond) failure = "Synchronization failed.";
        }
        if (failure) {
            eqCoordsProperty.s = STATE_ALERT;
            IDSetNumber(&eqCoordsProperty, "%s", failure);
            return false;
        }
    }
    // The synced coordinates are published directly rather than read back from the controller.
    currentRA = ra;
    currentDE = dec;
    MOUNT_LOG(Logger::DBG_SESSION, "Synchronization successful.");
    eqCoordsProperty.s = STATE_OK;
    NewRaDec(currentRA, currentDE);
    return true;
}

bool LX200Pulsar2::Park() {
    if (!isSimulation()) {
        int defined = -1, parked = -1;
        // Parking needs a defined park position, which must read exactly 1. A failed read is
        // treated the same as no position.
        if (!P2::getInt(portFd, "#:YGh#", &defined) || defined != 1) {
            parkProperty.s = STATE_ALERT;
            IDSetSwitch(&parkProperty, "No parking position defined.");
            return false;
        }
        // Parking is refused only when the controller positively reports parked. If that query
        // fails, parking proceeds.
        if (P2::getInt(portFd, "#:YGk#", &parked) && parked == 1) {
            parkProperty.s = STATE_ALERT;
            IDSetSwitch(&parkProperty, "Scope has already been parked.");
            return false;
        }
    }
    if (eqCoordsProperty.s == STATE_BUSY && !abortRunningSlew()) return false;
    if (!isSimulation()) {
        int started = 0;
        // The park command's integer reply must be 1. After that, ReadScopeStatus polls "#:YGj#"
        // until isSlewComplete sees parking end.
        if (!P2::getInt(portFd, "#:YH#", &started) || started != 1) {
            parkProperty.s = STATE_ALERT;
            IDSetSwitch(&parkProperty, "Parking Failed.");
            return false;
        }
    }
    parkProperty.s = STATE_BUSY;
    mountStatus = MOUNT_PARKING;
    IDMessage(getDeviceName(), "Parking telescope in progress...");
    return true;
}

bool LX200Pulsar2::UnPark() {
    if (!isSimulation()) {
        int parked = -1, unparked = 0;
        // Unparking is attempted only when the controller confirms it is parked. A failed read is
        // reported as not parked.
        if (!P2::getInt(portFd, "#:YGk#", &parked) || parked != 1) {
            parkProperty.s = STATE_ALERT;
            IDSetSwitch(&parkProperty, "Mount is not parked.");
            return false;
        }
        // The unpark command's integer reply must be exactly 1 before the local park state is
        // cleared.
        if (!P2::getInt(portFd, "#:YL#", &unparked) || unparked != 1) {
            parkProperty.s = STATE_ALERT;
            IDSetSwitch(&parkProperty, "Unparking failed.");
            return false;
        }
    }
    parkProperty.s = STATE_OK;
    mountStatus = MOUNT_IDLE;
    SetParked(false);
    IDMessage(getDeviceName(), "Telescope has been unparked.");
    return true;
}

bool LX200Pulsar2::Abort() {
    if (!isSimulation() && !P2::send(portFd, "#:Q#")) {
        MOUNT_LOG(Logger::DBG_ERROR, "Failed to abort slew.");
        return false;
    }
    // The slew this ends may never have been seen running; the next poll must be able to end it.
    justStartedSlewing = false;
    // Guide state is reset only if a guide was busy. Both axes' timers are removed, so no pending
    // timeout callback fires after the abort.
    if (guideNSProperty.s == STATE_BUSY || guideWEProperty.s == STATE_BUSY) {
        guideNSProperty.s = guideWEProperty.s = STATE_IDLE;
        for (int i = 0; i < guideNSProperty.nnp; ++i) guideNSProperty.np[i].value = 0;
        for (int i = 0; i < guideWEProperty.nnp; ++i) guideWEProperty.np[i].value = 0;
        if (guideTimerNS) {
            IERmTimer(guideTimerNS);
            guideTimerNS = 0;
        }
        if (guideTimerWE) {
            IERmTimer(guideTimerWE);
            guideTimerWE = 0;
        }
        IDMessage(getDeviceName(), "Guide aborted.");
        IDSetNumber(&guideNSProperty, nullptr);
        IDSetNumber(&guideWEProperty, nullptr);
    }
    return true;
}

bool LX200Pulsar2::MoveNS(ZANT_DIR_NS dir, TelescopeMotionCommand command) {
    const bool north = dir == DIR_NORTH;
    const P2::Direction d = north ? P2::DirectionNorth : P2::DirectionSouth;
    const char* label = north ? "North" : "South";
    // Only MOTION_START and MOTION_STOP send anything. Any other command value returns true
    // without touching the port.
    if (command == MOTION_START) {
        if (!isSimulation() && !P2::moveTo(portFd, d)) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error starting N/S motion.");
            return false;
        }
        MOUNT_LOG(Logger::DBG_SESSION, "Moving toward %s.", label);
    } else if (command == MOTION_STOP) {
        if (!isSimulation() && !P2::haltMovement(portFd, d)) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error stopping N/S motion.");
            return false;
        }
        MOUNT_LOG(Logger::DBG_SESSION, "Movement toward %s halted.", label);
    }
    return true;
}

bool LX200Pulsar2::MoveWE(ZANT_DIR_WE dir, TelescopeMotionCommand command) {
    const bool west = dir == DIR_WEST;
    const P2::Direction d = west ? P2::DirectionWest : P2::DirectionEast;
    const char* label = west ? "West" : "East";
    // Same structure as MoveNS. West maps to DirectionWest, and anything else maps to east.
    if (command == MOTION_START) {
        if (!isSimulation() && !P2::moveTo(portFd, d)) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error starting W/E motion.");
            return false;
        }
        MOUNT_LOG(Logger::DBG_SESSION, "Moving toward %s.", label);
    } else if (command == MOTION_STOP) {
        if (!isSimulation() && !P2::haltMovement(portFd, d)) {
            MOUNT_LOG(Logger::DBG_ERROR, "Error stopping W/E motion.");
            return false;
        }
        MOUNT_LOG(Logger::DBG_SESSION, "Movement toward %s halted.", label);
    }
    return true;
}

bool LX200Pulsar2::SetSlewRate(int index) {
    // The switch index is reversed into a SlewMode, so index 0 becomes mode 3. A resulting mode
    // outside the range fails in setSlewMode.
    if (!isSimulation() && !P2::setSlewMode(portFd, static_cast<P2::SlewMode>(3 - index))) {
        slewRateProperty.s = STATE_ALERT;
        IDSetSwitch(&slewRateProperty, "Error setting slew mode.");
        return false;
    }
    slewRateProperty.s = STATE_OK;
    IDSetSwitch(&slewRateProperty, nullptr);
    return true;
}

// Runs one guide step on one axis, either as a timed pulse command or by starting a guide-rate
// move. In both cases it arms a timer for ms, and the timeout helper for that axis handles expiry.
// motionIndex selects the motion switch element: 0 is north or west, and 1 is south or east.
IPState LX200Pulsar2::guide(bool northSouth, P2::Direction direction, int motionIndex, uint32_t ms) {
    ISwitchVectorProperty& motion = northSouth ? motionNSProperty : motionWEProperty;
    if (usePulseCommand) {
        if (motion.s == STATE_BUSY) {
            // Any manual move on this axis is stopped first. An index of 0 or less, including -1
            // when no element is on, is treated as north or west.
            const int on = IUFindOnSwitchIndex(&motion);
            if (northSouth)
                (void)MoveNS(on <= 0 ? DIR_NORTH : DIR_SOUTH, MOTION_STOP);
            else
                (void)MoveWE(on <= 0 ? DIR_WEST : DIR_EAST, MOTION_STOP);
        }
    } else if (motionNSProperty.s == STATE_BUSY || motionWEProperty.s == STATE_BUSY) {
        // Without pulse commands, guiding drives the same motors as manual motion, so it is
        // refused while either axis is moving.
        MOUNT_LOG(Logger::DBG_ERROR, "Cannot guide while moving.");
        return STATE_ALERT;
    }
    int& timer = northSouth ? guideTimerNS : guideTimerWE;
    // A pending timer for this axis is removed, so a new guide call restarts the timing instead of
    // letting the earlier timeout cut it short.
    if (timer != 0) {
        IERmTimer(timer);
        timer = 0;
    }
    if (usePulseCommand) {
        (void)P2::pulseGuide(portFd, direction, static_cast<float>(ms));
    } else {
        // The guide rate must be selected before the move starts, otherwise the motion would run
        // at whatever rate was last chosen.
        if (!P2::setSlewMode(portFd, P2::RateGuide)) {
            slewRateProperty.s = STATE_ALERT;
            IDSetSwitch(&slewRateProperty, "Error setting slew mode.");
            return STATE_ALERT;
        }
        IUResetSwitch(&motion);
        motion.sp[motionIndex].s = SWITCH_ON;
        motion.s = STATE_BUSY;
        if (northSouth)
            (void)MoveNS(motionIndex == 0 ? DIR_NORTH : DIR_SOUTH, MOTION_START);
        else
            (void)MoveWE(motionIndex == 0 ? DIR_WEST : DIR_EAST, MOTION_START);
        IDSetSwitch(&motion, nullptr);
    }
    // Element 0 of the slew-rate switch is shown as selected after any guide.
    if (slewRateProperty.nsp > 0) {
        IUResetSwitch(&slewRateProperty);
        slewRateProperty.sp[0].s = SWITCH_ON;
        IDSetSwitch(&slewRateProperty, nullptr);
    }
    // The timer takes an int, so durations above INT32_MAX are clamped rather than wrapping
    // negative.
    const int delay = ms > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(ms);
    timer = IEAddTimer(delay, northSouth ? guideTimeoutHelperNS : guideTimeoutHelperWE, this);
    return STATE_BUSY;
}

IPState LX200Pulsar2::GuideNorth(uint32_t ms) {
    // North and west use motion element 0; south and east use element 1. This matches the index
    // mapping in guide's MoveNS and MoveWE calls.
    return guide(true, P2::DirectionNorth, 0, ms);
}
IPState LX200Pulsar2::GuideSouth(uint32_t ms) {
    return guide(true, P2::DirectionSouth, 1, ms);
}
IPState LX200Pulsar2::GuideEast(uint32_t ms) {
    return guide(false, P2::DirectionEast, 1, ms);
}
IPState LX200Pulsar2::GuideWest(uint32_t ms) {
    return guide(false, P2::DirectionWest, 0, ms);
}

bool LX200Pulsar2::updateTime(ln_date* utc, double /*utcOffset*/) {
    if (isSimulation()) return true;
    ln_zonedate ltm{};
    // A zone offset of 0 keeps the converted fields in UTC. The controller is given UTC, and the
    // client's offset is ignored.
    ln_date_to_zonedate(utc, &ltm, 0);
    julianDay = ln_get_julian_day(utc);
    MOUNT_LOG(Logger::DBG_DEBUG, "New JD is %f", julianDay);
    // Fractional seconds are truncated. The date is sent only after the time has been accepted.
    if (!P2::setTime(portFd, ltm.hours, ltm.minutes, static_cast<int>(ltm.seconds))) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting UTC time.");
        return false;
    }
    if (!P2::setDate(portFd, ltm.days, ltm.months, ltm.years)) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting UTC date.");
        return false;
    }
    MOUNT_LOG(Logger::DBG_SESSION, "Time updated, updating planetary data...");
    return true;
}

bool LX200Pulsar2::updateLocation(double latitude, double longitude, double /*elevation*/) {
    if (isSimulation()) return true;
    // Elevation is not sent. On failure, no message about the new site is shown.
    if (!setSiteLatLong(portFd, longitude, latitude)) {
        MOUNT_LOG(Logger::DBG_ERROR, "Error setting site coordinates");
        return false;
    }
    char latText[64] = "", longText[64] = "";
    fs_sexa(latText, latitude, 3, 3600);
    fs_sexa(longText, longitude, 4, 3600);
    // %.32s caps each formatted coordinate, so the message cannot grow with unexpected fs_sexa
    // output.
    IDMessage(getDeviceName(), "Site location updated to Lat %.32s - Long %.32s", latText, longText);
    return true;
}

bool LX200Pulsar2::ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    // Text changes need no Pulsar-specific handling and go straight to the base class.
    return LX200Generic::ISNewText(dev, name, texts, names, n);
}

// For the four vectors listed, the client's choice is applied locally and then sent to the
// controller, and the vector's state shows whether the controller confirmed it. In simulation, the
// loop breaks after the local update, so the vector is also handed to the base class below. Names
// not in the table go straight to the base class.
bool LX200Pulsar2::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (same(dev, getDeviceName())) {
        struct Setting {
            ISwitchVectorProperty* vp;
            const char* failure;
        } settings[] = {
            {&pierSideProperty, "Could not set side of mount"},
            {&peCorrectionSP, "Could not change the periodic error correction"},
            {&poleCrossingSP, "Could not change the pole crossing"},
            {&refractionSP, "Could not change the refraction correction"},
        };
        for (auto& s : settings) {
            if (!same(name, s.vp->name)) continue;
            // A rejected update returns at once, before anything is sent to the controller.
            if (IUUpdateSwitch(s.vp, states, names, n) < 0) return false;
            if (isSimulation()) break;
            // Element 1 is the "on" choice for every vector in the table, and for the pier side it
            // means east.
            const bool on = s.vp->sp[1].s == SWITCH_ON;
            bool ok = false;
            if (s.vp == &pierSideProperty)
                // Element 1 is east; the controller's digit is 0 for east, 1 for west.
                ok = P2::setSideOfPier(portFd, on ? P2::EastOfPier : P2::WestOfPier);
            else if (s.vp == &peCorrectionSP)
                ok = P2::setPECorrection(portFd, on ? P2::PECorrectionOn : P2::PECorrectionOff, P2::PECorrectionOff);
            else if (s.vp == &poleCrossingSP)
                ok = P2::setPoleCrossing(portFd, on ? P2::PoleCrossingOn : P2::PoleCrossingOff);
            else
                ok = P2::setRCorrection(portFd, on ? P2::RCorrectionOn : P2::RCorrectionOff,
                                        on ? P2::RCorrectionOn : P2::RCorrectionOff);
            // The switch keeps the client's choice even when the controller rejects it. Only the
            // vector's state shows the failure.
            s.vp->s = ok ? STATE_OK : STATE_ALERT;
            if (ok)
                IDSetSwitch(s.vp, nullptr);
            else
                IDSetSwitch(s.vp, "%s", s.failure);
            return ok;
        }
    }
    return LX200Generic::ISNewSwitch(dev, name, states, names, n);
}
