// Decoders that turn camera files into the frame buffers the DSLR device delivers: raw through
// LibRaw, JPEG through libjpeg, and PPM/PGM streams from the outside converter "dcraw".
#include "gphoto_readimage.h"

#include <fcntl.h>
#include <jpeglib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
// jpeglib.h first: jerror.h names the warning codes.
#include <jerror.h>
#include <libraw.h>

#include "zant/logger.h"

// Passed to posix_spawnp, so the converter runs with the driver's own environment.
extern char** environ;

namespace {

// Text printed before every log line from these readers. gphoto_read_set_debug sets it, and it
// stays empty until then; a name longer than 63 characters is cut short.
char device[64] = "";
// posix_spawnp looks this name up on PATH, and it is also the first argument the converter
// receives.
const char dcraw_cmd[] = "dcraw";

#define READER_LOG(level, ...) ZANT_LOG(device, (level), __VA_ARGS__)
#define READER_DEBUG(...) READER_LOG(ZANT::Logger::DBG_DEBUG, __VA_ARGS__)

// Computes rows x columns x samples x bytes in size_t and checks it against the cap; 0 when
// any factor is not positive or the product is too large.
size_t imageBytes(long long rows, long long columns, long long samples, long long bytes) {
    // The product is checked against the cap before each multiplication, so it never goes past the
    // cap and never wraps. For example, rows 4000, columns 6000, samples 3 and bytes 1 give
    // 72,000,000 when that is within kMaxImageBytes.
    if (rows <= 0 || columns <= 0 || samples <= 0 || bytes <= 0) return 0;
    const unsigned long long cap = kMaxImageBytes;
    unsigned long long total = static_cast<unsigned long long>(rows);
    for (long long factor : {columns, samples, bytes}) {
        if (total > cap / static_cast<unsigned long long>(factor)) return 0;
        total *= static_cast<unsigned long long>(factor);
    }
    return static_cast<size_t>(total);
}

// The buffer contract: the enlarged buffer is the caller's as soon as realloc hands it out.
bool enlarge(uint8_t** memptr, size_t* memsize, size_t size) {
    // If realloc fails it leaves the old block in place, so *memptr and *memsize stay as they were
    // and the caller still owns the old buffer. On success *memsize is the exact new size, even
    // when that is smaller than before.
    void* grown = realloc(*memptr, size);
    if (grown == nullptr) {
        READER_LOG(ZANT::Logger::DBG_ERROR, "Failed to allocate %zu bytes for the image", size);
        return false;
    }
    *memptr = static_cast<uint8_t*>(grown);
    *memsize = size;
    return true;
}

// ---- JPEG ----

// libjpeg's standard error manager ends the process on a decoding error; this one jumps back
// into the reader, which then releases what it holds and answers -1.
struct JpegErrorManager {
    // Must stay the first member: libjpeg only holds a pointer to it, and jpegErrorExit casts that
    // pointer back to the whole manager.
    jpeg_error_mgr pub;
    // Each reader fills this with setjmp right after jpegSetup, before it reads the header.
    jmp_buf setjmpBuffer;
};

void jpegErrorExit(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    READER_LOG(ZANT::Logger::DBG_ERROR, "JPEG decoding error: %s", text);
    // Does not return: the reader's setjmp comes back with 1 and runs that reader's cleanup
    // branch.
    longjmp(manager->setjmpBuffer, 1);
}

// Sends libjpeg's messages to the debug log instead of standard error.
void jpegOutputMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    READER_DEBUG("libjpeg: %s", text);
}

// At the end of the data libjpeg warns and goes on decoding grey from nothing, row after row:
// the first such warning ends the read as an error.
void jpegEmitMessage(j_common_ptr cinfo, int level) {
    // Warnings come with a negative level. The end-of-data warning is turned into an error exit.
    // Other warnings are printed the first time, and again only at trace level 3 or higher, and
    // all of them are counted. Trace messages (level 0 and up) print when trace_level reaches
    // their level.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) jpegErrorExit(cinfo);
    if (level < 0) {
        if (cinfo->err->num_warnings == 0 || cinfo->err->trace_level >= 3)
            (*cinfo->err->output_message)(cinfo);
        ++cinfo->err->num_warnings;
    } else if (cinfo->err->trace_level >= level) {
        (*cinfo->err->output_message)(cinfo);
    }
}

// err has to be set before jpeg_create_decompress so that anything reported during creation
// already goes through these handlers. The three overrides are applied after jpeg_std_error has
// filled in the defaults.
void jpegSetup(jpeg_decompress_struct& cinfo, JpegErrorManager& manager) {
    cinfo.err = jpeg_std_error(&manager.pub);
    manager.pub.error_exit = jpegErrorExit;
    manager.pub.output_message = jpegOutputMessage;
    manager.pub.emit_message = jpegEmitMessage;
    jpeg_create_decompress(&cinfo);
}

// Whether the image the header announces fits what holds it, checked before anything is sized
// for it: within the camera's resolution when that is known (either way round), and no more
// 8 x 8 blocks than the compressed data has bits, since a Huffman-coded block takes at least
// one. (Arithmetic coding has no such floor; the resolution and the stop at the end of the data
// bound those.)
bool jpegPlausible(const jpeg_decompress_struct& cinfo, unsigned long long compressedBytes, int knownWidth,
                   int knownHeight, const char* what) {
    // Widened to unsigned long long so the comparisons and the block products below cannot
    // overflow.
    const unsigned long long w = cinfo.image_width, h = cinfo.image_height;
    if (knownWidth > 0 && knownHeight > 0) {
        // Long side is compared with long side and short with short, so a portrait 4000x6000 frame
        // passes against a camera known as 6000x4000.
        const unsigned long long longSide = std::max(knownWidth, knownHeight);
        const unsigned long long shortSide = std::min(knownWidth, knownHeight);
        if (std::max(w, h) > longSide || std::min(w, h) > shortSide) {
            READER_LOG(ZANT::Logger::DBG_ERROR, "JPEG %s of %llux%llu exceeds the camera's %dx%d", what, w, h,
                       knownWidth, knownHeight);
            return false;
        }
    }
    if (cinfo.arith_code) return true;
    // width_in_blocks already counts chroma subsampling. Example: 6000x4000 at 4:2:0 has Y 750x500
    // = 375,000 blocks and Cb and Cr 375x250 = 93,750 each, 562,500 in total. That needs at least
    // 70,313 bytes, since 70,312 x 8 = 562,496 falls short. When compressedBytes is 0, any image
    // with blocks is refused.
    unsigned long long blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c)
        blocks += static_cast<unsigned long long>(cinfo.comp_info[c].width_in_blocks) *
                  cinfo.comp_info[c].height_in_blocks;
    if (blocks > compressedBytes * 8) {
        READER_LOG(ZANT::Logger::DBG_ERROR,
                   "JPEG %s announces %llux%llu, more than its %llu bytes of data can hold", what, w, h,
                   compressedBytes);
        return false;
    }
    return true;
}

// Only grey and colour images are laid out; the cameras produce nothing else.
bool jpegComponentsServed(int components) {
    // CMYK and other component counts are turned away here, before any output buffer is sized.
    if (components == 1 || components == 3) return true;
    READER_LOG(ZANT::Logger::DBG_ERROR, "JPEG images with %d components are not supported", components);
    return false;
}

// De-interleaves one decoded RGB row, still in cache, into its three planes in one pass. The
// rows never overlap, which lets the compiler keep the loads in registers.
void splitRow(const uint8_t* __restrict src, int width, uint8_t* __restrict red, size_t plane) {
    // The planes lie one after another: red at red, green at red + plane, blue at red + 2 x plane,
    // with plane = width x height. The caller passes the start of row y in the red plane.
    uint8_t* __restrict green = red + plane;
    uint8_t* __restrict blue = green + plane;
    for (int x = 0; x < width; ++x, src += 3) {
        red[x] = src[0];
        green[x] = src[1];
        blue[x] = src[2];
    }
}

// ---- PPM ----

// A header number: white space skipped, "#" comments to the end of the line, up to 79 digits;
// the character after them is put back. No digits reads as -1.
long long ppmNumber(FILE* handle) {
    // Example: "  # note\n 6000 " reads as 6000, and the space after the digits is pushed back for
    // the next read.
    int c = fgetc(handle);
    for (;;) {
        while (c != EOF && isspace(c)) c = fgetc(handle);
        if (c != '#') break;
        while (c != EOF && c != '\n') c = fgetc(handle);
    }
    long long value = 0;
    int digits = 0;
    while (c != EOF && isdigit(c) && digits < 79) {
        // Past the cap any size is refused anyway; saturate instead of overflowing.
        if (value < (1LL << 40)) value = value * 10 + (c - '0');
        ++digits;
        c = fgetc(handle);
    }
    // The character that ended the number goes back to the stream. If 79 digits were taken, an
    // 80th digit is also pushed back and becomes the start of the next number.
    if (c != EOF) ungetc(c, handle);
    // Callers get -1 as a width, height or maximum that imageBytes or the maxValue check then
    // refuses.
    return digits == 0 ? -1 : value;
}

// ---- the outside converter ----

// A child running the converter with its standard output on a pipe; reaped on destruction.
class ConverterRun {
public:
    // commandLine_ is only used for logging; its arguments are joined with spaces and not quoted.
    ConverterRun(const char* filename, std::vector<std::string> options) {
        // A path that starts with "-" would be read as an option.
        std::string path = filename;
        // For example "-x.CR2" becomes "./-x.CR2", which names the same file.
        if (!path.empty() && path[0] == '-') path = "./" + path;
        std::vector<std::string> args{dcraw_cmd};
        for (auto& option : options) args.push_back(option);
        args.push_back(path);
        for (const auto& arg : args) {
            if (!commandLine_.empty()) commandLine_ += ' ';
            commandLine_ += arg;
        }

        int fds[2];
        // Both pipe ends are close-on-exec, so the child gets only the write end, through dup2,
        // which clears that flag on standard output. If this fails, stream_ stays null and pid_
        // stays -1, and the destructor does nothing.
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        // The converter's messages on standard error are thrown away, so only its output on the
        // pipe is read.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // The driver ignores SIGPIPE, and an ignored signal would survive exec: the converter
        // must die when its reader goes away.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

        std::vector<char*> argv;
        // argv points into args, which lives until after the spawn; data() returns a writable
        // char* as posix_spawnp expects.
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, dcraw_cmd, &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        // The parent must close its write end, or the reader would never see end of file after the
        // child exits.
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            return;
        }
        pid_ = pid;
        // fdopen takes over fds[0]. If it fails, the descriptor is closed here, but pid_ is
        // already set, so the child is still reaped.
        stream_ = fdopen(fds[0], "r");
        if (stream_ == nullptr) close(fds[0]);
    }

    // The stream is closed before waiting: a child still writing then gets SIGPIPE, now at its
    // default action, and exits, so waitpid does not wait on a blocked writer. An interrupted wait
    // is retried.
    ~ConverterRun() {
        if (stream_ != nullptr) fclose(stream_);
        if (pid_ > 0) {
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    // A copy would close the same stream twice and reap the same child twice.
    ConverterRun(const ConverterRun&) = delete;
    ConverterRun& operator=(const ConverterRun&) = delete;

    FILE* stream() const { return stream_; }
    const std::string& commandLine() const { return commandLine_; }

private:
    pid_t pid_ = -1;
    FILE* stream_ = nullptr;
    std::string commandLine_;
};

}  // namespace

void gphoto_read_set_debug(const char* name) {
    // A null name gives an empty prefix.
    snprintf(device, sizeof device, "%s", name != nullptr ? name : "");
}

void* tstrealloc(void* ptr, size_t size) {
    READER_DEBUG("Realloc: %lu", static_cast<unsigned long>(size));
    return realloc(ptr, size);
}

// Adds the DATE keyword; the status is local and never checked.
void addFITSKeywords(fitsfile* fptr) {
    int status = 0;
    fits_write_date(fptr, &status);
}

// Returns 0 or -1, and every exit after open_file calls recycle. On success the buffer holds the
// visible area as one plane of 16-bit samples, row after row. bayer_pattern receives four letters
// and a terminator, so it needs 5 bytes.
int read_libraw(const char* filename, uint8_t** memptr, size_t* memsize, int* n_axis, int* w, int* h,
                int* bitsperpixel, char* bayer_pattern) {
    // The processor holds several hundred kilobytes of state: keep it off the stack.
    auto lib = std::make_unique<LibRaw>(0);

    int ret = lib->open_file(filename, 262144000);
    if (ret != LIBRAW_SUCCESS) {
        READER_LOG(ZANT::Logger::DBG_ERROR, "Cannot open %s: %s", filename, libraw_strerror(ret));
        lib->recycle();
        return -1;
    }
    ret = lib->unpack();
    if (ret != LIBRAW_SUCCESS) {
        READER_LOG(ZANT::Logger::DBG_ERROR, "Cannot unpack %s: %s", filename, libraw_strerror(ret));
        lib->recycle();
        return -1;
    }
    ret = lib->raw2image();
    if (ret != LIBRAW_SUCCESS) {
        READER_LOG(ZANT::Logger::DBG_ERROR, "Cannot convert %s : %s", filename, libraw_strerror(ret));
        lib->recycle();
        return -1;
    }

    const auto& raw = lib->imgdata.rawdata;
    const int width = raw.sizes.width;
    const int height = raw.sizes.height;
    const int rawWidth = raw.sizes.raw_width;
    const int rawHeight = raw.sizes.raw_height;
    const int top = lib->imgdata.sizes.top_margin;
    const int left = lib->imgdata.sizes.left_margin;

    // Non-Bayer raws (linear DNGs, for example) leave the mosaic absent, and a visible area
    // beyond the raw one would be read past its end.
    if (raw.raw_image == nullptr) {
        READER_LOG(ZANT::Logger::DBG_ERROR, "Cannot read %s: it holds no raw Bayer samples", filename);
        lib->recycle();
        return -1;
    }
    // Example: raw 6080x4012 with visible 6000x4000 at left 72, top 12: 72 + 6000 = 6072 ≤ 6080
    // and 12 + 4000 ≤ 4012, so the area passes. The sums are done in long long so they cannot
    // overflow int.
    if (width <= 0 || height <= 0 || top < 0 || left < 0 ||
        static_cast<long long>(top) + height > rawHeight || static_cast<long long>(left) + width > rawWidth) {
        READER_LOG(ZANT::Logger::DBG_ERROR,
                   "Cannot read %s: visible area %dx%d at %d,%d exceeds the raw area %dx%d", filename, width,
                   height, left, top, rawWidth, rawHeight);
        lib->recycle();
        return -1;
    }
    // height x width samples of 2 bytes each; 0 means over the cap.
    const size_t size = imageBytes(height, width, 1, 2);
    if (size == 0) {
        READER_LOG(ZANT::Logger::DBG_ERROR, "Cannot read %s: image of %dx%d is too large", filename, width,
                   height);
        lib->recycle();
        return -1;
    }
    // Every raw coding spends at least a bit on a sample.
    struct stat file {};
    // Example: 6000 x 4000 = 24,000,000 samples need a file of at least 3,000,000 bytes. If stat
    // fails, this check is skipped.
    if (stat(filename, &file) == 0 && file.st_size > 0 &&
        static_cast<unsigned long long>(width) * height >
            8ULL * static_cast<unsigned long long>(file.st_size)) {
        READER_LOG(ZANT::Logger::DBG_ERROR,
                   "Cannot read %s: %dx%d samples are more than its %lld bytes can hold", filename, width,
                   height, static_cast<long long>(file.st_size));
        lib->recycle();
        return -1;
    }

    const char* cdesc = lib->imgdata.idata.cdesc;
    // cdesc names the colours, for example "RGBG". COLOR gives an index into it for each cell of
    // the top-left 2x2 square in the order (0,0), (0,1), (1,0), (1,1), so indices 0,1,3,2 give
    // "RGGB". An index outside cdesc shows as '?'.
    const size_t colours = strnlen(cdesc, sizeof lib->imgdata.idata.cdesc);
    const int cells[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        const int colour = lib->COLOR(cells[i][0], cells[i][1]);
        bayer_pattern[i] = colour >= 0 && static_cast<size_t>(colour) < colours ? cdesc[colour] : '?';
    }
    bayer_pattern[4] = '\0';

    // Example: top 12, rawWidth 6080, left 72 gives 12 x 6080 + 72 = 73,032 samples into the raw
    // mosaic.
    const long long firstVisible = static_cast<long long>(top) * rawWidth + left;
    READER_DEBUG("read_libraw: raw_width: %d top_margin %d left_margin %d first_visible_pixel %lld", rawWidth,
                 top, left, firstVisible);

    // The caller's buffer is grown only after every check has passed, so earlier failures leave it
    // untouched.
    if (!enlarge(memptr, memsize, size)) {
        lib->recycle();
        return -1;
    }
    *n_axis = 2;
    *w = width;
    *h = height;
    *bitsperpixel = 16;
    READER_DEBUG(
        "read_libraw: rawdata.sizes.width: %d rawdata.sizes.height %d memsize %zu "
        "bayer_pattern %s",
        width, height, size, bayer_pattern);

    auto* out = reinterpret_cast<uint16_t*>(*memptr);
    const uint16_t* in = raw.raw_image + firstVisible;
    // Each visible row is copied on its own: the source steps by rawWidth, which skips the
    // margins, and the destination steps by width.
    for (int row = 0; row < height; ++row)
        memcpy(out + static_cast<size_t>(row) * width, in + static_cast<size_t>(row) * rawWidth,
               static_cast<size_t>(width) * sizeof(uint16_t));

    lib->recycle();
    return 0;
}

// Returns 0 or -1. The output is planar: grey gives one plane, and colour gives red, green and
// blue planes one after another. *naxis is the component count. A known size of 0 skips the
// resolution check.
int read_jpeg(const char* filename, uint8_t** memptr, size_t* memsize, int* naxis, int* w, int* h,
              int knownWidth, int knownHeight) {
    FILE* volatile handle = fopen(filename, "rb");
    if (handle == nullptr) {
        READER_DEBUG("Error opening jpeg file %s!", filename);
        return -1;
    }
    struct stat file {};
    // If fstat fails the size is 0, and jpegPlausible then refuses any Huffman-coded image.
    const unsigned long long fileBytes = fstat(fileno(handle), &file) == 0 && file.st_size > 0
                                             ? static_cast<unsigned long long>(file.st_size)
                                             : 0;

    jpeg_decompress_struct cinfo;
    JpegErrorManager manager;
    // Volatile because it is assigned after setjmp and read in the jump branch. free(nullptr)
    // there is harmless if the jump comes before the allocation.
    uint8_t* volatile row = nullptr;
    jpegSetup(cinfo, manager);
    // Returns 0 when set up, and 1 after jpegErrorExit jumps back; that branch frees everything
    // this reader holds.
    if (setjmp(manager.setjmpBuffer)) {
        jpeg_destroy_decompress(&cinfo);
        free(row);
        fclose(handle);
        return -1;
    }
    jpeg_stdio_src(&cinfo, handle);
    jpeg_read_header(&cinfo, TRUE);
    // Checked between reading the header and starting decompression, so nothing is allocated for a
    // header that cannot be real.
    if (!jpegPlausible(cinfo, fileBytes, knownWidth, knownHeight, filename)) {
        jpeg_destroy_decompress(&cinfo);
        fclose(handle);
        return -1;
    }
    // Sets output_width, output_height and output_components after colour conversion, so YCbCr
    // comes out with 3 components and grey with 1.
    jpeg_start_decompress(&cinfo);

    const int components = cinfo.output_components;
    const int width = static_cast<int>(cinfo.output_width);
    const int height = static_cast<int>(cinfo.output_height);
    const size_t size = imageBytes(height, width, components, 1);
    // The short-circuit order matters: the row is allocated only once the components and size
    // pass, and the caller's buffer is grown last. Every failure after that point frees the row.
    if (!jpegComponentsServed(components) || size == 0 ||
        (row = static_cast<uint8_t*>(malloc(static_cast<size_t>(width) * components))) == nullptr ||
        !enlarge(memptr, memsize, size)) {
        if (size == 0) READER_LOG(ZANT::Logger::DBG_ERROR, "JPEG image %s is too large", filename);
        jpeg_destroy_decompress(&cinfo);
        free(row);
        fclose(handle);
        return -1;
    }
    *naxis = components;
    *w = width;
    *h = height;

    const size_t plane = static_cast<size_t>(width) * height;
    uint8_t* const out = *memptr;
    while (cinfo.output_scanline < cinfo.output_height) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        const size_t y = cinfo.output_scanline;
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&cinfo, rows, 1);
        if (components == 1) {
            memcpy(out + y * width, row, width);
            continue;
        }
        splitRow(row, width, out + y * width, plane);
    }

    // Finishing reads to the end marker, and a warning about missing data still jumps to the
    // cleanup branch.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    free(row);
    fclose(handle);
    return 0;
}

// Unlike read_jpeg, the samples stay interleaved (RGBRGB...) and no camera resolution is checked.
// The data size is the only bound besides the cap.
int read_jpeg_mem(const unsigned char* inBuffer, unsigned long inSize, uint8_t** memptr, size_t* memsize,
                  int* naxis, int* w, int* h) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager manager;
    jpegSetup(cinfo, manager);
    if (setjmp(manager.setjmpBuffer)) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_mem_src(&cinfo, inBuffer, inSize);
    jpeg_read_header(&cinfo, TRUE);
    if (!jpegPlausible(cinfo, inSize, 0, 0, "frame")) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_start_decompress(&cinfo);

    const int components = cinfo.output_components;
    const int width = static_cast<int>(cinfo.output_width);
    const int height = static_cast<int>(cinfo.output_height);
    const size_t size = imageBytes(height, width, components, 1);
    if (!jpegComponentsServed(components) || size == 0 || !enlarge(memptr, memsize, size)) {
        if (size == 0) READER_LOG(ZANT::Logger::DBG_ERROR, "JPEG frame is too large");
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    *naxis = components;
    *w = width;
    *h = height;

    const size_t stride = static_cast<size_t>(width) * components;
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each scanline is decoded straight into the caller's buffer at row offset x stride, with
        // stride = width x components.
        JSAMPROW rows[1] = {*memptr + cinfo.output_scanline * stride};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

// Reads only the header: no plausibility check, and no output buffer. It returns -1 if the header
// cannot be parsed.
int read_jpeg_size(const unsigned char* inBuffer, unsigned long inSize, int* w, int* h) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager manager;
    jpegSetup(cinfo, manager);
    if (setjmp(manager.setjmpBuffer)) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_mem_src(&cinfo, inBuffer, inSize);
    jpeg_read_header(&cinfo, TRUE);
    *w = static_cast<int>(cinfo.image_width);
    *h = static_cast<int>(cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

namespace {
// read_ppm, refusing also an image of more than `maxSamples` samples when that is not 0.
int readPpm(FILE* handle, const dcraw_header* header, uint8_t** memptr, size_t* memsize, int* naxis, int* w,
            int* h, int* bitsperpixel, unsigned long long maxSamples) {
    const int c1 = fgetc(handle);
    const int c2 = fgetc(handle);
    int planes = 0;
    // P5 is grey with one plane, P6 is RGB with three; anything else is refused.
    if (c1 == 'P' && c2 == '5')
        planes = 1;
    else if (c1 == 'P' && c2 == '6')
        planes = 3;
    else {
        READER_DEBUG("read_ppm: got unexpected prefix %x %x", c1, c2);
        return -1;
    }

    const long long width = ppmNumber(handle);
    const long long height = ppmNumber(handle);
    // A mismatch is only logged; the stream's own dimensions are the ones used.
    if (header != nullptr && (width != header->outwidth || height != header->outheight))
        READER_DEBUG("read_ppm: Expected (%d x %d) but image is actually (%lld x %lld)", header->outwidth,
                     header->outheight, width, height);
    const long long maxValue = ppmNumber(handle);
    // Consumes the single white-space character between the maximum and the samples, which
    // ppmNumber pushed back.
    fgetc(handle);
    if (maxValue > 65535) {
        READER_DEBUG("read_ppm: 32bit PPM isn't supported");
        return -1;
    }
    // A maximum of 255 means 1 byte per sample; 4095 or 65535 mean 2.
    const int bytes = maxValue < 256 ? 1 : 2;
    const size_t size = imageBytes(height, width, planes, bytes);
    if (maxValue < 0 || size == 0) {
        READER_DEBUG("read_ppm: invalid image size %lld x %lld, maximum %lld", width, height, maxValue);
        return -1;
    }
    // The samples are stored as they are: a file holds them all, and a raw file converted holds
    // at least a bit of each.
    struct stat file {};
    // Only a regular file can be measured this way. For a pipe from the converter this is skipped,
    // and maxSamples bounds the image instead.
    const long here = ftell(handle);
    if (fstat(fileno(handle), &file) == 0 && S_ISREG(file.st_mode) && here >= 0 &&
        static_cast<unsigned long long>(file.st_size) - static_cast<unsigned long long>(here) < size) {
        READER_LOG(ZANT::Logger::DBG_ERROR, "PPM image of %lld x %lld needs %zu bytes; the file holds %lld",
                   width, height, size, static_cast<long long>(file.st_size - here));
        return -1;
    }
    // Example: a 3,000,000-byte raw gives maxSamples 24,000,000. A 6000x4000 grey image passes,
    // but a three-plane image of the same size, 72,000,000 samples, is refused.
    if (maxSamples != 0 && size / static_cast<size_t>(bytes) > maxSamples) {
        READER_LOG(ZANT::Logger::DBG_ERROR, "PPM image of %lld x %lld is more than its raw file can hold",
                   width, height);
        return -1;
    }
    if (!enlarge(memptr, memsize, size)) return -1;
    *naxis = planes == 1 ? 2 : 3;
    *w = static_cast<int>(width);
    *h = static_cast<int>(height);
    *bitsperpixel = 8 * bytes;

    const size_t rowBytes = static_cast<size_t>(width) * planes * bytes;
    std::vector<uint8_t> row(rowBytes);
    const size_t plane = static_cast<size_t>(width) * height;
    for (long long y = 0; y < height; ++y) {
        const size_t got = fread(row.data(), 1, rowBytes, handle);
        if (got != rowBytes) {
            READER_DEBUG("read_ppm: aborted during PPM reading at row: %lld, read %zu bytes", y, got);
            return -1;
        }
        if (bytes == 2) {
            auto* out = reinterpret_cast<uint16_t*>(*memptr);
            for (size_t i = 0; i < static_cast<size_t>(width) * planes; ++i) {
                // Two-byte samples are stored high byte first. Interleaved index i is pixel x = i
                // / planes in plane p = i % planes.
                const uint16_t sample = static_cast<uint16_t>(row[2 * i] << 8 | row[2 * i + 1]);
                const size_t x = i / planes;
                const size_t p = i % planes;
                out[p * plane + y * width + x] = sample;
            }
        } else if (planes == 1) {
            memcpy(*memptr + y * width, row.data(), rowBytes);
        } else {
            for (size_t x = 0; x < static_cast<size_t>(width); ++x)
                for (int p = 0; p < 3; ++p) (*memptr)[p * plane + y * width + x] = row[3 * x + p];
        }
    }
    return 0;
}

}  // namespace

// Reads with no sample limit; only the cap and, for a regular file, its size bound the image.
int read_ppm(FILE* handle, const dcraw_header* header, uint8_t** memptr, size_t* memsize, int* naxis, int* w,
             int* h, int* bitsperpixel) {
    return readPpm(handle, header, memptr, memsize, naxis, w, h, bitsperpixel, 0);
}

// An unrecognised month leaves tm_mon at 0. The time string is hours:minutes:seconds, and fields
// that fail to parse stay 0. mktime reads the fields as local standard time.
time_t dcraw_parse_time(const char* month, int day, int year, const char* timestr) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm when = {};
    for (int i = 0; i < 12; ++i) {
        if (strncmp(month, months[i], 3) == 0) {
            when.tm_mon = i;
            break;
        }
    }
    sscanf(timestr, "%d:%d:%d", &when.tm_hour, &when.tm_min, &when.tm_sec);
    when.tm_mday = day;
    when.tm_year = year - 1900;
    when.tm_isdst = 0;
    return mktime(&when);
}

// Returns 1 only when the converter could not be started; otherwise 0, even when no line matched.
// read_dcraw checks for that through outwidth and outheight. Fields not found keep their values
// from dcraw_header{}.
int dcraw_parse_header_info(const char* filename, dcraw_header* header) {
    *header = dcraw_header{};
    ConverterRun run(filename, {"-i", "-t", "0", "-v"});
    READER_DEBUG("%s", run.commandLine().c_str());
    if (run.stream() == nullptr) return 1;

    char line[256];
    // A line longer than 255 characters arrives in pieces, and each piece is matched on its own.
    while (fgets(line, sizeof line, run.stream()) != nullptr) {
        READER_DEBUG("%s", line);
        char weekday[10], monthText[10], timeText[10], pattern[80];
        int day = 0, year = 0, outW = 0, outH = 0;
        float value = 0, m1 = 0, m2 = 0, m3 = 0, m4 = 0;
        if (sscanf(line, "Timestamp: %9s %9s %d %9s %d", weekday, monthText, &day, timeText, &year) == 5) {
            header->timestamp = dcraw_parse_time(monthText, day, year, timeText);
        } else if (sscanf(line, "Shutter: 1/%f sec", &value) == 1) {
            header->exposure_time = 1.0f / value;
        } else if (sscanf(line, "Shutter: %f sec", &value) == 1) {
            header->exposure_time = value;
        } else if (sscanf(line, "Output size: %d x %d", &outW, &outH) == 2) {
            header->outwidth = outW;
            header->outheight = outH;
        } else if (sscanf(line, "Filter pattern: %79s", pattern) == 1) {
            // Only this exact pattern sets filter_kind; any other leaves the default.
            if (strcmp(pattern, "RGGBRGGBRGGBRGGB") == 0) header->filter_kind = 0;
        } else if (sscanf(line, "Camera multipliers: %f %f %f %f", &m1, &m2, &m3, &m4) == 4) {
            // The multipliers are scaled to red. For example, 2000 1000 1500 1000 gives red 1,
            // green 0.5, blue 0.75 and green2 0.5. A red value of 0 or less leaves them all at
            // their defaults.
            if (m1 > 0) {
                header->mul_red = 1.0f;
                header->mul_green = m2 / m1;
                header->mul_green2 = m4 / m1;
                header->mul_blue = m3 / m1;
            }
        }
    }
    return 0;
}

// Runs the converter twice: once for the header, which must report an output size, and once for
// the image, which is read from the pipe as PPM.
int read_dcraw(const char* filename, uint8_t** memptr, size_t* memsize, int* n_axis, int* w, int* h,
               int* bitsperpixel) {
    dcraw_header header;
    if (dcraw_parse_header_info(filename, &header) != 0 || header.outwidth == 0 || header.outheight == 0) {
        READER_DEBUG("read_file_from_dcraw: failed to parse header");
        return -1;
    }
    READER_DEBUG("Reading exposure %d x %d", header.outwidth, header.outheight);

    ConverterRun run(filename, {"-c", "-t", "0", "-4", "-D"});
    READER_DEBUG("%s", run.commandLine().c_str());
    if (run.stream() == nullptr) {
        READER_DEBUG("read_file_from_dcraw: failed to run dcraw");
        return -1;
    }
    struct stat file {};
    // Eight samples per byte of the raw file, or 0 (no limit) when stat fails.
    const unsigned long long maxSamples = stat(filename, &file) == 0 && file.st_size > 0
                                              ? 8ULL * static_cast<unsigned long long>(file.st_size)
                                              : 0;
    // run is destroyed after readPpm returns, which closes the pipe and then reaps the converter.
    return readPpm(run.stream(), &header, memptr, memsize, n_axis, w, h, bitsperpixel, maxSamples);
}
