/*
 * Library-private interface between the parts of the CGI library. Not for
 * pages: nothing outside cgi/ and its tests includes this header.
 */
#ifndef ORVAK_CGI_INTERNAL_H
#define ORVAK_CGI_INTERNAL_H

#include "cgi/html.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

/* The field block, or null before CgiReadInput has built it. */
const char *CgiFieldBlock(void);

/* The value of `entry` when it is a field named `name` (ASCII letters
 * without regard to case, then '='), else null. */
char *CgiEntryValue(char *entry, const char *name);

/* The variable `name` of the request's environment (CgiSetEnvironment), or
 * of the process's while none is set; null when unset. */
char *CgiGetEnv(const char *name);

/* Release the field block (CgiExit does this before the process ends). */
void CgiReleaseFieldBlock(void);

/* The stream the writers write to: the page output, or standard output while
 * none is set. Never null. */
FILE *HtmlPageStream(void);

/* Write `value` for the inside of a double-quoted attribute: every byte
 * unchanged except the double quote, which becomes "&quot;", so outside text
 * cannot leave the attribute. Needs no memory. */
void HtmlWriteAttr(const char *value);

/* Allocation used by HtmlEscape; tests replace these to make memory run out. */
extern void *(*HtmlEscapeMalloc)(size_t size);
extern void *(*HtmlEscapeRealloc)(void *block, size_t size);

/* The escaped copy of a text (HtmlEscape without a buffer) for the writers
 * that report when memory runs out, owned by the holder and released with
 * it. ok() is false only when a text was given and no copy could be had;
 * text() is "" when no text was given. */
class HtmlEscapedCopy {
  public:
    explicit HtmlEscapedCopy(const char *text)
        : copy_(text ? HtmlEscape(nullptr, text) : nullptr), ok_(!text || copy_) {}
    ~HtmlEscapedCopy() { std::free(copy_); }
    HtmlEscapedCopy(const HtmlEscapedCopy &) = delete;
    HtmlEscapedCopy &operator=(const HtmlEscapedCopy &) = delete;

    bool ok() const { return ok_; }
    const char *text() const { return copy_ ? copy_ : ""; }

  private:
    char *copy_;
    bool ok_;
};

#endif
