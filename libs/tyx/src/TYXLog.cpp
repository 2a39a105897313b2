// Diagnostic log channel: marker test, line header, hex dump and the channel's own file.
#include "TYXLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Clock.h"
#include "HomeFolder.h"
#include "NumberText.h"

namespace {

// Opens without blocking on a FIFO and keeps only a regular file.
int openRegular(const std::string& path, int flags, mode_t mode = 0) {
    // O_NONBLOCK keeps the open from hanging when the path names a FIFO with no writer. O_CLOEXEC
    // keeps the handle out of child processes.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st {};
    // The type is checked on the opened handle, not on the path. A device, directory or FIFO found
    // at open time is closed and reported as -1.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const char* data, std::size_t length) {
    // write may take fewer bytes than asked. The loop moves past what was taken, retries an
    // interrupted call and stops at the first other error.
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

TYXLog::TYXLog(const std::string& fileName, const std::string& markerKey, const std::string& tag)
    : home_(tyx::homeFolder()), MarkerKey_(markerKey), Tag_(tag) {
    // Without a home folder LogPath_ stays empty, which makes Open fail and keeps the channel off.
    if (home_) LogPath_ = *home_ + "/" + fileName;
    // Seeds the delta so that the first line's delta_usec counts from construction.
    previousLineMicros_ = tyx::clock().steadyMicros();
}

TYXLog::~TYXLog() {
    Close();
}

void TYXLog::TestForLogging() {
    if (!home_) {
        enabled_ = false;
        return;
    }
    const int marker = openRegular(*home_ + "/." + MarkerKey_, O_RDONLY);
    if (marker < 0) {
        enabled_ = false;
        return;
    }
    char text[tyx::LOG_MARKER_READ_MAX];
    ssize_t n;
    do {
        n = ::read(marker, text, sizeof text);
    } while (n < 0 && errno == EINTR);
    ::close(marker);
    std::int32_t level = 0;
    // A level of 0 comes from an empty or unreadable marker, or one whose text does not start with
    // a number. A marker holding "3" enables lines whose level is 3 or lower.
    if (n <= 0 || !tyx::parseLeadingInt(std::string_view(text, static_cast<std::size_t>(n)), level))
        level = 0;
    level_ = level;
    if (level_ != 0) {
        enabled_ = Open();
    } else {
        enabled_ = false;
        // Turning the channel off also releases the file handle.
        Close();
    }
}

bool TYXLog::Open() {
    // An already open handle is kept, so repeated tests do not reopen the file.
    if (fd_ >= 0) return true;
    if (LogPath_.empty()) return false;
    // Mode as a plain fopen("a") would create it; the umask narrows it.
    fd_ = openRegular(LogPath_, O_WRONLY | O_APPEND | O_CREAT, 0666);
    return fd_ >= 0;
}

void TYXLog::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void TYXLog::Write(int level, const char* format, ...) {
    if (!LoggingEnabled(level)) return;
    char message[tyx::LOG_MESSAGE_MAX + 1];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length the whole text would need. A message longer than the buffer is
    // therefore clamped here to exactly LOG_MESSAGE_MAX characters.
    const std::size_t length = static_cast<std::size_t>(n) < tyx::LOG_MESSAGE_MAX
                                   ? static_cast<std::size_t>(n)
                                   : tyx::LOG_MESSAGE_MAX;
    writeLine(message, length);
}

void TYXLog::Write(int level) {
    if (!LoggingEnabled(level)) return;
    // Forces a terminator in the last byte, so strlen stops inside the buffer whatever the caller
    // left there.
    lineBuffer_[sizeof lineBuffer_ - 1] = '\0';
    writeLine(lineBuffer_, std::strlen(lineBuffer_));
}

void TYXLog::WriteBuffer(int level, const std::uint8_t* bytes, int size, int count, int max) {
    if (!enabled_ || bytes == nullptr) return;
    // Dumps the smallest of the three counts. With 40 bytes and 16 per line, the lines hold bytes
    // 0-15, 16-31 and 32-39, each byte as two hex digits and a space.
    int total = size < count ? size : count;
    if (max < total) total = max;
    for (int start = 0; start < total; start += static_cast<int>(tyx::LOG_DUMP_BYTES_PER_LINE)) {
        const int end = total - start < static_cast<int>(tyx::LOG_DUMP_BYTES_PER_LINE)
                            ? total
                            : start + static_cast<int>(tyx::LOG_DUMP_BYTES_PER_LINE);
        std::size_t used = 0;
        for (int i = start; i < end; ++i) {
            used += static_cast<std::size_t>(
                std::snprintf(lineBuffer_ + used, sizeof lineBuffer_ - used, "%02x ", bytes[i]));
        }
        Write(level);
    }
}

void TYXLog::writeLine(const char* message, std::size_t length) {
    if (fd_ < 0) return;
    tyx::Clock& clk = tyx::clock();
    const std::int64_t wall = clk.wallMicros();
    const std::int64_t steady = clk.steadyMicros();
    const long long delta = static_cast<long long>(steady - previousLineMicros_);
    previousLineMicros_ = steady;

    // Division truncates toward zero, so a negative time is floored by hand: wall -1500000 gives
    // -1 here, then -2 seconds.
    std::time_t seconds = static_cast<std::time_t>(wall / 1000000);
    if (wall < 0 && wall % 1000000 != 0) --seconds;
    std::tm utc{};
    if (gmtime_r(&seconds, &utc) == nullptr) return;

    std::string line;
    line.reserve(96 + Tag_.size() + length);
    char header[128];
    const int h = std::snprintf(header, sizeof header,
                                "%04d-%02d-%02d,%02d:%02d:%02d.%03d,delta_usec:%012lld,Thread:%08u,",
                                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                                utc.tm_sec, 0, delta, static_cast<unsigned>(::getpid()));
    if (h < 0) return;
    // snprintf reports the untruncated length, so the append is capped at what the header buffer
    // actually holds.
    line.append(header, static_cast<std::size_t>(h) < sizeof header ? static_cast<std::size_t>(h)
                                                                    : sizeof header - 1);
    line += Tag_;
    line += ':';
    line.append(message, length);
    line += '\n';
    // One write per line, so channels sharing the file never interleave within a line.
    (void)writeAll(fd_, line.data(), line.size());
}
