// The example thermometer's command set, shared by its driver and its peer simulator.
// Commands run from ':' to '#'; replies end with '#'.
#pragma once

namespace thermo {

constexpr const char CMD_IDENT[] = ":ID#";  // reply IDENT_REPLY
constexpr const char IDENT_REPLY[] = "ZTHERMO#";
constexpr const char CMD_TEMPERATURE[] = ":GT#";  // reply "+21.50#" (degrees Celsius)
constexpr const char CMD_HEATER_ON[] = ":H1#";    // reply "1#" accepted, "0#" refused
constexpr const char CMD_HEATER_OFF[] = ":H0#";
constexpr const char CMD_DUMP_LOG[] = ":DL#";  // reply "<n>#" then n raw bytes
constexpr char STOP = '#';
constexpr int TIMEOUT_S = 2;
constexpr int MAX_LOG_BYTES = 1 << 20;

}  // namespace thermo
