// Field iteration, repeated fields and checks for required fields.

#include "cgi/html.h"
#include "cgi/input.h"
#include "cgi_internal.h"
#include "request_state.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

const char DEFAULT_BLANK_FORMAT[] = "%s may not be blank";

bool IsBlank(const char *value) {
    return !value || *value == '\0';
}

// A label conversion: "%s", or with printf's flags, a width and a
// precision ("%-20.5s").
struct LabelConversion {
    size_t length = 0;  // bytes of the format it takes; 0: none here
    bool left = false;  // the '-' flag; the others mean nothing for a text
    int width = 0;      // 0: none
    int precision = -1; // -1: none
};

// The label conversion at `p`, or one of length 0. Widths and precisions
// beyond the int range make no conversion.
LabelConversion ConversionAt(const char *p) {
    LabelConversion c;
    if (p[0] != '%')
        return c;
    size_t i = 1;
    for (; p[i] != '\0' && std::strchr("-+ #0", p[i]); ++i)
        c.left = c.left || p[i] == '-';
    for (int *number : {&c.width, &c.precision}) {
        if (number == &c.precision) {
            if (p[i] != '.')
                break;
            ++i;
        }
        long long value = 0;
        for (; p[i] >= '0' && p[i] <= '9'; ++i) {
            value = value * 10 + (p[i] - '0');
            if (value > INT_MAX)
                return LabelConversion();
        }
        *number = static_cast<int>(value);
    }
    if (p[i] != 's')
        return LabelConversion();
    c.length = i + 1;
    return c;
}

// The blank-field message: the format's first label conversion becomes the
// label, as printf prints it with that conversion, and "%%" becomes "%";
// every other byte, other conversions included, stays as it is, so the
// format can never make printf read an argument. Null when memory runs out.
char *BlankMessage(const char *format, const char *label) {
    const char *at = nullptr;
    LabelConversion conversion;
    for (const char *p = format; *p && !at;) {
        if (p[0] == '%' && p[1] == '%')
            p += 2;
        else if ((conversion = ConversionAt(p)).length != 0)
            at = p;
        else
            ++p;
    }
    const char *spec = conversion.left ? "%-*.*s" : "%*.*s";
    int shownLength =
        std::snprintf(nullptr, 0, spec, conversion.width, conversion.precision, label);
    if (shownLength < 0)
        return nullptr;
    char *message = static_cast<char *>(
        std::malloc(std::strlen(format) + static_cast<size_t>(shownLength) + 1));
    if (!message)
        return nullptr;
    char *out = message;
    // The analyzer does not follow ConversionAt: a conversion's length never
    // reaches past the format's NUL.
    // NOLINTNEXTLINE(clang-analyzer-core.uninitialized.Branch)
    for (const char *p = format; *p;) {
        if (p == at) {
            std::snprintf(out, static_cast<size_t>(shownLength) + 1, spec, conversion.width,
                          conversion.precision, label);
            out += shownLength;
            p += conversion.length;
        } else if (p[0] == '%' && p[1] == '%') {
            *out++ = '%';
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
    HtmlSetErrorStatus(400);            // the request left a required field blank
    if (!requestState.blankPageMessage) // no memory: the default format needs no copy
        HtmlErrorPage("Error", "%s may not be blank", label);
    HtmlErrorPage("Error", "%s", requestState.blankPageMessage);
}

} // namespace

char *CgiGetFieldN(const char *name, int n) {
    // The block is never changed after it is built; callers get plain char *.
    char *entry = const_cast<char *>(CgiFieldBlock());
    if (!entry || !name || n < 0)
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
    for (const RequiredField *field = fields; field && field->name; ++field) {
        if (IsBlank(CgiGetField(field->name)))
            BlankFieldPage(field->label);
    }
}

const char *CgiFieldsPresent(const char *const *names) {
    for (const char *const *name = names; name && *name; ++name) {
        if (IsBlank(CgiGetField(*name)))
            return *name;
    }
    return nullptr;
}

void CgiSetBlankMessage(const char *format) {
    requestState.blankFormat = format;
}
