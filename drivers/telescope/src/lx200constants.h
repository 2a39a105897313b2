// Device constants of the LX200 family as the mount program speaks them: commands, reply
// sizes, time-outs and pauses, kept in one place for every mount class and command layer.
#pragma once

namespace lx200 {

constexpr int TIMEOUT_S = 5;         // every reply of the LX200 command layer
constexpr int REPLY_SIZE = 64;       // text replies and command texts
constexpr int SLEW_REPLY_SIZE = 34;  // ":D#" bars (33) and a terminator
constexpr int TARGET_COMMAND_SIZE = 22;
constexpr int FOCUS_COMMAND_SIZE = 8;
constexpr int SITE_NAME_LOG_LEVEL = 8;
constexpr int ACK_RETRY_PAUSE_MS = 50;
constexpr int SETTLE_PAUSE_MS = 10;  // after a sync and an accepted date
constexpr int PULSE_MAX_MS = 9999;   // four-digit field of the pulse command

constexpr char ACK_BYTE = 0x06;
constexpr char TERMINATOR = '#';

constexpr const char* GET_RA = ":GR#";
constexpr const char* GET_DATE = ":GC#";
constexpr const char* GET_CLOCK_FORMAT = ":Gc#";
constexpr const char* GET_LATITUDE = ":Gt#";
constexpr const char* GET_LONGITUDE = ":Gg#";
constexpr const char* GET_TRACK_FREQ = ":GT#";
constexpr const char* GET_OTA_TEMP = ":fT#";
constexpr const char* GET_HOME_STATUS = ":h?#";
constexpr const char* GET_SITE_NAME[4] = {":GM#", ":GN#", ":GO#", ":GP#"};
constexpr const char* SET_SITE_NAME[4] = {":SM ", ":SN ", ":SO ", ":SP "};
constexpr const char* SELECT_SITE[4] = {":W0#", ":W1#", ":W2#", ":W3#"};
constexpr const char* TOGGLE_PRECISION = ":U#";
constexpr const char* CLOCK_24_HOUR = ":H#";  // toggles the clock between 12 and 24 hours
constexpr const char* SLEW_STATUS = ":D#";
constexpr const char* SLEW = ":MS#";
constexpr const char* SYNC = ":CM#";
constexpr const char* ABORT = ":Q#";
constexpr const char* ALIGNMENT_MODES[3] = {":AP#", ":AA#", ":AL#"};
constexpr const char* SLEW_MODES[4] = {":RS#", ":RM#", ":RC#", ":RG#"};
constexpr const char* FOCUS_MOTIONS[2] = {":F+#", ":F-#"};
constexpr const char* FOCUS_SPEEDS[3] = {":FQ#", ":FS#", ":FF#"};
constexpr const char* MOVE[4] = {":Mn#", ":Mw#", ":Me#", ":Ms#"};
constexpr const char* HALT[5] = {":Qn#", ":Qw#", ":Qe#", ":Qs#", ":Q#"};
constexpr char PULSE_DIRECTIONS[] = "nwes";  // ":Mg<d><ms>#" by LX200 direction code
constexpr const char* TRACKING_MODES[4] = {":TQ#", ":TS#", ":TL#", ":TM#"};

}  // namespace lx200

// The Astro-Physics controllers' own commands and sizes.
namespace lx200ap {

constexpr int COMMAND_SIZE = 16;       // command texts and the offset reply
constexpr int SITE_COMMAND_SIZE = 32;  // "#:Sg"/"#:St"
constexpr int UTC_OFFSET_READ = 14;    // so the decoded offset with its sign still fits 16 bytes
constexpr int STATUS_REPLY_SIZE = 64;
constexpr int PIER_SIDE_REPLY_SIZE = 16;
constexpr int PIER_SIDE_TIMEOUT_S = 3;
constexpr int PULSE_MAX_MS = 999;  // three-digit field of the pulse command

constexpr const char* GET_UTC_OFFSET = "#:GG#";
constexpr const char* SYNC_CM = "#:CM#";
constexpr const char* SYNC_CMR = "#:CMR#";
constexpr const char* PIER_SIDE = ":pS#";
constexpr const char* STATUS = "#:GOS#";
constexpr const char* PARK = "#:KA";    // no closing '#'
constexpr const char* UNPARK = "#:PO";  // no closing '#'
constexpr const char* VERSION = "#:V#";
constexpr const char* BACKLASH = "#:Br";
constexpr const char* CLEAR_BUFFER = "#";

}  // namespace lx200ap
