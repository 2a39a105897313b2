// Firmware loaders: the controller image (Intel hex, written into the controller's RAM) and the
// soft-processor image (S-records, sent as text over the bulk endpoint).
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

#include "narvo.h"

namespace narvo {

enum class HexStatus { Ok, BadFormat, BadChecksum };

// Reads Intel-hex records and counts lines, so that a bad record can be named by its line.
class HexReader {
public:
    explicit HexReader(std::FILE* stream) : stream_(stream) {}
    // True when only the end of the file is left.
    bool atEnd();
    // One record; the descriptor record at 0x0700 gets `product` (bit 0 set) and gRelease.
    [[nodiscard]] HexStatus read(qzHexRecord& record, int product);
    int line() const { return line_; }

private:
    [[nodiscard]] bool readHex(int digits, long& value);
    std::FILE* stream_;
    int line_ = 1;
};

// True when the line (without its line end) is one well-formed S-record with a good checksum.
bool srecLineValid(std::string_view line);

std::string firmwarePath(const char* name);

}  // namespace narvo
