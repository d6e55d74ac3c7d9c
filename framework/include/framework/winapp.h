/*
 * The application object and framework initialisation, with the two
 * operating-system queries they are given.
 *
 * Promises: AfxWinInit answers honestly whether the process can serve a
 * request: one application object exists and standard output is open for
 * writing. GetModuleHandleA and GetCommandLineA answer with what Linux has:
 * the program's own loaded module and /proc/self/cmdline. Nothing here
 * allocates what a caller must free.
 */
#ifndef ORVAK_FRAMEWORK_WINAPP_H
#define ORVAK_FRAMEWORK_WINAPP_H

#include "framework/object.h"

typedef void *HINSTANCE;
typedef HINSTANCE HMODULE;

class CWinApp : public CObject {
    ORVAK_DECLARE_DYNAMIC(CWinApp)
  public:
    // Registers itself as the process's application object; a second one is
    // refused by AfxWinInit.
    explicit CWinApp(const char *appName = nullptr);
    ~CWinApp() override;
    CWinApp(const CWinApp &) = delete;
    CWinApp &operator=(const CWinApp &) = delete;

    const char *m_pszAppName; // the caller's text or null, not a copy
    HINSTANCE m_hInstance = nullptr;
    const char *m_lpCmdLine = nullptr;
    int m_nCmdShow = 0;
};

// Non-zero when the framework is ready: exactly one application object, a
// command line, and standard output open and writable. Records the instance,
// command line and show state on the application object.
int AfxWinInit(HINSTANCE instance, HINSTANCE previous, char *commandLine, int show);

// With no name: the handle of the program itself; with a name: that shared
// object when it is already loaded, else null.
HMODULE GetModuleHandleA(const char *moduleName);

// The command line as one text, arguments separated by one space (an argument
// that is empty or holds blanks or quotes is put in double quotes). Read once;
// empty text when /proc is not there.
char *GetCommandLineA();

#endif
