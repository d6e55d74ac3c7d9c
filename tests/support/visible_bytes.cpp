#include "visible_bytes.h"

#include <cstdio>

std::string VisibleBytes(const char *text) {
    std::string shown;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p >= 0x20 && *p < 0x7f && *p != '\\') {
            shown += static_cast<char>(*p);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", *p);
            shown += hex;
        }
    }
    return shown;
}
