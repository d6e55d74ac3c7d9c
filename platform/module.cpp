// Run-time loading of shared modules, and where the mail transport is found.

#include "platform/module.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

const char MAIL_LIBRARY_NAME[] = "MAPI32.DLL";
const char MAIL_MODULE_SETTING[] = "ORVAK_MAIL_MODULE";

HMODULE Open(const char *path) {
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

bool Exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

// The folder of the running program with a trailing slash, or empty.
std::string ProgramFolder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return std::string();
    path[n] = '\0';
    const char *slash = std::strrchr(path, '/');
    return slash ? std::string(path, static_cast<size_t>(slash + 1 - path)) : std::string();
}

bool StartsWith(const std::string &text, const char *prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The setting wins when given; a module it names that cannot be loaded is
// not replaced by another one, so a wrong setting shows as a failure.
HMODULE OpenMailModule() {
    const char *setting = std::getenv(MAIL_MODULE_SETTING);
    if (setting && *setting)
        return Open(setting);

    std::string folder = ProgramFolder();
    if (!folder.empty()) {
        if (Exists(folder + ORVAK_MAIL_MODULE_FILE))
            return Open((folder + ORVAK_MAIL_MODULE_FILE).c_str());
#ifdef ORVAK_MAIL_MODULE_INSTALLED_FOLDER
        // Where the installation puts the module, seen from the folder that
        // it puts programs in, so an installed tree works wherever it lies.
        const std::string installed =
            folder + ORVAK_MAIL_MODULE_INSTALLED_FOLDER + ORVAK_MAIL_MODULE_FILE;
        if (Exists(installed))
            return Open(installed.c_str());
#endif
    }
#if defined(ORVAK_MAIL_MODULE_BUILT) && defined(ORVAK_BUILD_FOLDER)
    // Where the build put the module, so programs run from the build tree
    // find it without a setting. Only for them: an installed program never
    // loads a module from a build folder.
    if (!folder.empty() && StartsWith(folder, ORVAK_BUILD_FOLDER "/") &&
        Exists(ORVAK_MAIL_MODULE_BUILT))
        return Open(ORVAK_MAIL_MODULE_BUILT);
#endif
    return nullptr;
}

} // namespace

HMODULE LoadLibraryA(const char *name) {
    if (!name || !*name)
        return nullptr;
    if (strcasecmp(name, MAIL_LIBRARY_NAME) == 0)
        return OpenMailModule();
    return Open(name);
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
