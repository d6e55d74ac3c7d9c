// A page that, asked with the field "dirty", changes every piece of state the
// library keeps for a request and ends with an error page into an output
// file; asked otherwise, it shows that state. Run as a CGI program, as a
// FastCGI responder, or with "twice": two CGI requests in one process, the
// dirty one first.

#include "cgi/fastcgi.h"
#include "cgi/html.h"
#include "cgi/input.h"
#include "cgi/request.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const RequiredField MISSING[] = {{"missing", "Missing"}, {nullptr, nullptr}};

void Page() {
    CgiReadInput();
    if (const char *out = CgiGetField("dirty")) {
        HtmlSetFooter("left over from the request before");
        CgiSetBlankMessage("%s was left over");
        CgiFirstField();
        HtmlSetOutputFile("/nonexistent-folder/page.html"); // the open-error flag
        HtmlSetOutputFile(out);
        HtmlSetPageStyle(HTML_STYLE_MODERN);
        HtmlBeginPage("red", "dirty");
        CgiCheckRequired(MISSING);
    }
    HtmlBeginPage(nullptr, "clean");
    HtmlPrintf("cursor: %s\n", CgiNextField() ? "moved" : "none");
    const char *left = CgiGetEnv("LEFT_OVER");
    HtmlPrintf("environment: %s\n", left ? left : "none");
    HtmlPrintf("output failed: %d\n", HtmlOutputFailed());
    HtmlEndPage();
    CgiCheckRequired(MISSING);
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "twice") == 0 && argc > 2) {
        char *none[] = {argv[0], nullptr};
        setenv("REQUEST_METHOD", "GET", 1);
        setenv("QUERY_STRING", (std::string("dirty=") + argv[2]).c_str(), 1);
        CgiServeOnce(1, none, Page);
        setenv("QUERY_STRING", "clean", 1);
        return CgiServeOnce(1, none, Page);
    }
    return CgiServe(argc, argv, Page);
}
