/*
 * Copies bytes 0x20 to 0x7E except the backslash, and writes the others as four characters.
 */
#include "visible_bytes.h"

#include <cstdio>

std::string VisibleBytes(const std::string &bytes) {
    std::string shown;
    // Unsigned, so byte 0xFF becomes \xFF and not a sign-extended value.
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        }
    }
    return shown;
}

std::string VisibleBytes(const char *text) {
    return VisibleBytes(std::string(text));
}
