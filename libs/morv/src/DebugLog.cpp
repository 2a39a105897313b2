// Debug log file. The log folder is shared by every user, so the file is opened without following
// a symbolic link and only a regular file is ever written or emptied.
#include "DebugLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "Clock.h"
#include "DriverHandles.h"
#include "MorvConstants.h"

namespace morv {
namespace {

constexpr int MAX_TEXT = static_cast<int>(LOG_LINE_BUFFER) - 1;
constexpr mode_t NEW_FILE_MODE = 0666;  // narrowed by the process's umask, as for any new file

char sharedLineBuffer[LOG_LINE_BUFFER];

std::string& logPath() {
    static std::string path = LOG_FILE_PATH;
    return path;
}

// Closes a descriptor when the line is done.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Opens the log for one line: appended to, or emptied first when it has grown past the limit.
// Returns -1 (line dropped) for a missing folder, a symbolic link or anything but a regular file;
// non-blocking, so a FIFO planted at the name cannot hang a command.
int openLogForLine() {
    const int fd = ::open(logPath().c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, NEW_FILE_MODE);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    if (info.st_size > LOG_SIZE_LIMIT && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void WriteLogLine(const char* text) {
    FileDescriptor file(openLogForLine());
    DriverHandleRecord& record = CurrentRecord();
    if (record.logTimeOrigin == 0) record.logTimeOrigin = MillisecondClock();
    if (file.get() < 0) return;

    const uint64_t elapsed = MillisecondClock() - record.logTimeOrigin;
    char line[LOG_LINE_BUFFER + 64];
    const int length = std::snprintf(line, sizeof line, "At t = %8.3lf: %.*s\r\n",
                                     static_cast<double>(elapsed) / 1000.0, MAX_TEXT, text ? text : "");
    if (length <= 0) return;
    const size_t size =
        static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
    const ssize_t written = ::write(file.get(), line, size);
    (void)written;  // a failed log write is not the caller's problem
}

void LogLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(sharedLineBuffer, sizeof sharedLineBuffer, format, args);
    va_end(args);
    WriteLogLine(sharedLineBuffer);
}

namespace log_control {
void setLogPath(const std::string& path) {
    logPath() = path;
}
}  // namespace log_control

}  // namespace morv
