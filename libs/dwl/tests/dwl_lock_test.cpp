// The cross-process lock: lock-file names, the file's contents and mode, waiting on a live
// holder, taking over a dead one's lock, and unlocking only what is ours to unlock.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <numeric>
#include <thread>

#include "dwl_test_support.h"
#include "dwlclock.h"
#include "dwllock.h"
#include "zanttest/tempdir.h"
#include "zanttest/wait.h"

namespace dwltest {
namespace {

std::string lockPath(const std::string& name) {
    char path[dwl::LOCK_PATH_MAX];
    EXPECT_EQ(dwl::lockFileName(name.c_str(), path, sizeof path), 0);
    return path;
}

void plant(const std::string& path, const std::string& content) {
    std::ofstream(path) << content;
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A child process that lives until it is killed.
pid_t sleeper() {
    const pid_t pid = fork();
    if (pid == 0) {
        for (;;) pause();
    }
    return pid;
}

void reap(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A bare record with a name, enough for the lock functions.
class DwlLock : public DwlTest {
protected:
    void SetUp() override {
        DwlTest::SetUp();
        name = uniqueName("/dev/lock-test");
        devices[0] = static_cast<dwl_device_record*>(xcalloc(1, sizeof(dwl_device_record)));
        devices[0]->name = xstrdup(name.c_str());
        devices[0]->io_timeout = 5000;
        path = lockPath(name);
        unlink(path.c_str());
    }
    void TearDown() override {
        dwl::setClock({});
        unlink(path.c_str());
        dwl::devfree(0);
        DwlTest::TearDown();
    }
    // A clock that moves only when the lock sleeps: a long bound costs no time.
    void useFakeClock() {
        fakeNow = 0;
        dwl::setClock({[this] { return fakeNow.load(); },
                           [this](long us) {
                               waits.push_back(us);
                               fakeNow += us;
                           }});
    }
    std::string name;
    std::string path;
    std::atomic<long long> fakeNow{0};
    std::vector<long> waits;
};

TEST(DwlLockName, SlashesBecomeDashesAndLongNamesAreRefused) {
    char path[dwl::LOCK_PATH_MAX];
    ASSERT_EQ(dwl::lockFileName("/dev/cu.usbserial", path, sizeof path), 0);
    EXPECT_STREQ(path, "/tmp/libdwl-dev-cu.usbserial.lock");
    // "/tmp/libdwl" + name + ".lock" must stay below 1024 characters.
    EXPECT_EQ(dwl::lockFileName(std::string(1023 - 16, 'a').c_str(), path, sizeof path), 0);
    EXPECT_EQ(dwl::lockFileName(std::string(1024 - 16, 'a').c_str(), path, sizeof path), -EOVERFLOW);
}

TEST_F(DwlLock, LockFileHoldsOurProcessIdWithMode0644) {
    ASSERT_EQ(mac_dwl_lock(0), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(zanttest::TempDir::read(path), std::to_string(getpid()) + "\n");
    EXPECT_EQ(mac_dwl_unlock(0), 0);
    EXPECT_FALSE(exists(path));
    setdebuglevel(nullptr, 2);
    StderrCapture err;
    EXPECT_EQ(mac_dwl_unlock(0), -ENOENT);
    EXPECT_TRUE(contains(err.text(), "Trying to unlock `" + name + "' when not locked"));
    setdebuglevel(nullptr, 0);
    EXPECT_EQ(mac_dwl_trylock(0), -ENODEV);
}

// A live holder is waited on for as long as a device of its kind may be held, whatever our own
// last time-out was (200 ms after a home).
TEST_F(DwlLock, LiveHolderIsWaitedOnWithGrowingWaitsAsLongAsItsKindMayHoldIt) {
    const struct {
        long type;
        long long boundUs;
    } cases[] = {{dwl::TYPE_FILTERWHEEL, 200000000},
                 {dwl::TYPE_FOCUSER, 30000000},
                 {dwl::TYPE_CAMERA, 60000000},
                 {0, 200000000}};
    const pid_t holder = sleeper();
    for (const auto& c : cases) {
        useFakeClock();
        waits.clear();
        devices[0]->devicetype = c.type;
        devices[0]->io_timeout = dwl::FW_AFTER_HOME_TIMEOUT_MS;
        plant(path, std::to_string(holder) + "\n");
        EXPECT_EQ(mac_dwl_lock(0), -ETIMEDOUT) << c.type;
        ASSERT_GE(waits.size(), 6u);
        EXPECT_EQ(std::vector<long>(waits.begin(), waits.begin() + 6),
                  (std::vector<long>{10000, 40000, 160000, 640000, 2560000, 2560000}))
            << c.type;
        EXPECT_EQ(std::accumulate(waits.begin(), waits.end(), 0LL), c.boundUs) << c.type;
        EXPECT_LE(*std::max_element(waits.begin(), waits.end()), 2560000) << c.type;
        EXPECT_EQ(zanttest::TempDir::read(path), std::to_string(holder) + "\n");  // left alone
    }
    reap(holder);
}

TEST_F(DwlLock, UnreadableLockIsWaitedOnNotRemoved) {
    useFakeClock();
    devices[0]->devicetype = dwl::TYPE_FOCUSER;
    plant(path, "not a process\n");
    EXPECT_EQ(mac_dwl_lock(0), -ETIMEDOUT);
    EXPECT_EQ(std::accumulate(waits.begin(), waits.end(), 0LL), dwl::FOCUSER_HOME_TIMEOUT_MS * 1000);
    EXPECT_TRUE(exists(path));
}

TEST_F(DwlLock, DeadHoldersLockIsTakenOver) {
    const pid_t dead = sleeper();
    reap(dead);
    plant(path, std::to_string(dead) + "\n");
    setdebuglevel(nullptr, 2);
    StderrCapture err;
    EXPECT_EQ(mac_dwl_lock(0), 0);
    EXPECT_TRUE(contains(err.text(), "libdwl: Removing stale lock file\n"));
    setdebuglevel(nullptr, 0);
    EXPECT_EQ(zanttest::TempDir::read(path), std::to_string(getpid()) + "\n");
}

TEST_F(DwlLock, HolderDyingWhileWeWaitLetsTheExchangeProceed) {
    std::vector<long> seen;
    std::mutex seenMutex;
    dwl::setClock({{}, [&](long us) {
                           {
                               std::lock_guard<std::mutex> g(seenMutex);
                               seen.push_back(us);
                           }
                           std::this_thread::sleep_for(std::chrono::microseconds(us));
                       }});
    const pid_t holder = sleeper();
    plant(path, std::to_string(holder) + "\n");
    std::thread killer([&] {
        zanttest::waitUntil([&] {
            std::lock_guard<std::mutex> g(seenMutex);
            return seen.size() >= 3;
        });
        reap(holder);
    });
    setdebuglevel(nullptr, 2);
    StderrCapture err;
    EXPECT_EQ(mac_dwl_lock(0), 0);
    killer.join();
    EXPECT_TRUE(contains(err.text(), "Removing stale lock file"));
    setdebuglevel(nullptr, 0);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], 10000);
    EXPECT_EQ(seen[1], 40000);
    EXPECT_EQ(seen[2], 160000);
}

TEST_F(DwlLock, UnlockLeavesAnotherLiveProcesssLock) {
    const pid_t holder = sleeper();
    plant(path, std::to_string(holder) + "\n");
    EXPECT_EQ(mac_dwl_unlock(0), -EPERM);
    EXPECT_TRUE(exists(path));
    reap(holder);
    EXPECT_EQ(mac_dwl_unlock(0), 0);  // now a dead process's lock
    EXPECT_FALSE(exists(path));
    plant(path, "garbage");
    EXPECT_EQ(mac_dwl_unlock(0), 0);  // an invalid lock
    EXPECT_FALSE(exists(path));
}

// Commands of a process that holds the device through DWLLockDevice go ahead.
TEST_F(DwlLock, HeldDeviceStillServesItsOwnExchanges) {
    dwl::devfree(0);
    const std::string serial = uniqueName("HELD");
    auto cam = firstGeneration(0x0150, 2, serial);
    fu::plug(cam);
    dwldev_t dev = -1;
    ASSERT_EQ(DWLOpen(&dev, const_cast<char*>(serial.c_str()), 0x102), 0);
    const std::string held = lockPath(serial);
    ASSERT_EQ(DWLLockDevice(dev), 0);
    EXPECT_TRUE(exists(held));
    record(dev).io_timeout = 0;  // waiting on ourselves would time out at once
    unsigned char buf[64] = {0x00, 0x06};
    long w = 2, r = 2;
    EXPECT_EQ(record(dev).dwl_io(dev, buf, &w, &r), 0);
    EXPECT_EQ(r, 2);
    EXPECT_TRUE(exists(held));  // still ours
    EXPECT_EQ(DWLUnlockDevice(dev), 0);
    EXPECT_FALSE(exists(held));
    // A lock left held is released with the device.
    ASSERT_EQ(DWLLockDevice(dev), 0);
    EXPECT_EQ(DWLClose(dev), 0);
    EXPECT_FALSE(exists(held));
    devices[0] = static_cast<dwl_device_record*>(xcalloc(1, sizeof(dwl_device_record)));  // for TearDown
}

// Another process using the same lock gets it once we release ours, never before.
TEST_F(DwlLock, SecondProcessWaitsForTheFirst) {
    ASSERT_EQ(mac_dwl_lock(0), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        const char go = 'g';
        (void)!write(ready[1], &go, 1);
        const long rc = mac_dwl_lock(0);  // waits for the parent
        // The lock file names the child, not the parent it was forked from.
        std::ifstream held(path);
        long holder = 0;
        held >> holder;
        if (holder != getpid()) _exit(2);
        _exit(rc == 0 && mac_dwl_unlock(0) == 0 ? 0 : 1);
    }
    close(ready[1]);
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    close(ready[0]);
    EXPECT_EQ(mac_dwl_unlock(0), 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A second process outwaits a wheel's lock held longer than the 200 ms time-out our record keeps
// after a home: it takes the lock once the first process drops it.
TEST_F(DwlLock, SecondProcessOutwaitsALockHeldPastOurLastTimeout) {
    devices[0]->devicetype = dwl::TYPE_FILTERWHEEL;
    devices[0]->io_timeout = dwl::FW_AFTER_HOME_TIMEOUT_MS;
    ASSERT_EQ(mac_dwl_lock(0), 0);
    int sleeps[2];
    ASSERT_EQ(pipe(sleeps), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(sleeps[0]);
        // Real sleeps, each told to the parent first.
        dwl::setClock({{}, [&](long us) {
                           (void)!write(sleeps[1], &us, sizeof us);
                           std::this_thread::sleep_for(std::chrono::microseconds(us));
                       }});
        const long rc = mac_dwl_lock(0);
        _exit(rc == 0 && mac_dwl_unlock(0) == 0 ? 0 : 1);
    }
    close(sleeps[1]);
    // Hold the lock until the child has waited twice our record's time-out.
    long long waited = 0;
    long us = 0;
    while (waited < 2LL * dwl::FW_AFTER_HOME_TIMEOUT_MS * 1000 &&
           read(sleeps[0], &us, sizeof us) == sizeof us)
        waited += us;
    EXPECT_GE(waited, 2LL * dwl::FW_AFTER_HOME_TIMEOUT_MS * 1000) << "the child gave up";
    EXPECT_EQ(mac_dwl_unlock(0), 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(sleeps[0]);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace dwltest
