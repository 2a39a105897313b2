// The "name;model" lists that the listings hand to the caller, freed with DWLFreeList.
#include "dwlnames.h"

#include "dwlalloc.h"

namespace dwl {

// Frees each entry and the array still held, which is nothing after release.
NameList::~NameList() {
    for (std::size_t i = 0; i < count_; ++i) xfree(items_[i]);
    if (items_ != nullptr) xfree(items_);
}

bool NameList::append(const char* name, const char* model) {
    char* entry = nullptr;
    if (xasprintf(&entry, "%s;%s", name, model) < 0) return false;
    // Room for count_ + 2 pointers keeps a slot for the new entry and one for the null terminator,
    // so the first append allocates two.
    void* grown = items_ == nullptr ? xmalloc((count_ + 2) * sizeof(char*))
                                    : xrealloc(items_, (count_ + 2) * sizeof(char*));
    if (grown == nullptr) {
        xfree(entry);
        return false;
    }
    items_ = static_cast<char**>(grown);
    items_[count_++] = entry;
    items_[count_] = nullptr;
    return true;
}

// An empty list still yields a one-element array holding null; the list gives up ownership either
// way.
char** NameList::release() {
    char** out = items_;
    if (out == nullptr) {
        out = static_cast<char**>(xmalloc(sizeof(char*)));
        if (out != nullptr) out[0] = nullptr;
    }
    items_ = nullptr;
    count_ = 0;
    return out;
}

}  // namespace dwl
