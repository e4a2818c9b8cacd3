// tz-olm.cfg: 17 lines (18 for the modern dialect), one value each, read at start and written
// before every run.
#pragma once

#include <string_view>

void LoadSettings();
void SaveSettings();
// The same on an explicit path (tests, and the configuration-directory fallback).
void LoadSettingsFrom(std::string_view path);
// False (with errno set) when the file could not be written; the old file is then untouched.
bool SaveSettingsTo(std::string_view path);
