// The library's debug log: one text file shared by every handle and process, written one whole
// line per call (open, write, close), each line stamped with the seconds since the current
// handle's first line.
#pragma once

#include <string>

namespace morv {

// Appends "At t = %8.3lf: <text>\r\n"; texts longer than 255 characters are cut. Never fails.
void WriteLogLine(const char* text);

// Formats a line into the shared 256-byte line buffer (cut at 255 characters) and writes it.
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace log_control {
// Moves the log file (the default is the library's fixed path).
void setLogPath(const std::string& path);
}  // namespace log_control

}  // namespace morv
