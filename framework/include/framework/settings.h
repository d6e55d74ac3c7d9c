/*
 * Settings from the process environment, one rule for all of them.
 *
 * Promises: each library names its ORVAK_* settings in one table of
 * Setting entries (name, kind, default, bounds, one line of doc) and reads
 * them through SettingRead. Unset or empty is the default; any other text
 * must parse and lie in bounds, or the setting is refused by name: the
 * caller gets false and a one-line reason, never the default in its place.
 * A number is decimal digits alone (no sign, no space, no unit); a flag is
 * 1, 0, on, off, yes, no, true or false, in any case; a choice is one of its
 * names, in any case; a name is letters, digits and !#$%&'+-^_`{}~ (a
 * token of HTTP) of at most `most` bytes; a text is any bytes but control
 * bytes, at most `most` of them.
 *
 * Header only, so that a library using it (the CGI library needs libc
 * alone) links nothing for it. Nothing here allocates: a refused setting is
 * reported where there may be no memory (the error page).
 */
#ifndef ORVAK_FRAMEWORK_SETTINGS_H
#define ORVAK_FRAMEWORK_SETTINGS_H

#include "framework/ascii.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

enum class SettingKind {
    Number, // a whole number from `least` to `most`
    Flag,   // 0 or 1
    Choice, // the index of one of `choices`
    Name,   // a token of at most `most` bytes, read with SettingReadText
    Text,   // at most `most` bytes, none a control byte, read with SettingReadText
};

struct Setting {
    const char *name;
    SettingKind kind;
    long fallback;              // the value when unset or empty
    long least;                 // Number: the smallest value taken
    long most;                  // Number: the largest value taken
    const char *const *choices; // Choice: the names, ending with a null
    const char *doc;            // one line: what the setting bounds or names
};

/* A library's settings. */
struct SettingsTable {
    const Setting *settings;
    size_t count;
};

/* Why a setting was refused: one line naming it, its text (at most 40
 * bytes of it, control bytes as '?') and what it takes. */
struct SettingProblem {
    const Setting *setting = nullptr;
    char text[192] = "";
};

namespace settings_detail {

inline bool SameNoCase(const char *a, const char *b) {
    return AsciiEqualNoCase(a, b);
}

inline bool ParseNumber(const char *text, long least, long most, long &value) {
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
    }
    errno = 0;
    char *end = nullptr;
    long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed < least || parsed > most)
        return false;
    value = parsed;
    return true;
}

inline bool ParseFlag(const char *text, long &value) {
    static const char *const on[] = {"1", "on", "yes", "true"};
    static const char *const off[] = {"0", "off", "no", "false"};
    for (size_t i = 0; i < sizeof on / sizeof on[0]; ++i) {
        if (SameNoCase(text, on[i])) {
            value = 1;
            return true;
        }
        if (SameNoCase(text, off[i])) {
            value = 0;
            return true;
        }
    }
    return false;
}

inline bool IsName(const char *text, long most) {
    long length = 0;
    for (const char *p = text; *p; ++p, ++length) {
        const char c = *p;
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && !std::strchr("!#$%&'+-^_`{}~", c))
            return false;
    }
    return length > 0 && length <= most;
}

inline bool IsText(const char *text, long most) {
    long length = 0;
    for (const char *p = text; *p; ++p, ++length) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return length <= most;
}

inline bool ParseChoice(const char *text, const char *const *choices, long &value) {
    for (long i = 0; choices && choices[i]; ++i) {
        if (SameNoCase(text, choices[i])) {
            value = i;
            return true;
        }
    }
    return false;
}

// What the setting takes, for the reason a value was refused.
inline void DescribeTaken(const Setting &setting, char *out, size_t size) {
    switch (setting.kind) {
    case SettingKind::Number:
        std::snprintf(out, size, "a whole number from %ld to %ld", setting.least, setting.most);
        return;
    case SettingKind::Flag:
        std::snprintf(out, size, "1 or 0");
        return;
    case SettingKind::Name:
        std::snprintf(out, size, "a name of at most %ld letters, digits and -_.+", setting.most);
        return;
    case SettingKind::Text:
        std::snprintf(out, size, "a text of at most %ld bytes without control bytes", setting.most);
        return;
    case SettingKind::Choice: {
        size_t used = static_cast<size_t>(std::snprintf(out, size, "one of"));
        for (size_t i = 0; setting.choices && setting.choices[i] && used < size; ++i)
            used += static_cast<size_t>(
                std::snprintf(out + used, size - used, " %s", setting.choices[i]));
        return;
    }
    }
}

// Fill `problem` (when given) for the refused `text` of `setting`.
inline void Refuse(const Setting &setting, const char *text, SettingProblem *problem) {
    if (!problem)
        return;
    char shown[41];
    size_t n = 0;
    for (; text[n] && n + 1 < sizeof shown; ++n) {
        unsigned char c = static_cast<unsigned char>(text[n]);
        shown[n] = (c < 0x20 || c >= 0x7F) ? '?' : text[n];
    }
    shown[n] = '\0';
    char taken[96];
    DescribeTaken(setting, taken, sizeof taken);
    problem->setting = &setting;
    std::snprintf(problem->text, sizeof problem->text, "The setting %s=\"%s%s\" is refused: %s",
                  setting.name, shown, text[n] ? "..." : "", taken);
}

} // namespace settings_detail

/* The value of `setting` from the environment: true with `value` set (the
 * default when unset or empty); false when its text does not parse or lies
 * out of bounds, with `problem` saying so (when given). A Name or Text
 * setting reads as 0 here: its text comes from SettingReadText. */
inline bool SettingRead(const Setting &setting, long &value, SettingProblem *problem = nullptr) {
    const char *text = std::getenv(setting.name);
    value = setting.fallback;
    if (!text || !*text)
        return true;
    bool parsed = false;
    switch (setting.kind) {
    case SettingKind::Number:
        parsed = settings_detail::ParseNumber(text, setting.least, setting.most, value);
        break;
    case SettingKind::Flag:
        parsed = settings_detail::ParseFlag(text, value);
        break;
    case SettingKind::Choice:
        parsed = settings_detail::ParseChoice(text, setting.choices, value);
        break;
    case SettingKind::Name:
        parsed = settings_detail::IsName(text, setting.most);
        break;
    case SettingKind::Text:
        parsed = settings_detail::IsText(text, setting.most);
        break;
    }
    if (parsed)
        return true;
    value = setting.fallback;
    settings_detail::Refuse(setting, text, problem);
    return false;
}

/* The text of the Name or Text setting `setting`: true with `text` null
 * when it is unset or empty (the caller's default applies), else the
 * setting's text; false when it is not of its kind, with `problem` saying
 * so (when given). */
inline bool SettingReadText(const Setting &setting, const char *&text,
                            SettingProblem *problem = nullptr) {
    const char *given = std::getenv(setting.name);
    text = nullptr;
    if (!given || !*given)
        return true;
    const bool taken = setting.kind == SettingKind::Name
                           ? settings_detail::IsName(given, setting.most)
                           : settings_detail::IsText(given, setting.most);
    if (!taken) {
        settings_detail::Refuse(setting, given, problem);
        return false;
    }
    text = given;
    return true;
}

/* True when every setting of `table` can be read; else false with the
 * first refused one in `problem`. */
inline bool SettingsValid(const SettingsTable &table, SettingProblem *problem = nullptr) {
    long value = 0;
    for (size_t i = 0; i < table.count; ++i) {
        if (!SettingRead(table.settings[i], value, problem))
            return false;
    }
    return true;
}

#endif
