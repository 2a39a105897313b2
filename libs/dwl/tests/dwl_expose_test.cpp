// Exposure and read-out on camera models: first-generation batches with their flushes, the
// second generation's frame stream in each amplifier layout, broken streams, cancel and video.
#include <algorithm>
#include <random>

#include "dwl_test_support.h"
#include "dwlcamera.h"
#include "dwlexpose.h"

namespace dwltest {
namespace {

// A first-generation camera that answers each batch request with the rows that come next in
// its image: pixel (row, column) = row * 100 + column, or one fixed raw value.
struct BatchCamera : CameraModel {
    BatchCamera(uint16_t release, std::string serial, uint8_t port)
        : CameraModel(dwl::PID_CAMERA_GEN1, release, {3, port}, serial) {}
    fu::Reply bulkOut(uint8_t endpoint, const uint8_t* data, std::size_t length) override {
        const fu::Reply reply = CameraModel::bulkOut(endpoint, data, length);
        if (length >= 6 && data[0] == 0x01 && data[1] == 0x0D) {
            const long width = data[2] << 8 | data[3];
            const long rows = data[4] << 8 | data[5];
            Bytes b;
            for (long r = 0; r < rows; ++r, ++nextRow) {
                for (long c = 0; c < width; ++c) {
                    const uint16_t v = raw != 0 ? raw : static_cast<uint16_t>(nextRow * 100 + c);
                    b.push_back(static_cast<uint8_t>(v >> 8));
                    b.push_back(static_cast<uint8_t>(v));
                }
            }
            pending.push_back(b);
        }
        return reply;
    }
    long nextRow = 0;
    uint16_t raw = 0;
};

// A second-generation camera that streams queued pieces on endpoint 0x82 after an exposure.
struct StreamCamera : CameraModel {
    StreamCamera(uint16_t release, std::string serial, uint8_t port)
        : CameraModel(dwl::PID_CAMERA_GEN2, release, {4, port}, serial) {}
    struct Piece {
        Bytes data;
        int status = LIBUSB_SUCCESS;
    };
    fu::Reply bulkIn(uint8_t endpoint, uint8_t* data, std::size_t capacity) override {
        if (endpoint != dwl::EP_GEN2_FRAME) return CameraModel::bulkIn(endpoint, data, capacity);
        asked.push_back(capacity);
        if (stream.empty()) return fu::Reply::timeoutNow();
        Piece& p = stream.front();
        if (p.status != LIBUSB_SUCCESS) {
            const int status = p.status;
            stream.pop_front();
            return fu::Reply::fail(status);
        }
        const std::size_t n = std::min(capacity, p.data.size());
        std::memcpy(data, p.data.data(), n);
        if (n < p.data.size()) {
            p.data.erase(p.data.begin(), p.data.begin() + static_cast<long>(n));
        } else {
            stream.pop_front();
        }
        return fu::Reply::done(n);
    }
    // Queues samples as big-endian words, in pieces of at most `piece` bytes.
    void queue(const std::vector<uint16_t>& samples, std::size_t piece = 1 << 20) {
        Bytes all;
        for (uint16_t s : samples) {
            all.push_back(static_cast<uint8_t>(s >> 8));
            all.push_back(static_cast<uint8_t>(s));
        }
        for (std::size_t at = 0; at < all.size(); at += piece) {
            const std::size_t end = std::min(all.size(), at + piece);
            stream.push_back(
                {Bytes(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(end))});
        }
    }
    std::deque<Piece> stream;
    std::vector<std::size_t> asked;
};

struct Layout {
    long grab, topFlush, bottomFlush, leftWidth, leftOffset, rightWidth, rightOffset, bottom;
    long width() const { return leftWidth + rightWidth; }
    long height() const { return grab + bottom; }
};

// The 64-byte answer to a 64-byte exposure command: little-endian words at their places.
Bytes layoutReply(const Layout& l) {
    Bytes b(64, 0);
    auto put = [&](std::size_t at, long v) {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    put(0, l.grab);
    put(2, l.topFlush);
    put(4, l.bottomFlush);
    put(11, l.leftWidth);
    put(13, l.leftOffset);
    put(15, l.rightWidth);
    put(17, l.rightOffset);
    put(44, l.bottom);
    return b;
}

// How the camera reads an image through its amplifiers: the order in which one row's pixels
// leave the left and right amplifiers, and how the top and bottom halves share the read slots.
std::vector<uint16_t> rowSamples(const Layout& l, const std::vector<uint16_t>& row) {
    const long w = l.width();
    std::vector<uint16_t> out;
    long left = 0, right = 0;
    auto takeLeft = [&] { out.push_back(row[static_cast<std::size_t>(left++)]); };
    auto takeRight = [&] { out.push_back(row[static_cast<std::size_t>(w - 1 - right++)]); };
    const long n = std::min(l.leftOffset, l.rightOffset);
    for (long k = 0; k < l.rightOffset - n; ++k) takeLeft();
    for (long k = 0; k < l.leftOffset - n; ++k) takeRight();
    while (static_cast<long>(out.size()) < w) {
        if (left < l.leftWidth && right < l.rightWidth) {
            takeLeft();
            if (static_cast<long>(out.size()) < w) takeRight();
        } else if (left < l.leftWidth) {
            takeLeft();
        } else {
            takeRight();
        }
    }
    out.resize(static_cast<std::size_t>(w));
    return out;
}

std::vector<uint16_t> frameOf(const Layout& l, const std::vector<std::vector<uint16_t>>& image) {
    const long m = std::min(l.topFlush, l.bottomFlush);
    const long topStart = l.topFlush - m, bottomStart = l.bottomFlush - m;
    const long slots = std::max(topStart + l.grab, bottomStart + l.bottom);
    std::vector<uint16_t> frame;
    for (long t = 0; t < slots; ++t) {
        const bool top = t >= topStart && t < topStart + l.grab;
        const bool bottom = t >= bottomStart && t < bottomStart + l.bottom;
        std::vector<uint16_t> a, b;
        if (top) a = rowSamples(l, image[static_cast<std::size_t>(t - topStart)]);
        if (bottom) b = rowSamples(l, image[static_cast<std::size_t>(l.height() - 1 - (t - bottomStart))]);
        for (long j = 0; j < l.width(); ++j) {
            if (top) frame.push_back(a[static_cast<std::size_t>(j)]);
            if (bottom) frame.push_back(b[static_cast<std::size_t>(j)]);
        }
    }
    return frame;
}

std::vector<std::vector<uint16_t>> patternImage(long height, long width) {
    std::vector<std::vector<uint16_t>> image(static_cast<std::size_t>(height));
    for (long r = 0; r < height; ++r) {
        for (long c = 0; c < width; ++c)
            image[static_cast<std::size_t>(r)].push_back(static_cast<uint16_t>(r * 256 + c));
    }
    return image;
}

class DwlExpose : public DwlCameraTest {
protected:
    std::shared_ptr<BatchCamera> gen1(uint16_t hwrev = 0x0011) {
        const uint8_t port = ++models;
        auto cam = std::make_shared<BatchCamera>(0x0200, uniqueName("E1-" + std::to_string(port)), port);
        cam->replies = firstGeneration(0x0200, 2, "x")->replies;
        cam->replies[0x0006] = be16({hwrev});
        return cam;
    }
    std::shared_ptr<StreamCamera> gen2(uint16_t release, int32_t capabilities = 0) {
        const uint8_t port = ++models;
        auto cam = std::make_shared<StreamCamera>(release, uniqueName("E2-" + std::to_string(port)), port);
        cam->replies = secondGeneration(release, "Dwl Model 2", "x")->replies;
        cam->replies[0x0003] = secondGenerationGeometry(32, capabilities);
        return cam;
    }
    static std::vector<uint16_t> words(const CameraModel& cam) {
        std::vector<uint16_t> w;
        for (const auto& f : cam.frames) w.push_back(static_cast<uint16_t>(f[0] << 8 | f[1]));
        return w;
    }
    uint8_t models = 0;
};

TEST_F(DwlExpose, FirstGenerationReadsRowsInBatches) {
    const struct {
        uint16_t hwrev;
        long rows;
        uint16_t raw;
        uint16_t expected;  // for a fixed raw value; 0: the pattern
        std::vector<long> batches;
    } cases[] = {
        {0x0011, 1000, 0, 0, {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 40}},
        {0x0100, 500, 0x1234, 0x9234, {64, 64, 64, 64, 64, 64, 64, 52}},  // the top bit inverted
        {0x0011, 70, 0x1234, 0x1234, {64, 6}},
    };
    for (const auto& c : cases) {
        fu::reset();
        auto cam = gen1(c.hwrev);
        cam->raw = c.raw;
        const dwldev_t dev = open(cam);
        ASSERT_EQ(DWLSetImageArea(dev, 0, 0, 100, c.rows), 0);
        cam->frames.clear();
        ASSERT_EQ(DWLExposeFrame(dev), 0);
        EXPECT_EQ(words(*cam), (std::vector<uint16_t>{0x0105, 0x0106, 0x0107, 0x0108, 0x0109}));
        std::vector<uint16_t> row(100);
        for (long r = 0; r < c.rows; ++r) {
            ASSERT_EQ(DWLGrabRow(dev, row.data(), row.size()), 0) << r;
            for (long col = 0; col < 100; col += 33) {
                const uint16_t want = c.expected != 0 ? c.expected : static_cast<uint16_t>(r * 100 + col);
                ASSERT_EQ(row[static_cast<std::size_t>(col)], want) << r << "," << col;
            }
        }
        std::vector<long> batches;
        for (const auto& f : cam->framesOf(0x010D)) {
            const auto rows = static_cast<uint16_t>(f[4] << 8 | f[5]);
            EXPECT_EQ(f, be16({0x010D, 100, rows}));
            batches.push_back(rows);
        }
        EXPECT_EQ(batches, c.batches);
        EXPECT_EQ(DWLClose(dev), 0);
    }
}

TEST_F(DwlExpose, FirstGenerationFlushesBeforeDuringAndAfterTheImage) {
    auto cam = gen1();
    const dwldev_t dev = open(cam);
    ASSERT_EQ(DWLSetImageArea(dev, 14, 10, 114, 20), 0);
    ASSERT_EQ(DWLSetNFlushes(dev, 2), 0);
    ASSERT_EQ(DWLSetFrameType(dev, 1), 0);
    ASSERT_EQ(DWLControlShutter(dev, 4), 0);  // external trigger, polarity 1
    ASSERT_EQ(DWLSetExposureTime(dev, 1500), 0);
    cam->frames.clear();
    ASSERT_EQ(DWLExposeFrame(dev), 0);
    EXPECT_EQ(cam->frames, (std::vector<Bytes>{
                               be16({0x0105, 14, 10}),
                               be16({0x0106, 1, 1}),
                               be16({0x0107, 4, 4}),
                               be16({0x0108, 0, 0, 1500}),
                               be16({0x0107, 4, 4}),
                               be16({0x010C, 520}),
                               be16({0x010C, 520}),
                               be16({0x0109, 0x000D}),
                           }));
    cam->frames.clear();
    std::vector<uint16_t> row(100);
    for (int r = 0; r < 10; ++r) ASSERT_EQ(DWLGrabRow(dev, row.data(), row.size()), 0);
    EXPECT_EQ(words(*cam), (std::vector<uint16_t>{0x0107, 0x010C, 0x010D, 0x0107, 0x010C}));
    EXPECT_EQ(cam->framesOf(0x010C)[0], be16({0x010C, 10}));
    EXPECT_EQ(cam->framesOf(0x010C)[1], be16({0x010C, 500}));  // 520 - 10 rows - 10 above
    EXPECT_EQ(row[0], 9 * 100);
}

TEST_F(DwlExpose, FirstGenerationWidthLimits) {
    auto cam = gen1();
    const dwldev_t dev = open(cam);
    ASSERT_EQ(DWLSetImageArea(dev, 0, 0, 32769, 10), 0);
    cam->frames.clear();
    EXPECT_EQ(DWLExposeFrame(dev), -EINVAL);  // no row of it would fit a batch
    EXPECT_TRUE(cam->frames.empty());
    ASSERT_EQ(DWLSetImageArea(dev, 10, 0, 10, 10), 0);
    EXPECT_EQ(DWLExposeFrame(dev), -1);
    // A row asked wider than the image is cut to the image width.
    ASSERT_EQ(DWLSetImageArea(dev, 0, 0, 4, 2), 0);
    ASSERT_EQ(DWLExposeFrame(dev), 0);
    std::vector<uint16_t> row(8, 0xEEEE);
    EXPECT_EQ(DWLGrabRow(dev, row.data(), row.size()), 0);
    EXPECT_EQ(row, (std::vector<uint16_t>{0, 1, 2, 3, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}));
    // An area widened in the middle of a batch is refused, not read past the batch.
    ASSERT_EQ(DWLSetImageArea(dev, 0, 0, 100, 100), 0);
    ASSERT_EQ(DWLExposeFrame(dev), 0);
    std::vector<uint16_t> wide(3000);
    for (int r = 0; r < 30; ++r) ASSERT_EQ(DWLGrabRow(dev, wide.data(), 100), 0);
    ASSERT_EQ(DWLSetImageArea(dev, 0, 0, 3000, 100), 0);  // row 30 of 3000 pixels lies past 128 KiB
    EXPECT_EQ(DWLGrabRow(dev, wide.data(), wide.size()), -EINVAL);
}

TEST_F(DwlExpose, SecondGenerationSingleStreamWithTheShortCommand) {
    auto cam = gen2(0x01FF);
    const dwldev_t dev = open(cam);
    const long w = 300, h = 250;
    ASSERT_EQ(DWLSetImageArea(dev, 8, 3, 8 + w, 3 + h), 0);
    ASSERT_EQ(DWLSetExposureTime(dev, 70000), 0);
    ASSERT_EQ(DWLSetVBin(dev, 300), 0);  // 16-bit vertical binning at this release
    ASSERT_EQ(DWLExposeFrame(dev), 0);
    ASSERT_EQ(cam->frames.size(), 1u);
    Bytes command(32, 0);
    const Bytes head = be16({0x0005, w, 8, h, 3});
    std::copy(head.begin(), head.end(), command.begin());
    command[10] = 1;
    command[11] = 300 & 0xFF;
    command[12] = 0x00;
    command[13] = 0x01;
    command[14] = 0x11;
    command[15] = 0x70;
    command[18] = 300 >> 8;
    EXPECT_EQ(cam->frames[0], command);

    std::vector<uint16_t> samples(static_cast<std::size_t>(w * h));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(i * 7);
    cam->queue(samples);
    std::vector<uint16_t> row(w);
    for (long r = 0; r < h; ++r) {
        ASSERT_EQ(DWLGrabRow(dev, row.data(), row.size()), 0) << r;
        ASSERT_TRUE(std::equal(row.begin(), row.end(), samples.begin() + r * w)) << r;
    }
    // Transfers of 65536 bytes until the frame's rest.
    EXPECT_EQ(cam->asked, (std::vector<std::size_t>{65536, 65536, 150000 - 2 * 65536}));

    // A later exposure of the same size keeps the frame buffer.
    const unsigned char* buffer = data(dev).frame_buffer;
    ASSERT_EQ(DWLExposeFrame(dev), 0);
    EXPECT_EQ(data(dev).frame_buffer, buffer);
}

TEST_F(DwlExpose, SecondGenerationAmplifierLayouts) {
    const Layout layouts[] = {
        {5, 0, 5, 8, 0, 0, 8, 0},  // one amplifier
        {5, 0, 0, 4, 0, 4, 0, 0},  // left and right
        {3, 2, 2, 4, 1, 4, 1, 3},  // four amplifiers, symmetric
        {3, 0, 0, 3, 2, 5, 0, 3},  // the right stream starts first
        {3, 0, 0, 5, 0, 2, 3, 3},  // the left stream starts first
        {4, 0, 2, 3, 0, 3, 0, 2},  // the bottom stream starts later and ends with the top
        {0, 0, 0, 3, 0, 3, 0, 4},  // bottom stream only
    };
    for (const Layout& l : layouts) {
        fu::reset();
        auto cam = gen2(0x0200);
        cam->replies[0x0005] = layoutReply(l);
        const dwldev_t dev = open(cam);
        ASSERT_EQ(DWLSetImageArea(dev, 0, 0, l.width(), l.height()), 0);
        ASSERT_EQ(DWLExposeFrame(dev), 0);
        ASSERT_EQ(cam->frames[0].size(), 64u);
        const auto image = patternImage(l.height(), l.width());
        cam->queue(frameOf(l, image), 6);
        std::vector<uint16_t> row(static_cast<std::size_t>(l.width()));
        for (long r = 0; r < l.height(); ++r) {
            EXPECT_EQ(DWLGrabRow(dev, row.data(), row.size()), 0) << r;
            EXPECT_EQ(row, image[static_cast<std::size_t>(r)]) << "layout " << &l - layouts << " row " << r;
        }
        EXPECT_EQ(DWLClose(dev), 0);
    }
}

TEST_F(DwlExpose, SymmetricFourAmplifierRowsBySampleIndex) {
    const long W = 3, H = 2;
    const Layout l{H, 0, 0, W, 0, W, 0, H};
    auto cam = gen2(0x0200);
    cam->replies[0x0005] = layoutReply(l);
    const dwldev_t dev = open(cam);
    ASSERT_EQ(DWLSetImageArea(dev, 0, 0, 2 * W, 2 * H), 0);
    ASSERT_EQ(DWLExposeFrame(dev), 0);
    std::vector<uint16_t> samples(static_cast<std::size_t>(4 * W * H));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(i);
    cam->queue(samples);
    std::vector<std::vector<uint16_t>> rows(2 * H, std::vector<uint16_t>(2 * W));
    for (auto& row : rows) ASSERT_EQ(DWLGrabRow(dev, row.data(), row.size()), 0);
    // Left pixels from samples 0, 4, 8; right pixels from 2, 6, 10, placed from the right edge.
    EXPECT_EQ(rows[0], (std::vector<uint16_t>{0, 4, 8, 10, 6, 2}));
    EXPECT_EQ(rows[2 * H - 1], (std::vector<uint16_t>{1, 5, 9, 11, 7, 3}));
}

TEST_F(DwlExpose, BrokenStreamsFailOnlyTheirRows) {
    auto cam = gen2(0x01FF);
    const dwldev_t dev = open(cam);
    ASSERT_EQ(DWLSetImageArea(dev, 0, 0, 4, 6), 0);
    ASSERT_EQ(DWLExposeFrame(dev), 0);
    cam->queue({1, 2, 3, 4, 5, 6, 7, 8});               // rows 0 and 1, a short read
    cam->stream.push_back({Bytes{}, LIBUSB_ERROR_IO});  // row 2 fails
    cam->queue({9, 10, 11, 12, 13, 14, 15, 16});        // rows 2 and 3
    cam->stream.push_back({Bytes{0xAB, 0xCD, 0x00}});   // the frame ends early
    std::vector<uint16_t> row(4, 0xEEEE);
    const struct {
        long rc;
        std::vector<uint16_t> pixels;
    } expected[] = {
        {0, {1, 2, 3, 4}},     {0, {5, 6, 7, 8}},    {-EIO, {0, 0, 0, 0}},
        {0, {13, 14, 15, 16}}, {-EIO, {0, 0, 0, 0}}, {-EIO, {0, 0, 0, 0}},
    };
    for (std::size_t r = 0; r < 6; ++r) {
        EXPECT_EQ(DWLGrabRow(dev, row.data(), row.size()), expected[r].rc) << r;
        EXPECT_EQ(row, expected[r].pixels) << r;
    }
    EXPECT_EQ(data(dev).frame_bytes_left, 0);
    EXPECT_EQ(cam->asked.size(), 4u);  // nothing asked once the frame had ended
}

// Frames whose rows come in stream order keep only the samples still needed, and four-amplifier
// frames keep their bottom rows' samples apart; every row and return code must be what the whole
// frame in the buffer gives, whatever the transfers do.
TEST_F(DwlExpose, StreamOrderFramesReadAsTheWholeFrameDoes) {
    const struct Case {
        uint16_t release;  // 0x01FF: one amplifier (short command); else the layout below
        Layout layout;
        long width, height;  // the image area; the caller asks one column more
        long maxTransfer;
        std::size_t piece;  // bytes the camera sends at most per read
        long failAt;        // a failed read when the camera has sent this many bytes; -1: none
        long endAt;         // the 3-byte end after this many bytes; -1: none
    } cases[] = {
        {0x01FF, {}, 37, 29, 64, 1 << 20, -1, -1},
        {0x01FF, {}, 37, 29, 7, 1 << 20, -1, -1},     // each transfer splits a sample
        {0x01FF, {}, 41, 23, 100, 9, -1, -1},         // short reads of odd length
        {0x01FF, {}, 33, 31, 70, 1 << 20, 1001, -1},  // a read fails mid-frame
        {0x01FF, {}, 33, 31, 50, 11, -1, 1401},       // the frame ends early
        {0x0200, {25, 0, 0, 20, 0, 19, 0, 0}, 39, 25, 30, 1 << 20, -1, -1},   // left and right
        {0x0200, {25, 0, 0, 17, 3, 20, 0, 0}, 35, 25, 45, 13, 390, 1500},     // offsets, a narrower image
        {0x0200, {27, 2, 5, 21, 0, 0, 21, 0}, 23, 27, 5, 1 << 20, 777, -1},   // flush offsets, wider image
        // Four amplifiers: bottom rows in slots shared with top rows.
        {0x0200, {12, 0, 0, 20, 0, 19, 0, 12}, 39, 24, 64, 1 << 20, -1, -1},
        {0x0200, {14, 0, 3, 17, 3, 20, 0, 8}, 35, 22, 7, 9, -1, -1},      // top-only slots around
        {0x0200, {13, 1, 4, 11, 0, 10, 2, 9}, 23, 22, 30, 13, 501, -1},   // a read fails
        {0x0200, {12, 0, 2, 19, 1, 18, 0, 10}, 37, 22, 45, 1 << 20, -1, 1201},
        {0x0200, {10, 3, 0, 15, 0, 15, 0, 6}, 30, 16, 50, 11, -1, -1},    // bottom-only slots first
    };
    std::mt19937 random(61);
    for (const Case& c : cases) {
        const long l = c.release == 0x01FF ? c.width : c.layout.width();
        const long rows = c.release == 0x01FF ? c.height : c.layout.height();
        std::vector<uint16_t> samples(static_cast<std::size_t>(l * rows));
        for (auto& v : samples) v = static_cast<uint16_t>(random());
        struct Result {
            std::vector<long> rcs;
            std::vector<std::vector<uint16_t>> rows;
            std::vector<std::size_t> asked;
        };
        auto read = [&](bool window) {
            fu::reset();
            dwl::allowFrameWindowForTests(window);
            auto cam = gen2(c.release);
            if (c.release != 0x01FF) cam->replies[0x0005] = layoutReply(c.layout);
            const dwldev_t dev = open(cam);
            EXPECT_EQ(DWLSetImageArea(dev, 0, 0, c.width, c.height), 0);
            EXPECT_EQ(DWLExposeFrame(dev), 0);
            data(dev).max_transfer = c.maxTransfer;
            const long failAt = c.failAt < 0 ? -1 : c.failAt;
            const long bytes = c.endAt < 0 ? 2 * l * rows : c.endAt;
            for (long at = 0; at < bytes;) {
                if (at == failAt) cam->stream.push_back({Bytes{}, LIBUSB_ERROR_IO});
                long end = std::min(bytes, at + static_cast<long>(c.piece));
                if (at < failAt && end > failAt) end = failAt;
                Bytes piece;
                for (long k = at; k < end; ++k) {
                    const uint16_t v = samples[static_cast<std::size_t>(k / 2)];
                    piece.push_back(static_cast<uint8_t>(k % 2 == 0 ? v >> 8 : v));
                }
                cam->stream.push_back({piece});
                at = end;
            }
            if (c.endAt >= 0) cam->stream.push_back({Bytes{0xAB, 0xCD, 0x00}});
            Result r;
            std::vector<uint16_t> row(static_cast<std::size_t>(c.width + 1));
            for (long i = 0; i < c.height + 2; ++i) {  // two rows past the frame
                std::fill(row.begin(), row.end(), 0xEEEE);
                r.rcs.push_back(DWLGrabRow(dev, row.data(), static_cast<std::size_t>(c.width)));
                r.rows.push_back(row);
            }
            // The window was used: the buffer no longer starts at the frame's first sample (bottom
            // rows in slots of their own, coming before the top rows, keep the whole frame).
            if (window && c.layout.topFlush <= c.layout.bottomFlush) {
                EXPECT_GT(data(dev).frame_buffer_first, 0) << "case " << &c - cases;
            }
            r.asked = cam->asked;
            EXPECT_EQ(DWLClose(dev), 0);
            return r;
        };
        const Result whole = read(false);
        const Result windowed = read(true);
        const auto at = "case " + std::to_string(&c - cases);
        EXPECT_EQ(windowed.rcs, whole.rcs) << at;
        EXPECT_EQ(windowed.rows, whole.rows) << at;
        EXPECT_EQ(windowed.asked, whole.asked) << at;
        if (c.release == 0x01FF && c.failAt < 0 && c.endAt < 0 && c.piece % 2 == 0 && c.maxTransfer % 2 == 0) {
            for (long r = 0; r < rows; ++r) {  // a clean stream: the samples themselves
                EXPECT_TRUE(std::equal(samples.begin() + r * l, samples.begin() + (r + 1) * l,
                                       windowed.rows[static_cast<std::size_t>(r)].begin()))
                    << at << " row " << r;
            }
        }
    }
    dwl::allowFrameWindowForTests(true);
}

// A cancel rewinds the read-out to the first row without a new exposure; rows whose samples
// the window has dropped fail as empty rows instead of reading before the buffer.
TEST_F(DwlExpose, RowsDroppedBeforeACancelFail) {
    auto cam = gen2(0x01FF);
    cam->replies[0x0007] = be16({0});
    const dwldev_t dev = open(cam);
    const long w = 64, h = 40;
    ASSERT_EQ(DWLSetImageArea(dev, 0, 0, w, h), 0);
    ASSERT_EQ(DWLExposeFrame(dev), 0);
    data(dev).max_transfer = 256;
    std::vector<uint16_t> samples(static_cast<std::size_t>(w * h));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(i + 1);
    cam->queue(samples);
    std::vector<uint16_t> row(w);
    for (long r = 0; r < h; ++r) ASSERT_EQ(DWLGrabRow(dev, row.data(), row.size()), 0) << r;
    ASSERT_GT(data(dev).frame_buffer_first, 0);
    ASSERT_EQ(DWLCancelExposure(dev), 0);
    EXPECT_EQ(DWLGrabRow(dev, row.data(), row.size()), -EIO);
    EXPECT_EQ(row, std::vector<uint16_t>(w, 0));
}

TEST_F(DwlExpose, CameraLayoutValuesNeverReachPastTheBuffers) {
    const Layout hostile[] = {
        {1, 0, 0, 60000, 0, 60000, 0, 0},  // rows far wider than the caller's
        {2, 0, 0, 4, 65535, 4, 0, 0},      // an offset beyond the row
        {1, 0, 0, 2, 0, 2, 0, 0},          // fewer rows than the image has
    };
    for (const Layout& l : hostile) {
        fu::reset();
        auto cam = gen2(0x0200);
        cam->replies[0x0005] = layoutReply(l);
        const dwldev_t dev = open(cam);
        ASSERT_EQ(DWLSetImageArea(dev, 0, 0, 8, 3), 0);
        ASSERT_EQ(DWLExposeFrame(dev), 0);
        std::vector<uint16_t> samples(static_cast<std::size_t>(l.width() * l.height()), 0x4242);
        cam->queue(samples);
        std::vector<uint16_t> row(9, 0xEEEE);  // one more than the image width
        for (int r = 0; r < 3; ++r) {
            const long rc = DWLGrabRow(dev, row.data(), 8);
            EXPECT_EQ(row[8], 0xEEEE);  // nothing past the width asked
            EXPECT_EQ(rc, r < l.height() ? 0 : -EIO) << r;
        }
        EXPECT_EQ(DWLClose(dev), 0);
    }
}

TEST_F(DwlExpose, TdiTransfersStayWithinTheFrame) {
    auto cam = gen2(0x0200);
    cam->replies[0x0013] = be16({0});
    cam->replies[0x0005] = layoutReply({2, 0, 0, 2, 0, 0, 2, 0});  // a frame of 8 bytes
    const dwldev_t dev = open(cam);
    ASSERT_EQ(DWLSetImageArea(dev, 0, 0, 2, 2), 0);
    ASSERT_EQ(DWLSetTDI(dev, 100, 0), 0);
    ASSERT_EQ(DWLExposeFrame(dev), 0);
    EXPECT_EQ(data(dev).row_width, 256);  // TDI rows are whole multiples of 256
    cam->queue({1, 2, 3, 4});
    std::vector<uint16_t> row(2);
    EXPECT_EQ(DWLGrabRow(dev, row.data(), row.size()), 0);
    EXPECT_EQ(row, (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(DWLGrabRow(dev, row.data(), row.size()), 0);
    EXPECT_EQ(row, (std::vector<uint16_t>{3, 4}));
    EXPECT_EQ(cam->asked, (std::vector<std::size_t>{8}));  // not the 512 bytes of a TDI row
}

TEST_F(DwlExpose, CancelStatusEndAndTrigger) {
    auto first = gen1();
    first->replies[0x010B] = be16({0xFFFF, 0xFFF0});
    const dwldev_t dev1 = open(first);
    long left = 0;
    EXPECT_EQ(DWLGetExposureStatus(dev1, &left), 0);
    EXPECT_EQ(left, -16);
    first->frames.clear();
    EXPECT_EQ(DWLCancelExposure(dev1), 0);
    EXPECT_EQ(first->frames,
              (std::vector<Bytes>{be16({0x010A, 0}), be16({0x0108, 0, 0, 10}), be16({0x0109, 0})}));
    EXPECT_EQ(data(dev1).batch_index, 1);
    EXPECT_EQ(DWLEndExposure(dev1), -EINVAL);
    EXPECT_EQ(DWLTriggerExposure(dev1), -EINVAL);

    auto cam = gen2(0x0120);
    cam->replies[0x0006] = be16({0, 1234});
    cam->replies[0x0007] = be16({0});
    cam->replies[0x0015] = be16({0, 0});
    const dwldev_t dev2 = open(cam);
    EXPECT_EQ(DWLGetExposureStatus(dev2, &left), 0);
    EXPECT_EQ(left, 1234);
    EXPECT_EQ(DWLEndExposure(dev2), 0);
    EXPECT_EQ(cam->frames.back(), be16({0x0015, 1}));
    EXPECT_EQ(DWLTriggerExposure(dev2), 0);
    EXPECT_EQ(cam->frames.back(), be16({0x0015, 2}));
    EXPECT_EQ(DWLCancelExposure(dev2), 0);
    EXPECT_EQ(cam->frames.back(), be16({0x0007}));
}

TEST_F(DwlExpose, VideoModeStartsGrabsAndStops) {
    auto plain = gen2(0x0200);
    const dwldev_t devPlain = open(plain);
    EXPECT_EQ(DWLStartVideoMode(devPlain), -EINVAL);  // not supported

    auto cam = gen2(0x0200, dwl::CAP_SUPPORTS_VIDEO);
    const Layout l{2, 0, 2, 3, 0, 0, 3, 0};
    cam->replies[0x0005] = layoutReply(l);
    cam->replies[0x0007] = be16({0});
    const dwldev_t dev = open(cam);
    ASSERT_EQ(DWLSetImageArea(dev, 0, 0, 3, 2), 0);
    std::vector<uint16_t> frame(6, 0xEEEE);
    EXPECT_EQ(DWLGrabVideoFrame(dev, frame.data(), 12), -EINVAL);  // not started
    ASSERT_EQ(DWLStartVideoMode(dev), 0);
    EXPECT_EQ(cam->frames.back()[16], 0x10);
    EXPECT_EQ(data(dev).video_mode, 2);
    EXPECT_EQ(DWLExposeFrame(dev), -EINVAL);
    cam->queue({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(DWLGrabVideoFrame(dev, frame.data(), 11), -ENOMEM);
    EXPECT_TRUE(cam->asked.empty());
    EXPECT_EQ(DWLGrabVideoFrame(dev, frame.data(), 12), 0);
    EXPECT_EQ(frame, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(DWLStopVideoMode(dev), 0);
    EXPECT_EQ(cam->frames.back(), be16({0x0007}));
    EXPECT_EQ(data(dev).video_mode, 0);
}

}  // namespace
}  // namespace dwltest
