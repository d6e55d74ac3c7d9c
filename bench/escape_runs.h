/*
 * The escaping the bench's bare loops share with the program's pages: "<",
 * ">", "&", the double quote and line breaks (a CR LF or LF CR pair as one
 * "<BR>"), written as runs of plain text and replacements through `put`, so
 * each loop keeps its own output (stdio or a FastCGI stream).
 */
#ifndef ORVAK_BENCH_ESCAPE_RUNS_H
#define ORVAK_BENCH_ESCAPE_RUNS_H

#include <stddef.h>
#include <string.h>

typedef void (*PutBytes)(const char *bytes, size_t size, void *context);

static inline void PutEscapedRuns(const char *text, PutBytes put, void *context) {
    const char *run = text;
    for (const char *p = text;; ++p) {
        const char *rep;
        size_t skip = 1;
        switch (*p) {
        case '\0':
            put(run, (size_t)(p - run), context);
            return;
        case '<':
            rep = "&lt;";
            break;
        case '>':
            rep = "&gt;";
            break;
        case '&':
            rep = "&amp;";
            break;
        case '"':
            rep = "&quot;";
            break;
        case '\n':
        case '\r':
            rep = "<BR>";
            if ((p[1] == '\n' || p[1] == '\r') && p[1] != p[0])
                skip = 2;
            break;
        default:
            continue;
        }
        put(run, (size_t)(p - run), context);
        put(rep, strlen(rep), context);
        p += skip - 1;
        run = p + 1;
    }
}

#endif
