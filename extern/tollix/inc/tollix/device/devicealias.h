#pragma once
// A device alias: a name such as "game:" that stands for the beginning of
// another path. Defined by "name=target"; an alias that holds a definition
// removes itself from the DeviceManager when it is destroyed.
//   DeviceAlias game("game:=D:\\run\\");
#include <cstdint>

#include "tollix/container/dlist.h"
#include "tollix/device/deviceinterface.h"

namespace Tollix {

class DeviceAlias : public DListNode<1> {
 public:
  DeviceAlias() = default;
  // Define(definition).
  explicit DeviceAlias(const char* definition);
  ~DeviceAlias();
  DeviceAlias(const DeviceAlias&) = delete;
  DeviceAlias& operator=(const DeviceAlias&) = delete;

  // Splits "name=target" at the first '=' and adds the alias to the
  // DeviceManager (an earlier definition is removed first). Without '='
  // nothing is registered. The name must end in ':', '/' or '\'.
  bool Define(const char* pAliasString);
  const char* GetName() const { return m_pAlias; }
  const char* GetTarget() const { return m_pTarget; }
  bool IsDefined() const { return m_Defined != 0; }

 private:
  const char* m_pAlias = "";
  const char* m_pTarget = "";
  char m_Buffer[TOLLIX_CFG_FILENAME_MAXLENGTH + 1] = {};
  uint8_t m_Defined = 0;
};

}  // namespace Tollix
