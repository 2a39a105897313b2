// The command/reply exchange of the camera, filter-wheel and focuser modules.
#include "dwlexchange.h"

#include <cerrno>

#include "dwlbytes.h"
#include "dwldebug.h"

namespace dwl {

long exchange(dwldev_t dev, dwl_device_record& r, unsigned char* buf, long wlen, long rlen, long needed) {
    long w = wlen;
    long n = rlen;
    long rc = r.dwl_io == nullptr ? -EINVAL : r.dwl_io(dev, buf, &w, &n);
    // A short answer would leave the command's own bytes where the reply is read.
    if (rc == 0 && n < needed) rc = -EIO;
    if (rc != 0) debug(2, "Communication error: %d [%s]", static_cast<int>(rc), errorText(rc));
    return rc;
}

long exchange(dwldev_t dev, dwl_device_record& r, unsigned char* buf, long wlen, long rlen) {
    return exchange(dev, r, buf, wlen, rlen, rlen);
}

long ask(dwldev_t dev, dwl_device_record& r, unsigned char* buf, uint16_t word, long wlen, long rlen,
         long needed) {
    putBe16(buf, word);
    return exchange(dev, r, buf, wlen, rlen, needed);
}

long ask(dwldev_t dev, dwl_device_record& r, unsigned char* buf, uint16_t word, long wlen, long rlen) {
    return ask(dev, r, buf, word, wlen, rlen, rlen);
}

}  // namespace dwl
