// Fuzz target: escaped text written to the page output against the escaped
// copy. HtmlWriteEscaped into a memory stream must give exactly the bytes of
// HtmlEscape's copy (allocated, and in a caller's buffer of the documented
// size), and HtmlPrintfEscaped must give what snprintf makes of its format
// with that copy as the argument. Neither writer may ask for memory: the
// escaper's allocation fails while they run.
//
// Input: the text, up to a NUL; then, NUL-separated, the text before and the
// text after the format's "%s". Every '%' in those two is written "%%" in the
// format, so that the format has exactly one conversion.

#include "cgi/html.h"
#include "cgi_internal.h"
#include "visible_bytes.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string text, format; // of the current input, for reports

[[noreturn]] void Fail(const char *what, const std::string &got, const std::string &expected) {
    std::fprintf(stderr,
                 "\n*** escape page fuzzer: %s\n*** text:     \"%s\"\n*** format:   \"%s\"\n"
                 "*** got:      \"%s\"\n*** expected: \"%s\"\n",
                 what, VisibleBytes(text).c_str(), VisibleBytes(format).c_str(),
                 VisibleBytes(got).c_str(), VisibleBytes(expected).c_str());
    std::abort();
}

[[noreturn]] void *NoMalloc(size_t) {
    Fail("a writer asked for memory", "", "");
}

[[noreturn]] void *NoRealloc(void *, size_t) {
    Fail("a writer asked for memory", "", "");
}

// What `write` puts on the page output, caught in a memory stream.
template <typename Write> std::string PageBytes(Write write) {
    char *bytes = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&bytes, &size);
    if (!stream) {
        std::perror("escape page fuzzer: open_memstream");
        std::abort();
    }
    CgiBeginRequest(nullptr, nullptr, stream, nullptr);
    HtmlEscapeMalloc = NoMalloc;
    HtmlEscapeRealloc = NoRealloc;
    write();
    HtmlEscapeMalloc = std::malloc;
    HtmlEscapeRealloc = std::realloc;
    CgiEndRequest();
    std::fclose(stream);
    std::string page(bytes, size);
    std::free(bytes);
    return page;
}

std::string PercentsDoubled(const std::string &s) {
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    std::vector<std::string> parts;
    std::string input(reinterpret_cast<const char *>(bytes), size);
    for (size_t at = 0; at <= input.size() && parts.size() < 3;) {
        size_t end = input.find('\0', at);
        if (end == std::string::npos)
            end = input.size();
        parts.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    parts.resize(3);
    text = parts[0];
    format = PercentsDoubled(parts[1]) + "%s" + PercentsDoubled(parts[2]);

    char *allocated = HtmlEscape(nullptr, text.c_str());
    if (!allocated)
        Fail("no escaped copy with memory to spare", "(null)", "");
    std::string copy = allocated;
    std::free(allocated);
    std::vector<char> buffer(HtmlEscapedSize(text.size()));
    if (HtmlEscape(buffer.data(), text.c_str()) != buffer.data() || copy != buffer.data())
        Fail("the copy in a caller's buffer differs from the allocated one", buffer.data(), copy);

    std::string written = PageBytes([] { HtmlWriteEscaped(text.c_str()); });
    if (written != copy)
        Fail("HtmlWriteEscaped differs from HtmlEscape", written, copy);

    int length = std::snprintf(nullptr, 0, format.c_str(), copy.c_str());
    std::vector<char> expected(static_cast<size_t>(length) + 1);
    std::snprintf(expected.data(), expected.size(), format.c_str(), copy.c_str());
    std::string printed = PageBytes([] { HtmlPrintfEscaped(format.c_str(), text.c_str()); });
    if (printed != std::string(expected.data(), static_cast<size_t>(length)))
        Fail("HtmlPrintfEscaped differs from snprintf with the escaped copy", printed,
             expected.data());
    return 0;
}
