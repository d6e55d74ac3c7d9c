// A CGI run's page held whole, up to a bound, and sent with its length.
//
// A program that ends before its page does (killed, out of memory) leaves a
// server nothing to tell a whole page from a cut one: both end with the
// program's output, and the server ends its response to the client normally.
// Held whole, a page goes to the server only once it is complete, with a
// Content-Length header: a program ended before that leaves no page at all
// (the server answers with an error), one ended while sending it leaves a
// body shorter than its length, which the server and the client see. A page
// past the bound is passed on as it is written, as without holding.

#include "cgi_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdio_ext.h>
#include <sys/types.h>

namespace {

struct HeldPage {
    size_t bound;
    FILE *sink;
    char *bytes = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    bool passing = false; // past the bound: everything goes to the sink as it comes
    bool failed = false;
};

bool Pass(HeldPage &page, const char *data, size_t size) {
    if (size && std::fwrite(data, 1, size, page.sink) != size)
        page.failed = true;
    return !page.failed;
}

bool Hold(HeldPage &page, const char *data, size_t size) {
    if (size > page.capacity - page.length) {
        size_t capacity = page.capacity ? page.capacity : size_t{64} * 1024;
        while (capacity - page.length < size)
            capacity *= 2;
        if (capacity > page.bound)
            capacity = page.bound;
        char *grown = static_cast<char *>(std::realloc(page.bytes, capacity));
        if (!grown)
            return false;
        page.bytes = grown;
        page.capacity = capacity;
    }
    std::memcpy(page.bytes + page.length, data, size);
    page.length += size;
    return true;
}

void Release(HeldPage &page) {
    std::free(page.bytes);
    page.bytes = nullptr;
    page.length = page.capacity = 0;
}

// The stream's writes: the bytes stdio hands on when its buffer fills or is
// flushed. 0 (an error for the stream) when the sink fails.
ssize_t WriteHeld(void *cookie, const char *data, size_t size) {
    HeldPage &page = *static_cast<HeldPage *>(cookie);
    if (!page.passing && size <= page.bound - page.length && Hold(page, data, size))
        return static_cast<ssize_t>(size);
    if (!page.passing) {
        // Past the bound (or out of memory): what is held goes first.
        page.passing = true;
        const bool sent = Pass(page, page.bytes, page.length);
        Release(page);
        if (!sent)
            return 0;
    }
    return Pass(page, data, size) ? static_cast<ssize_t>(size) : 0;
}

int CloseHeld(void *cookie) {
    HeldPage *page = static_cast<HeldPage *>(cookie);
    int status = 0;
    if (!page->passing) {
        // The page's header ends with its first empty line; the length goes
        // just before it. Without one there is no header to add it to.
        static const char END[] = "\n\n";
        const char *end = page->length
                              ? static_cast<const char *>(memmem(page->bytes, page->length, END, 2))
                              : nullptr;
        if (end) {
            const size_t header = static_cast<size_t>(end - page->bytes) + 1;
            const size_t body = page->length - header - 1;
            if (!Pass(*page, page->bytes, header) ||
                std::fprintf(page->sink, "Content-Length: %zu\n", body) < 0 ||
                !Pass(*page, page->bytes + header, page->length - header))
                status = EOF;
        } else if (!Pass(*page, page->bytes, page->length)) {
            status = EOF;
        }
    }
    if (std::fflush(page->sink) != 0 || page->failed)
        status = EOF;
    Release(*page);
    delete page;
    return status;
}

} // namespace

FILE *CgiOpenHeldPage(size_t bound, FILE *sink) {
    HeldPage *page = new HeldPage{bound, sink};
    FILE *held = fopencookie(page, "w", {nullptr, WriteHeld, nullptr, CloseHeld});
    if (!held) {
        delete page;
        return nullptr;
    }
    __fsetlocking(held, FSETLOCKING_BYCALLER);
    return held;
}

FILE *CgiHoldPage(FILE *sink) {
    const long bound = CgiSetting(CGI_SETTING_HOLD_PAGE);
    return bound > 0 ? CgiOpenHeldPage(static_cast<size_t>(bound), sink) : nullptr;
}

bool CgiSendHeldPage(FILE *held) {
    return std::fclose(held) == 0;
}
