// The application object, framework initialisation and the OS queries.

#include "framework/winapp.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>

// Constructing a CWinApp registers it in file-wide state that AfxWinInit later checks and fills
// in, so the object must exist before that call. The two queries do not use that state. One asks
// the dynamic loader; the other builds its text on the first call and returns the same static
// buffer from then on.
ORVAK_IMPLEMENT_DYNAMIC(CWinApp, CObject)

namespace {

CWinApp *theApp = nullptr;
int appCount = 0;

bool StandardOutputWritable() {
    int flags = fcntl(1, F_GETFL);
    if (flags < 0)
        return false;
    // The access mode is a field, not separate bits, so it is masked out and compared whole.
    int mode = flags & O_ACCMODE;
    return mode == O_WRONLY || mode == O_RDWR;
}

std::string QuotedArgument(const std::string &arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\"") == std::string::npos)
        return arg;
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

CWinApp::CWinApp(const char *appName) : m_pszAppName(appName) {
    ++appCount;
    if (!theApp)
        theApp = this;
}

CWinApp::~CWinApp() {
    --appCount;
    // If the first object goes while a second lives, the count is 1 but theApp is null, so
    // AfxWinInit still returns 0.
    if (theApp == this)
        theApp = nullptr;
}

int AfxWinInit(HINSTANCE instance, HINSTANCE previous, char *commandLine, int show) {
    (void)previous; // there is never a previous instance on this platform
    if (!theApp || appCount != 1 || !commandLine || !StandardOutputWritable())
        return 0;
    theApp->m_hInstance = instance;
    theApp->m_lpCmdLine = commandLine;
    theApp->m_nCmdShow = show;
    return 1;
}

HMODULE GetModuleHandleA(const char *moduleName) {
    // RTLD_NOLOAD only finds what is loaded already; the program itself
    // always is.
    return dlopen(moduleName, RTLD_LAZY | RTLD_NOLOAD);
}

char *GetCommandLineA() {
    static std::string line;
    static bool read = false;
    if (!read) {
        read = true;
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t start = 0;
        while (start < raw.size()) {
            size_t end = raw.find('\0', start);
            if (end == std::string::npos)
                end = raw.size();
            if (!line.empty())
                line += ' ';
            line += QuotedArgument(raw.substr(start, end - start));
            // Steps past the NUL: the bytes a, NUL, b c, NUL give a "b c" with no empty argument
            // at the end.
            start = end + 1;
        }
    }
    return &line[0];
}
