// HTML escaping of text for a page or a quoted attribute value: one walk over
// the text that hands its pieces to a sink, and the sinks of HtmlEscape (a
// buffer) and of the writers (the page output).

#include "cgi/html.h"
#include "cgi_internal.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include <sys/types.h>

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
    bool keepLines = false; // line breaks as they are, not "<BR>"

    bool Run(const char *bytes, size_t size) {
        std::fwrite(bytes, 1, size, out);
        return true;
    }
    bool Replacement(const EscapeEntry &e) {
        if (keepLines && (e.key[0] == '\n' || e.key[0] == '\r'))
            std::fwrite(e.key, 1, e.keyLength, out);
        else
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

namespace {

// Where a format is written: the page output, or a buffer of the caller's
// (cut at its size, always NUL-terminated); text arguments escaped or not.
struct FormatOut {
    FILE *file;   // null: the buffer
    char *buffer; // with `file` null: `size` bytes
    size_t size;
    bool escape;       // text arguments as HtmlWriteEscaped writes them
    size_t length = 0; // bytes in the buffer

    void Put(const char *bytes, size_t count) {
        if (file) {
            std::fwrite(bytes, 1, count, file);
            return;
        }
        if (!buffer || size == 0)
            return;
        const size_t room = size - 1 - length;
        const size_t n = count < room ? count : room;
        std::memcpy(buffer + length, bytes, n);
        length += n;
        buffer[length] = '\0';
    }
    void Put(const char *text) { Put(text, std::strlen(text)); }
};

// Write the first `size` bytes of `text` escaped as HtmlEscape escapes them;
// a key that would run past them does not match. Needs no memory.
void WriteEscapedBytes(FormatOut &out, const char *text, size_t size) {
    if (!out.escape) {
        out.Put(text, size);
        return;
    }
    size_t run = 0, at = 0;
    while (at < size) {
        const EscapeEntry *match = nullptr;
        if (firstEntry[static_cast<unsigned char>(text[at])] != 0) {
            for (const EscapeEntry *e = escapeTable; e->key; ++e) {
                if (e->keyLength <= size - at &&
                    std::memcmp(e->key, text + at, e->keyLength) == 0) {
                    match = e;
                    break;
                }
            }
        }
        if (!match) {
            ++at;
            continue;
        }
        out.Put(text + run, at - run);
        out.Put(match->replacement, match->replacementLength);
        at += match->keyLength;
        run = at;
    }
    out.Put(text + run, at - run);
}

void WriteSpaces(FormatOut &out, size_t count) {
    static const char spaces[] = "                                ";
    while (count > 0) {
        size_t n = count < sizeof spaces - 1 ? count : sizeof spaces - 1;
        out.Put(spaces, n);
        count -= n;
    }
}

// One conversion of a format, as printf reads it: "%", flags, a width and a
// precision (either "*"), a length modifier and the conversion letter.
struct Conversion {
    const char *start;  // the '%'
    const char *end;    // behind the conversion letter
    bool leftJustified; // the '-' flag (or a negative "*" width)
    char flags[8];      // each flag given, once
    bool widthStar, precisionStar, hasPrecision;
    long width, precision;
    char length[3]; // "", "h", "hh", "l", "ll", "j", "z", "t", "L"
    char letter;    // 0 when the text after '%' is no conversion
    bool numbered;  // an argument number ("%1$s")
};

long ReadNumber(const char *&p) {
    long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value > 100000000 ? value : value * 10 + (*p - '0');
    return value;
}

Conversion ReadConversion(const char *percent) {
    Conversion c{};
    c.start = percent;
    const char *p = percent + 1;
    // An argument number: digits and '$' right behind the '%'.
    const char *digits = p;
    ReadNumber(digits);
    if (digits != p && *digits == '$')
        c.numbered = true;
    for (size_t flags = 0; *p && std::strchr("-+ #0'I", *p); ++p) {
        c.leftJustified = c.leftJustified || *p == '-';
        if (!std::strchr(c.flags, *p))
            c.flags[flags++] = *p;
    }
    if (*p == '*') {
        c.widthStar = true;
        ++p;
        if (*p >= '0' && *p <= '9') {
            ReadNumber(p);
            c.numbered = *p == '$';
        }
    } else {
        c.width = ReadNumber(p);
    }
    if (*p == '.') {
        c.hasPrecision = true;
        ++p;
        if (*p == '*') {
            c.precisionStar = true;
            ++p;
            if (*p >= '0' && *p <= '9') {
                ReadNumber(p);
                c.numbered = *p == '$';
            }
        } else {
            c.precision = ReadNumber(p);
        }
    }
    size_t n = 0;
    while (n < 2 && std::strchr("hlqjzZtL", *p) && *p) {
        c.length[n++] = *p == 'q' ? 'l' : *p == 'Z' ? 'z' : *p;
        if (*p == 'q') // "q" is "ll"
            c.length[n++] = 'l';
        ++p;
    }
    if (*p && std::strchr("diouxXeEfFgGaAcspnm%CS", *p)) {
        c.letter = *p++;
        if (c.letter == 'C' || c.letter == 'S') { // "%C" is "%lc", "%S" is "%ls"
            c.letter = c.letter == 'C' ? 'c' : 's';
            c.length[0] = 'l';
        }
    }
    c.end = p;
    return c;
}

// Bytes of the wide text `text` as printf writes them for "%ls" with at most
// `limit` bytes (no character cut); written to `out` when it is not null.
size_t WideBytes(const wchar_t *text, size_t limit, FormatOut *out) {
    std::mbstate_t state{};
    size_t total = 0;
    for (; *text; ++text) {
        char bytes[MB_LEN_MAX];
        size_t n = std::wcrtomb(bytes, *text, &state);
        if (n == static_cast<size_t>(-1) || total + n > limit)
            break;
        if (out)
            WriteEscapedBytes(*out, bytes, n);
        total += n;
    }
    return total;
}

// Write one text conversion ("%s", "%c", wide or not) escaped, with its
// width and precision applied to the text as given.
void WriteTextConversion(FormatOut &out, const Conversion &c, long width, long precision,
                         va_list &args) {
    const bool wide = c.length[0] == 'l';
    const size_t limit = precision >= 0 ? static_cast<size_t>(precision) : SIZE_MAX;
    const char *text = nullptr;
    const wchar_t *wideText = nullptr;
    char single[MB_LEN_MAX];
    size_t size = 0;
    if (c.letter == 'c') {
        if (wide) {
            std::mbstate_t state{};
            size_t n = std::wcrtomb(single, static_cast<wchar_t>(va_arg(args, wint_t)), &state);
            size = n == static_cast<size_t>(-1) ? 0 : n;
        } else {
            single[0] = static_cast<char>(va_arg(args, int));
            size = 1;
        }
        text = single;
    } else if (wide) {
        wideText = va_arg(args, const wchar_t *);
        size = wideText ? WideBytes(wideText, limit, nullptr) : 0;
    } else {
        text = va_arg(args, const char *);
        size = text ? strnlen(text, limit) : 0;
    }
    const size_t padding =
        width > 0 && static_cast<size_t>(width) > size ? static_cast<size_t>(width) - size : 0;
    if (!c.leftJustified)
        WriteSpaces(out, padding);
    if (wideText)
        WideBytes(wideText, limit, &out);
    else if (text)
        WriteEscapedBytes(out, text, size);
    if (c.leftJustified)
        WriteSpaces(out, padding);
}

// Write one other conversion as printf writes it, taking its argument of
// the type its length modifier names.
void WriteOtherConversion(FormatOut &out, const Conversion &c, long width, long precision,
                          va_list &args) {
    // The conversion again, with its width and precision given as "*"
    // arguments: so its length is bounded, whatever digits it had.
    char spec[24];
    std::snprintf(spec, sizeof spec, "%%%s*%s%s%c", c.flags, c.hasPrecision ? ".*" : "", c.length,
                  c.letter);
    const int w = static_cast<int>(width), pr = static_cast<int>(precision);
    auto print = [&](auto value) {
        if (out.file) {
            if (c.hasPrecision)
                std::fprintf(out.file, spec, w, pr, value);
            else
                std::fprintf(out.file, spec, w, value);
            return;
        }
        char *at = out.buffer + out.length;
        const size_t room = out.size - out.length;
        const int n = c.hasPrecision ? std::snprintf(at, room, spec, w, pr, value)
                                     : std::snprintf(at, room, spec, w, value);
        if (n > 0)
            out.length += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
    };
    const std::string_view mod(c.length);
    // "j", "z" and "t" name types of the size of long here, as "l" does.
    static_assert(sizeof(intmax_t) == sizeof(long) && sizeof(ssize_t) == sizeof(long) &&
                      sizeof(ptrdiff_t) == sizeof(long),
                  "the length modifiers j, z and t are long");
    const bool longLong = mod == "ll";
    const bool isLong = mod == "l" || mod == "j" || mod == "z" || mod == "t";
    switch (c.letter) {
    case 'd':
    case 'i':
        if (longLong)
            print(va_arg(args, long long));
        else if (isLong)
            print(va_arg(args, long));
        else
            print(va_arg(args, int));
        break;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        if (longLong)
            print(va_arg(args, unsigned long long));
        else if (isLong)
            print(va_arg(args, unsigned long));
        else
            print(va_arg(args, unsigned int));
        break;
    case 'p':
        print(va_arg(args, void *));
        break;
    case 'n':
        // Nothing is stored through a format's pointer: the argument is
        // taken and nothing is written.
        (void)va_arg(args, void *);
        break;
    case 'm':
    case '%':
        out.Put(c.letter == '%' ? "%" : std::strerror(errno));
        break;
    default: // the floating conversions
        if (mod == "L")
            print(va_arg(args, long double));
        else
            print(va_arg(args, double));
        break;
    }
}

// Whether a conversion of `format` takes its argument by number: those
// formats are not written (the arguments cannot be taken in order).
bool NumbersArguments(const char *format) {
    for (const char *p = format; (p = std::strchr(p, '%')) != nullptr;) {
        Conversion c = ReadConversion(p);
        if (c.numbered)
            return true;
        p = c.end > p + 1 ? c.end : p + 1;
    }
    return false;
}

} // namespace

void HtmlWriteAttrEscaped(const char *value) {
    if (!value)
        return;
    StreamSink sink{HtmlPageStream(), true};
    EscapeRuns(value, sink);
}

void HtmlPrintfEscaped(const char *format, ...) {
    va_list args;
    va_start(args, format);
    HtmlVPrintfEscaped(format, args);
    va_end(args);
}

namespace {

// Write `format` with its arguments to `out`, as HtmlPrintfEscaped says.
void WriteFormat(FormatOut &out, const char *format, va_list given) {
    if (!format || NumbersArguments(format))
        return;
    va_list args;
    va_copy(args, given);
    const char *rest = format;
    for (const char *percent; (percent = std::strchr(rest, '%')) != nullptr;) {
        out.Put(rest, static_cast<size_t>(percent - rest));
        Conversion c = ReadConversion(percent);
        rest = c.end;
        if (!c.letter) {
            // No conversion: the text stays as it is, as printf leaves it.
            out.Put(c.start, static_cast<size_t>(c.end - c.start));
            continue;
        }
        long width = c.width, precision = c.hasPrecision ? c.precision : -1;
        if (c.widthStar) {
            width = va_arg(args, int);
            if (width < 0) {
                c.leftJustified = true;
                width = -width;
                if (!std::strchr(c.flags, '-'))
                    c.flags[std::strlen(c.flags)] = '-';
            }
        }
        if (c.precisionStar) {
            precision = va_arg(args, int);
            if (precision < 0)
                precision = -1; // a negative precision is none
        }
        if (c.letter == 's' || c.letter == 'c')
            WriteTextConversion(out, c, width, precision, args);
        else
            WriteOtherConversion(out, c, width, precision, args);
    }
    out.Put(rest);
    va_end(args);
}

} // namespace

void HtmlVPrintfEscaped(const char *format, va_list args) {
    FormatOut out{HtmlPageStream(), nullptr, 0, true};
    WriteFormat(out, format, args);
}

const char *HtmlFormatPlain(char *buffer, size_t size, const char *format, va_list args) {
    if (!buffer || size == 0)
        return "";
    buffer[0] = '\0';
    FormatOut out{nullptr, buffer, size, false};
    WriteFormat(out, format, args);
    return buffer;
}
