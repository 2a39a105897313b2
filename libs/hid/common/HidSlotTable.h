// The slot table behind each HID accessory library's function interface: enumeration into stable
// IDs, open and close by ID, and the per-operation locks. Each library makes its own table object,
// so two libraries loaded into one process never share slots or IDs.
#pragma once
#include <hidapi/hidapi.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "HidConstants.h"
#include "S_MUTEX_UNIX.h"

namespace hidcommon {

// Traits supply: `Device` (with `bool open(const char*)`, `const char* path() const`, and a
// destructor that closes it), `kPathSize`, `kLockCount`, `kClosedCode`, `kProductIds`,
// `initLock(S_MUTEX_UNIX*)` and `stillPresent(Device&)` (a device that answers as removed is
// closed by GetNum).
template <class Traits>
class SlotTable {
public:
    using Device = typename Traits::Device;
    static constexpr std::size_t kPathSize = Traits::kPathSize;
    static constexpr int kLocks = Traits::kLockCount;

    // Lock blocks are made once and live as long as the process: an operation that waited on a
    // lock while its slot was closed must still find the lock there.
    SlotTable() {
        for (auto& block : blocks_) {
            for (auto& m : block.locks) {
                if (Traits::initLock(&m) != 0) block.initialised = false;
            }
        }
    }
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;

    // Enumerates the library's products and assigns slots: a device keeps its ID while it stays
    // on the bus, a new one takes the lowest free slot, a vanished one is closed and its ID freed.
    int getNum() {
        std::lock_guard<std::recursive_mutex> lock(tableMu_);
        (void)hid_init();
        scanCount_ = 0;
        for (unsigned short product : Traits::kProductIds) {
            hid_device_info* list = hid_enumerate(kVendorId, product);
            for (hid_device_info* e = list; e != nullptr; e = e->next) {
                if (scanCount_ >= kSlotCount) break;  // only recorded paths count
                if (e->path == nullptr) continue;
                copyPath(scan_[scanCount_++].data(), e->path);
            }
            hid_free_enumeration(list);
        }

        for (int slot = 0; slot < kSlotCount; ++slot) {
            Device* d = objects_[slot].load();
            if (d == nullptr) continue;
            if (!scanned(d->path()) || !Traits::stillPresent(*d)) closeLocked(slot);
        }

        std::array<bool, kSlotCount> seen{};
        for (int i = 0; i < scanCount_; ++i) {
            int slot = findSlot(scan_[i].data());
            if (slot < 0) {
                for (int free = 0; free < kSlotCount; ++free) {
                    if (paths_[free][0] == '\0') {
                        slot = free;
                        copyPath(paths_[slot].data(), scan_[i].data());
                        break;
                    }
                }
            }
            if (slot >= 0) seen[slot] = true;
        }
        for (int slot = 0; slot < kSlotCount; ++slot) {
            if (!seen[slot]) paths_[slot][0] = '\0';
        }
        return scanCount_;
    }

    int getId(int index, int* id) {
        std::lock_guard<std::recursive_mutex> lock(tableMu_);
        if (id == nullptr) return kResultInvalidValue;
        if (index < 0 || index >= scanCount_) return kResultInvalidIndex;
        int slot = findSlot(scan_[index].data());
        *id = slot;
        return slot < 0 ? kResultInvalidIndex : kResultOk;
    }

    int open(int id) {
        std::lock_guard<std::recursive_mutex> lock(tableMu_);
        if (!validLocked(id)) return kResultInvalidId;
        if (objects_[id].load() != nullptr) return kResultOk;
        (void)hid_init();  // hidapi may have been ended by the last close
        auto device = std::make_unique<Device>();
        if (!device->open(paths_[id].data())) return kResultRemoved;
        objects_[id].store(device.release());  // published only once open
        return kResultOk;
    }

    // With `endHidapiAfterLast` (the guide-port library), closing the last object of the table
    // also ends hidapi, decided and done under the table's lock, so no open or count running in
    // another thread can find hidapi gone.
    int close(int id, bool endHidapiAfterLast = false) {
        std::lock_guard<std::recursive_mutex> lock(tableMu_);
        if (!validLocked(id)) return kResultInvalidId;
        const bool hadObject = objects_[id].load() != nullptr;
        closeLocked(id);
        if (endHidapiAfterLast && hadObject && !anyObjectLocked()) (void)hid_exit();
        return kResultOk;
    }

    // Runs `op(Device&)` under the operation's own lock `k`; 2 for an invalid ID, the library's
    // closed code when the slot has no object.
    template <class Op>
    int run(int id, int k, Op&& op) {
        if (!valid(id)) return kResultInvalidId;
        LockBlock& block = blocks_[id];
        const bool locked = block.initialised;
        if (locked) {
            block.busy[k].store(true);
            pthread_mutex_lock(&block.locks[k].mutex);
        }
        Device* d = objects_[id].load();
        int result = d != nullptr ? op(*d) : Traits::kClosedCode;
        if (locked) {
            pthread_mutex_unlock(&block.locks[k].mutex);
            block.busy[k].store(false);
        }
        return result;
    }

    bool valid(int id) {
        std::lock_guard<std::recursive_mutex> lock(tableMu_);
        return validLocked(id);
    }

private:
    struct LockBlock {
        std::array<S_MUTEX_UNIX, kLocks> locks{};
        std::array<std::atomic<bool>, kLocks> busy{};
        bool initialised = true;  // set at construction, never changed afterwards
    };

    static void copyPath(char* dst, const char* src) {
        std::strncpy(dst, src, kPathSize - 1);
        dst[kPathSize - 1] = '\0';
    }

    static bool samePath(const char* stored, const char* other) {
        return std::strncmp(stored, other, kPathSize - 1) == 0;
    }

    bool validLocked(int id) const {
        return static_cast<unsigned>(id) < static_cast<unsigned>(kSlotCount) && paths_[id][0] != '\0';
    }

    bool anyObjectLocked() const {
        for (const auto& o : objects_) {
            if (o.load() != nullptr) return true;
        }
        return false;
    }

    bool scanned(const char* path) const {
        for (int i = 0; i < scanCount_; ++i) {
            if (samePath(scan_[i].data(), path)) return true;
        }
        return false;
    }

    int findSlot(const char* path) const {
        for (int slot = 0; slot < kSlotCount; ++slot) {
            if (paths_[slot][0] != '\0' && samePath(paths_[slot].data(), path)) return slot;
        }
        return -1;
    }

    // Takes every operation lock of the slot in order, so operations in progress finish first;
    // one that waited finds no object afterwards.
    void closeLocked(int id) {
        Device* d = objects_[id].load();
        if (d == nullptr) return;
        LockBlock& block = blocks_[id];
        if (block.initialised) {
            for (auto& m : block.locks) pthread_mutex_lock(&m.mutex);
        }
        objects_[id].store(nullptr);
        delete d;
        if (block.initialised) {
            for (auto& m : block.locks) pthread_mutex_unlock(&m.mutex);
        }
    }

    std::recursive_mutex tableMu_;  // paths, scan and object pointers change under it
    int scanCount_ = 0;
    std::array<std::array<char, kPathSize>, kSlotCount> scan_{};   // DevPathScan
    std::array<std::array<char, kPathSize>, kSlotCount> paths_{};  // DevPathArray
    std::array<std::atomic<Device*>, kSlotCount> objects_{};
    std::array<LockBlock, kSlotCount> blocks_{};
};

}  // namespace hidcommon
