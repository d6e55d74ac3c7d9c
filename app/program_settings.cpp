// The listing program's own settings.

#include "program_settings.h"

#include "framework/settings.h"

namespace {

// Rows are indexed by ProgramSettingId, so their order must match that enum; a row out of place
// would give callers another setting's value.
const Setting SETTINGS[] = {
    /* SETTING_ERROR_DETAIL */
    {"ORVAK_ERROR_DETAIL", SettingKind::Flag, 1, 0, 1, nullptr,
     "a failure's page shows the driver's words (off: a plain message; the log keeps them)"},
    /* SETTING_PAGE_ROWS */
    {"ORVAK_PAGE_ROWS", SettingKind::Number, 0, 0, 10000, nullptr,
     "modern style: the rows a page of the listing shows (0: all)"},
    /* SETTING_SEARCH_URL */
    {"ORVAK_SEARCH_URL", SettingKind::Text, 0, 0, 1024, nullptr,
     "modern style: where the listing's New search link leads (/orvak3/)"},
};
// The count follows the array, so an added row is included without an edit here.
const SettingsTable TABLE = {SETTINGS, sizeof SETTINGS / sizeof SETTINGS[0]};

} // namespace

const SettingsTable &ProgramSettings() {
    return TABLE;
}

// Serves flags and numbers alike; value stays 0 unless SettingRead stores something.
long ProgramSetting(ProgramSettingId id) {
    long value = 0;
    SettingRead(SETTINGS[id], value);
    return value;
}

// Null means no text was stored, on which SearchUrl falls back to its default.
const char *ProgramSettingText(ProgramSettingId id) {
    const char *text = nullptr;
    SettingReadText(SETTINGS[id], text);
    return text;
}
