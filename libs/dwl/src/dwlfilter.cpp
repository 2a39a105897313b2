// The filter-wheel and focuser module, still closed: wheels and focusers cannot be opened yet.
#include "dwlfilter.h"

#include <cerrno>

#include "dwlalloc.h"
#include "dwldevice.h"

extern "C" {

long dwl_filter_focuser_open(dwldev_t dev) {
    return dwl::checkHandle(dev, "dwl_filter_focuser_open") == nullptr ? -EINVAL : -ENODEV;
}

long dwl_filter_focuser_close(dwldev_t dev) {
    dwl_device_record* r = dwl::checkHandle(dev, "dwl_filter_focuser_close");
    if (r == nullptr) return -EINVAL;
    if (r->device_data != nullptr) xfree(r->device_data);
    if (r->devinfo.model != nullptr) xfree(r->devinfo.model);
    r->device_data = nullptr;
    r->devinfo.model = nullptr;
    return 0;
}

long dwl_filter_command(dwldev_t, long, long, ...) {
    return -EINVAL;
}
long dwl_focuser_command(dwldev_t, long, long, ...) {
    return -EINVAL;
}

}  // extern "C"
