// The CGI library's settings, and the check of every library's settings
// before a run answers anything.

#include "cgi/request.h"
#include "cgi_internal.h"

#include "framework/settings.h"

namespace {

// In the order of the HTML_STYLE_ codes.
const char *const PAGE_STYLES[] = {"classic", "modern", nullptr};

const Setting SETTINGS[] = {
    /* CGI_SETTING_ERROR_STATUS */
    {"ORVAK_ERROR_STATUS", SettingKind::Flag, 0, 0, 1, nullptr,
     "error pages get the HTTP status of who failed instead of 200"},
    /* CGI_SETTING_CHARSET */
    {"ORVAK_CHARSET", SettingKind::Name, 0, 0, 40, nullptr,
     "the charset pages name in their Content-type (utf-8; none: no charset)"},
    /* CGI_SETTING_PAGE_STYLE */
    {"ORVAK_PAGE_STYLE", SettingKind::Choice, 0, 0, 0, PAGE_STYLES,
     "the pages' style: classic (the default, byte for byte) or modern (HTML5)"},
    /* CGI_SETTING_HOLD_PAGE */
    {"ORVAK_HOLD_PAGE", SettingKind::Number, 0, 0, 1L << 30, nullptr,
     "bytes of a CGI run's page held whole and sent with its Content-Length (0: none)"},
};
const SettingsTable TABLE = {SETTINGS, sizeof SETTINGS / sizeof SETTINGS[0]};

// The tables a program's other libraries read, given by CgiUseSettings.
const SettingsTable *const *used = nullptr;

} // namespace

const SettingsTable &CgiSettingsTable(void) {
    return TABLE;
}

long CgiSetting(CgiSettingId id) {
    long value = 0;
    SettingRead(SETTINGS[id], value); // refused ones stopped the run before
    return value;
}

const char *CgiSettingName(CgiSettingId id) {
    const char *text = nullptr;
    SettingReadText(SETTINGS[id], text); // refused ones stopped the run before
    return text;
}

void CgiUseSettings(const SettingsTable *const *tables) {
    used = tables;
}

bool CgiSettingsValid(const SettingsTable *own, SettingProblem *problem) {
    if (!SettingsValid(TABLE, problem) || (own && !SettingsValid(*own, problem)))
        return false;
    for (const SettingsTable *const *t = used; t && *t; ++t) {
        if (!SettingsValid(**t, problem))
            return false;
    }
    return true;
}

void CgiRefuseSettings(const SettingProblem &problem) {
    HtmlErrorPageShowing("Error", "%s", problem.text);
}
