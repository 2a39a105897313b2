// The extra open routine every HID accessory library carries: open the n-th device of a vendor
// and product, listing the devices seen on standard output.
#include <hidapi/hidapi.h>

#include <cstdio>

extern "C" __attribute__((visibility("default"))) hid_device* hid_open_index(unsigned short vendor,
                                                                              unsigned short product, int n) {
    hid_device_info* list = hid_enumerate(vendor, product);
    if (list == nullptr) return nullptr;
    hid_device* device = nullptr;
    int matched = 0;
    for (hid_device_info* e = list; e != nullptr; e = e->next) {
        std::printf("%d: %s\n", matched, e->path);
        if ((vendor != 0 && e->vendor_id != vendor) || (product != 0 && e->product_id != product)) continue;
        if (matched == n && device == nullptr) {
            std::printf("open: %s\n", e->path);
            device = hid_open_path(e->path);
        }
        ++matched;
    }
    hid_free_enumeration(list);
    return device;
}
