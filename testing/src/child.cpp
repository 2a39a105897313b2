// A program under test as a child process, spoken to over pipes with deadlines.
#include "zanttest/child.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process's own environment, which the constructor copies into the child's, with entries
// replaced by those in `env`.
extern char** environ;

namespace zanttest {

namespace {
using Clock = std::chrono::steady_clock;

// Every end is close-on-exec, so after execve the child keeps only the copies that dup2 places on
// descriptors 0, 1 and 2, since dup2 does not carry the flag over.
void makePipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}
}  // namespace

ChildProcess::ChildProcess(const std::string& path, std::vector<std::string> argv, std::vector<std::string> env) {
    int in[2], out[2], err[2];
    makePipe(in);
    makePipe(out);
    makePipe(err);

    // Build the environment before fork: the child only calls async-signal-safe functions.
    std::vector<std::string> envStrings;
    // An inherited entry is dropped when any override starts with its key followed by '='. With
    // env {"LANG=C"}, an inherited LANG=en is skipped and LANG=C is appended after the kept
    // entries.
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string key = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& o : env)
            if (o.compare(0, key.size() + 1, key + "=") == 0) overridden = true;
        if (!overridden) envStrings.push_back(entry);
    }
    for (const auto& o : env) envStrings.push_back(o);
    std::vector<char*> envp, args;
    // These pointers refer into envStrings and argv, so neither vector may change before execve.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // With no arguments given, argv[0] becomes the program path itself.
    if (argv.empty()) argv.push_back(path);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execve(path.c_str(), args.data(), envp.data());
        // Reached only when execve failed. _exit skips the atexit handlers and stream flushes
        // copied by fork, and 127 is the status wait() then reports.
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The parent keeps only the write end of stdin and the read ends of stdout and stderr. Closing
    // the child's ends above is what lets a read see end of output once the child exits.
    in_.reset(in[1]);
    out_.reset(out[0]);
    err_.reset(err[0]);
    ::fcntl(out_.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(err_.get(), F_SETFL, O_NONBLOCK);
    // A write to the stdin pipe after the child has gone then fails with EPIPE instead of ending
    // the test process.
    std::signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
    // A child not yet reaped by wait() is killed and reaped here, so it does not outlive the
    // object.
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        int st;
        ::waitpid(pid_, &st, 0);
    }
}

bool ChildProcess::writeLine(std::string_view line) {
    std::string s(line);
    s.push_back('\n');
    return write(s);
}

// Appends what is available on `fd` to `buffer`, waiting at most `deadline`:
// 1 when bytes came, 0 on time-out, -1 at end of output.
int ChildProcess::fill(int fd, std::string& buffer, Millis deadline) {
    // A negative descriptor counts as end of output.
    if (fd < 0) return -1;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(deadline.count()));
    // An interrupted poll counts as a time-out, so callers retry with the time they have left.
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r == 0) return 0;
    char buf[8192];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    // A read of 0 bytes means every write end is closed: the child exited or closed that stream.
    if (n == 0) return -1;
    buffer.append(buf, static_cast<size_t>(n));
    return 1;
}

bool ChildProcess::readLine(std::string& line, Millis deadline) {
    // Each pass first hands out a complete line already buffered. With outBuf_ "a\nb", the call
    // returns "a" at once, and "b" stays until its newline arrives; at end of output a partial
    // line is never returned.
    const auto end = Clock::now() + deadline;
    for (;;) {
        auto pos = outBuf_.find('\n');
        if (pos != std::string::npos) {
            line = outBuf_.substr(0, pos);
            outBuf_.erase(0, pos + 1);
            return true;
        }
        auto left = std::chrono::duration_cast<Millis>(end - Clock::now());
        if (left.count() <= 0) return false;
        if (fill(out_.get(), outBuf_, left) < 0) return false;
    }
}

std::string ChildProcess::readUntilContains(std::string_view needle, Millis deadline) {
    const auto end = Clock::now() + deadline;
    std::string line;
    for (;;) {
        auto left = std::chrono::duration_cast<Millis>(end - Clock::now());
        // One deadline covers the whole search, and lines without the needle are consumed and
        // lost.
        if (left.count() <= 0 || !readLine(line, left)) return {};
        if (line.find(needle) != std::string::npos) return line;
    }
}

std::string ChildProcess::stderrText() {
    // Polls with zero wait, so it gathers only what is already in the pipe and never blocks.
    while (fill(err_.get(), errBuf_, Millis(0)) > 0) {
    }
    return errBuf_;
}

int ChildProcess::wait(Millis deadline) {
    if (status_ >= 0) return status_;
    const auto end = Clock::now() + deadline;
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // Death by signal maps above 128, as a shell reports it: SIGKILL (9) gives 137.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            // Collects any stderr still in the pipe after exit.
            stderrText();
            return status_;
        }
        if (Clock::now() >= end) return -1;
        // Keep draining the child's output so a full pipe never blocks its exit.
        fill(err_.get(), errBuf_, Millis(0));
        fill(out_.get(), outBuf_, Millis(0));
        std::this_thread::sleep_for(Millis(2));
    }
}

void ChildProcess::kill(int signal) {
    // Signals only an unreaped child, so a pid reused after reaping is never hit.
    if (pid_ > 0 && status_ < 0) ::kill(pid_, signal);
}

}  // namespace zanttest
