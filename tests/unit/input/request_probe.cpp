// A small CGI program over the request input: it reads the request the way
// the service does and writes the field block and some lookups as a page.
//
//   PROBE_LOOKUP  comma-separated field names to look up
//   PROBE_FOOTER  footer text of the page
//   PROBE_CONTENT_TYPE  the Content-type the page sets for itself

#include "cgi/html.h"
#include "cgi/input.h"
#include "cgi_internal.h"
#include "visible_bytes.h"

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
    const char *footer = std::getenv("PROBE_FOOTER");
    HtmlSetFooter(footer ? footer : "");
    if (const char *type = std::getenv("PROBE_CONTENT_TYPE"))
        HtmlPrintf("%s", HtmlSetContentType(type) == 0 ? "" : "[type refused]");
    CgiParseCommandLine(argc, argv);
    CgiReadInput();
    HtmlBeginPage(nullptr, nullptr);
    for (const char *entry = CgiFieldBlock(); *entry; entry += std::strlen(entry) + 1)
        HtmlPrintf("[%s]", VisibleBytes(entry).c_str());
    HtmlPrintf("\n");
    const char *lookups = std::getenv("PROBE_LOOKUP");
    std::string names = lookups ? lookups : "";
    size_t start = 0;
    while (start < names.size()) {
        size_t comma = names.find(',', start);
        if (comma == std::string::npos)
            comma = names.size();
        std::string name = names.substr(start, comma - start);
        const char *value = CgiGetField(name.c_str());
        HtmlPrintf("%s=>%s\n", name.c_str(), value ? VisibleBytes(value).c_str() : "(null)");
        start = comma + 1;
    }
    HtmlEndPage();
    return 0;
}
