/*
 * Keeps a tree of named contexts with a counter each, and for every registered thread a stack of
 * the contexts it is in. PushContext finds or creates a child of the thread's top context,
 * AddToContext adds to the top one's counter, and PopContext steps back. Unregistered threads
 * share one extra slot that holds the unknown context. A single mutex guards the tree, the names
 * and the slots, and the helpers that take no lock rely on their callers for it.
 */
#include "kernel/trace/contexttracker.h"

#include <cstdlib>
#include <cstring>

#include "win32/sync.h"
#include "win32/thread.h"

namespace trace {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (Lower(*a) != Lower(*b)) return false;
  // Equal only if both names ended together, so a prefix does not match.
  return *a == *b;
}

// Names compare without regard to case, so they hash without it too.
uint32_t NameHash(const char* name) {
  uint32_t h = 0;
  for (; *name; ++name) h = h * 33 + static_cast<uint8_t>(Lower(*name));
  return h;
}

// Children are bucketed by the last component of their path.
uint32_t ChildBucket(const char* name) {
  // "a/B" hashes just "b", which is 98 and gives bucket 98; "ab" gives 97 * 33 + 98 = 3299, cut to
  // 227 in a byte and to 99 by the mask. The result is always 0 to 127.
  const char* last = std::strrchr(name, '/');
  uint8_t h = 0;
  for (const char* c = last ? last + 1 : name; *c; ++c) h = static_cast<uint8_t>(h * 33 + static_cast<uint8_t>(Lower(*c)));
  return h & 0x7F;
}

}  // namespace

ContextTracker::ContextTracker() {
  // The root is a member, not a heap block, so FreeChildren releases what hangs below it but not
  // the root itself.
  std::memset(static_cast<void*>(&m_Root), 0, sizeof m_Root);
  m_Root.m_pName = kRootName;
  m_Mutex = win32::CreateMutexA(nullptr, win32::FALSE, nullptr);
  for (Slot& slot : m_Slots) {
    slot.m_ThreadId = kFreeSlot;
    slot.m_Depth = 0;
    slot.m_pOverride = nullptr;
    slot.m_PushCount = 0;
  }
  StartUnknownSlot();
  RegisterThread();
}

ContextTracker::~ContextTracker() {
  FreeAll();
  win32::CloseHandle(m_Mutex);
}

void ContextTracker::StartUnknownSlot() {
  // This slot lies just past those for registered threads. If the context cannot be allocated, the
  // depth stays 0 and GetCurrentContext gives null there.
  Slot& unknown = m_Slots[kThreadSlots];
  unknown.m_Stack[0] = NewContext(kUnknownName, &m_Root, 0);
  unknown.m_Depth = unknown.m_Stack[0] ? 1 : 0;
  m_Root.m_Flags |= Context::FLAG_HAS_CHILDREN;
}

void ContextTracker::Lock() { win32::WaitForSingleObject(m_Mutex, win32::INFINITE); }

void ContextTracker::Unlock() { win32::ReleaseMutex(m_Mutex); }

// Never returns null: a thread without a slot gets the shared one, which callers tell apart with
// IsKnown before changing a stack.
ContextTracker::Slot* ContextTracker::FindSlot() {
  const win32::DWORD id = win32::GetCurrentThreadId();
  for (uint32_t i = 0; i < kThreadSlots; ++i)
    if (m_Slots[i].m_ThreadId == id) return &m_Slots[i];
  return &m_Slots[kThreadSlots];
}

// Returns one shared copy for names that differ only in case, in the spelling seen first. The text
// lives until FreeAll.
const char* ContextTracker::Intern(const char* name) {
  const uint32_t bucket = NameHash(name) % kNameBuckets;
  for (Name* entry = m_Names[bucket]; entry; entry = entry->m_pNext)
    if (SameName(entry->m_Text, name)) return entry->m_Text;
  auto* entry = static_cast<Name*>(std::malloc(sizeof(Name)));
  if (!entry) return nullptr;
  std::strncpy(entry->m_Text, name, kNameLength - 1);
  // strncpy leaves out the terminator when the name fills the buffer.
  entry->m_Text[kNameLength - 1] = 0;
  entry->m_pNext = m_Names[bucket];
  m_Names[bucket] = entry;
  return entry->m_Text;
}

Context* ContextTracker::NewContext(const char* name, Context* parent, uint32_t key) {
  const char* interned = Intern(name);
  if (!interned) return nullptr;
  // Zeroed memory gives the new node empty child buckets, no flags and a counter of 0.
  auto* context = static_cast<Context*>(std::calloc(1, sizeof(Context)));
  if (!context) return nullptr;
  context->m_pName = interned;
  context->m_Key = key;
  context->m_pParent = parent;
  Context*& head = parent->m_Children[ChildBucket(name)];
  context->m_pNextSibling = head;
  head = context;
  ++m_NodeCount;
  return context;
}

// False means that the thread already had a slot or that none was free.
bool ContextTracker::RegisterThread() {
  Lock();
  bool registered = false;
  if (!IsKnown(FindSlot())) {
    for (uint32_t i = 0; i < kThreadSlots; ++i) {
      Slot& slot = m_Slots[i];
      if (slot.m_ThreadId != kFreeSlot) continue;
      slot.m_ThreadId = win32::GetCurrentThreadId();
      slot.m_Stack[0] = &m_Root;
      slot.m_Depth = 1;
      slot.m_pOverride = nullptr;
      slot.m_PushCount = 0;
      registered = true;
      break;
    }
  }
  Unlock();
  return registered;
}

void ContextTracker::UnregisterThread() {
  Lock();
  Slot* slot = FindSlot();
  if (IsKnown(slot)) {
    slot->m_ThreadId = kFreeSlot;
    slot->m_Depth = 0;
    slot->m_pOverride = nullptr;
  }
  Unlock();
}

int ContextTracker::PushContext(const char* name, Context* parent, uint32_t key) {
  Lock();
  Slot* slot = FindSlot();
  int result = 0;
  if (m_DisableCount != 0) {
    // While disabled, a push is only counted and reported as done. PopContext likewise leaves the
    // stack alone then, so a push and its pop should see the same enabled state, or the depth
    // drifts.
    ++slot->m_PushCount;
    result = 1;
  } else {
    ++slot->m_PushCount;
    if (IsKnown(slot) && slot->m_Depth != 0 && slot->m_Depth < kStackDepth) {
      if (!name) name = "???";
      if (!parent) parent = slot->m_Stack[slot->m_Depth - 1];
      parent->m_Flags |= Context::FLAG_HAS_CHILDREN;
      // The key is part of the identity: the same name under the same parent with keys 1 and 2
      // makes two contexts.
      Context* child = parent->m_Children[ChildBucket(name)];
      while (child && !(child->m_Key == key && SameName(child->m_pName, name))) child = child->m_pNextSibling;
      if (!child) child = NewContext(name, parent, key);
      if (child) {
        slot->m_Stack[slot->m_Depth++] = child;
        result = 1;
      }
    }
  }
  Unlock();
  return result;
}

void ContextTracker::PopContext() {
  Lock();
  Slot* slot = FindSlot();
  --slot->m_PushCount;
  if (m_DisableCount == 0 && IsKnown(slot) && slot->m_Depth != 0) --slot->m_Depth;
  Unlock();
}

void ContextTracker::AddToContext(int64_t amount) {
  Lock();
  Slot* slot = FindSlot();
  if (m_DisableCount == 0 && IsKnown(slot) && slot->m_Depth != 0) slot->m_Stack[slot->m_Depth - 1]->m_Counter += amount;
  Unlock();
}

Context* ContextTracker::GetCurrentContext() {
  Lock();
  Slot* slot = FindSlot();
  // An override hides the stack from this query only; pushes and AddToContext still work on the
  // stack.
  Context* context = slot->m_pOverride ? slot->m_pOverride : (slot->m_Depth ? slot->m_Stack[slot->m_Depth - 1] : nullptr);
  Unlock();
  return context;
}

void ContextTracker::SetOverride(Context* context) {
  Lock();
  Slot* slot = FindSlot();
  if (IsKnown(slot)) slot->m_pOverride = context;
  Unlock();
}

void ContextTracker::FreeChildren(Context* context) {
  for (Context*& head : context->m_Children) {
    while (Context* child = head) {
      // Unlinked before it is freed, because the sibling pointer lies inside the child. The
      // recursion frees the subtree first.
      head = child->m_pNextSibling;
      FreeChildren(child);
      std::free(child);
    }
  }
}

void ContextTracker::Clear() {
  Lock();
  FreeAll();
  // FreeAll also released the unknown context, so the shared slot needs a new one.
  StartUnknownSlot();
  Unlock();
}

// Context pointers and names obtained earlier are invalid afterwards. Registered threads keep
// their slots but are set back to the root, whatever their depth was.
void ContextTracker::FreeAll() {
  FreeChildren(&m_Root);
  m_Root.m_Flags = 0;
  m_NodeCount = 0;
  for (Name*& head : m_Names) {
    while (Name* entry = head) {
      head = entry->m_pNext;
      std::free(entry);
    }
  }
  // No stack may keep a freed context.
  for (uint32_t i = 0; i < kThreadSlots; ++i) {
    Slot& slot = m_Slots[i];
    if (slot.m_ThreadId == kFreeSlot) continue;
    slot.m_Stack[0] = &m_Root;
    slot.m_Depth = 1;
    slot.m_pOverride = nullptr;
  }
  Slot& unknown = m_Slots[kThreadSlots];
  unknown.m_Depth = 0;
  unknown.m_pOverride = nullptr;
}

void ContextTracker::Enable() {
  Lock();
  // Calls nest: after two Disable calls, recording resumes with the second Enable. The count
  // applies to all threads.
  --m_DisableCount;
  Unlock();
}

void ContextTracker::Disable() {
  Lock();
  ++m_DisableCount;
  Unlock();
}

bool ContextTracker::IsEnabled() {
  Lock();
  const bool enabled = m_DisableCount == 0;
  Unlock();
  return enabled;
}

}  // namespace trace
