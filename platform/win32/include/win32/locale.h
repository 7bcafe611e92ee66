#pragma once
// The user's locale as the language and country numbers of the Windows
// locale calls, taken from the process locale: LC_ALL, else LC_MESSAGES,
// else LANG ("fr_FR.UTF-8" is French, France). Unknown languages and
// countries give 0.
#include "win32/types.h"

namespace win32 {

using LCID = DWORD;
using LCTYPE = DWORD;

inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCTYPE LOCALE_IDEFAULTCOUNTRY = 0x0000000A;
inline constexpr LCTYPE LOCALE_RETURN_NUMBER = 0x20000000;

// Primary language in the low 10 bits, the sub-language of the locale's
// country above them ("fr_CA" is 0x0C0C, "es_US" 0x540A; 1, the default,
// for a country without its own); 0x0400 (user default, no language) when
// the locale names none that is known.
LCID GetUserDefaultLCID();
// Only LOCALE_IDEFAULTCOUNTRY with LOCALE_RETURN_NUMBER: writes the
// country's international dialling number as a DWORD into data and
// returns 2 (its size in wide characters, as the system does); 0 when the
// buffer is too small, the type is another, or the country is unknown.
int GetLocaleInfoA(LCID locale, LCTYPE type, char* data, int size);

// Tests: a locale text used instead of the environment; null goes back to
// the environment. Returns the previous override.
const char* SetLocaleOverride(const char* locale);

}  // namespace win32
