// A CGI program whose page runs out of memory: from the moment the page
// begins, every operator new throws and every malloc, calloc and realloc of
// the program's own code (the CGI library's included, linked with
// --wrap) gives null. The page then ends with the error page of
// PROBE_CASE:
//
//   error page      HtmlErrorPage with a formatted message
//   showing         HtmlErrorPageShowing with an outside text
//   required        CgiRequireEnv of a variable that is not set

#include "cgi/html.h"
#include "cgi/input.h"
#include "cgi/request.h"
#include "cgi_internal.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
bool failing = false;
} // namespace

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *block, size_t size);
void *__wrap_malloc(size_t size) {
    return failing ? nullptr : __real_malloc(size);
}
void *__wrap_calloc(size_t count, size_t size) {
    return failing ? nullptr : __real_calloc(count, size);
}
void *__wrap_realloc(void *block, size_t size) {
    return failing ? nullptr : __real_realloc(block, size);
}
}

void *operator new(size_t size) {
    void *block = failing ? nullptr : __real_malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    return block;
}
void *operator new[](size_t size) {
    return operator new(size);
}
void *operator new(size_t size, const std::nothrow_t &) noexcept {
    return failing ? nullptr : __real_malloc(size ? size : 1);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    return operator new(size, std::nothrow);
}
void operator delete(void *block) noexcept {
    std::free(block);
}
void operator delete[](void *block) noexcept {
    std::free(block);
}
void operator delete(void *block, size_t) noexcept {
    std::free(block);
}
void operator delete[](void *block, size_t) noexcept {
    std::free(block);
}

namespace {

void *NoMemory(size_t) {
    return nullptr;
}
void *NoMoreMemory(void *, size_t) {
    return nullptr;
}

void Page() {
    HtmlSetFooter("F");
    CgiReadInput();
    const char *which = std::getenv("PROBE_CASE");
    const char *text = CgiGetField("text");
    HtmlEscapeMalloc = NoMemory;
    HtmlEscapeRealloc = NoMoreMemory;
    failing = true;
    if (which && std::strcmp(which, "showing") == 0)
        HtmlErrorPageShowing("Error", "Can't open %s", text);
    if (which && std::strcmp(which, "required") == 0)
        CgiRequireEnv("PROBE_UNSET");
    HtmlErrorPage("Error", "Failed: %s (%d)", text ? text : "", 7);
}

} // namespace

int main(int argc, char **argv) {
    int status = CgiServeOnce(argc, argv, Page);
    failing = false;
    return status;
}
