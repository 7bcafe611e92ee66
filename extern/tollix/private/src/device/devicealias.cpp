/*
 * Parses an alias definition of the form "name=target" and keeps the alias registered with the
 * DeviceManager until it is redefined or destroyed.
 */
#include "tollix/device/devicealias.h"

#include "tollix/core/assert.h"
#include "tollix/core/singleton.h"
#include "tollix/device/devicemanager.h"
#include "tollix/string/str.h"

namespace Tollix {

DeviceAlias::DeviceAlias(const char* definition) { Define(definition); }

DeviceAlias::~DeviceAlias() {
  if (m_Defined) TOLLIX_GOBJ(DeviceManager).RemoveAlias(this);
}

bool DeviceAlias::Define(const char* pAliasString) {
  if (!TOLLIX_ASSERT(pAliasString)) return false;
  if (!TOLLIX_ASSERT(Str::StringLength(pAliasString) <= TOLLIX_CFG_FILENAME_MAXLENGTH)) return false;
  // The old alias leaves the manager before the buffer is overwritten, because the manager reads
  // the name and target from it during path lookups. If the new definition then fails, the old one
  // stays removed.
  if (m_Defined) {
    TOLLIX_GOBJ(DeviceManager).RemoveAlias(this);
    m_Defined = 0;
  }
  Str::Copy(m_Buffer, pAliasString, sizeof(m_Buffer));
  char* equals = m_Buffer;
  while (*equals && *equals != '=') ++equals;
  if (*equals != '=') {
    m_pAlias = m_pTarget = "";
    return false;
  }
  *equals = 0;
  const uint32_t nameLength = static_cast<uint32_t>(equals - m_Buffer);
  const char last = nameLength ? m_Buffer[nameLength - 1] : 0;
  if (!TOLLIX_ASSERT_MSG(last == ':' || last == '/' || last == '\\',
                         "Make sure that your alias end with a valid separator!"))
    return false;
  // Both texts share the buffer: "data:=disk:base/" gives "data:" and "disk:base/". They must be
  // set before AddAlias, which reads the name.
  m_pAlias = m_Buffer;
  m_pTarget = equals + 1;
  if (!TOLLIX_GOBJ(DeviceManager).AddAlias(this)) return false;
  m_Defined = 1;
  return true;
}

}  // namespace Tollix
