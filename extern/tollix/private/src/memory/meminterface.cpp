#include "tollix/memory/meminterface.h"

#include "tollix/core/assert.h"
#include "tollix/memory/memhook.h"

namespace Tollix {

MemInterface::~MemInterface() { TOLLIX_ASSERT(m_ReadyToDestroy); }

void MemInterface::NotifyDestruction() {
  MemHook* hooks = SingletonPtr<MemHook>::s_pRef;
  if (hooks && hooks != DestroyedSingleton<MemHook>() && hooks->GetTopHook())
    hooks->GetTopHook()->HookAllocatorDestroyed(this);
  else
    m_ReadyToDestroy = 1;  // no chain (library stopped): nobody else can be told
}

}  // namespace Tollix
