// Formatted assignment of the framework string.

#include "framework/cstring.h"

#include <cstdarg>
#include <cstdio>

void CString::Format(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    char small[256];
    int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0) {
        m_text.clear(); // a conversion the C library refuses gives empty text
    } else if (static_cast<size_t>(needed) < sizeof small) {
        m_text.assign(small, static_cast<size_t>(needed));
    } else {
        m_text.resize(static_cast<size_t>(needed));
        std::vsnprintf(&m_text[0], m_text.size() + 1, format, again);
    }
    va_end(again);
}
