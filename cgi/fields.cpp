// Field iteration, repeated fields and checks for required fields.

#include "cgi/html.h"
#include "cgi/input.h"
#include "cgi_internal.h"
#include "request_state.h"

#include <cstdlib>
#include <cstring>

namespace {

const char DEFAULT_BLANK_FORMAT[] = "%s may not be blank";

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
    std::free(requestState.blankPageMessage);
    requestState.blankPageMessage = BlankMessage(
        requestState.blankFormat ? requestState.blankFormat : DEFAULT_BLANK_FORMAT, label);
    if (!requestState.blankPageMessage) // no memory: the default format needs no copy
        HtmlErrorPage("Error", "%s may not be blank", label);
    HtmlErrorPage("Error", "%s", requestState.blankPageMessage);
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
    requestState.fieldCursor = const_cast<char *>(CgiFieldBlock());
    return requestState.fieldCursor;
}

char *CgiNextField(void) {
    if (!requestState.fieldCursor || *requestState.fieldCursor == '\0')
        return nullptr;
    requestState.fieldCursor += std::strlen(requestState.fieldCursor) + 1;
    return *requestState.fieldCursor ? requestState.fieldCursor : nullptr;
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
    requestState.blankFormat = format;
}
