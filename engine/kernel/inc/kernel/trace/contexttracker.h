#pragma once
// Diagnostics created with the allocator at boot: per thread, a stack of
// named contexts arranged in a tree under "Root", so that work (allocated
// bytes, for example) can be charged to the context in force. Built on the
// C run time's allocator, not the engine's.
#include <cstdint>

#include "kernel/com/component.h"
#include "win32/types.h"

namespace trace {

struct Context {
  static constexpr uint32_t kChildBuckets = 128;
  static constexpr uint32_t FLAG_HAS_CHILDREN = 1;

  const char* m_pName;  // interned
  uint32_t m_Flags;
  int64_t m_Counter;  // charged by AddToContext
  uint32_t m_Second;
  uint32_t m_Key;
  Context* m_Children[kChildBuckets];
  Context* m_pNextSibling;  // in the parent's bucket
  Context* m_pParent;
};

class ContextTrackerInterface : public com::Component {
 public:
  virtual bool RegisterThread() = 0;
  virtual void UnregisterThread() = 0;
  // 1 when pushed (or while disabled), else 0.
  virtual int PushContext(const char* name, Context* parent, uint32_t key) = 0;
  int PushContext(const char* name) { return PushContext(name, nullptr, 0); }
  virtual void PopContext() = 0;
  virtual void AddToContext(int64_t amount) = 0;
  virtual Context* GetCurrentContext() = 0;
  virtual void SetOverride(Context* context) = 0;
  virtual void Clear() = 0;
  virtual void Enable() = 0;
  virtual void Disable() = 0;
  virtual bool IsEnabled() = 0;
};

extern com::ClassDescriptor g_ContextTrackerClassDescriptor;

class ContextTracker : public ContextTrackerInterface {
 public:
  static constexpr uint32_t kKind = 1;
  static constexpr uint32_t kThreadSlots = 24;
  static constexpr uint32_t kStackDepth = 128;
  static constexpr uint32_t kNameBuckets = 128;
  static constexpr uint32_t kNameLength = 128;  // terminator included
  static constexpr const char* kRootName = "Root";
  static constexpr const char* kUnknownName = "Unknown context in unknown thread";

  ContextTracker();
  ~ContextTracker() override;

  uint32_t GetKind() const override { return kKind; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_ContextTrackerClassDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<ContextTrackerInterface>(this, id); }
  using ContextTrackerInterface::PushContext;
  bool RegisterThread() override;
  void UnregisterThread() override;
  int PushContext(const char* name, Context* parent, uint32_t key) override;
  void PopContext() override;
  void AddToContext(int64_t amount) override;
  Context* GetCurrentContext() override;
  void SetOverride(Context* context) override;
  // Frees the tree under the root and the interned names; every thread
  // starts again at the root (unknown threads at a new unknown context).
  void Clear() override;
  void Enable() override;
  void Disable() override;
  bool IsEnabled() override;

  Context* GetRoot() { return &m_Root; }
  uint32_t GetNodeCount() const { return m_NodeCount; }

 private:
  struct Slot {
    win32::DWORD m_ThreadId;  // kFreeSlot when free
    Context* m_Stack[kStackDepth];
    uint32_t m_Depth;
    Context* m_pOverride;
    int32_t m_PushCount;
  };
  struct Name {
    char m_Text[kNameLength];
    Name* m_pNext;
  };
  static constexpr win32::DWORD kFreeSlot = 0xFFFFFFFFu;

  void Lock();
  void Unlock();
  Slot* FindSlot();
  bool IsKnown(const Slot* slot) const { return slot != &m_Slots[kThreadSlots]; }
  const char* Intern(const char* name);
  Context* NewContext(const char* name, Context* parent, uint32_t key);
  void FreeChildren(Context* context);
  void FreeAll();
  void StartUnknownSlot();

  Slot m_Slots[kThreadSlots + 1];
  Context m_Root;
  uint32_t m_NodeCount = 0;
  Name* m_Names[kNameBuckets] = {};
  int32_t m_DisableCount = 0;
  win32::HANDLE m_Mutex;
};

}  // namespace trace
