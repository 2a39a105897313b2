// The library's diagnostic log: one time-stamped line per call in the user's home folder.
#pragma once

namespace narvo {

// Formats one log line and hands it to Ombrit_Log; does nothing while logging is off.
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace narvo
