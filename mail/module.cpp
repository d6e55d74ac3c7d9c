// Run-time loading of shared modules.

#include "mail/module.h"

#include <dlfcn.h>

HMODULE LoadLibraryA(const char *name) {
    if (!name || !*name)
        return nullptr;
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

FARPROC GetProcAddress(HMODULE module, const char *name) {
    if (!module || !name)
        return nullptr;
    // POSIX guarantees that a symbol's address converts to a function pointer.
    return reinterpret_cast<FARPROC>(dlsym(module, name));
}

int FreeLibrary(HMODULE module) {
    if (!module)
        return 0;
    return dlclose(module) == 0 ? 1 : 0;
}
