/*
 * The syntax of a connect string, shared by the data source layer (which
 * reads its attributes) and the failure log (which hides its secrets):
 * "KEY=value" pieces separated by ';', blanks around a key, a value in
 * braces ("{...}", "}}" for a "}" inside) that may hold ';'. The log also
 * reads the values a driver may quote in its own syntax ('...' or "...",
 * with a backslash before a quote inside).
 *
 * Header only and needs no memory, so that the log can use it when none is
 * left.
 */
#ifndef ORVAK_PLATFORM_CONNECT_SYNTAX_H
#define ORVAK_PLATFORM_CONNECT_SYNTAX_H

#include <cstddef>

/* A blank around a key or a value: a space or a tab. */
inline bool ConnectBlank(char c) {
    return c == ' ' || c == '\t';
}

/* The end of the value that starts at text[at] (of `size` bytes): a braced
 * value runs to just behind its closing brace; with `quotes`, a quoted one
 * to just behind its closing quote; either to the end when it is never
 * closed. Any other value runs to the next ';' or the end. */
inline size_t ConnectValueEnd(const char *text, size_t size, size_t at, bool quotes) {
    if (at < size && text[at] == '{') {
        for (size_t i = at + 1; i < size; ++i) {
            if (text[i] != '}')
                continue;
            if (i + 1 < size && text[i + 1] == '}') {
                ++i; // "}}" is a brace inside the value
                continue;
            }
            return i + 1;
        }
        return size;
    }
    if (quotes && at < size && (text[at] == '\'' || text[at] == '"')) {
        for (size_t i = at + 1; i < size; ++i) {
            if (text[i] == '\\' && i + 1 < size)
                ++i;
            else if (text[i] == text[at])
                return i + 1;
        }
        return size;
    }
    size_t i = at;
    while (i < size && text[i] != ';')
        ++i;
    return i;
}

#endif
