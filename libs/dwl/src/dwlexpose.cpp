// Camera exposure and read-out. A first-generation camera sends rows in batches on request; a
// second-generation camera streams the whole frame after the exposure, through up to four
// amplifiers, and each row is reassembled here from that stream.
#include "dwlexpose.h"

#include <stdlib.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "dwlalloc.h"
#include "dwlbytes.h"
#include "dwlcamops.h"
#include "dwlconst.h"
#include "dwldebug.h"
#include "dwlexchange.h"
#include "dwlruns.h"
#include "dwlusb.h"

namespace {

using dwl::Camera;
using dwl::Generation;

constexpr long kVideoRequested = 1;
constexpr long kVideoRunning = 2;

long imageWidth(const dwl_camera_data_t& cam) {
    return cam.image_area[2] - cam.image_area[0];
}
long imageHeight(const dwl_camera_data_t& cam) {
    return cam.image_area[3] - cam.image_area[1];
}
long arrayHeight(const dwl_camera_data_t& cam) {
    return cam.array_area[3] - cam.array_area[1];
}

[[nodiscard]] long startGen1(dwldev_t dev, const Camera& c, long flags) {
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    buf[3] = static_cast<unsigned char>(flags);
    return dwl::ask(dev, *c.record, buf, dwl::CMD_GEN1_EXPOSE, 4, 0);
}

long exposeFirstGeneration(dwldev_t dev, const Camera& c) {
    auto& cam = *c.data;
    const long width = imageWidth(cam);
    const long height = imageHeight(cam);
    // A row must fit a batch transfer, or no row could ever be read.
    if (width > dwl::GEN1_BATCH_BYTES / 2) return -EINVAL;
    long rc;
    if ((rc = dwl::sendWords(dev, c, dwl::CMD_GEN1_SET_AREA, cam.image_area[0], cam.image_area[1])) != 0)
        return rc;
    if ((rc = dwl::sendWords(dev, c, dwl::CMD_GEN1_SET_BINNING, cam.hbin, cam.vbin)) != 0) return rc;
    if ((rc = dwl::sendWords(dev, c, dwl::CMD_GEN1_SET_FLUSH_BINNING, cam.hflushbin, cam.vflushbin)) != 0)
        return rc;
    if ((rc = dwl::sendTime(dev, c, cam.exposure)) != 0) return rc;

    const long flags =
        (cam.frametype & 1) | (cam.exttrigger != 0 ? 4 : 0) | (cam.exttrigger_polarity != 0 ? 8 : 0);
    debug(1, "Exposure flags: %04x", static_cast<unsigned>(flags));
    debug(1, "Flushing %d times.", static_cast<int>(cam.flushes));
    if (cam.flushes > 0 && (rc = dwl_camera_usb_flush_rows(dev, arrayHeight(cam), cam.flushes)) != 0)
        return rc;
    debug(1, "Starting exposure...");
    if ((rc = startGen1(dev, c, flags)) != 0) return rc;

    cam.rows_to_grab = cam.image_rows = height;
    cam.row_width = width;
    cam.rows_grabbed = 0;
    if (width <= 0) return -1;
    cam.batch_rows = cam.batch_index =
        std::min({dwl::GEN1_BATCH_BYTES / (2 * width), height, dwl::GEN1_MAX_BATCH_ROWS});
    cam.top_flush_rows = std::max<long>(cam.image_area[1], 0);
    cam.bottom_flush_rows = std::max<long>(arrayHeight(cam) - height * cam.vbin - cam.image_area[1], 0);
    return 0;
}

// A second-generation frame streams through its buffer twice, the transfers writing it and the
// rows reading it back, so a large buffer sits on huge-page boundaries and asks the kernel for
// huge pages (fewer address-translation misses, and the processor's prefetch runs on across what
// would be 4 KiB page ends); a small one is aligned to the widest vector the runs read.
unsigned char* frameBuffer(size_t bytes) {
    constexpr size_t kHugePage = size_t{2} << 20;
    const bool huge = bytes >= kHugePage;
    void* p = nullptr;
    if (posix_memalign(&p, huge ? kHugePage : 64, bytes) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
    constexpr size_t kPage = 4096;
    if (huge) (void)madvise(p, bytes & ~(kPage - 1), MADV_HUGEPAGE);  // only advice: failure is harmless
#endif
    return static_cast<unsigned char*>(xtrack(p));
}

// A new frame: its transfers start at the buffer's start, which holds the frame from its first
// sample, and nothing of it is in the bottom store.
void restartFrame(dwl_camera_data_t& cam) {
    cam.frame_write_pos = cam.frame_buffer;
    cam.frame_buffer_first = 0;
    cam.frame_bottom_store = 0;
    cam.frame_bottom_stored = 0;
}

long exposeSecondGeneration(dwldev_t dev, const Camera& c) {
    auto& cam = *c.data;
    long width = imageWidth(cam);
    const long height = imageHeight(cam);
    if (cam.tdirate != 0)
        width = (width + dwl::TDI_WIDTH_MULTIPLE - 1) / dwl::TDI_WIDTH_MULTIPLE * dwl::TDI_WIDTH_MULTIPLE;
    cam.rows_to_grab = height;
    cam.row_width = width;
    cam.top_flush_rows = cam.image_area[1];
    cam.bottom_flush_rows = 0;
    cam.rows_grabbed = cam.image_rows = cam.batch_index = cam.batch_rows = 0;
    if (width <= 0) return -EINVAL;

    const bool longCommand = c.record->devinfo.fwrev > dwl::GEN2_SHORT_EXPOSE_LAST;
    const long length = static_cast<long>(longCommand ? dwl::GEN2_EXPOSE_LONG : dwl::GEN2_EXPOSE_SHORT);
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    dwl::putBe16(buf + 2, static_cast<uint16_t>(width));
    dwl::putBe16(buf + 4, static_cast<uint16_t>(cam.image_area[0]));
    dwl::putBe16(buf + 6, static_cast<uint16_t>(height));
    dwl::putBe16(buf + 8, static_cast<uint16_t>(cam.image_area[1]));
    buf[10] = static_cast<unsigned char>(cam.hbin);
    buf[11] = static_cast<unsigned char>(cam.vbin);
    dwl::putBe32(buf + 12, static_cast<uint32_t>(cam.exposure));
    long flags = (cam.frametype & 1) | ((cam.frametype & 2) != 0 ? 8 : 0);
    if (cam.exttrigger != 0) flags |= cam.exttrigger_polarity == 0 ? 2 : 4;
    if (cam.extexposure != 0) flags |= 0x20;
    if (cam.vertical_table != 0) flags |= 0x40;
    const bool video = cam.video_mode == kVideoRequested && (cam.capabilities & dwl::CAP_SUPPORTS_VIDEO) != 0;
    if (video) flags |= 0x10;
    buf[16] = static_cast<unsigned char>(flags);
    buf[18] = static_cast<unsigned char>(cam.vbin >> 8);
    const long rc = dwl::ask(dev, *c.record, buf, dwl::CMD_GEN2_EXPOSE, length, longCommand ? length : 0);
    if (rc != 0) return rc;
    if (video) cam.video_mode = kVideoRunning;

    if (longCommand) {
        cam.grab_rows = dwl::getLe16(buf);
        cam.top_flush = dwl::getLe16(buf + 2);
        cam.bottom_flush = dwl::getLe16(buf + 4);
        cam.left_width = dwl::getLe16(buf + 11);
        cam.left_offset = dwl::getLe16(buf + 13);
        cam.right_width = dwl::getLe16(buf + 15);
        cam.right_offset = dwl::getLe16(buf + 17);
        cam.bottom_rows = dwl::getLe16(buf + 44);
    } else {
        cam.grab_rows = height;
        cam.top_flush = 0;
        cam.bottom_rows = 0;
        cam.bottom_flush = height;
        cam.left_width = width;
        cam.left_offset = 0;
        cam.right_width = 0;
        cam.right_offset = width;
    }
    debug(1, "         Grab Height: %d", static_cast<int>(cam.grab_rows));
    debug(1, "           Top Flush: %d", static_cast<int>(cam.top_flush));
    debug(1, "       Bottom Height: %d", static_cast<int>(cam.bottom_rows));
    debug(1, "        Bottom Flush: %d", static_cast<int>(cam.bottom_flush));
    debug(1, "          Left Width: %d", static_cast<int>(cam.left_width));
    debug(1, "         Left Offset: %d", static_cast<int>(cam.left_offset));
    debug(1, "         Right Width: %d", static_cast<int>(cam.right_width));
    debug(1, "        Right Offset: %d", static_cast<int>(cam.right_offset));

    cam.frame_bytes_left = (cam.grab_rows + cam.bottom_rows) * (cam.left_width + cam.right_width) * 2;
    if (cam.frame_buffer_size < cam.frame_bytes_left) {
        if (cam.frame_buffer != nullptr) xfree(cam.frame_buffer);
        cam.frame_buffer = frameBuffer(static_cast<size_t>(cam.frame_bytes_left));
        if (cam.frame_buffer == nullptr) {
            cam.frame_buffer_size = 0;
            restartFrame(cam);
            cam.frame_bytes_left = 0;
            return -ENOMEM;
        }
        cam.frame_buffer_size = cam.frame_bytes_left;
    }
    restartFrame(cam);
    return 0;
}

// The flush rows that must go before and after the image rows of a first-generation read-out.
[[nodiscard]] long flushAround(dwldev_t dev, long& rows, const char* message) {
    if (rows <= 0) return 0;
    debug(1, message, static_cast<int>(rows));
    const long rc = dwl_camera_usb_flush_rows(dev, rows, 1);
    rows = 0;
    return rc;
}

long grabFirstGeneration(dwldev_t dev, const Camera& c, uint16_t* out, long width) {
    auto& cam = *c.data;
    long rc = flushAround(dev, cam.top_flush_rows, "Flushing %d rows before image download.");
    if (rc != 0) return rc;
    if (cam.row_width <= 0) return -EINVAL;
    if (cam.batch_index >= cam.batch_rows) {
        const long left = cam.image_rows - cam.rows_grabbed;
        if (left < cam.batch_rows) cam.batch_rows = std::max(left, 1L);
        // The row width may have changed since the expose; a batch never outgrows the buffer.
        cam.batch_rows = std::max(1L, std::min(cam.batch_rows, cam.row_buffer_size / (2 * cam.row_width)));
        if (cam.row_width * 2 > cam.row_buffer_size) return -EINVAL;
        debug(1, "Grabbing %d rows of width %d.", static_cast<int>(cam.batch_rows),
              static_cast<int>(cam.row_width));
        dwl::putBe16(cam.row_buffer + 2, static_cast<uint16_t>(cam.row_width));
        dwl::putBe16(cam.row_buffer + 4, static_cast<uint16_t>(cam.batch_rows));
        rc = dwl::ask(dev, *c.record, cam.row_buffer, dwl::CMD_GEN1_GRAB_ROWS, 6,
                      cam.row_width * cam.batch_rows * 2);
        if (rc != 0) return rc;
        const uint16_t flip = ((c.record->devinfo.hwrev >> 8) & 0xFF) == 1 ? 0x8000 : 0;
        auto* pixels = reinterpret_cast<uint16_t*>(cam.row_buffer);
        const long count = cam.row_width * cam.batch_rows;
        for (long i = 0; i < count; ++i)
            pixels[i] = static_cast<uint16_t>(dwl::getBe16(cam.row_buffer + 2 * i) ^ flip);
        cam.batch_index = 0;
    }
    // A width changed in the middle of a batch must not reach past what the batch filled.
    if ((cam.batch_index + 1) * cam.row_width * 2 > cam.row_buffer_size) return -EINVAL;
    const auto* row = reinterpret_cast<const uint16_t*>(cam.row_buffer) + cam.batch_index * cam.row_width;
    const long n = std::min(width, cam.row_width);
    std::memcpy(out, row, static_cast<size_t>(n) * 2);
    if (width > n) std::memset(out + n, 0, static_cast<size_t>(width - n) * 2);
    ++cam.batch_index;
    ++cam.rows_grabbed;
    if (cam.rows_to_grab > 0 && --cam.rows_to_grab == 0) {
        rc = flushAround(dev, cam.bottom_flush_rows, "Flushing %d rows after image download.");
        cam.batch_rows = 1;
        return rc;
    }
    return 0;
}

// Where the samples of one image row lie in a second-generation frame.
struct RowSpan {
    long first = 0;
    long stride = 1;
    long end = 0;  // one past the last sample
    bool valid = false;
};

RowSpan locateRow(const dwl_camera_data_t& cam, long row) {
    RowSpan s;
    const long g = cam.grab_rows, b = cam.bottom_rows;
    const long l = cam.left_width + cam.right_width;
    if (row < 0 || row >= g + b || l <= 0) return s;
    const long m = std::min(cam.top_flush, cam.bottom_flush);
    const long topStart = cam.top_flush - m;
    const long bottomStart = cam.bottom_flush - m;
    const bool top = row < g;
    const long slot = top ? topStart + row : bottomStart + (g + b - 1 - row);
    const bool shared =
        slot >= topStart && slot < topStart + g && slot >= bottomStart && slot < bottomStart + b;
    const long before = l * (std::clamp(slot - topStart, 0L, g) + std::clamp(slot - bottomStart, 0L, b));
    s.stride = shared ? 2 : 1;
    s.first = before + (shared && !top ? 1 : 0);
    s.end = s.first + s.stride * (l - 1) + 1;
    s.valid = true;
    return s;
}

// Runs of one stream's pixels, `count` samples `stride` apart: left pixels go to columns from
// `col` rightward, right pixels from `col` leftward; columns from `width` on are not the caller's.
// The frame holds the samples as they came, big-endian: each is swapped as it is placed.
void leftRun(uint16_t* out, long width, const uint16_t* s, long stride, long col, long count) {
    const long n = std::clamp(width - col, 0L, count);
    if (n > 0) dwl::swappedRun(out + col, 1, s, stride, n);
}
void rightRun(uint16_t* out, long width, const uint16_t* s, long stride, long col, long count) {
    const long skip = std::clamp(col - (width - 1), 0L, count);
    if (skip < count) dwl::swappedRun(out + col - skip, -1, s + skip * stride, stride, count - skip);
}

// Builds one row of l pixels from its samples: left-stream pixels from column 0 rightward, right-
// stream pixels from column l - 1 leftward; only columns below `width` reach the caller. The two
// streams fill columns 0 to l - 1 between them, each from its own edge.
void assembleRow(const dwl_camera_data_t& cam, const uint16_t* s, long stride, uint16_t* out, long width) {
    const long lw = cam.left_width, rw = cam.right_width;
    const long l = lw + rw;
    if (rw == 0 && cam.left_offset <= cam.right_offset) {  // one amplifier: the samples in order
        leftRun(out, width, s, stride, 0, l);
        return;
    }
    long j = 0, left = 0, right = 0;
    const long n = std::min(cam.left_offset, cam.right_offset);
    if (cam.right_offset > cam.left_offset) {  // the left stream starts alone
        left = j = std::min(cam.right_offset - n, l);
        leftRun(out, width, s, stride, 0, left);
    } else if (cam.left_offset > cam.right_offset) {
        right = j = std::min(cam.left_offset - n, l);
        rightRun(out, width, s, stride, l - 1, right);
    }
    // Then one of each, left first, until a stream has all its pixels.
    const long pairs = std::max(0L, std::min({lw - left, rw - right, (l - j) / 2}));
    leftRun(out, width, s + j * stride, 2 * stride, left, pairs);
    rightRun(out, width, s + (j + 1) * stride, 2 * stride, l - 1 - right, pairs);
    j += 2 * pairs;
    left += pairs;
    right += pairs;
    if (j < l && left < lw && right < rw) {  // the last sample of an odd count
        leftRun(out, width, s + j * stride, stride, left, 1);
        ++j;
        ++left;
    }
    if (left >= lw) {
        rightRun(out, width, s + j * stride, stride, l - 1 - right, l - j);
    } else {
        leftRun(out, width, s + j * stride, stride, left, l - j);
    }
}

std::atomic<bool> windowAllowed{true};

// Whether this frame's samples may be dropped as the rows that need them are read, either way
// (the window below, or the bottom store): TDI and video keep the whole frame.
bool windowMayMove(const dwl_camera_data_t& cam) {
    return cam.tdirate == 0 && cam.video_mode != kVideoRunning &&
           windowAllowed.load(std::memory_order_relaxed);
}

// Whether every row of this frame is built from samples that no later row needs: with no bottom
// rows, row r is samples l * r to l * r + l - 1, read in order. Then the transfers need not fill
// a frame-sized buffer (which sends the whole frame out to memory and back): the samples before
// the row being read are dropped and the transfers land in a window that stays in the cache.
bool readsInStreamOrder(const dwl_camera_data_t& cam) {
    return cam.bottom_rows == 0 && windowMayMove(cam);
}

// Bottom rows that share their slots with top rows: the slot's samples alternate top, bottom,
// and the bottom rows are read after every top row, from the last slot back. Where the top rows
// start at the first slot and every bottom row lies in a shared slot, each slot passes through
// the window with its top row first: its bottom samples are then copied, in order, to a store at
// the buffer's far end before the window drops them. The bottom rows read that store (half the
// slot's bytes) and the frame is never written whole.
struct BottomStore {
    long from = 0;  // the frame sample where the shared slots start
    long end = 0;   // and where they end
    long at = 0;    // the buffer sample where the store starts
};

bool bottomStoreLayout(const dwl_camera_data_t& cam, BottomStore& st) {
    const long g = cam.grab_rows, b = cam.bottom_rows;
    const long l = cam.left_width + cam.right_width;
    if (g <= 0 || b <= 0 || l <= 0 || cam.top_flush > cam.bottom_flush) return false;
    const long bottomStart = cam.bottom_flush - cam.top_flush;
    if (bottomStart + b > g) return false;
    st.from = l * bottomStart;
    st.end = st.from + 2 * l * b;
    st.at = cam.frame_buffer_size / 2 - l * b;
    return cam.frame_buffer != nullptr && st.at > 0;
}

// d[i] = s[2 i]: wider vectors where the processor has them (it runs at every transfer's pace).
__attribute__((target_clones("avx512f", "avx2", "default")))
void everyOther(uint16_t* d, const uint16_t* s, long n) {
    for (long i = 0; i < n; ++i) d[i] = s[2 * i];
}

// Copies the bottom samples that came since the last copy (all held in the window) to the store.
void storeBottomSamples(dwl_camera_data_t& cam, const BottomStore& st, long written) {
    const long from = std::max(cam.frame_bottom_stored, st.from);
    const long end = std::min(written, st.end);
    cam.frame_bottom_stored = std::max(cam.frame_bottom_stored, written);
    const long q = (from - st.from) | 1;  // a bottom sample is at an odd place in the shared slots
    const long n = (end - st.from - q + 1) / 2;
    if (n <= 0) return;
    auto* frame = reinterpret_cast<uint16_t*>(cam.frame_buffer);
    const uint16_t* s = frame + (st.from + q - cam.frame_buffer_first);
    uint16_t* d = frame + st.at + (q - 1) / 2;
    everyOther(d, s, n);
}

// Asks for `n` samples from `s` to be brought into the cache, a cache line at a time.
void prefetchSamples(const uint16_t* s, long n) {
    const auto* to = reinterpret_cast<const char*>(s + n);
    for (const auto* from = reinterpret_cast<const char*>(s); from < to; from += 64) __builtin_prefetch(from);
}

// The window: two transfers and a row (a slot of two rows for the bottom store). Its size only
// decides how often the kept samples move to the buffer's start; the buffer itself always has
// room for the whole frame.
constexpr long kWindowTransfers = 2;

// The frame's samples arrive in the frame buffer as the camera sends them; each row is swapped
// and de-interleaved from there into the caller's row in one pass. Positions are frame samples;
// the buffer holds those from cam.frame_buffer_first on.
long grabSecondGeneration(dwldev_t dev, const Camera& c, uint16_t* out, long width) {
    auto& cam = *c.data;
    const RowSpan span = locateRow(cam, cam.rows_grabbed);
    const long l = cam.left_width + cam.right_width;
    const long capacity = cam.frame_buffer_size / 2;
    auto written = [&] {
        return cam.frame_buffer == nullptr ? 0L
                                           : cam.frame_buffer_first + (cam.frame_write_pos - cam.frame_buffer) / 2;
    };
    const bool window = readsInStreamOrder(cam);
    BottomStore store;
    const bool storeLayout = bottomStoreLayout(cam, store);
    const bool pairs = storeLayout && windowMayMove(cam);
    const bool bottomRow = cam.rows_grabbed >= cam.grab_rows;
    bool failed = false;
    while (written() < span.end && cam.frame_bytes_left > 0) {
        long size;
        if (cam.tdirate != 0) {
            if (cam.row_width % dwl::TDI_WIDTH_MULTIPLE != 0) {
                debug(2, "TDI row download width must be multiple of 512 bytes!");
                failed = true;
                break;
            }
            size = cam.row_width * 2;
        } else {
            size = std::min(cam.frame_bytes_left, cam.max_transfer);
        }
        // Never more than the frame announced, nor than the buffer has left.
        const long room = cam.frame_buffer_size - 2 * written();
        size = std::min({size, cam.frame_bytes_left, room});
        if (size <= 0) {
            failed = true;
            break;
        }
        const long windowBytes = 2 * (pairs ? 2 * l : l) + kWindowTransfers * cam.max_transfer;
        if ((window || pairs) && (cam.frame_write_pos - cam.frame_buffer) + size > windowBytes) {
            // The store starts with the frame's first move, while nothing is dropped and the
            // window cannot reach it.
            if (pairs && cam.frame_bottom_store == 0 && cam.frame_buffer_first == 0 &&
                cam.frame_write_pos - cam.frame_buffer <= 2 * store.at && windowBytes <= 2 * store.at)
                cam.frame_bottom_store = 1;
            // Keep this row's samples that came (fewer than a row, or a slot): no later row reads
            // earlier ones, except bottom rows, which read their samples from the store.
            long keep = std::clamp(span.first, cam.frame_buffer_first, written());
            bool move = window;
            if (!window && cam.frame_bottom_store == 1) {
                storeBottomSamples(cam, store, written());
                if (bottomRow || span.first < cam.frame_buffer_first) keep = written();
                move = true;
            }
            if (move) {
                const long kept = written() - keep;
                std::memmove(cam.frame_buffer, cam.frame_buffer + 2 * (keep - cam.frame_buffer_first),
                             static_cast<size_t>(kept) * 2);
                cam.frame_buffer_first = keep;
                cam.frame_write_pos = cam.frame_buffer + 2 * kept;
            }
        }
        // A window that stopped moving (TDI or video started, a larger transfer) must not write
        // over the store: the frame's bottom rows then read what the buffer still holds.
        if (cam.frame_bottom_store == 1 && (cam.frame_write_pos - cam.frame_buffer) + size > 2 * store.at)
            cam.frame_bottom_store = 2;
        long n = size;  // only the bytes read are used, so the buffer needs no clearing
        const long rc = libusb_bulktransfer(dev, dwl::EP_GEN2_FRAME, cam.frame_write_pos, &n);
        n = std::clamp(n, 0L, size);
        if (rc != 0) {
            debug(4, "Read failed...");
            failed = true;
        } else if (n < size) {
            debug(4, "Transfer did not complete...");
        }
        long samples;
        if (n == 3) {
            cam.frame_bytes_left = 0;
            samples = 1;
        } else {
            cam.frame_bytes_left -= n;
            samples = n / 2;  // an odd last byte is overwritten by the next transfer
        }
        if (rc == 0 && n == 0) failed = true;  // a device that sends nothing would hold us here
        cam.frame_write_pos += 2 * std::min(samples, capacity - written());
        if (failed) break;
    }
    const bool fromStore = cam.frame_bottom_store == 1 && storeLayout && bottomRow && span.valid;
    if (fromStore) storeBottomSamples(cam, store, written());
    if (fromStore && span.end <= written()) {
        auto* frame = reinterpret_cast<const uint16_t*>(cam.frame_buffer) + store.at;
        // The store's rows are read from the last back: the next one is asked for meanwhile.
        const RowSpan next = locateRow(cam, cam.rows_grabbed + 1);
        if (next.valid && next.end <= written())
            prefetchSamples(frame + (next.first - store.from - 1) / 2, l);
        assembleRow(cam, frame + (span.first - store.from - 1) / 2, 1, out, width);
        if (width > l) std::memset(out + l, 0, static_cast<size_t>(width - l) * 2);
    } else if (!fromStore && span.valid && span.first >= cam.frame_buffer_first && span.end <= written()) {
        // (A row before the samples held is one read again after a cancel rewound the read-out.)
        const auto* frame = reinterpret_cast<const uint16_t*>(cam.frame_buffer);
        const long first = cam.frame_buffer_first;
        // The bottom rows run back down a frame that has left the cache, a row at a time, which
        // the processor's own prefetch does not follow: the next row's samples are asked for
        // while this row is built. (Rows read forward use samples the transfers just brought.)
        const RowSpan next = locateRow(cam, cam.rows_grabbed + 1);
        if (next.valid && next.first < span.first && next.first >= first && next.end <= written())
            prefetchSamples(frame + (next.first - first), next.end - next.first);
        assembleRow(cam, frame + (span.first - first), span.stride, out, width);
        // Columns beyond the camera's row.
        if (width > l) std::memset(out + l, 0, static_cast<size_t>(width - l) * 2);
    } else {
        std::memset(out, 0, static_cast<size_t>(width) * 2);
        failed = true;  // the row's samples never came, lie outside the frame or are no longer held
    }
    ++cam.rows_grabbed;
    return failed ? -EIO : 0;
}

}  // namespace

namespace dwl {

long readoutDimensions(dwldev_t dev, long* width, long* hoffset, long* hbin, long* height, long* voffset,
                       long* vbin) {
    Camera c;
    if (!cameraOf(dev, c)) return -EINVAL;
    const auto& cam = *c.data;
    const long values[6] = {imageWidth(cam),  cam.image_area[0], cam.hbin,
                            imageHeight(cam), cam.image_area[1], cam.vbin};
    long* targets[6] = {width, hoffset, hbin, height, voffset, vbin};
    for (int i = 0; i < 6; ++i) {
        if (targets[i] != nullptr) *targets[i] = values[i];
    }
    return 0;
}

void allowFrameWindowForTests(bool allowed) {
    windowAllowed.store(allowed, std::memory_order_relaxed);
}

}  // namespace dwl

extern "C" {

long dwl_camera_usb_expose_frame(dwldev_t dev) {
    Camera c;
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    if (c.data->video_mode == kVideoRunning) {
        debug(4, "Video mode has started.");
        return -EINVAL;
    }
    switch (c.generation) {
        case Generation::First:
            return exposeFirstGeneration(dev, c);
        case Generation::Second:
            return exposeSecondGeneration(dev, c);
        case Generation::None:
            break;
    }
    dwl::noCamera();
    return 0;
}

long dwl_camera_usb_flush_rows(dwldev_t dev, long rows, long repeat) {
    Camera c;
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    if (rows < 0) return -EINVAL;
    if (rows == 0 || c.generation != Generation::First) return 0;
    long rc = dwl::sendWords(dev, c, dwl::CMD_GEN1_SET_FLUSH_BINNING, c.data->hflushbin, c.data->vflushbin);
    for (long i = 0; rc == 0 && i < repeat; ++i) {
        debug(1, "Flushing %d rows.", static_cast<int>(rows));
        unsigned char buf[dwl::COMMAND_BUFFER] = {};
        dwl::putBe16(buf + 2, static_cast<uint16_t>(rows));
        rc = dwl::ask(dev, *c.record, buf, dwl::CMD_GEN1_FLUSH, 4, 0);
    }
    return rc;
}

long dwl_camera_usb_grab_row(dwldev_t dev, void* row, size_t requested) {
    Camera c;
    if (!dwl::cameraOf(dev, c) || row == nullptr) return -EINVAL;
    auto& cam = *c.data;
    const long set = std::max(imageWidth(cam), 0L);
    long width = requested > static_cast<size_t>(set) ? set : static_cast<long>(requested);
    if (requested > static_cast<size_t>(set)) {
        debug(4, "Requested row too wide, truncating.");
        debug(4, "  Requested width: %d", static_cast<int>(requested));
        debug(4, "  Set width: %d", static_cast<int>(set));
        width = set;
    }
    if (cam.row_buffer == nullptr) return -ENOMEM;
    auto* out = static_cast<uint16_t*>(row);
    switch (c.generation) {
        case Generation::First:
            return grabFirstGeneration(dev, c, out, width);
        case Generation::Second:
            return grabSecondGeneration(dev, c, out, width);
        case Generation::None:
            break;
    }
    dwl::noCamera();
    return 0;
}

long dwl_camera_usb_cancel_exposure(dwldev_t dev) {
    Camera c;
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    c.data->tdirate = c.data->tdiflags = 0;
    long rc;
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    switch (c.generation) {
        case Generation::First:
            if ((rc = dwl::ask(dev, *c.record, buf, dwl::CMD_GEN1_ABORT, 4, 0)) != 0) return rc;
            if ((rc = dwl::sendTime(dev, c, dwl::CANCEL_EXPOSURE_MS)) != 0) return rc;
            return startGen1(dev, c, 0);
        case Generation::Second:
            rc = dwl::ask(dev, *c.record, buf, dwl::CMD_GEN2_CANCEL, 2, 2);
            c.data->video_mode = 0;
            return rc;
        case Generation::None:
            break;
    }
    dwl::noCamera();
    return 0;
}

long dwl_camera_usb_get_exposure_status(dwldev_t dev, long* timeleft) {
    Camera c;
    if (!dwl::cameraOf(dev, c) || timeleft == nullptr) return -EINVAL;
    if (c.generation == Generation::None) {
        dwl::noCamera();
        return 0;
    }
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    const uint16_t word =
        c.generation == Generation::First ? dwl::CMD_GEN1_EXPOSURE_STATUS : dwl::CMD_GEN2_EXPOSURE_STATUS;
    const long rc = dwl::ask(dev, *c.record, buf, word, 2, 4);
    if (rc == 0) *timeleft = dwl::getBe32(buf);
    return rc;
}

// Ending an exposure early (1) or triggering it (2): second-generation firmware 0x120 and later.
static long endOrTrigger(dwldev_t dev, long what) {
    Camera c;
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    if (c.generation != Generation::Second || c.record->devinfo.fwrev < dwl::GEN2_END_EXPOSURE_FROM)
        return -EINVAL;
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    dwl::putBe16(buf + 2, static_cast<uint16_t>(what));
    return dwl::ask(dev, *c.record, buf, dwl::CMD_GEN2_END_TRIGGER, 4, 4);
}

long dwl_camera_usb_end_exposure(dwldev_t dev) {
    return endOrTrigger(dev, 1);
}

long dwl_camera_usb_trigger_exposure(dwldev_t dev) {
    return endOrTrigger(dev, 2);
}

// Video needs the camera's support; false after saying so.
static bool videoCamera(dwldev_t dev, Camera& c) {
    if (!dwl::cameraOf(dev, c)) return false;
    if ((c.data->capabilities & dwl::CAP_SUPPORTS_VIDEO) == 0) {
        debug(4, "Video mode not supported.");
        return false;
    }
    return true;
}

long dwl_camera_usb_stop_video_mode(dwldev_t dev) {
    Camera c;
    if (!videoCamera(dev, c)) return -EINVAL;
    if (c.data->video_mode == 0) debug(2, "Video mode not started.");
    return dwl_camera_usb_cancel_exposure(dev);
}

long dwl_camera_usb_start_video_mode(dwldev_t dev) {
    Camera c;
    if (!videoCamera(dev, c)) return -EINVAL;
    if (c.data->video_mode != 0) {
        debug(2, "Video mode already started, restarting...");
        (void)dwl_camera_usb_stop_video_mode(dev);
    }
    c.data->video_mode = kVideoRequested;
    return dwl_camera_usb_expose_frame(dev);
}

long dwl_camera_usb_grab_video_frame(dwldev_t dev, void* frame, size_t size) {
    Camera c;
    if (!videoCamera(dev, c)) return -EINVAL;
    auto& cam = *c.data;
    if (cam.video_mode != kVideoRunning) {
        debug(4, "Video mode not started.");
        return -EINVAL;
    }
    debug(1, "Grab Video Frame.");
    const long width = imageWidth(cam);
    const long height = imageHeight(cam);
    cam.rows_to_grab = height;
    cam.row_width = width;
    cam.top_flush_rows = cam.image_area[1];
    cam.bottom_flush_rows = cam.rows_grabbed = cam.image_rows = cam.batch_index = cam.batch_rows = 0;
    restartFrame(cam);
    cam.frame_bytes_left = std::min(
        (cam.bottom_rows + cam.grab_rows) * (cam.right_width + cam.left_width) * 2, cam.frame_buffer_size);
    if (frame == nullptr || width <= 0 || height <= 0 || size < static_cast<size_t>(height * width * 2)) {
        debug(4, "Buffer not large enough to receive frame.");
        return -ENOMEM;
    }
    auto* rows = static_cast<uint16_t*>(frame);
    long first = 0;
    for (long r = 0; r < height; ++r) {
        const long rc = dwl_camera_usb_grab_row(dev, rows + r * width, static_cast<size_t>(width));
        if (rc != 0 && first == 0) first = rc;
    }
    return first;
}

}  // extern "C"
