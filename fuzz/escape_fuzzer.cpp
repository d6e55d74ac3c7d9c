// Fuzz target: HtmlEscape, into an allocated result and into a caller's
// buffer of exactly the documented size (6 bytes a byte plus one), compared
// with the escaping written out from its table; and with memory running out
// at a chosen allocation, where the result must be null and nothing may
// leak (libFuzzer's leak check sees every input).
//
// Input: byte 0 chooses the allocation that fails (values below 32; any other
// value lets every allocation succeed); the rest, up to a NUL, is the text.

#include "cgi/html.h"
#include "cgi_internal.h"
#include "expected_escape.h"
#include "visible_bytes.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int allocations = 0; // counted over malloc and realloc
int failAt = -1;     // the allocation that fails, or -1

void *FailingMalloc(size_t size) {
    return allocations++ == failAt ? nullptr : std::malloc(size);
}

void *FailingRealloc(void *block, size_t size) {
    return allocations++ == failAt ? nullptr : std::realloc(block, size);
}

[[noreturn]] void Fail(const char *what, const std::string &text, const char *got,
                       const std::string &expected) {
    std::fprintf(stderr,
                 "\n*** escape fuzzer: %s\n*** text:     \"%s\"\n*** got:      %s\n"
                 "*** expected: \"%s\"\n",
                 what, VisibleBytes(text).c_str(),
                 got ? ("\"" + VisibleBytes(got) + "\"").c_str() : "null",
                 VisibleBytes(expected).c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    if (size < 1)
        return 0;
    std::string text(reinterpret_cast<const char *>(bytes) + 1, size - 1);
    text = text.substr(0, text.find('\0'));
    std::string expected = ExpectedEscape(text);

    // Allocated result.
    char *allocated = HtmlEscape(nullptr, text.c_str());
    if (!allocated || expected != allocated)
        Fail("allocated result differs", text, allocated, expected);
    if (std::strlen(allocated) + 1 > HtmlEscapedSize(text.size()))
        Fail("result longer than six bytes a byte", text, allocated, expected);
    std::free(allocated);

    // A caller's buffer of the documented size, allocated to the byte so that
    // a write behind it is caught.
    size_t capacity = HtmlEscapedSize(text.size());
    char *buffer = static_cast<char *>(std::malloc(capacity));
    char *written = HtmlEscape(buffer, text.c_str());
    if (written != buffer || expected != buffer)
        Fail("result in the caller's buffer differs", text, written, expected);
    std::free(buffer);

    // Memory running out at one allocation: no result, no partial result.
    if (bytes[0] < 32) {
        allocations = 0;
        failAt = bytes[0];
        HtmlEscapeMalloc = FailingMalloc;
        HtmlEscapeRealloc = FailingRealloc;
        char *result = HtmlEscape(nullptr, text.c_str());
        bool failed = failAt < allocations;
        HtmlEscapeMalloc = std::malloc;
        HtmlEscapeRealloc = std::realloc;
        if (failed && result)
            Fail("a result although an allocation failed", text, result, "(null)");
        if (!failed && (!result || expected != result))
            Fail("result differs with the counting allocator", text, result, expected);
        std::free(result);
    }
    return 0;
}
