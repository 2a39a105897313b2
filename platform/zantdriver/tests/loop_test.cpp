// main's loop run in-process on pipes: a timer armed by another thread wakes it and runs on
// the loop thread, worker-thread output arrives whole, and end of input returns 0.
#include "zant/loop.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "testdevice.h"
#include "zant/timer.h"
#include "zanttest/fd.h"
#include "zanttest/wait.h"

namespace {

// Filled in by onTimer on whichever thread runs the timer; done is atomic because the test thread
// polls it while the loop thread sets it.
struct Fired {
    std::atomic<bool> done{false};
    std::thread::id on;
};

void onTimer(void* p) {
    auto* f = static_cast<Fired*>(p);
    // The thread id is stored before done is set, so once the test sees done it can compare on
    // against the loop thread.
    f->on = std::this_thread::get_id();
    f->done = true;
}

// Returns the one-letter scheduler state of a thread in this process, or '?' when the stat text
// has no ')' or ends too soon after it.
char threadState(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state sits two characters after the last ')', past the space that follows the command
    // name in parentheses; searching from the end copes with a ')' inside the name.
    const auto close = all.rfind(')');
    return close == std::string::npos || close + 2 >= all.size() ? '?' : all[close + 2];
}

TEST(Loop, WorkerTimerWakesLoopAndOutputStaysWhole) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    // Standard input and output are saved so they can be put back once the loop has ended.
    const int savedIn = ::dup(0), savedOut = ::dup(1);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[0]);
    ::close(out[1]);

    // Atomic because the test thread polls it while the loop thread writes it.
    std::atomic<pid_t> loopTid{0};
    std::thread::id loopId;
    int rc = -1;
    std::thread loop([&] {
        loopId = std::this_thread::get_id();
        loopTid = static_cast<pid_t>(::syscall(SYS_gettid));
        char name[] = "/some/folder/zant_loop_test";
        char* argv[] = {name, nullptr};
        rc = zant::runDriver(1, argv);
    });
    // Blocked in poll with no timer armed: only the wake-up can get the timer run.
    ASSERT_TRUE(zanttest::waitUntil([&] { return loopTid != 0 && threadState(loopTid) == 'S'; }));
    EXPECT_STREQ(me, "zant_loop_test");

    Fired fired;
    std::thread worker([&] {
        IEAddTimer(0, onTimer, &fired);
        for (int i = 0; i < 50; ++i) IDMessage("Dev", "worker line %d %s", i, std::string(200, 'w').c_str());
    });
    // Joining first means every message has been queued and the timer armed before the test waits
    // for the timer.
    worker.join();
    EXPECT_TRUE(zanttest::waitUntil([&] { return fired.done.load(); }, std::chrono::milliseconds(3000)));
    EXPECT_EQ(fired.on, loopId);

    ::close(in[1]);  // end of input
    loop.join();
    EXPECT_EQ(rc, 0);
    ::dup2(savedOut, 1);
    ::dup2(savedIn, 0);
    // Restoring fd 1 above dropped the last write end of the output pipe, so this read can reach
    // end of file.
    const std::string text = zanttest::readFor(out[0], 1 << 20, zanttest::Millis(500));
    ::close(out[0]);
    int lines = 0;
    std::size_t start = 0, nl;
    // Each newline-ended line must be one whole message from start tag to end tag; output from two
    // threads mixed inside a line would fail here.
    while ((nl = text.find('\n', start)) != std::string::npos) {
        const std::string line = text.substr(start, nl - start);
        EXPECT_EQ(line.rfind("<msg", 0), 0u) << line;
        EXPECT_NE(line.find("</msg>"), std::string::npos) << line;
        ++lines;
        start = nl + 1;
    }
    EXPECT_EQ(lines, 50);
}

}  // namespace
