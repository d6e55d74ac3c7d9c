// HTML escaping of text for a page or a quoted attribute value.

#include "cgi/html.h"
#include "cgi_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void *(*HtmlEscapeMalloc)(size_t size) = std::malloc;
void *(*HtmlEscapeRealloc)(void *block, size_t size) = std::realloc;

namespace {

struct EscapeEntry {
    const char *key; // null ends the table
    const char *replacement;
};

// Tried in this order: the two-character line breaks stand ahead of the
// single ones, so a pair of either order becomes one "<BR>".
const EscapeEntry escapeTable[] = {
    /* 1 */ {"<", "&lt;"},
    /* 2 */ {">", "&gt;"},
    /* 3 */ {"&", "&amp;"},
    /* 4 */ {"\"", "&quot;"},
    /* 5 */ {"\n\r", "<BR>"},
    /* 6 */ {"\r\n", "<BR>"},
    /* 7 */ {"\n", "<BR>"},
    /* 8 */ {"\r", "<BR>"},
    /* end */ {nullptr, nullptr},
};

const size_t GROWTH = 64;

// The table entry whose key starts `text`, or null.
const EscapeEntry *MatchKey(const char *text) {
    // Most bytes start no key; only these are looked up in the table.
    switch (*text) {
    case '<':
    case '>':
    case '&':
    case '"':
    case '\n':
    case '\r':
        break;
    default:
        return nullptr;
    }
    for (const EscapeEntry *e = escapeTable; e->key; ++e) {
        size_t n = std::strlen(e->key);
        if (std::strncmp(text, e->key, n) == 0)
            return e;
    }
    return nullptr;
}

} // namespace

char *HtmlEscape(char *dest, const char *text) {
    size_t capacity = 0;
    char *result = dest;
    if (!result) {
        capacity = GROWTH;
        result = static_cast<char *>(HtmlEscapeMalloc(capacity));
        if (!result)
            return nullptr;
    }
    result[0] = '\0';
    size_t length = 0;
    while (*text) {
        const char *piece;
        size_t pieceLength;
        char single[2];
        if (const EscapeEntry *e = MatchKey(text)) {
            piece = e->replacement;
            pieceLength = std::strlen(piece);
            text += std::strlen(e->key);
        } else {
            single[0] = *text++;
            single[1] = '\0';
            piece = single;
            pieceLength = 1;
        }
        if (!dest && length + pieceLength + 1 >= capacity) {
            capacity += GROWTH;
            char *grown = static_cast<char *>(HtmlEscapeRealloc(result, capacity));
            if (!grown) {
                std::free(result);
                return nullptr;
            }
            result = grown;
        }
        std::memcpy(result + length, piece, pieceLength + 1);
        length += pieceLength;
    }
    return result;
}

void HtmlWriteEscaped(const char *text) {
    FILE *out = HtmlPageStream();
    const char *run = text; // the bytes since the last replacement, unchanged
    for (const char *p = text;; ++p) {
        const char *replacement;
        size_t keyLength = 1;
        switch (*p) {
        case '\0':
            std::fwrite(run, 1, static_cast<size_t>(p - run), out);
            return;
        case '<':
            replacement = "&lt;";
            break;
        case '>':
            replacement = "&gt;";
            break;
        case '&':
            replacement = "&amp;";
            break;
        case '"':
            replacement = "&quot;";
            break;
        case '\n':
        case '\r':
            // Either order of the two line-break bytes is one break, as in
            // the escape table.
            if ((p[1] == '\n' || p[1] == '\r') && p[1] != p[0])
                keyLength = 2;
            replacement = "<BR>";
            break;
        default:
            continue;
        }
        std::fwrite(run, 1, static_cast<size_t>(p - run), out);
        std::fputs(replacement, out);
        p += keyLength - 1;
        run = p + 1;
    }
}
