// The LX200 command layer: one locked exchange per controller command on the mount's port
// (serial line, pseudo-terminal or TCP socket), used by every LX200-family mount class.
// Results: 0 success, -1 the layer's own failure (refused, unparsable, argument outside its
// table), another negative value a tty error code passed on unchanged, and a few documented
// non-negative answers.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

enum TFormat { PRECISION_LOW = 0, PRECISION_HIGH = 1, PRECISION_ULTRA_HIGH = 2 };

// Direction codes of the motion, halt and pulse commands (not the framework's direction values).
enum TDirection {
    LX200_DIR_NORTH = 0,
    LX200_DIR_WEST = 1,
    LX200_DIR_EAST = 2,
    LX200_DIR_SOUTH = 3,
    LX200_DIR_ALL = 4
};

// Serialises every exchange of the layer on the port.
extern std::mutex lx200CommsLock;
// Device name and level of the layer's log lines (set by setLX200Debug).
extern char lx200Name[64];
extern unsigned int DBG_SCOPE;
// Coordinate precision of the connected controller; only checkLX200Format changes it.
extern int controller_format;

void setLX200Debug(const char* deviceName, unsigned int debugLevel);

/* Exchanges */
int check_lx200_connection(int fd);
int ACK(int fd);
int getCommandSexa(int fd, double* value, const char* cmd);
int getCommandInt(int fd, int* value, const char* cmd);
// `data` must hold 64 bytes.
int getCommandString(int fd, char* data, const char* cmd);
int isSlewComplete(int fd);
int setStandardProcedure(int fd, const char* writeData);
int setCommandInt(int fd, int data, const char* cmd);
int setCommandXYZ(int fd, int x, int y, int z, const char* cmd);
int getLX200Format();
int checkLX200Format(int fd);

/* Getters (text buffers hold 64 bytes) */
int getCalendarDate(int fd, char* date);
int getTimeFormat(int fd, int* format);
int getSiteName(int fd, char* siteName, int siteNum);
// `negative` (optional) tells whether the degrees field carried '-', which a 0-degree reply
// otherwise loses.
int getSiteLatitude(int fd, int* dd, int* mm, bool* negative = nullptr);
int getSiteLongitude(int fd, int* ddd, int* mm, bool* negative = nullptr);
int getTrackFreq(int fd, double* value);
int getOTATemp(int fd, double* value);
int getHomeSearchStatus(int fd, int* status);

/* Setters with a status reply */
int setMinElevationLimit(int fd, int min);
int setMaxElevationLimit(int fd, int max);
int setMaxSlewRate(int fd, int slewRate);
int setUTCOffset(int fd, double hours);
int setSiteLongitude(int fd, double Long);
int setSiteLatitude(int fd, double Lat);
int setObjAz(int fd, double az);
int setObjAlt(int fd, double alt);
int setSiteName(int fd, const char* siteName, int siteNum);
// The first byte of a site name that cannot travel inside a command ('#', ':' or a byte outside
// printable ASCII), or null when the whole name can.
const char* findUnsendableSiteNameByte(const char* siteName);
int setTrackFreq(int fd, double trackF);
int setPreciseTrackFreq(int fd, double trackF);
int setObjectRA(int fd, double ra);
int setObjectDEC(int fd, double dec);
int selectSubCatalog(int fd, int catalog, int subCatalog);

/* Commands without a reply */
int setAlignmentMode(int fd, unsigned int alignMode);
int setSlewMode(int fd, int slewMode);
int setFocuserMotion(int fd, int motionType);
int setFocuserSpeedMode(int fd, int speedMode);
int setGPSFocuserSpeed(int fd, int speed);
int MoveTo(int fd, int direction);
int HaltMovement(int fd, int direction);
int abortSlew(int fd);
int SendPulseCmd(int fd, int direction, int duration_msec);
int selectSite(int fd, int siteNum);
int selectCatalogObject(int fd, int catalog, int NNNN);
int selectTrackingMode(int fd, int trackMode);

/* Exchanges with their own reply rules */
int Slew(int fd);
// `matchedObject` must hold 64 bytes.
int Sync(int fd, char* matchedObject);
int setCalenderDate(int fd, int dd, int mm, int yy);

// The layer's reply time-out in seconds (5). Tests may lower it to keep the suite fast.
int getLX200Timeout();
void setLX200TimeoutForTests(int seconds);

namespace lx200 {
// Bytes as a user reads them in a message: "nothing" when none came, else the bytes in double
// quotes with quotes, backslashes and unprintable bytes escaped ("\x06").
std::string describeBytes(const char* bytes, std::size_t n);
// The layer's last exchange that read a reply: its command and what came back, e.g.
// ":GR# got nothing". For connection checks that fail, so the user sees why.
std::string lastExchange();
// "Connection check failed: <last exchange>." for a connection check to log with its own logger.
std::string connectionFailure();
}  // namespace lx200
