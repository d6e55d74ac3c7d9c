/*
 * Keeps one lazily made folder and hands out paths inside it. The first path request creates the
 * folder and registers its removal for process exit; later requests reuse the stored name, and an
 * empty name means there is no folder yet. Writing goes through that same path lookup, while
 * reading takes whatever path it is given.
 */
#include "scratch.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>
#include <vector>

namespace {

std::string scratchDir;

void RemoveScratchDir() {
    if (scratchDir.empty())
        return;
    if (DIR *dir = opendir(scratchDir.c_str())) {
        while (dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                unlink((scratchDir + "/" + name).c_str());
        }
        closedir(dir);
    }
    rmdir(scratchDir.c_str());
}

const std::string &ScratchDir() {
    if (scratchDir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvak-fuzz-XXXXXX";
        // mkdtemp replaces the trailing X characters in place, so it needs a writable,
        // null-terminated copy of the pattern.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) {
            std::perror("fuzz: mkdtemp");
            std::abort();
        }
        scratchDir = buf.data();
        std::atexit(RemoveScratchDir);
    }
    return scratchDir;
}

} // namespace

std::string ScratchPath(const char *name) {
    return ScratchDir() + "/" + name;
}

std::string WriteScratchFile(const char *name, const void *bytes, size_t size) {
    std::string path = ScratchPath(name);
    FILE *out = std::fopen(path.c_str(), "wb");
    // fclose is checked too, because buffered bytes may be written out only then and fail there.
    if (!out || std::fwrite(bytes, 1, size, out) != size || std::fclose(out) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}

std::string ReadWholeFile(const std::string &path) {
    FILE *in = std::fopen(path.c_str(), "rb");
    if (!in) {
        std::perror(path.c_str());
        std::abort();
    }
    std::string bytes;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        bytes.append(buf, n);
    std::fclose(in);
    return bytes;
}
