// HTML escaping of text for a page or a quoted attribute value: one walk over
// the text that hands its pieces to a sink, and the sinks of HtmlEscape (a
// buffer) and of the writers (the page output).

#include "cgi/html.h"
#include "cgi_internal.h"

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

void *(*HtmlEscapeMalloc)(size_t size) = std::malloc;
void *(*HtmlEscapeRealloc)(void *block, size_t size) = std::realloc;

namespace {

struct EscapeEntry {
    const char *key; // null ends the table
    const char *replacement;
    size_t keyLength = std::char_traits<char>::length(key);
    size_t replacementLength = std::char_traits<char>::length(replacement);
};

// Tried in this order: the two-character line breaks stand ahead of the
// single ones, so a pair of either order becomes one "<BR>".
constexpr EscapeEntry escapeTable[] = {
    /* 1 */ {"<", "&lt;"},
    /* 2 */ {">", "&gt;"},
    /* 3 */ {"&", "&amp;"},
    /* 4 */ {"\"", "&quot;"},
    /* 5 */ {"\n\r", "<BR>"},
    /* 6 */ {"\r\n", "<BR>"},
    /* 7 */ {"\n", "<BR>"},
    /* 8 */ {"\r", "<BR>"},
    /* end */ {nullptr, nullptr, 0, 0},
};

// For each byte, the number of the first table entry whose key starts with
// it; 0 for a byte that starts no key, and END for the NUL, which stops a
// run as a key does.
constexpr uint8_t END = 0xFF;
constexpr std::array<uint8_t, 256> FirstEntries() {
    std::array<uint8_t, 256> first{};
    first[0] = END;
    for (uint8_t i = 0; escapeTable[i].key; ++i) {
        uint8_t &slot = first[static_cast<unsigned char>(escapeTable[i].key[0])];
        if (slot == 0)
            slot = static_cast<uint8_t>(i + 1);
    }
    return first;
}
constexpr std::array<uint8_t, 256> firstEntry = FirstEntries();

// Every byte that starts a key is a key of its own too, after the longer
// keys it starts: so a lookup from the byte's first entry always ends at a
// match, and pairs are tried first.
constexpr bool EveryLookupEndsAtAMatch() {
    for (size_t i = 0; escapeTable[i].key; ++i) {
        bool single = false;
        for (size_t j = i; escapeTable[j].key; ++j)
            single = single || (escapeTable[j].keyLength == 1 &&
                                escapeTable[j].key[0] == escapeTable[i].key[0]);
        if (!single)
            return false;
    }
    return true;
}
static_assert(EveryLookupEndsAtAMatch(), "a key's first byte needs an entry of its own after it");

// Whether the key of `e` starts `p`; reads no further than the first byte
// that differs, so never past the NUL of `p`.
inline bool KeyStarts(const EscapeEntry &e, const char *p) {
    size_t i = 0;
    while (i < e.keyLength && e.key[i] == p[i])
        ++i;
    return i == e.keyLength;
}

// Walk `text` once, up to its NUL: every stretch of bytes that start no key
// goes to sink.Run unchanged, every key to sink.Replacement as the entry
// that matched. Either returns false to stop the walk.
template <typename Sink> void EscapeRuns(const char *text, Sink &sink) {
    const char *run = text;
    for (;;) {
        const char *p = run;
        while (firstEntry[static_cast<unsigned char>(*p)] == 0)
            ++p;
        if (p != run && !sink.Run(run, static_cast<size_t>(p - run)))
            return;
        uint8_t number = firstEntry[static_cast<unsigned char>(*p)];
        if (number == END)
            return;
        // The first entry in table order whose whole key matches.
        const EscapeEntry *e = &escapeTable[number - 1];
        while (!KeyStarts(*e, p))
            ++e;
        if (!sink.Replacement(*e))
            return;
        run = p + e->keyLength;
    }
}

const size_t GROWTH = 64;

// Appends to a NUL-terminated result: a caller's buffer of the documented
// size, or one allocated here that starts at 64 bytes and grows by 64 at a
// time, as often as a piece needs. Out of memory, the allocated buffer is
// released and `result` becomes null.
struct BufferSink {
    char *result;
    bool allocated;
    size_t capacity;
    bool keepLines = false; // line breaks as they are, not "<BR>"
    size_t length = 0;

    bool Append(const char *bytes, size_t size) {
        if (allocated) {
            while (length + size + 1 >= capacity) {
                capacity += GROWTH;
                char *grown = static_cast<char *>(HtmlEscapeRealloc(result, capacity));
                if (!grown) {
                    std::free(result);
                    result = nullptr;
                    return false;
                }
                result = grown;
            }
        }
        std::memcpy(result + length, bytes, size);
        length += size;
        result[length] = '\0';
        return true;
    }
    bool Run(const char *bytes, size_t size) { return Append(bytes, size); }
    bool Replacement(const EscapeEntry &e) {
        if (keepLines && (e.key[0] == '\n' || e.key[0] == '\r'))
            return Append(e.key, e.keyLength);
        return Append(e.replacement, e.replacementLength);
    }
};

// HtmlEscape's allocated result, line breaks kept or not.
char *EscapedCopy(const char *text, bool keepLines) {
    BufferSink sink{nullptr, true, GROWTH, keepLines};
    sink.result = static_cast<char *>(HtmlEscapeMalloc(sink.capacity));
    if (!sink.result)
        return nullptr;
    sink.result[0] = '\0';
    EscapeRuns(text, sink);
    return sink.result;
}

// Writes to a stream; needs no memory.
struct StreamSink {
    FILE *out;

    bool Run(const char *bytes, size_t size) {
        std::fwrite(bytes, 1, size, out);
        return true;
    }
    bool Replacement(const EscapeEntry &e) {
        std::fwrite(e.replacement, 1, e.replacementLength, out);
        return true;
    }
};

} // namespace

char *HtmlEscape(char *dest, const char *text) {
    if (!text)
        text = "";
    if (!dest)
        return EscapedCopy(text, false);
    BufferSink sink{dest, false, 0};
    sink.result[0] = '\0';
    EscapeRuns(text, sink);
    return sink.result;
}

char *HtmlEscapeKeepingLines(const char *text) {
    return EscapedCopy(text, true);
}

void HtmlWriteEscaped(const char *text) {
    if (!text)
        return;
    StreamSink sink{HtmlPageStream()};
    EscapeRuns(text, sink);
}

void HtmlPrintfEscaped(const char *format, ...) {
    if (!format)
        return;
    FILE *out = HtmlPageStream();
    va_list args;
    va_start(args, format);
    bool written = false; // the text, at the first "%s"
    const char *rest = format;
    for (const char *percent; (percent = std::strchr(rest, '%')) != nullptr;) {
        std::fwrite(rest, 1, static_cast<size_t>(percent - rest), out);
        if (percent[1] == 's' && !written) {
            HtmlWriteEscaped(va_arg(args, const char *));
            written = true;
            rest = percent + 2;
        } else {
            // "%%" is one percent sign; any other '%' stays as it is.
            std::fputc('%', out);
            rest = percent + (percent[1] == '%' ? 2 : 1);
        }
    }
    std::fputs(rest, out);
    va_end(args);
}
