// The Astro-Physics command layer: the commands of the Astro-Physics controllers that differ from
// the LX200 set, most with the "#:" prefix. Exported under their plain names. Port first; results:
// 0 success, -1 the layer's own failure (refused, unparsable, argument outside its table), another
// negative value a tty error code passed on unchanged, 1 where a function says so.
//
// The setters with a status reply go through setStandardProcedure, so they run under
// lx200CommsLock; every other function writes and reads the port itself without the lock.
#pragma once

#include <cstddef>

namespace ZANT {
class Telescope;
}

extern "C" {

// Device name and level of the layer's "CMD"/"RES" lines (set by set_lx200ap_name).
extern char lx200ap_name[64];
extern unsigned int AP_DBG_SCOPE;

void set_lx200ap_name(const char* deviceName, unsigned int debugLevel);

// Connection probe with "#:GG#"; no mount class calls it.
int check_lx200ap_connection(int fd);

// The controller's UTC offset in hours, its encoded negative replies decoded.
int getAPUTCOffset(int fd, double* value);

/* Setters with a status reply */
int setAPObjectAZ(int fd, double az);
int setAPObjectAlt(int fd, double alt);
int setAPUTCOffset(int fd, double hours);
int setAPObjectRA(int fd, double ra);
int setAPObjectDEC(int fd, double dec);
int setAPSiteLongitude(int fd, double Long);
int setAPSiteLatitude(int fd, double Lat);

/* Sync on the current target; the reply (without its '#') goes into `matchedObject` of `size`
   bytes (callers pass 64). */
int APSyncCM(int fd, char* matchedObject, std::size_t size);
int APSyncCMR(int fd, char* matchedObject, std::size_t size);
/* The object's coordinates, then the chosen sync (`recalibrate`: ":CMR#", else the generic ":CM#").
   0; -1 when the coordinates were not taken; -2 when the sync failed. */
int APSyncTo(int fd, double ra, double dec, bool recalibrate, char* matchedObject, std::size_t size);

/* Selections without a reply */
int selectAPMoveToRate(int fd, int moveToRate);
int selectAPSlewRate(int fd, int slewRate);
int selectAPTrackingMode(int fd, int trackMode);
int selectAPGuideRate(int fd, int guideRate);
int swapAPButtons(int fd, int currentSwap);
int selectAPPECState(int fd, int pecstate);

/* Custom tracking rates, one reply byte each (not examined) */
int setAPRATrackRate(int fd, double rate);
int setAPDETrackRate(int fd, double rate);

// Pulse guide in an LX200 direction code (0 north, 1 west, 2 east, 3 south), at most 999 ms;
// 1 for another direction.
int APSendPulseCmd(int fd, int direction, int duration_msec);
}

namespace lx200ap {

// The pier-side exchange of every Astro-Physics mount: ":pS#", its reply read up to '#' into 16
// bytes; exactly "East" or "West" sets `mount`'s pier side, anything else leaves it. Lines go
// under the mount's name with the caller's source unit (`unit`, e.g. __FILE__).
void syncSideOfPier(ZANT::Telescope& mount, int fd, const char* unit);

// The ":pS#" read's time-out in seconds (3). Tests may lower it.
int pierSideTimeout();
void setPierSideTimeoutForTests(int seconds);

// The sync of every Astro-Physics mount: `choice` 0 sends the generic ":CM#", 1 ":CMR#" (after
// the object's coordinates); any other choice sends nothing and fails, since a sync that never
// reaches the mount must not be reported as done. A simulated mount sends nothing. nullptr when
// done (`reply` holds the controller's answer), else the text to alert the coordinates with.
const char* syncFailure(int fd, bool simulated, int choice, double ra, double dec, char* reply, std::size_t size);

}  // namespace lx200ap
