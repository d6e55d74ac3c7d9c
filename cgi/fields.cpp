// Field iteration, repeated fields and checks for required fields.

#include "cgi/html.h"
#include "cgi/input.h"
#include "cgi_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

char *fieldCursor = nullptr; // the entry iteration returned last
const char DEFAULT_BLANK_FORMAT[] = "%s may not be blank";
const char *blankFormat = DEFAULT_BLANK_FORMAT; // the caller's pointer, not a copy
char *blankPageMessage = nullptr;               // kept reachable until the process or request ends

bool IsBlank(const char *value) {
    return !value || *value == '\0';
}

// The blank-field message: the format's first "%s" becomes the label and
// "%%" becomes "%"; every other byte, other conversions included, stays as
// it is, so the format can never make printf read an argument. Null when
// memory runs out.
char *BlankMessage(const char *format, const char *label) {
    size_t labelLength = std::strlen(label);
    char *message = static_cast<char *>(std::malloc(std::strlen(format) + labelLength + 1));
    if (!message)
        return nullptr;
    char *out = message;
    bool labelPlaced = false;
    for (const char *p = format; *p;) {
        if (p[0] == '%' && p[1] == '%') {
            *out++ = '%';
            p += 2;
        } else if (p[0] == '%' && p[1] == 's' && !labelPlaced) {
            std::memcpy(out, label, labelLength);
            out += labelLength;
            labelPlaced = true;
            p += 2;
        } else {
            *out++ = *p++;
        }
    }
    *out = '\0';
    return message;
}

[[noreturn]] void BlankFieldPage(const char *label) {
    if (!label)
        label = "";
    std::free(blankPageMessage);
    blankPageMessage = BlankMessage(blankFormat, label);
    if (!blankPageMessage) // no memory: the default format needs no copy
        HtmlErrorPage("Error", "%s may not be blank", label);
    HtmlErrorPage("Error", "%s", blankPageMessage);
}

} // namespace

char *CgiGetFieldN(const char *name, int n) {
    // The block is never changed after it is built; callers get plain char *.
    char *entry = const_cast<char *>(CgiFieldBlock());
    if (!entry || n < 0)
        return nullptr;
    for (; *entry; entry += std::strlen(entry) + 1) {
        char *value = CgiEntryValue(entry, name);
        if (value && n-- == 0)
            return value;
    }
    return nullptr;
}

char *CgiFirstField(void) {
    fieldCursor = const_cast<char *>(CgiFieldBlock());
    return fieldCursor;
}

char *CgiNextField(void) {
    if (!fieldCursor || *fieldCursor == '\0')
        return nullptr;
    fieldCursor += std::strlen(fieldCursor) + 1;
    return *fieldCursor ? fieldCursor : nullptr;
}

void CgiCheckRequired(const RequiredField *fields) {
    for (const RequiredField *field = fields; field->name; ++field) {
        if (IsBlank(CgiGetField(field->name)))
            BlankFieldPage(field->label);
    }
}

const char *CgiFieldsPresent(const char *const *names) {
    for (const char *const *name = names; *name; ++name) {
        if (IsBlank(CgiGetField(*name)))
            return *name;
    }
    return nullptr;
}

void CgiSetBlankMessage(const char *format) {
    blankFormat = format;
}

void CgiResetFields(void) {
    fieldCursor = nullptr;
    blankFormat = DEFAULT_BLANK_FORMAT;
    std::free(blankPageMessage);
    blankPageMessage = nullptr;
}
