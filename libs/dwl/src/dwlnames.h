// The "name;model" lists that the listings hand to the caller, built in tracked memory.
#pragma once

#include <cstddef>

namespace dwl {

class NameList {
public:
    NameList() = default;
    ~NameList();  // frees what was not released
    NameList(const NameList&) = delete;
    NameList& operator=(const NameList&) = delete;

    // Appends "name;model"; false when memory ran out.
    [[nodiscard]] bool append(const char* name, const char* model);
    // The null-terminated array, shrunk to fit (null when memory ran out); the list is empty after.
    char** release();
    std::size_t size() const { return count_; }

private:
    char** items_ = nullptr;
    std::size_t count_ = 0;
};

}  // namespace dwl
