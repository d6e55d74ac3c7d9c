/*
 * Run-time loading of shared modules and their entry points, over dlopen.
 *
 * Promises: a module is loaded from the name it is given and from nothing
 * else: a path as it stands, a name without a slash as dlopen searches it.
 * No name is looked up or replaced here; a caller that needs a module from
 * somewhere in particular (the mail sender and its transport) finds it
 * itself. Nothing is loaded before LoadLibraryA is called, so a program
 * that never loads a module never loads what it needs.
 *
 * Owns: nothing beyond the module references it hands out; each successful
 * LoadLibraryA is released by one FreeLibrary.
 */
#ifndef ORVAK_MAIL_MODULE_H
#define ORVAK_MAIL_MODULE_H

typedef void *HMODULE;
typedef void (*FARPROC)(void);

/* Load the module `name` with all its symbols bound; null when it cannot be
 * loaded (also for a null or empty name). */
HMODULE LoadLibraryA(const char *name);

/* The entry point `name` of a loaded module, or null (also for a null module).
 * Cast the result to the entry point's own type before calling it. */
FARPROC GetProcAddress(HMODULE module, const char *name);

/* Release a reference from LoadLibraryA; nonzero on success, 0 for null or
 * when the module cannot be released. */
int FreeLibrary(HMODULE module);

#endif
