/*
 * A prototype of the platform's SQLite step for any program, loaded with
 * LD_PRELOAD: before the program starts, the system's SQLite library is
 * loaded and set up for a single-threaded process (no mutexes) without
 * memory statistics, so that a driver linking that library finds it so set
 * when it first opens a database. SQLITE_TUNING names the settings, comma
 * separated (default "singlethread,memstatus"; "mmap" also maps the
 * database files, up to 256 MB; "malloc" gives SQLite an allocator of its
 * own for a single thread: blocks up to 1 KB from free lists by size, kept
 * for reuse, larger ones from malloc). Nothing happens when the library is
 * not there or SQLite was set up already.
 *
 *   LD_PRELOAD=sqlite_tuning_preload.so program...
 */
#include <dlfcn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>

/* Blocks of up to SMALL bytes, in classes of STEP bytes, each with a
 * header of 8 bytes holding its size; carved from chunks of CHUNK bytes. */
enum { STEP = 16, SMALL = 1024, CHUNK = 256 * 1024, HEADER = 8 };
static void *freeBlocks[SMALL / STEP];
static char *chunkNext, *chunkEnd;

static int Roundup(int size) {
    return size <= SMALL ? (size + STEP - 1) / STEP * STEP : (size + 7) / 8 * 8;
}

static void *Allocate(int size) {
    size = Roundup(size > 0 ? size : 1);
    char *block;
    if (size <= SMALL) {
        void **list = &freeBlocks[size / STEP - 1];
        if (*list) {
            block = *list;
            *list = *(void **)block;
            return block;
        }
        if (chunkEnd - chunkNext < size + HEADER) {
            chunkNext = malloc(CHUNK);
            if (!chunkNext)
                return NULL;
            chunkEnd = chunkNext + CHUNK;
        }
        block = chunkNext + HEADER;
        chunkNext += size + HEADER;
    } else {
        char *raw = malloc((size_t)size + HEADER);
        if (!raw)
            return NULL;
        block = raw + HEADER;
    }
    *(sqlite3_int64 *)(block - HEADER) = size;
    return block;
}

static int Size(void *block) {
    return (int)*(sqlite3_int64 *)((char *)block - HEADER);
}

static void Release(void *block) {
    int size = Size(block);
    if (size <= SMALL) {
        void **list = &freeBlocks[size / STEP - 1];
        *(void **)block = *list;
        *list = block;
    } else {
        free((char *)block - HEADER);
    }
}

static void *Resize(void *block, int size) {
    if (Roundup(size) == Size(block))
        return block;
    void *grown = Allocate(size);
    if (grown) {
        memcpy(grown, block, (size_t)(Size(block) < size ? Size(block) : size));
        Release(block);
    }
    return grown;
}

static int Init(void *unused) {
    (void)unused;
    return SQLITE_OK;
}

static void Shutdown(void *unused) {
    (void)unused;
}

static const sqlite3_mem_methods freeLists = {Allocate, Release, Resize,   Size,
                                              Roundup,  Init,    Shutdown, NULL};

__attribute__((constructor)) static void TuneSqlite(void) {
    void *library = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return;
    int (*config)(int, ...) = (int (*)(int, ...))dlsym(library, "sqlite3_config");
    if (!config)
        return;
    const char *settings = getenv("SQLITE_TUNING");
    if (!settings)
        settings = "singlethread,memstatus";
    if (strstr(settings, "singlethread"))
        config(SQLITE_CONFIG_SINGLETHREAD);
    if (strstr(settings, "memstatus"))
        config(SQLITE_CONFIG_MEMSTATUS, 0);
    if (strstr(settings, "malloc"))
        config(SQLITE_CONFIG_MALLOC, &freeLists);
    if (strstr(settings, "mmap"))
        config(SQLITE_CONFIG_MMAP_SIZE, (sqlite3_int64)1 << 28, (sqlite3_int64)1 << 28);
}
