/*
 * Derives Windows locale answers from a POSIX-style locale string such as "de_CH.UTF-8". Both
 * queries take the string from an override if one is set, otherwise from the environment, cut
 * two-letter codes out of it and look them up in constant tables. The override pointer is the only
 * mutable state here, and it is read afresh on each query, so a change shows up in the next call.
 */
#include "win32/locale.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace win32 {

namespace {

struct NamedNumber {
  const char* m_name;
  DWORD m_number;
};

// ISO 639-1 letters to Windows primary language numbers.
constexpr NamedNumber kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07},
    {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D}, {"hu", 0x0E},
    {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"no", 0x14}, {"nb", 0x14},
    {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B}, {"sv", 0x1D},
    {"th", 0x1E}, {"tr", 0x1F}, {"uk", 0x22},
};

// ISO 3166 letters to international dialling numbers.
constexpr NamedNumber kCountries[] = {
    {"US", 1},   {"CA", 2},   {"RU", 7},   {"EG", 20},  {"ZA", 27},  {"GR", 30},  {"NL", 31},  {"BE", 32},
    {"FR", 33},  {"ES", 34},  {"HU", 36},  {"IT", 39},  {"RO", 40},  {"CH", 41},  {"AT", 43},  {"GB", 44},
    {"DK", 45},  {"SE", 46},  {"NO", 47},  {"PL", 48},  {"DE", 49},  {"MX", 52},  {"AR", 54},  {"BR", 55},
    {"AU", 61},  {"NZ", 64},  {"JP", 81},  {"KR", 82},  {"CN", 86},  {"TR", 90},  {"PT", 351}, {"IE", 353},
    {"FI", 358}, {"CZ", 420}, {"SK", 421},
};

// Sub-languages other than the default (1) of a language in a country, as
// the system numbers them; a pair not listed gets 1.
struct SubLanguage {
  const char* m_language;
  const char* m_country;
  DWORD m_sub;
};
constexpr SubLanguage kSubLanguages[] = {
    {"en", "GB", 2},  {"en", "AU", 3}, {"en", "CA", 4}, {"en", "NZ", 5}, {"en", "IE", 6}, {"en", "ZA", 7},
    {"fr", "BE", 2},  {"fr", "CA", 3}, {"fr", "CH", 4}, {"de", "CH", 2}, {"de", "AT", 3}, {"it", "CH", 2},
    {"nl", "BE", 2},  {"pt", "PT", 2}, {"es", "MX", 2}, {"es", "ES", 3}, {"es", "AR", 11}, {"es", "US", 21},
    {"zh", "CN", 2},  {"sv", "FI", 2},
};

// Holds only the pointer, not a copy of the text; null means the environment decides.
std::atomic<const char*> g_override{nullptr};

const char* processLocale() {
  if (const char* forced = g_override.load()) return forced;
  // The first non-empty variable wins, so LC_ALL beats LANG; a variable set to "" counts as unset.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "";
}

// The two letters at the start (language) or after '_' (country).
bool part(const char* locale, bool country, char out[3]) {
  const char* start = locale;
  if (country) {
    const char* underscore = std::strchr(locale, '_');
    if (underscore == nullptr) return false;
    start = underscore + 1;
  }
  // Testing start[0] first keeps the second read from passing the terminator. A locale of "C"
  // fails here, having one letter.
  if (start[0] == '\0' || start[1] == '\0') return false;
  out[0] = start[0];
  out[1] = start[1];
  out[2] = '\0';
  return true;
}

// Matches case exactly. 0 can signal "not found" because no table entry uses it.
DWORD lookUp(const NamedNumber* table, size_t count, const char* name) {
  for (size_t i = 0; i < count; ++i)
    if (std::strcmp(table[i].m_name, name) == 0) return table[i].m_number;
  return 0;
}

}  // namespace

LCID GetUserDefaultLCID() {
  char language[3];
  if (!part(processLocale(), false, language)) return LOCALE_USER_DEFAULT;
  const DWORD primary = lookUp(kLanguages, sizeof(kLanguages) / sizeof(kLanguages[0]), language);
  if (primary == 0) return LOCALE_USER_DEFAULT;
  DWORD sub = 1;
  char country[3];
  if (part(processLocale(), true, country))
    for (const SubLanguage& s : kSubLanguages)
      if (std::strcmp(s.m_language, language) == 0 && std::strcmp(s.m_country, country) == 0) sub = s.m_sub;
  // The sub-language sits above the ten bits of the primary language: "de_CH" gives 0x07 | (2 <<
  // 10) = 0x0807. Without a listed country, "de" gives 0x0407.
  return primary | (sub << 10);
}

// Answers just the numeric country code query, ignoring the LCID argument; anything else returns
// 0.
int GetLocaleInfoA(LCID, LCTYPE type, char* data, int size) {
  if (type != (LOCALE_RETURN_NUMBER | LOCALE_IDEFAULTCOUNTRY)) return 0;
  if (data == nullptr || size < static_cast<int>(sizeof(DWORD))) return 0;
  char country[3];
  if (!part(processLocale(), true, country)) return 0;
  const DWORD number = lookUp(kCountries, sizeof(kCountries) / sizeof(kCountries[0]), country);
  if (number == 0) return 0;
  // Stores a binary DWORD, not digits; memcpy because data need not be aligned for one.
  std::memcpy(data, &number, sizeof(number));
  return 2;
}

// The caller must keep the string alive while it is installed. The previous pointer is returned so
// it can be put back later.
const char* SetLocaleOverride(const char* locale) { return g_override.exchange(locale); }

}  // namespace win32
