// The experimental Astro-Physics helper layer: raw writes and the status read, logged under the
// mount's name.
#include "lx200ap_experimentaldriver.h"

#include <cstdio>
#include <cstring>

#include "lx200constants.h"
#include "lx200driver.h"
#include "zant/logger.h"
#include "zant/tty.h"

// Device name used as the tag of every log line in this file; set_lx200ap_exp_name fills it, and
// it stays empty until then.
char lx200ap_exp_name[64] = "";
// Log level for the raw command lines, so they can be switched on apart from the debug notices.
unsigned int AP_EXP_DBG_SCOPE = 0;

#define AP_EXP_LOG(level, ...) ZANT_LOG(lx200ap_exp_name, (level), __VA_ARGS__)

namespace {

using ZANT::Logger;

// Logs the notice at debug level and the command at AP_EXP_DBG_SCOPE, then writes the command. It
// returns 0 when the write succeeds and the tty error code otherwise. No reply is read and input
// is not flushed, so any answer from the mount stays in the input buffer for the next reader.
int writeCommand(int fd, const char* command, const char* notice) {
    AP_EXP_LOG(Logger::DBG_DEBUG, "%s", notice);
    AP_EXP_LOG(AP_EXP_DBG_SCOPE, "CMD <%s>", command);
    int n = 0;
    const int rc = tty_write_string(fd, command, &n);
    return rc != TTY_OK ? rc : 0;
}

}  // namespace

extern "C" {

void set_lx200ap_exp_name(const char* deviceName, unsigned int debugLevel) {
    // A null name becomes an empty tag, and snprintf truncates a long one to 63 characters plus
    // the terminator.
    std::snprintf(lx200ap_exp_name, sizeof lx200ap_exp_name, "%s", deviceName ? deviceName : "");
    AP_EXP_DBG_SCOPE = debugLevel;
}

int APParkMount(int fd) {
    return writeCommand(fd, lx200ap::PARK, "APParkMount: Sending park command.");
}

int APUnParkMount(int fd) {
    return writeCommand(fd, lx200ap::UNPARK, "APUnParkMount: Sending unpark command.");
}

// Maps index 0 to the guide-rate command and indices 1 to 4 to "#:RC0#" through "#:RC3#". For
// example, index 2 writes "#:RC1#".
int selectAPCenterRate(int fd, int index) {
    static const struct {
        const char* command;
        const char* notice;
    } table[] = {
        {"#:RG#", "selectAPMoveToRate: Setting move to rate to GUIDE"},
        {"#:RC0#", "selectAPMoveToRate: Setting move to rate to 12x"},
        {"#:RC1#", "selectAPMoveToRate: Setting move to rate to 64x"},
        {"#:RC2#", "selectAPMoveToRate: Setting move to rate to 600x"},
        {"#:RC3#", "selectAPMoveToRate: Setting move to rate to 1200x"},
    };
    // The bound is taken from the table size, so with 5 entries any index below 0 or above 4
    // returns -1 without writing.
    if (index < 0 || index >= static_cast<int>(sizeof table / sizeof table[0])) return -1;
    return writeCommand(fd, table[index].command, table[index].notice);
}

int check_lx200ap_status(int fd, char* park, char* slew) {
    AP_EXP_LOG(Logger::DBG_DEBUG, "EXPERIMENTAL: check status...");
    // Descriptor 0 is rejected as well as negative ones.
    if (fd <= 0) {
        AP_EXP_LOG(Logger::DBG_ERROR, "check_lx200ap_connection: not a valid file descriptor received");
        return -1;
    }
    int n = 0;
    int rc = tty_write_string(fd, lx200ap::STATUS, &n);
    if (rc != TTY_OK) {
        AP_EXP_LOG(Logger::DBG_ERROR, "check_lx200ap_connection: unsuccessful write to telescope, %d", rc);
        return rc;
    }
    char reply[lx200ap::STATUS_REPLY_SIZE] = {};
    n = 0;
    rc = tty_read_section(fd, reply, lx200::TERMINATOR, getLX200Timeout(), &n);
    (void)tty_drain_input(fd);
    if (rc == TTY_OVERFLOW) {
        AP_EXP_LOG(Logger::DBG_ERROR, "check_lx200ap_status: reply longer than %d bytes.",
                   lx200ap::STATUS_REPLY_SIZE - 1);
        return rc;
    }
    // This is checked before the read code, so a timeout with fewer than 2 bytes reports -1 rather
    // than the tty error. A reply made of only the terminator (n of 1) also counts as nothing
    // received.
    if (n < 2) {
        AP_EXP_LOG(Logger::DBG_ERROR, "check_lx200ap_status: wrote, but nothing received.");
        return -1;
    }
    if (rc != TTY_OK) return rc;
    // Overwrites the last byte read, the terminator, with the string end. If n is 4 or less,
    // reply[3] is either that string end or a zero left from initialisation, so *slew receives
    // '\0'.
    reply[n - 1] = '\0';
    AP_EXP_LOG(Logger::DBG_DEBUG, "check_lx200ap_status: received bytes %d, [%s]", n, reply);
    // Each output pointer may be null; its value is then skipped.
    if (park) *park = reply[0];
    if (slew) *slew = reply[3];
    return 0;
}

}  // extern "C"
