/*
 * Whether a text is well-formed UTF-8, for the layers that must refuse what
 * is not (the listing's State, the mail sender's texts).
 *
 * Header only, so that a library using it links nothing for it.
 */
#ifndef ORVAK_FRAMEWORK_UTF8_H
#define ORVAK_FRAMEWORK_UTF8_H

#include <cstddef>

/* Whether the NUL-ended `text` is well-formed UTF-8: no overlong form, no
 * surrogate, nothing above U+10FFFF, no character cut short. When it is and
 * `characters` is given, that is set to the number of its characters. */
inline bool Utf8Valid(const char *text, size_t *characters = nullptr) {
    size_t count = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        const unsigned char c = *p;
        const size_t extra = c < 0x80                 ? 0
                             : c >= 0xC2 && c <= 0xDF ? 1
                             : c >= 0xE0 && c <= 0xEF ? 2
                             : c >= 0xF0 && c <= 0xF4 ? 3
                                                      : 4;
        if (extra == 4)
            return false;
        unsigned char low = 0x80, high = 0xBF; // the second byte's range
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
        else if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
        for (size_t i = 1; i <= extra; ++i) {
            if (i == 1 ? p[i] < low || p[i] > high : p[i] < 0x80 || p[i] > 0xBF)
                return false;
        }
        p += extra + 1;
        ++count;
    }
    if (characters)
        *characters = count;
    return true;
}

#endif
