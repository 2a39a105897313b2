// Pseudo-terminal pair: the serial cable between code under test and a simulated instrument.
#include "zanttest/pty.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace zanttest {

// Raw mode passes bytes unchanged, with no echo, line editing or CR/LF translation. VMIN 1 with
// VTIME 0 makes a blocking read return as soon as one byte arrives.
void PtyPair::makeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

PtyPair::PtyPair() {
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(errno));
    master_.reset(m);
    if (grantpt(m) != 0 || unlockpt(m) != 0)
        throw std::runtime_error(std::string("grantpt/unlockpt: ") + std::strerror(errno));
    char name[128];
    if (ptsname_r(m, name, sizeof name) != 0) throw std::runtime_error("ptsname_r failed");
    slavePath_ = name;
    // Keeping a slave descriptor open means that on Linux the master does not read EIO while the
    // code under test has no slave open of its own.
    heldSlave_ = openSlave();
    if (!heldSlave_.valid()) throw std::runtime_error("cannot open pty slave " + slavePath_);
    makeRaw(m);
}

UniqueFd PtyPair::openSlave() const {
    UniqueFd fd(::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (fd.valid()) makeRaw(fd.get());
    return fd;
}

}  // namespace zanttest
