// Process-wide SQLite settings for a driver built on SQLite, made before its
// first connection.

#include "sqlite_tuning.h"
#include "connect_text.h"
#include "framework/ascii.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// What is needed of SQLite's interface, with the values sqlite3.h gives them
// (part of its stable interface), so that the platform builds without
// SQLite's headers and links no SQLite: the library is the driver's.
const int SQLITE_OK_CODE = 0;
const int CONFIG_SINGLETHREAD = 1;
const int CONFIG_MALLOC = 4;
const int CONFIG_MEMSTATUS = 9;

struct MemMethods { // sqlite3_mem_methods
    void *(*xMalloc)(int);
    void (*xFree)(void *);
    void *(*xRealloc)(void *, int);
    int (*xSize)(void *);
    int (*xRoundup)(int);
    int (*xInit)(void *);
    void (*xShutdown)(void *);
    void *pAppData;
};

using ConfigFunction = int (*)(int, ...);

// SQLite's allocator for one thread. Blocks of up to SMALL bytes come in
// classes of STEP bytes, each class with a list of the blocks freed, which
// the next allocation of that class takes: a driver that copies each value
// of a row and frees it at the next row allocates from these lists only.
// New small blocks are cut from chunks of CHUNK bytes that are never given
// back, at most CHUNKS of them: a listing read a row at a time needs a small
// part of that. A driver that holds a whole result at once (the SQLite
// driver reads a statement with parameters whole) gets the small blocks
// past that bound from malloc, and gives them back when it frees them, so
// a worker does not keep the largest result it ever read. Larger blocks
// come from malloc too. Each block is preceded by its size and where it
// came from (8 bytes, keeping SQLite's 8-byte alignment).
const int STEP = 16;
const int SMALL = 1024;
const size_t CHUNK = size_t{256} * 1024;
const size_t CHUNKS = 16;
const size_t HEADER = 8;
const std::int64_t FROM_MALLOC = std::int64_t{1} << 32;

void *freeBlocks[SMALL / STEP];
char *chunkNext = nullptr;
char *chunkEnd = nullptr;
size_t chunksCut = 0;

int Roundup(int size) {
    return size <= SMALL ? (size + STEP - 1) / STEP * STEP : (size + 7) / 8 * 8;
}

std::int64_t Recorded(void *block) {
    std::int64_t recorded;
    std::memcpy(&recorded, static_cast<char *>(block) - HEADER, sizeof recorded);
    return recorded;
}

int Size(void *block) {
    return static_cast<int>(Recorded(block) & (FROM_MALLOC - 1));
}

// A small block cut from a chunk, or null when the chunks are used up.
char *CutFromChunk(int size) {
    if (static_cast<size_t>(chunkEnd - chunkNext) < size + HEADER) {
        if (chunksCut == CHUNKS)
            return nullptr;
        char *chunk = static_cast<char *>(std::malloc(CHUNK));
        if (!chunk)
            return nullptr;
        ++chunksCut;
        chunkNext = chunk;
        chunkEnd = chunk + CHUNK;
    }
    char *block = chunkNext + HEADER;
    chunkNext += size + HEADER;
    return block;
}

void *Allocate(int request) {
    if (request <= 0 || request > INT32_MAX - 64)
        return nullptr;
    const int size = Roundup(request);
    char *block = nullptr;
    std::int64_t recorded = size;
    if (size <= SMALL) {
        void *&list = freeBlocks[size / STEP - 1];
        if (list) {
            block = static_cast<char *>(list);
            std::memcpy(&list, block, sizeof list);
            return block;
        }
        block = CutFromChunk(size);
    }
    if (!block) {
        char *raw = static_cast<char *>(std::malloc(size + HEADER));
        if (!raw)
            return nullptr;
        block = raw + HEADER;
        recorded |= FROM_MALLOC;
    }
    std::memcpy(block - HEADER, &recorded, sizeof recorded);
    return block;
}

void Release(void *block) {
    if (!block)
        return;
    const std::int64_t recorded = Recorded(block);
    if (recorded & FROM_MALLOC) {
        std::free(static_cast<char *>(block) - HEADER);
        return;
    }
    void *&list = freeBlocks[static_cast<int>(recorded) / STEP - 1];
    std::memcpy(block, &list, sizeof list);
    list = block;
}

void *Resize(void *block, int request) {
    if (Roundup(request) == Size(block))
        return block;
    void *moved = Allocate(request);
    if (moved) {
        const int kept = Size(block) < request ? Size(block) : request;
        std::memcpy(moved, block, static_cast<size_t>(kept));
        Release(block);
    }
    return moved;
}

int Init(void *) {
    return SQLITE_OK_CODE;
}

void Shutdown(void *) {}

const MemMethods freeListAllocator = {Allocate, Release, Resize,   Size,
                                      Roundup,  Init,    Shutdown, nullptr};

bool tried = false;

// Under AddressSanitizer SQLite keeps the C library's allocator, so that
// every block of SQLite and the driver stays checked.
#if defined(__SANITIZE_ADDRESS__)
const bool OWN_ALLOCATOR = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool OWN_ALLOCATOR = false;
#else
const bool OWN_ALLOCATOR = true;
#endif
#else
const bool OWN_ALLOCATOR = true;
#endif

} // namespace

void TuneSqliteDriver(const char *connect) noexcept {
    if (tried)
        return;
    tried = true;
    try {
        std::string file;
        if (!DriverLibraryOf(connect, file))
            return;
        // Kept open on purpose: see the header.
        void *library = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!library)
            return;
        auto config = reinterpret_cast<ConfigFunction>(dlsym(library, "sqlite3_config"));
        if (!config)
            return;
        // The first refusal means SQLite has started already: the rest
        // would be refused too.
        if (config(CONFIG_SINGLETHREAD) != SQLITE_OK_CODE)
            return;
        if (config(CONFIG_MEMSTATUS, 0) != SQLITE_OK_CODE)
            return;
        if (OWN_ALLOCATOR)
            config(CONFIG_MALLOC, &freeListAllocator);
    } catch (...) {
        // No memory for the lookup: SQLite keeps its defaults.
    }
}
