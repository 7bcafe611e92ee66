#pragma once
// A chain of hooks: every request goes to the top hook, each hook may act
// and then calls the hook below it. The manager owns the top pointer. The
// chain has no lock: hooks are connected during start-up.
#include "tollix/core/assert.h"

namespace Tollix {

template <class Hook>
class BaseHookMgr;

template <class Hook>
class BaseHook {
 public:
  BaseHook() = default;
  BaseHook(const BaseHook&) = delete;
  BaseHook& operator=(const BaseHook&) = delete;
  virtual ~BaseHook() = default;

  // Puts this hook directly above nextHook (normally the current top). A
  // null nextHook makes this hook the top of an empty chain.
  bool Connect(Hook* nextHook) {
    if (!TOLLIX_ASSERT_MSG(!nextHook || m_HookMgr == nextHook->m_HookMgr,
                           "Hooks can only be in one list(BaseHookMgr) at a time"))
      return false;
    if (!TOLLIX_ASSERT_MSG(!IsHooked(), "Can't hook an already connected hook!")) return false;
    Hook* self = static_cast<Hook*>(this);
    m_pNext = nextHook;
    if (nextHook) {
      m_pPrev = nextHook->m_pPrev;
      if (m_pPrev) m_pPrev->m_pNext = self;
      nextHook->m_pPrev = self;
    }
    if (m_HookMgr && (!nextHook || m_HookMgr->m_pTop == nextHook)) m_HookMgr->m_pTop = self;
    return true;
  }

  void Disconnect() {
    Hook* self = static_cast<Hook*>(this);
    if (m_HookMgr && m_HookMgr->m_pTop == self) m_HookMgr->m_pTop = m_pNext;
    if (m_pPrev) m_pPrev->m_pNext = m_pNext;
    if (m_pNext) m_pNext->m_pPrev = m_pPrev;
    m_pPrev = nullptr;
    m_pNext = nullptr;
  }

  bool IsHooked() const {
    return m_pPrev != nullptr || m_pNext != nullptr || (m_HookMgr && m_HookMgr->m_pTop == this);
  }

  void SetHookMgr(BaseHookMgr<Hook>* mgr) { m_HookMgr = mgr; }
  BaseHookMgr<Hook>* GetHookMgr() const { return m_HookMgr; }
  Hook* GetPrevHook() const { return m_pPrev; }  // the hook above
  Hook* GetNextHook() const { return m_pNext; }  // the hook below, called next

 private:
  friend class BaseHookMgr<Hook>;
  template <class>
  friend class BaseHook;

  Hook* m_pPrev = nullptr;
  Hook* m_pNext = nullptr;
  BaseHookMgr<Hook>* m_HookMgr = nullptr;
};

template <class Hook>
class BaseHookMgr {
 public:
  Hook* GetTopHook() const { return m_pTop; }

 private:
  friend class BaseHook<Hook>;
  Hook* m_pTop = nullptr;
};

}  // namespace Tollix
