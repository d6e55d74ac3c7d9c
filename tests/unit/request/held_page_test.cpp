// A CGI run's page held whole (ORVAK_HOLD_PAGE): up to the bound it reaches
// its sink once complete, with a Content-Length header after its own and
// otherwise the same bytes; past the bound, and without a header to add to,
// exactly what was written.

#include "cgi_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Case {
    const char *name;
    size_t bound;
    std::string written;
    std::string sent;
};

std::string Page(size_t body) {
    return "Content-type: text/html; charset=utf-8\n\n" + std::string(body, 'x');
}

std::string Held(size_t body) {
    return "Content-type: text/html; charset=utf-8\nContent-Length: " + std::to_string(body) +
           "\n\n" + std::string(body, 'x');
}

TEST(HeldPage, GoesOutWithItsLengthUpToTheBound) {
    const std::string status = "Status: 503 Service Unavailable\nContent-type: text/html\n\n<P>";
    const Case cases[] = {
        {"small page", 1024, Page(10), Held(10)},
        {"no body", 1024, Page(0), Held(0)},
        {"a body that holds an empty line", 1024, Page(3) + "\n\n\n",
         "Content-type: text/html; charset=utf-8\nContent-Length: 6\n\nxxx\n\n\n"},
        {"several header lines", 1024, status,
         "Status: 503 Service Unavailable\nContent-type: text/html\nContent-Length: 3\n\n<P>"},
        {"page of exactly the bound", Page(100).size(), Page(100), Held(100)},
        {"one byte past the bound", Page(100).size() - 1, Page(100), Page(100)},
        {"far past the bound, in many writes", 4096, Page(300000), Page(300000)},
        {"larger than stdio's buffer, held", 1 << 20, Page(300000), Held(300000)},
        {"no empty line: no header to add to", 1024, "Content-type: text/html\n<P>",
         "Content-type: text/html\n<P>"},
        {"nothing written", 1024, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string &expected = c.sent;
        char *bytes = nullptr;
        size_t length = 0;
        FILE *sink = open_memstream(&bytes, &length);
        ASSERT_NE(sink, nullptr);
        FILE *held = CgiOpenHeldPage(c.bound, sink);
        ASSERT_NE(held, nullptr);
        // In pieces, as a page writes itself.
        for (size_t at = 0; at < c.written.size(); at += 1000)
            std::fwrite(c.written.data() + at, 1, std::min<size_t>(1000, c.written.size() - at),
                        held);
        EXPECT_TRUE(CgiSendHeldPage(held));
        std::fclose(sink);
        EXPECT_EQ(std::string(bytes, length), expected);
        std::free(bytes);
    }
}

} // namespace
