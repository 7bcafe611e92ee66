/*
 * Maps an environment value to its name and to the prefix its URLs take. Both getters go through
 * rowOf, so an unknown value yields the name and prefix of the same fallback row.
 */
#include "qelservices/core/configs/environment.h"

#include "qelservices/core/log/log.h"

namespace qelservices {

namespace {

struct EnvironmentRow {
  const char* m_name;
  const char* m_urlPrefix;
};

// Position is the key: rows must stay in the order of the environment values, Environment_Prod
// included.
constexpr EnvironmentRow kEnvironments[] = {
    {"lt", "lt-"},          {"lt2", "lt2-"},         {"automatic", ""},   {"automatic-cn", "cn-"},
    {"dev", "dev-"},        {"uat", "uat-"},         {"cert", "cert-"},   {"cert2", "cert2-"},
    {"demo", "demo-"},      {"prod", ""},            {"dev-cn", "dev-cn-"}, {"uat-cn", "uat-cn-"},
    {"cert-cn", "cert-cn-"}, {"cert2-cn", "cert2-cn-"}, {"demo-cn", "demo-cn-"}, {"prod-cn", "cn-"},
};

const EnvironmentRow& rowOf(uint32_t environment) {
  // Only the low byte selects the row, so 0x101 picks row 1; the log message prints the full
  // value.
  const uint32_t index = environment & 0xFF;
  if (index < sizeof(kEnvironments) / sizeof(kEnvironments[0])) return kEnvironments[index];
  logLine(LogLevel_Error, LogCategory_Core, [&](LogStream& s) {
    s << "Environment value '" << environment << "' is not managed. Using prod by default";
  });
  return kEnvironments[Environment_Prod];
}

}  // namespace

String getEnvironmentName(uint32_t environment) { return String(rowOf(environment).m_name); }
String getEnvironmentUrlPrefix(uint32_t environment) { return String(rowOf(environment).m_urlPrefix); }

}  // namespace qelservices
