/*
 * ASCII text helpers shared by every layer: names, methods and option
 * letters fold without regard to the locale, and control bytes are found the
 * same way wherever a text must stay on one line.
 *
 * Header only, so that a library using it links nothing for it.
 */
#ifndef ORVAK_FRAMEWORK_ASCII_H
#define ORVAK_FRAMEWORK_ASCII_H

/* `c` upper-cased if it is an ASCII letter, else unchanged. */
inline char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

/* Whether the two texts are equal, ASCII letters without regard to case. */
inline bool AsciiEqualNoCase(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b) {
        if (AsciiUpper(*a) != AsciiUpper(*b))
            return false;
    }
    return *a == *b;
}

/* Whether `text` starts with `prefix`, ASCII letters without regard to case. */
inline bool AsciiStartsNoCase(const char *text, const char *prefix) {
    for (; *prefix; ++text, ++prefix) {
        if (AsciiUpper(*text) != AsciiUpper(*prefix))
            return false; // also where the text ends first
    }
    return true;
}

/* Whether the text holds a control byte (below 0x20, or DEL): a line break
 * among them, which would let the text start a line of its own. */
inline bool AsciiHoldsControl(const char *text) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p < 0x20 || *p == 0x7f)
            return true;
    }
    return false;
}

#endif
