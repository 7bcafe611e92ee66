// The user locale comes from LC_ALL, else LC_MESSAGES, else LANG.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/locale.h"

namespace {

// Puts one environment variable back on scope exit and keeps unset apart from set-but-empty, so
// the cases can change process-wide locale variables without affecting later tests.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : m_name(name) {
    const char* value = std::getenv(name);
    m_had = value != nullptr;
    // The text is copied because a later setenv can invalidate the pointer getenv returned.
    if (m_had) m_value = value;
  }
  ~SavedVariable() {
    if (m_had)
      setenv(m_name, m_value.c_str(), 1);
    else
      unsetenv(m_name);
  }
  void set(const char* value) {
    if (value)
      setenv(m_name, value, 1);
    else
      unsetenv(m_name);
  }

 private:
  // The name is not copied, so it must outlive the object; the test passes string literals.
  const char* m_name;
  bool m_had = false;
  std::string m_value;
};

// Returns 0 when the lookup does not report 2, so a 0 in the case table also covers locales
// without a country number.
uint32_t country() {
  char buffer[4] = {};
  if (win32::GetLocaleInfoA(win32::LOCALE_USER_DEFAULT, win32::LOCALE_RETURN_NUMBER | win32::LOCALE_IDEFAULTCOUNTRY,
                            buffer, 4) != 2)
    return 0;
  uint32_t number = 0;
  std::memcpy(&number, buffer, 4);
  return number;
}

TEST(Win32Locale, VariablesAreTakenInOrderAndEmptyOnesAreSkipped) {
  SavedVariable all("LC_ALL"), messages("LC_MESSAGES"), lang("LANG");
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    uint32_t lcid;
    uint32_t country;
  };
  // A null entry unsets the variable, while "" sets it empty. In the second row the empty LC_ALL
  // is passed over and de_DE gives 0x0407 and 49. In the last row C.UTF-8 is not empty, so the
  // search stops there and fr_FR is not used.
  const Case cases[] = {
      {"fr_FR.UTF-8", "de_DE", "en_US", 0x040C, 33},
      {"", "de_DE", "en_US", 0x0407, 49},
      {nullptr, nullptr, "en_GB.UTF-8", 0x0809, 44},
      {nullptr, nullptr, "fr_CA.UTF-8", 0x0C0C, 2},
      {nullptr, nullptr, "pt_PT", 0x0816, 351},
      {nullptr, nullptr, "pt_BR", 0x0416, 55},
      {nullptr, nullptr, "es_MX", 0x080A, 52},
      {nullptr, nullptr, "es_ES", 0x0C0A, 34},
      {nullptr, nullptr, "es_US", 0x540A, 1},
      {nullptr, nullptr, "es_CO", 0x040A, 0},
      {nullptr, nullptr, "it_IT", 0x0410, 39},
      {nullptr, nullptr, nullptr, win32::LOCALE_USER_DEFAULT, 0},
      {"C.UTF-8", nullptr, "fr_FR", win32::LOCALE_USER_DEFAULT, 0},
  };
  for (const Case& c : cases) {
    all.set(c.all);
    messages.set(c.messages);
    lang.set(c.lang);
    SCOPED_TRACE(c.lang ? c.lang : "none");
    EXPECT_EQ(win32::GetUserDefaultLCID(), c.lcid);
    EXPECT_EQ(country(), c.country);
  }
  // An override wins over the environment until it is removed.
  all.set(nullptr);
  // The last row left LC_MESSAGES unset, so with LC_ALL cleared LANG alone decides.
  lang.set("en_US");
  const char* previous = win32::SetLocaleOverride("ja_JP");
  EXPECT_EQ(win32::GetUserDefaultLCID(), 0x0411u);
  EXPECT_EQ(country(), 81u);
  win32::SetLocaleOverride(previous);
  EXPECT_EQ(win32::GetUserDefaultLCID(), 0x0409u);
}

}  // namespace
