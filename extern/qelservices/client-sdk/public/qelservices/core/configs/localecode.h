#pragma once
// The locale code the client sends with its requests ("fr-FR"): the
// two-letter code of a Windows primary language number, "-", and the
// two-letter code of an international dialling number.
#include <cstdint>

#include "qelservices/core/types/string.h"

namespace qelservices {

// Empty for a number no table row names.
String getLanguageCode(uint32_t primaryLanguage);
String getCountryCode(uint32_t countryNumber);
// Empty when either part is unknown.
String makeLocaleCode(uint32_t primaryLanguage, uint32_t countryNumber);
// From the platform's user locale.
String getPlatformLocaleCode();

}  // namespace qelservices
