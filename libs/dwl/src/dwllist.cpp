// The library's own device list: one process-wide list of (name, model, domain) built by
// DWLCreateList and walked with DWLListFirst / DWLListNext.
#include <cerrno>
#include <cstring>
#include <mutex>

#include "dwlalloc.h"
#include "dwlconst.h"
#include "dwldebug.h"
#include "dwldevice.h"
#include "dwlunix.h"

namespace {

// One entry of the process-wide list; name and model are separate allocations owned by the node
// and released only through freeNodes.
struct Node {
    char* name;
    char* model;
    dwldomain_t domain;
    Node* next;
};

// head is the current list and cursor is the next node DWLListNext hands out; a null cursor means
// the walk is over or was never started, and both are read and changed only under the library
// mutex.
Node* head = nullptr;
Node* cursor = nullptr;

// Frees a chain of nodes. Caller holds the library mutex or owns the chain alone.
void freeNodes(Node* n) {
    while (n != nullptr) {
        Node* next = n->next;
        xfree(n->name);
        xfree(n->model);
        xfree(n);
        n = next;
    }
}

// A long text is cut to length - 1 characters plus the terminator: "ABCDEF" with length 4 gives
// "ABC", and length 1 gives an empty string.
void copyBounded(const char* text, char* out, size_t length) {
    if (out == nullptr || length == 0) return;
    std::strncpy(out, text, length);
    out[length - 1] = '\0';
}

}  // namespace

extern "C" {

// The old list is freed before the search, so a reader sees no stale entries while devices are
// being listed.
long DWLCreateList(dwldomain_t domain) {
    {
        std::lock_guard<std::recursive_mutex> g(dwl::libraryMutex());
        freeNodes(head);
        head = cursor = nullptr;
    }
    dwldomain_t searched[3];
    int count = 0;
    // A domain that already names an interface is searched alone; otherwise the domain is combined
    // with parallel, USB and serial in turn, giving three searches.
    if ((domain & dwl::INTERFACE_MASK) != 0) {
        searched[count++] = domain;
    } else {
        for (long i : {dwl::INTERFACE_PARALLEL, dwl::INTERFACE_USB, dwl::INTERFACE_SERIAL})
            searched[count++] = domain | i;
    }
    // Listing opens devices; build the chain outside the mutex and link it in at the end.
    Node* first = nullptr;
    Node** tail = &first;
    long rc = 0;
    for (int d = 0; d < count && rc == 0; ++d) {
        debug(1, "Searching for domain 0x%04x.", static_cast<unsigned>(searched[d]));
        debug(1, "List() domain %04x", static_cast<unsigned>(searched[d]));
        char** names = nullptr;
        // A failed listing or an empty result skips that domain and is not reported as an error.
        if (unix_dwl_list(searched[d], &names) != 0 || names == nullptr) continue;
        for (char** p = names; *p != nullptr; ++p) {
            auto* node = static_cast<Node*>(xcalloc(1, sizeof(Node)));
            // Each entry reads "name;model": "cam;X2" gives name "cam" and model "X2", while an
            // entry with no semicolon gives the whole text as the name and an empty model.
            const char* semicolon = std::strchr(*p, ';');
            const size_t nameLength =
                semicolon != nullptr ? static_cast<size_t>(semicolon - *p) : std::strlen(*p);
            if (node != nullptr) {
                node->name = xstrndup(*p, nameLength);
                node->model = xstrdup(semicolon != nullptr ? semicolon + 1 : "");
                node->domain = searched[d];
            }
            // On failure the half-built node is freed and rc ends both loops; nodes already linked
            // are still installed below.
            if (node == nullptr || node->name == nullptr || node->model == nullptr) {
                if (node != nullptr) freeNodes(node);
                rc = -ENOMEM;
                break;
            }
            *tail = node;
            tail = &node->next;
        }
        (void)DWLFreeList(names);
    }
    // The chain built above replaces whatever another call installed in the meantime, and the
    // cursor is cleared so a walk must start again with DWLListFirst.
    std::lock_guard<std::recursive_mutex> g(dwl::libraryMutex());
    freeNodes(head);
    head = first;
    cursor = nullptr;
    return rc;
}

// A null buffer is accepted only with a zero length; once the list is exhausted the outputs are
// emptied and -EBADF is returned.
long DWLListNext(dwldomain_t* domain, char* name, size_t namelen, char* model, size_t modellen) {
    if (domain == nullptr || (name == nullptr && namelen > 0) || (model == nullptr && modellen > 0))
        return -EINVAL;
    std::lock_guard<std::recursive_mutex> g(dwl::libraryMutex());
    if (cursor == nullptr) {
        *domain = 0;
        copyBounded("", name, namelen);
        copyBounded("", model, modellen);
        return -EBADF;
    }
    *domain = cursor->domain;
    copyBounded(cursor->name, name, namelen);
    copyBounded(cursor->model, model, modellen);
    cursor = cursor->next;
    return 0;
}

// The rewind and the read take the mutex separately, so another thread may move the cursor in
// between.
long DWLListFirst(dwldomain_t* domain, char* name, size_t namelen, char* model, size_t modellen) {
    {
        std::lock_guard<std::recursive_mutex> g(dwl::libraryMutex());
        cursor = head;
    }
    return DWLListNext(domain, name, namelen, model, modellen);
}

long DWLDeleteList(void) {
    std::lock_guard<std::recursive_mutex> g(dwl::libraryMutex());
    freeNodes(head);
    head = cursor = nullptr;
    return 0;
}

}  // extern "C"
