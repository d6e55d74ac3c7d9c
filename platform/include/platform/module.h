/*
 * Run-time loading of shared modules and their entry points, over dlopen.
 *
 * Promises: "MAPI32.DLL" (any letter case) names the mail transport module:
 * the path in the environment setting ORVAK_MAIL_MODULE when it is set and
 * not empty (a name without a slash is searched like any shared library),
 * otherwise orvak_mapi_smtp.so in the folder of the running program, otherwise
 * the one where an installation puts it, seen from the installed program's
 * folder (../<libdir>/orvak3/ beside lib/cgi-bin), otherwise, for a program
 * inside the build folder only, the transport module where this build put
 * it. Any other name is handed to dlopen unchanged. Nothing is loaded
 * before LoadLibraryA is called, so a program that never sends mail never
 * loads the transport or what it needs.
 *
 * Owns: nothing beyond the module references it hands out; each successful
 * LoadLibraryA is released by one FreeLibrary.
 */
#ifndef ORVAK_PLATFORM_MODULE_H
#define ORVAK_PLATFORM_MODULE_H

typedef void *HMODULE;
typedef void (*FARPROC)(void);

/* The file name of the mail transport module that this project builds. */
#define ORVAK_MAIL_MODULE_FILE "orvak_mapi_smtp.so"

/* Load a module with all its symbols bound; null when it cannot be loaded. */
HMODULE LoadLibraryA(const char *name);

/* The entry point `name` of a loaded module, or null (also for a null module).
 * Cast the result to the entry point's own type before calling it. */
FARPROC GetProcAddress(HMODULE module, const char *name);

/* Release a reference from LoadLibraryA; nonzero on success, 0 for null or
 * when the module cannot be released. */
int FreeLibrary(HMODULE module);

#endif
