#pragma once
// The services' environments: a name for logs and requests, and the prefix
// that replaces "{env}" in the services' URL templates. Only the low 8 bits
// of a value count; a value whose low byte is above 15 writes an Error line
// and reads as production.
#include <cstdint>

#include "qelservices/core/types/string.h"

namespace qelservices {

enum Environment : uint32_t {
  Environment_LT = 0,
  Environment_LT2 = 1,
  Environment_Automatic = 2,
  Environment_AutomaticCN = 3,
  Environment_Dev = 4,
  Environment_UAT = 5,
  Environment_Cert = 6,
  Environment_Cert2 = 7,
  Environment_Demo = 8,
  Environment_Prod = 9,
  Environment_DevCN = 10,
  Environment_UATCN = 11,
  Environment_CertCN = 12,
  Environment_Cert2CN = 13,
  Environment_DemoCN = 14,
  Environment_ProdCN = 15,
};

String getEnvironmentName(uint32_t environment);
String getEnvironmentUrlPrefix(uint32_t environment);

}  // namespace qelservices
