/*
 * Builds the expected text in one pass, looking one byte ahead so that a two-byte line break is
 * consumed whole.
 */
#include "expected_escape.h"

std::string ExpectedEscape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Past the end this is NUL, which pairs with no line-break byte.
        char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\n':
        case '\r':
            // A pair of different line-break bytes is one break.
            if ((next == '\n' || next == '\r') && next != c)
                ++i;
            // "\r\n\n" gives two breaks, the pair and then the lone "\n"; "\n\n" also gives two.
            out += "<BR>";
            break;
        default:
            out += c;
        }
    }
    return out;
}
