// Runs a built program as a child with pipes on its standard input and output (and error),
// the way driver programs are tested.
#pragma once
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "zanttest/fd.h"

namespace zanttest {

class ChildProcess {
public:
    // argv[0] is the program name the child sees (it may differ from `path`);
    // `env` entries "K=V" are added to (or override) the parent's environment.
    ChildProcess(const std::string& path, std::vector<std::string> argv,
                 std::vector<std::string> env = {});
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool write(std::string_view bytes) { return writeAll(in_.get(), bytes); }
    bool writeLine(std::string_view line);
    void closeInput() { in_.reset(); }

    // One line of standard output without its newline; false on time-out or end of output.
    bool readLine(std::string& line, Millis deadline);
    // Standard output lines until one contains `needle` (returned), or empty on time-out.
    std::string readUntilContains(std::string_view needle, Millis deadline);
    // Everything the child wrote on standard error so far.
    std::string stderrText();

    // Exit status (as from waitpid's WEXITSTATUS, or 128 + signal), or -1 when still running at the deadline.
    int wait(Millis deadline);
    void kill(int signal = 9);

private:
    int fill(int fd, std::string& buffer, Millis deadline);
    pid_t pid_ = -1;
    int status_ = -1;
    UniqueFd in_, out_, err_;
    std::string outBuf_, errBuf_;
};

}  // namespace zanttest
