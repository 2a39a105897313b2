// Camera buffers to plain images: each camera reads its pixels in the order of its output
// amplifiers, with leading values (converter latency, skipped columns) per row or row block.
// Every function checks once, before touching anything, that its input holds what it reads and
// its output what it writes (kind 6 otherwise); the output is sized by the caller.
#pragma once
#include <cstdint>
#include <vector>

class ImgFix {
public:
    // One output: each camera row is offset + cols values, the first offset dropped.
    static void SingleOuputCopy(const std::vector<uint16_t>& in, std::vector<uint16_t>& out, int rows,
                                int cols, int offset);
    // Two outputs reading each row from both ends; offset values skipped before every row.
    static void DualOuputFix(const std::vector<uint16_t>& in, std::vector<uint16_t>& out, int rows, int cols,
                             int offset);
    // Four outputs at the corners; 2 x offset values skipped before every row pair.
    static void QuadOuputFix(const std::vector<uint16_t>& in, std::vector<uint16_t>& out, int rows, int cols,
                             int offset);
    // QuadOuputFix for each of `images` frames stacked in one buffer (a bulk sequence): frame k
    // starts at k x rows x (cols + offset) and fills output rows k x rows to (k + 1) x rows - 1.
    static void QuadOuputFixStack(const std::vector<uint16_t>& in, std::vector<uint16_t>& out, int rows,
                                  int cols, int offset, int images);
    // A four-output buffer copied without rearranging, in blocks of 2 x cols rounded down to a
    // multiple of 4, each after 2 x offset skipped values; written from out[start].
    static void QuadOuputCopy(const std::vector<uint16_t>& in, std::vector<uint16_t>& out, int rows, int cols,
                              int offset, int start);
    // In place: rows of cols + count values lose their first count values, as the copy drops them.
    static void SingleOuputErase(std::vector<uint16_t>& image, int rows, int cols, int count);
};
