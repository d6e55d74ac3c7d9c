/*
 * The listing program's own settings (framework/settings.h), one table; the
 * CGI library checks them with its own before any request (CgiUseSettings),
 * so a refused value never reaches the reads below.
 */
#ifndef ORVAK_APP_PROGRAM_SETTINGS_H
#define ORVAK_APP_PROGRAM_SETTINGS_H

struct SettingsTable;

enum ProgramSettingId { SETTING_ERROR_DETAIL, SETTING_PAGE_ROWS, SETTING_SEARCH_URL };

const SettingsTable &ProgramSettings();

/* The value of a number or flag setting of the program. */
long ProgramSetting(ProgramSettingId id);

/* The text of a text setting of the program; null when unset or empty. */
const char *ProgramSettingText(ProgramSettingId id);

#endif
