// The mount program's entry: LX200Generic, the default mount class every dialect starts from,
// and the choice of the one mount class by the name under which the program was started.
#pragma once

#include <cstddef>
#include <memory>

#include "lx200telescope.h"

class LX200Generic : public LX200Telescope {
public:
    LX200Generic();
};

namespace lx200 {

using MountFactory = std::unique_ptr<LX200Telescope> (*)();

// One program name the mount answers to: the part of the name that selects it, the driver-log
// line written when it does, and the class it makes (null until that class exists: the name
// then makes an LX200Generic and writes no line).
struct MountRow {
    const char* name;
    const char* logLine;
    MountFactory make;
};

// The classic name, tested on its own before the table.
extern const MountRow classicMountRow;
// The table, in the order it is searched: longer names before the shorter names they contain.
constexpr std::size_t MOUNT_ROW_COUNT = 16;
extern const MountRow mountRows[MOUNT_ROW_COUNT];

// Index of the first row whose name `programName` contains, or -1.
int findMountRow(const char* programName, const MountRow* rows, std::size_t count);

// The whole choice: the classic test, then the table, writing each matching row's line to the
// driver log; the first class made is kept. Nothing matched: an LX200Generic.
std::unique_ptr<LX200Telescope> selectMount(const char* programName, const MountRow& classic,
                                            const MountRow* rows, std::size_t count);

// The program's one mount (null until the first entry call). Tests only: install their own.
LX200Telescope* activeMountForTests();
void installMountForTests(std::unique_ptr<LX200Telescope> mount);

}  // namespace lx200
