/*
 * Builds a locale code such as "fr-FR" from the numbers Windows uses for language and country.
 * getPlatformLocaleCode reads both numbers from the user's settings, makeLocaleCode translates
 * each through its table and joins them. A number without a row becomes an empty string, which
 * makes the whole code empty.
 */
#include "qelservices/core/configs/localecode.h"

#include <cstring>

#include "win32/locale.h"

namespace qelservices {

namespace {

struct CodeRow {
  uint32_t m_number;
  const char* m_code;
};

// Keyed by Windows primary language identifiers. The numbers have gaps, so the table is searched
// and not indexed.
constexpr CodeRow kLanguageCodes[] = {
    {0x01, "ar"}, {0x02, "bg"}, {0x03, "ca"}, {0x04, "zh"}, {0x05, "cs"}, {0x06, "da"}, {0x07, "de"}, {0x08, "el"},
    {0x09, "en"}, {0x0A, "es"}, {0x0B, "fi"}, {0x0C, "fr"}, {0x0D, "he"}, {0x0E, "hu"}, {0x0F, "is"}, {0x10, "it"},
    {0x11, "ja"}, {0x12, "ko"}, {0x13, "nl"}, {0x14, "no"}, {0x15, "pl"}, {0x16, "pt"}, {0x18, "ro"}, {0x19, "ru"},
    {0x1A, "hr"}, {0x1B, "sk"}, {0x1D, "sv"}, {0x1E, "th"}, {0x1F, "tr"}, {0x22, "uk"},
};

// Keyed by the country number that LOCALE_IDEFAULTCOUNTRY yields.
constexpr CodeRow kCountryCodes[] = {
    {1, "US"},   {2, "CA"},   {7, "RU"},   {20, "EG"},  {27, "ZA"},  {30, "GR"},  {31, "NL"},  {32, "BE"},
    {33, "FR"},  {34, "ES"},  {36, "HU"},  {39, "IT"},  {40, "RO"},  {41, "CH"},  {43, "AT"},  {44, "GB"},
    {45, "DK"},  {46, "SE"},  {47, "NO"},  {48, "PL"},  {49, "DE"},  {52, "MX"},  {54, "AR"},  {55, "BR"},
    {61, "AU"},  {64, "NZ"},  {81, "JP"},  {82, "KR"},  {86, "CN"},  {90, "TR"},  {351, "PT"}, {353, "IE"},
    {358, "FI"}, {420, "CZ"}, {421, "SK"},
};

template <size_t N>
String find(const CodeRow (&table)[N], uint32_t number) {
  for (const CodeRow& row : table)
    if (row.m_number == number) return String(row.m_code);
  return String();
}

}  // namespace

String getLanguageCode(uint32_t primaryLanguage) { return find(kLanguageCodes, primaryLanguage); }
String getCountryCode(uint32_t countryNumber) { return find(kCountryCodes, countryNumber); }

// Both halves are required: 0x0C and 33 give "fr-FR", while a known language with an unknown
// country gives an empty string.
String makeLocaleCode(uint32_t primaryLanguage, uint32_t countryNumber) {
  const String language = getLanguageCode(primaryLanguage);
  const String country = getCountryCode(countryNumber);
  if (language.isEmpty() || country.isEmpty()) return String();
  String code = language;
  code += "-";
  code += country;
  return code;
}

String getPlatformLocaleCode() {
  // The low 10 bits of an LCID are the primary language: 0x0409 gives 0x09, "en".
  const uint32_t primary = win32::GetUserDefaultLCID() & 0x3FFu;
  uint32_t country = 0;
  char buffer[sizeof(uint32_t)];
  // LOCALE_RETURN_NUMBER makes the call write a binary 32-bit number instead of text, hence the
  // four-byte buffer and the memcpy. On failure country stays 0, which has no row, so the result
  // is empty.
  if (win32::GetLocaleInfoA(win32::LOCALE_USER_DEFAULT, win32::LOCALE_RETURN_NUMBER | win32::LOCALE_IDEFAULTCOUNTRY,
                            buffer, sizeof(buffer)) != 0)
    std::memcpy(&country, buffer, sizeof(country));
  return makeLocaleCode(primary, country);
}

}  // namespace qelservices
