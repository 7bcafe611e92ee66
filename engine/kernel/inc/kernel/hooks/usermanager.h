#pragma once
// The user manager, bound as "TarskUserManagerInterface": hook users
// register with a mask and are called at the hook points of start-up, the
// engine frame and shutdown. Main thread only; nothing is locked.
#include <cstdint>

#include "kernel/com/registry.h"
#include "kernel/container/dynarray.h"
#include "kernel/hooks/hookuser.h"

class TarskUserManagerInterface : public com::Component {
 public:
  // A registered user gets the new mask; a new one is appended.
  virtual void Register(HookUser* user, uint32_t mask) = 0;
  // During a broadcast the removal waits until the broadcast ends;
  // otherwise the entry goes at once, the later ones keeping their order.
  // An unknown user is ignored.
  virtual void Unregister(HookUser* user) = 0;
};

class TarskUserManagerImplementation final : public TarskUserManagerInterface {
 public:
  struct Entry {
    HookUser* m_pUser;
    uint32_t mu32_Mask;
  };
  // What the reference-file loader is loading, read by users.
  struct LoadContext {
    int32_t m_Kind = 0;
    int32_t m_Done = 0;
    void* m_pObject = nullptr;
  };

  TarskUserManagerImplementation();
  ~TarskUserManagerImplementation() override;

  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override {
    return com::AnswerFor<TarskUserManagerImplementation, TarskUserManagerInterface>(this, id);
  }

  void Register(HookUser* user, uint32_t mask) override;
  void Unregister(HookUser* user) override;

  // One broadcast per hook point.
  void BroadcastEngineCreated();
  void BroadcastShutdownAfterSound();
  void BroadcastBeforeWorldSwitch();
  void BroadcastAfterWorldSwitch();
  void BroadcastFrameFirst();
  void BroadcastWorldEvent(void* data);
  void BroadcastObjectEventA(Gao* object);
  void BroadcastObjectEventB(Gao* object);
  void BroadcastLoadingEvent();
  void BroadcastReferenceFileLoad(void* data);
  void BroadcastObjectEventC(Gao* object);
  void BroadcastScriptObjectMessage(void* context);
  void BroadcastUpdateObjectsStart();
  void BroadcastUpdateObjectsEnd();
  void BroadcastFrameLast();
  void BroadcastHandOverStart();
  void BroadcastHandOverEnd();
  void BroadcastFrameSecond();
  void BroadcastAfterWorldUpdate();
  void BroadcastShutdownStart();
  void BroadcastEventTrack(void* data, int32_t a, int32_t b, float time, Gao* object, int32_t c);
  void BroadcastAfterWorldUpdateLate();
  void BroadcastBeforeLateHandOver();
  void BroadcastPrepareNextFrameStart();
  void BroadcastPrepareNextFrameEnd();

  uint32_t GetUserCount() const { return m_Users.GetCount(); }
  const Entry* GetEntry(uint32_t i) const;
  bool IsBroadcasting() const { return m_BroadcastDepth != 0; }
  LoadContext& GetLoadContext() { return m_LoadContext; }

 private:
  template <class Call>
  void Broadcast(uint32_t bit, Call call);
  int32_t FindUser(const HookUser* user) const;

  DynArray m_Users;     // Entry
  DynArray m_Removals;  // HookUser*
  // Broadcasts in progress (a hook may broadcast another point); removals
  // wait until the outermost one ends.
  uint32_t m_BroadcastDepth = 0;
  LoadContext m_LoadContext;
};

extern com::ClassDescriptor g_TarskUserManagerDescriptor;
extern com::InterfacePointer<TarskUserManagerImplementation> g_pTarskUserManager;

// Opens a load context on the manager (the bound one by default) for the
// reference-file loader.
class UserManagerLoadScope {
 public:
  explicit UserManagerLoadScope(TarskUserManagerImplementation* manager = g_pTarskUserManager.Get())
      : m_pManager(manager) {}
  ~UserManagerLoadScope() { Close(); }
  UserManagerLoadScope(const UserManagerLoadScope&) = delete;
  UserManagerLoadScope& operator=(const UserManagerLoadScope&) = delete;

  // Stores kind and object as the manager's context; a non-null object also
  // clears the done flag.
  void Open(int32_t kind, void* object);
  void SetObject(void* object);
  // Done flag 1, only while open.
  void MarkDone();
  // Stores the scope's values again.
  void Apply();
  // Clears the object; the scope is no longer open.
  void Close();
  bool IsOpen() const { return m_Open; }

 private:
  TarskUserManagerImplementation* m_pManager;
  int32_t m_Kind = 0;
  void* m_pObject = nullptr;
  bool m_Open = false;
};
