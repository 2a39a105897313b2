// The platform layer: connection by interface and device type, the exchanges over USB and the
// serial line (each under the record's mutex and the device's lock file), and the listings.
#include "dwlunix.h"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "dwlalloc.h"
#include "dwlcamera.h"
#include "dwlconst.h"
#include "dwldebug.h"
#include "dwldevice.h"
#include "dwlfilter.h"
#include "dwllock.h"
#include "dwlnames.h"
#include "dwlusb.h"

namespace {

// Platform data (the record's sys_data): the record's mutex. Every exchange of the record holds
// it, so threads of this process queue here rather than on the lock file.
struct SysData {
    // Process-shared normal mutex built by makeSysData. A normal mutex is not recursive, so a
    // thread that already holds it must not start another exchange on the same record.
    pthread_mutex_t mutex;
    // Kept beside the mutex because unix_dwl_disconnect destroys both.
    pthread_mutexattr_t attr;
};

// Guards serialPattern. setSerialPattern writes it and unix_dwl_list copies it under this lock, so
// the glob itself runs without the lock held.
std::mutex patternMutex;
std::string serialPattern = dwl::SERIAL_PATTERN;

// One exchange: the record's mutex, then the lock file unless the record already holds it. The
// counts start at 0: they report what moved, also when the exchange ends before a direction.
class Exchange {
public:
    // The counts are zeroed first, then the mutex is taken, then the lock file. If the lock file
    // fails, the mutex stays held until the destructor's finish() releases it. Counts of zero or
    // less are left as they were.
    Exchange(dwldev_t dev, dwl_device_record& r, long* wlen, long* rlen)
        : wantW(*wlen), wantR(*rlen), dev_(dev), sys_(static_cast<SysData*>(r.sys_data)) {
        if (wantW > 0) *wlen = 0;
        if (wantR > 0) *rlen = 0;
        if (sys_ != nullptr) pthread_mutex_lock(&sys_->mutex);
        // When holdDevice has set lock_held, the lock file is already held, so the exchange
        // neither takes nor releases it.
        if (r.lock_held == 0) {
            status_ = mac_dwl_lock(dev);
            if (status_ != 0) debug(2, "Lock failed");
            tookFile_ = status_ == 0;
        }
    }
    // Runs finish() so that every early return still drops the mutex and the lock file. After an
    // explicit finish it does nothing.
    ~Exchange() { (void)finish(); }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    const long wantW;  // the counts asked for
    const long wantR;
    long status() const { return status_; }
    // Ends the exchange: the transfer's error `rc`, else the unlock result.
    [[nodiscard]] long finish(long rc) {
        const long unlocked = finish();
        return rc != 0 ? rc : unlocked;
    }
    // Releases the lock file if this exchange took it; the unlock result.
    [[nodiscard]] long finish() {
        // finished_ makes a second call (the destructor after an explicit finish) return 0 without
        // releasing anything twice.
        if (finished_) return 0;
        finished_ = true;
        long rc = 0;
        if (tookFile_) {
            rc = mac_dwl_unlock(dev_);
            if (rc != 0) debug(2, "Unlock failed");
        }
        if (sys_ != nullptr) pthread_mutex_unlock(&sys_->mutex);
        return rc;
    }

private:
    dwldev_t dev_;
    SysData* sys_;
    long status_ = 0;
    bool tookFile_ = false;
    bool finished_ = false;
};

// Builds the record's SysData. On any pthread failure the block is freed and the negated error
// returned, leaving `out` untouched.
long makeSysData(void*& out) {
    auto* sys = static_cast<SysData*>(xcalloc(1, sizeof(SysData)));
    if (sys == nullptr) return -ENOMEM;
    int e = pthread_mutexattr_init(&sys->attr);
    if (e == 0) e = pthread_mutexattr_settype(&sys->attr, PTHREAD_MUTEX_NORMAL);
    if (e == 0) e = pthread_mutexattr_setpshared(&sys->attr, PTHREAD_PROCESS_SHARED);
    if (e == 0) e = pthread_mutex_init(&sys->mutex, &sys->attr);
    if (e != 0) {
        xfree(sys);
        return -e;
    }
    out = sys;
    return 0;
}

// Undoes a link after it was set up. The USB side is torn down when either a handle or a pending
// libusb_exit exists, and the serial descriptor is closed and marked -1.
void closeLink(dwldev_t dev, dwl_unixio_t* io) {
    if (io->handle != nullptr || io->usb_initialised != 0) (void)libusb_usb_disconnect(dev, io);
    if (io->fd >= 0) close(io->fd);
    io->fd = -1;
}

// Connect-time match of the product id read over USB against the device type asked for. For
// example, a focuser product opened as TYPE_CAMERA gives false and the connect fails with -ENODEV.
bool productFitsType(long devid, long type) {
    switch (type) {
        case dwl::TYPE_CAMERA:
            return devid == dwl::PID_CAMERA_GEN1 || devid == dwl::PID_CAMERA_GEN2;
        case dwl::TYPE_FILTERWHEEL:
            return devid == dwl::PID_FILTERWHEEL || devid == dwl::PID_FILTERWHEEL_LISTED;
        case dwl::TYPE_FOCUSER:
            return devid == dwl::PID_FOCUSER;
        default:
            return false;
    }
}

// All other flags are zero: no input or output processing, no echo, 8 data bits, receiver on,
// modem lines ignored. VMIN 1 with VTIME 0 makes read wait for at least one byte, and the caller's
// poll bounds that wait. The caller sets the speeds.
void setRaw1200(termios& tio) {
    std::memset(&tio, 0, sizeof tio);
    tio.c_cflag = CS8 | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
}

}  // namespace

namespace dwl {

// Takes the lock file through the record's dwl_lock under the record's mutex, so it cannot
// interleave with an exchange. lock_held is set only on success.
long holdDevice(dwldev_t dev) {
    dwl_device_record* r = recordOf(dev);
    if (r == nullptr || r->dwl_lock == nullptr) return -EINVAL;
    auto* sys = static_cast<SysData*>(r->sys_data);
    if (sys != nullptr) pthread_mutex_lock(&sys->mutex);
    const long rc = r->dwl_lock(dev);
    if (rc == 0) r->lock_held = 1;
    if (sys != nullptr) pthread_mutex_unlock(&sys->mutex);
    return rc;
}

// lock_held is cleared whatever the unlock returns, so later exchanges take the lock file
// themselves again.
long releaseDevice(dwldev_t dev) {
    dwl_device_record* r = recordOf(dev);
    if (r == nullptr || r->dwl_unlock == nullptr) return -EINVAL;
    auto* sys = static_cast<SysData*>(r->sys_data);
    if (sys != nullptr) pthread_mutex_lock(&sys->mutex);
    const long rc = r->dwl_unlock(dev);
    r->lock_held = 0;
    if (sys != nullptr) pthread_mutex_unlock(&sys->mutex);
    return rc;
}

void setSerialPattern(const std::string& pattern) {
    std::lock_guard<std::mutex> g(patternMutex);
    serialPattern = pattern;
}

}  // namespace dwl

extern "C" {

long unix_dwl_connect(dwldev_t dev, char* name, dwldomain_t domain) {
    dwl_device_record* r = dwl::checkHandle(dev, "unix_dwl_connect");
    if (r == nullptr || name == nullptr) return -EINVAL;
    r->dwl_lock = mac_dwl_lock;
    r->dwl_unlock = mac_dwl_unlock;
    r->dwl_trylock = mac_dwl_trylock;
    // The domain carries both interface bits and device-type bits; they are split here and each
    // drives a different choice below.
    r->domain = domain & dwl::INTERFACE_MASK;
    r->devicetype = domain & dwl::TYPE_MASK;
    debug(1, "Domain: 0x%04x", static_cast<unsigned>(r->domain));
    debug(1, "  Type: 0x%04x", static_cast<unsigned>(r->devicetype));
    switch (r->devicetype) {
        case dwl::TYPE_CAMERA:
            r->dwl_open = dwl_camera_open;
            r->dwl_close = dwl_camera_close;
            r->dwl_command = dwl_camera_command;
            break;
        case dwl::TYPE_FILTERWHEEL:
            r->dwl_open = dwl_filter_focuser_open;
            r->dwl_close = dwl_filter_focuser_close;
            r->dwl_command = dwl_filter_command;
            break;
        case dwl::TYPE_FOCUSER:
            r->dwl_open = dwl_filter_focuser_open;
            r->dwl_close = dwl_filter_focuser_close;
            r->dwl_command = dwl_focuser_command;
            break;
        default:
            return -EINVAL;
    }
    // fd starts at -1 so the cleanup paths can tell that no serial descriptor is open.
    auto* io = static_cast<dwl_unixio_t*>(xcalloc(1, sizeof(dwl_unixio_t)));
    if (io == nullptr) return -ENOMEM;
    io->fd = -1;
    if (r->domain == dwl::INTERFACE_SERIAL) {
        // O_NOCTTY keeps the line from becoming the controlling terminal; O_CLOEXEC keeps the
        // descriptor out of child processes.
        io->fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (io->fd < 0) {
            const int e = errno;
            xfree(io);
            return -e;
        }
        r->dwl_io = unix_serialio;
    } else if (r->domain == dwl::INTERFACE_USB) {
        // A failed connect may already have run libusb_init or opened a handle, so the disconnect
        // below undoes whichever part happened.
        const long rc = libusb_usb_connect(dev, io, name);
        if (rc != 0) {
            (void)libusb_usb_disconnect(dev, io);
            xfree(io);
            return rc;
        }
        // devinfo.devid was filled in by libusb_usb_connect during the call above.
        if (!productFitsType(r->devinfo.devid, r->devicetype)) {
            if (r->devicetype == dwl::TYPE_FILTERWHEEL) debug(1, "FW Not Recognized");
            (void)libusb_usb_disconnect(dev, io);
            xfree(io);
            return -ENODEV;
        }
        r->dwl_io = unix_usbio;
    } else {
        xfree(io);
        return -EINVAL;
    }
    // The name copy and SysData come last. Their failures undo the link through closeLink, and the
    // record receives io_data and name only once every step has succeeded.
    char* copy = xstrdup(name);
    long rc = copy == nullptr ? -ENOMEM : makeSysData(r->sys_data);
    if (rc != 0) {
        if (copy != nullptr) xfree(copy);
        closeLink(dev, io);
        xfree(io);
        return rc;
    }
    r->io_data = io;
    r->name = copy;
    r->io_timeout = dwl::IO_TIMEOUT_MS;
    debug(1, "Connected");
    return 0;
}

long unix_dwl_disconnect(dwldev_t dev) {
    dwl_device_record* r = dwl::checkHandle(dev, "unix_dwl_disconnect");
    // Both pointers are set only by a completed connect, so a record that never connected is
    // refused here.
    if (r == nullptr || r->io_data == nullptr || r->sys_data == nullptr) return -EINVAL;
    // A lock held through DWLLockDevice would outlive the record and block the device.
    if (r->lock_held != 0) (void)dwl::releaseDevice(dev);
    // The mutex is destroyed only after releaseDevice, which still locks it.
    auto* sys = static_cast<SysData*>(r->sys_data);
    pthread_mutex_destroy(&sys->mutex);
    pthread_mutexattr_destroy(&sys->attr);
    auto* io = static_cast<dwl_unixio_t*>(r->io_data);
    long rc = 0;
    // A USB link returns 0 whatever its teardown reports. Only a failed close of a serial
    // descriptor is returned, after all memory is freed.
    if (io->handle != nullptr || io->usb_initialised != 0) {
        (void)libusb_usb_disconnect(dev, io);
    } else if (io->fd >= 0 && close(io->fd) != 0) {
        rc = -errno;
    }
    xfree(r->io_data);
    xfree(r->sys_data);
    r->io_data = nullptr;
    r->sys_data = nullptr;
    r->dwl_lock = nullptr;
    r->dwl_unlock = nullptr;
    r->dwl_io = nullptr;
    r->dwl_open = nullptr;
    r->dwl_close = nullptr;
    r->dwl_command = nullptr;
    return rc;
}

long unix_usbio(dwldev_t dev, void* buffer, long* wlen, long* rlen) {
    dwl_device_record* r = dwl::recordOf(dev);
    if (r == nullptr || wlen == nullptr || rlen == nullptr) return -EINVAL;
    // From here the Exchange owns the mutex and the lock file, and each return below releases
    // them. On a lock failure the wanted counts already read 0.
    Exchange exchange(dev, *r, wlen, rlen);
    if (exchange.status() != 0) return exchange.status();
    const long wantW = exchange.wantW;
    const long wantR = exchange.wantR;
    long rc = 0;
    // The reply is read into the same buffer the command came from, so it overwrites the command.
    // The read is skipped when the write failed.
    if (wantW > 0) {
        const long asked = wantW;
        *wlen = wantW;
        rc = libusb_bulkwrite(dev, buffer, wlen);
        if (rc != 0) {
            debug(2, "Bulkwrite failed, wrote %d of %d bytes", static_cast<int>(*wlen),
                  static_cast<int>(asked));
        }
    }
    if (rc == 0 && wantR > 0) {
        const long asked = wantR;
        *rlen = wantR;
        rc = libusb_bulkread(dev, buffer, rlen);
        if (rc != 0)
            debug(2, "Bulkread failed, read %d of %d bytes", static_cast<int>(*rlen),
                  static_cast<int>(asked));
    }
    // The transfer's error takes precedence over the unlock's.
    return exchange.finish(rc);
}

long unix_serialio(dwldev_t dev, void* buffer, long* wlen, long* rlen) {
    dwl_device_record* r = dwl::recordOf(dev);
    if (r == nullptr || r->io_data == nullptr || wlen == nullptr || rlen == nullptr) return -EINVAL;
    const int fd = static_cast<dwl_unixio_t*>(r->io_data)->fd;
    auto* bytes = static_cast<unsigned char*>(buffer);
    Exchange exchange(dev, *r, wlen, rlen);
    if (exchange.status() != 0) return exchange.status();
    const long wantW = exchange.wantW;
    const long wantR = exchange.wantR;
    long rc = 0;
    termios saved{};
    // The line's own settings are saved and put back at the end, also after a failed write or
    // read, so the port is left as it was found.
    if (tcgetattr(fd, &saved) != 0) {
        rc = -errno;
        debug(2, "tcgetattr() failed: %s", std::strerror(errno));
    } else {
        termios tio{};
        setRaw1200(tio);
        if (cfsetispeed(&tio, B1200) != 0) {
            rc = -errno;
            debug(2, "cfsetispeed() failed: %s", std::strerror(errno));
        } else if (cfsetospeed(&tio, B1200) != 0) {
            rc = -errno;
            debug(2, "cfsetospeed() failed: %s", std::strerror(errno));
        } else if (tcsetattr(fd, TCSANOW, &tio) != 0) {
            rc = -errno;
            debug(2, "tcsetattr() failed: %s", std::strerror(errno));
        }
        // A short write sets *wlen to the bytes that went out and fails with errno or -EIO.
        // tcdrain then waits until the bytes have left the port before the reply is awaited.
        if (rc == 0 && wantW > 0) {
            const long asked = wantW;
            const ssize_t n = write(fd, bytes, static_cast<size_t>(asked));
            *wlen = n > 0 ? n : 0;
            if (n != asked) {
                rc = (n < 0 && errno != 0) ? -errno : -EIO;
                debug(2, "write() failed, only %d of %d bytes written", static_cast<int>(n),
                      static_cast<int>(asked));
            } else if (tcdrain(fd) != 0) {
                rc = -errno;
                debug(2, "tcdrain() failed: %s", std::strerror(errno));
            }
        }
        // *rlen reports the bytes gathered, also when the loop ends on a timeout or an error.
        if (rc == 0 && wantR > 0) {
            const long want = wantR;
            long got = 0;
            // io_timeout is clamped into 0..INT_MAX for poll. A negative value becomes 0, so a
            // read with no byte waiting times out at once.
            const int timeout = static_cast<int>(std::min<long>(std::max(r->io_timeout, 0L), INT_MAX));
            // The timeout bounds each wait, not the whole read. With io_timeout 1000 and one byte
            // every 900 ms, a 10-byte reply takes about 9 s and still succeeds.
            while (got < want) {
                pollfd p{fd, POLLIN, 0};
                const int ready = poll(&p, 1, timeout);
                if (ready < 0) {
                    // A signal during poll or read retries the same step.
                    if (errno == EINTR) continue;
                    rc = -errno;
                    debug(2, "select() failed: %s", std::strerror(errno));
                    break;
                }
                if (ready == 0) {
                    rc = -ETIMEDOUT;
                    debug(2, "A serial communication timeout occurred");
                    break;
                }
                const ssize_t n = read(fd, bytes + got, static_cast<size_t>(want - got));
                if (n <= 0) {
                    if (n < 0 && errno == EINTR) continue;
                    // End of file (a hung-up line) can never bring the missing bytes.
                    rc = n < 0 ? -errno : -EIO;
                    debug(2, "read() failed, only %d of %d bytes read", static_cast<int>(n),
                          static_cast<int>(want - got));
                    break;
                }
                got += n;
            }
            *rlen = got;
        }
        // A restore failure is returned only when the exchange itself succeeded, so an earlier
        // error is not hidden.
        if (tcsetattr(fd, TCSANOW, &saved) != 0) {
            if (rc == 0) rc = -errno;
            debug(2, "tcsetattr() failed, could not restore terminal settings: %s", std::strerror(errno));
        }
    }
    return exchange.finish(rc);
}

long unix_dwl_list(dwldomain_t domain, char*** out) {
    if (out == nullptr) return -EINVAL;
    *out = nullptr;
    // Only the interface bits choose the listing; the type bits travel on in `domain` to each
    // open.
    switch (domain & dwl::INTERFACE_MASK) {
        case dwl::INTERFACE_SERIAL: {
            // Copied under patternMutex so that a concurrent setSerialPattern cannot change it
            // during the glob.
            std::string pattern;
            {
                std::lock_guard<std::mutex> g(patternMutex);
                pattern = serialPattern;
            }
            return unix_dwl_list_glob(pattern.c_str(), domain, out);
        }
        case dwl::INTERFACE_USB:
            return libusb_list(nullptr, domain, out);
        default:
            return -EINVAL;
    }
}

long unix_dwl_list_glob(const char* pattern, dwldomain_t domain, char*** out) {
    if (pattern == nullptr || out == nullptr) return -EINVAL;
    glob_t found{};
    // GLOB_NOMATCH is not an error: the loop then runs no times and an empty list is returned.
    const int g = glob(pattern, 0, nullptr, &found);
    if (g != 0 && g != GLOB_NOMATCH) {
        globfree(&found);
        return g == GLOB_NOSPACE ? -ENOMEM : -EIO;
    }
    dwl::NameList names;
    for (size_t i = 0; g == 0 && i < found.gl_pathc; ++i) {
        dwldev_t dev = -1;
        // Each matching path is opened in the asked domain to read its model; paths that fail to
        // open are left out of the list.
        if (DWLOpen(&dev, found.gl_pathv[i], domain) != 0) continue;
        const dwl_device_record* r = dwl::recordOf(dev);
        const char* model = r->devinfo.model != nullptr ? r->devinfo.model : dwl::MODEL_NULL;
        char text[32];
        (void)dwl::copyOut(model, text, sizeof text);
        // The device is closed before the append result is checked, so an out-of-memory return
        // never leaves it open.
        const bool ok = names.append(found.gl_pathv[i], text);
        (void)DWLClose(dev);
        if (!ok) {
            globfree(&found);
            return -ENOMEM;
        }
    }
    globfree(&found);
    *out = names.release();
    // A null result from release is reported as -ENOMEM.
    return *out == nullptr ? -ENOMEM : 0;
}

}  // extern "C"
