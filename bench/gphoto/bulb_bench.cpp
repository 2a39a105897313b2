// Bulb timing through the serial release on a pseudo-terminal: twenty bulb exposures of 0.3 to
// 6 s, each close's lateness against the exposure's end time (the moment RTS drops). Target: at
// most 20 ms late, never early. Prints; fails nothing (the figures depend on the machine).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "benchcommon/short.h"
#include "gphoto_driver.h"
#include "zanttest/fake_libgphoto2.h"
#include "zanttest/pty.h"

namespace fg = zanttest::fakegphoto;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    // The count comes from the first argument, and atoi's 0 for text that is not a number is
    // raised to 1; without an argument, benchcommon::shortened(20, 1) decides it.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : benchcommon::shortened(20, 1);
    fg::plug(fg::bulbToggleCamera());
    zanttest::PtyPair pty;
    std::mutex lock;
    Clock::time_point lowered{};
    // The hook stamps the moment of each RTS drop and ignores raises; `lock` guards `lowered`
    // because the loop below reads it after the wait.
    gphoto_set_rts_hook([&](int, bool raise) {
        if (!raise) {
            std::lock_guard<std::mutex> guard(lock);
            lowered = Clock::now();
        }
        return 0;
    });
    GPContext* context = gp_context_new();
    gphoto_set_debug("Bench DSLR");
    gphoto_driver* session = gphoto_open(nullptr, context, nullptr, nullptr, pty.slavePath().c_str());
    if (session == nullptr) return 1;

    std::vector<double> lateMs;
    std::printf("%10s %12s\n", "bulb (s)", "late (ms)");
    for (int i = 0; i < count; ++i) {
        // The lengths are spaced evenly from 0.3 s to 6.0 s. With count 20 the step is 5.7 / 19 =
        // 0.3 s, giving 0.3, 0.6, … 6.0. The count == 1 case avoids dividing by zero.
        const double seconds = count == 1 ? 0.3 : 0.3 + i * (5.7 / (count - 1));
        // The exposure length is passed in microseconds, for example 0.3 s becomes 300000.
        if (gphoto_start_exposure(session, static_cast<uint32_t>(seconds * 1e6), 0) != 0) return 1;
        // The end time is read right after the start, before the close, so it is the planned end.
        const Clock::time_point end = session->bulb_end_time;
        {
            std::unique_lock<std::mutex> guard(session->lock);
            // This waits for WORKER_DONE. Clearing the word afterwards keeps the next exposure's
            // wait from returning at once on this exposure's flag.
            session->wakeup.wait(guard, [&] { return (session->command_word & WORKER_DONE) != 0; });
            session->command_word = 0;
        }
        std::lock_guard<std::mutex> guard(lock);
        // A positive value means RTS dropped after the planned end; a negative value means it
        // dropped early.
        const double late = std::chrono::duration<double, std::milli>(lowered - end).count();
        lateMs.push_back(late);
        std::printf("%10.2f %12.3f\n", seconds, late);
    }
    gphoto_close(session);
    gp_context_unref(context);

    // After sorting, front is the minimum, back is the maximum, and size / 2 is the median. With
    // 20 values that is index 10, the upper of the two middle values.
    std::sort(lateMs.begin(), lateMs.end());
    const double worst = lateMs.back();
    std::printf("\nlateness min %.3f ms, median %.3f ms, max %.3f ms; target <= 20 ms, never early: %s\n",
                lateMs.front(), lateMs[lateMs.size() / 2], worst,
                lateMs.front() >= 0 && worst <= 20 ? "ok" : "MISSED");
    return 0;
}
