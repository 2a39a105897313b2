// The library's diagnostic log: one time-stamped line per call in "$HOME/.zant/ombrit_log.txt",
// emptied when it grows past its limit, switched by qzUsb_setLogging.
#include "NarvoLog.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "NarvoClock.h"
#include "NarvoConstants.h"
#include "NarvoFile.h"
#include "narvo.h"

namespace narvo {
namespace {

// The log's path; empty when HOME is unset or the path would not fit, so nothing is logged
// into a wrong place.
std::string logPath() {
    const char* home = std::getenv("HOME");
    if (!home) return {};
    char path[512];
    // The path is kLogPath with HOME put in; a result of sizeof path bytes or more means snprintf
    // cut it short, so it is rejected rather than used truncated.
    const int n = std::snprintf(path, sizeof path, kLogPath, home);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return {};
    return path;
}

}  // namespace

void logf(const char* format, ...) {
    if (!gDoLogging) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    // Messages longer than 1023 characters are cut, and the text always ends in a terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Ombrit_Log(text);
}

}  // namespace narvo

using namespace narvo;

extern "C" {

void qzUsb_setLogging(int flag) {
    gDoLogging = static_cast<uint8_t>(flag);
}

int haveOmbritLogFile(void) {
    const std::string path = logPath();
    if (path.empty()) return 0;
    return openStream(path.c_str(), "r") ? 1 : 0;
}

void creatOmbritLogFile(void) {
    const std::string path = logPath();
    // The file is created only when none exists yet; "a" mode makes an empty file without touching
    // an existing one.
    if (path.empty() || haveOmbritLogFile()) return;
    FilePtr f = openStream(path.c_str(), "a");
    if (!f)
        std::fprintf(stderr, "Error opening Ombrit log file (%s) : %s\n", path.c_str(), std::strerror(errno));
}

void check4tooLongLogFile(void) {
    const std::string path = logPath();
    if (path.empty()) return;
    FilePtr f = openStream(path.c_str(), "r");
    if (!f || std::fseek(f.get(), 0, SEEK_END) != 0) return;
    const long size = std::ftell(f.get());
    f.reset();
    // Opening in "w" mode empties the file, so once it passes kLogMaxBytes the log starts over
    // rather than keeping its tail.
    if (size > kLogMaxBytes) openStream(path.c_str(), "w");
}

void qz_timestamp(FILE* stream) {
    if (!stream) return;
    const timeval now = currentTime();
    const time_t seconds = now.tv_sec;
    tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    if (std::strftime(text, sizeof text, "%e %b %G %T", &local) == 0) text[0] = '\0';
    // tv_usec / 10000 gives hundredths of a second, so 345678 microseconds prints as 34.
    std::fprintf(stream, "%s.%02ld ", text, static_cast<long>(now.tv_usec / 10000));
}

void Ombrit_Log(const char* text) {
    if (!gDoLogging) return;
    const std::string path = logPath();
    if (path.empty()) return;
    // Order matters: the file is made if needed and emptied if too long, and only then opened for
    // appending, so the new line is never lost to the truncation.
    if (!haveOmbritLogFile()) creatOmbritLogFile();
    check4tooLongLogFile();
    FilePtr f = openStream(path.c_str(), "a");
    if (!f) return;
    qz_timestamp(f.get());
    char line[kLogTextMax + 1];
    std::snprintf(line, sizeof line, "- %s", text ? text : "");
    std::fputs(line, f.get());
}

}  // extern "C"
