// Owned C streams for the log and the firmware files.
#pragma once
#include <cstdio>
#include <memory>

namespace narvo {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

inline FilePtr openStream(const char* path, const char* mode) {
    return FilePtr(std::fopen(path, mode));
}

}  // namespace narvo
