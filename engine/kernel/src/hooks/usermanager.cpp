/*
 * Keeps a list of hook users, each with a mask of the events it wants, and calls them in list
 * order when an event is broadcast. The named Broadcast methods go through one template, which
 * picks users by mask bit and counts the nesting depth. While that depth is nonzero, Unregister
 * only queues the user, and the outermost broadcast works off the queue at its end.
 * UserManagerLoadScope does a separate job: it mirrors the kind, object and done flag of a load
 * into the manager's load context.
 */
#include "kernel/hooks/usermanager.h"

com::ClassDescriptor g_TarskUserManagerDescriptor =
    com::MakeDescriptor<TarskUserManagerImplementation>("TarskUserManagerImplementation");
namespace {
const com::ClassRegistration g_TarskUserManagerRegistration(g_TarskUserManagerDescriptor);
}
com::InterfacePointer<TarskUserManagerImplementation> g_pTarskUserManager("TarskUserManagerInterface");

TarskUserManagerImplementation::TarskUserManagerImplementation() {
  m_Users.Init(sizeof(Entry), 16, false);
  m_Removals.Init(sizeof(HookUser*), 8, false);
}

TarskUserManagerImplementation::~TarskUserManagerImplementation() {
  m_Users.Free();
  m_Removals.Free();
}

com::ClassDescriptor* TarskUserManagerImplementation::GetClassDescriptor() const {
  return &g_TarskUserManagerDescriptor;
}

const TarskUserManagerImplementation::Entry* TarskUserManagerImplementation::GetEntry(uint32_t i) const {
  // The pointer leads into the array's own storage, so do not hold it across Register or
  // Unregister.
  return i < m_Users.GetCount() ? static_cast<const Entry*>(m_Users.GetAt(i)) : nullptr;
}

int32_t TarskUserManagerImplementation::FindUser(const HookUser* user) const {
  for (uint32_t i = 0; i < m_Users.GetCount(); ++i)
    if (static_cast<const Entry*>(m_Users.GetAt(i))->m_pUser == user) return static_cast<int32_t>(i);
  return -1;
}

void TarskUserManagerImplementation::Register(HookUser* user, uint32_t mask) {
  if (!user) return;
  const int32_t i = FindUser(user);
  // A second registration replaces the mask instead of adding an entry, so one broadcast does not
  // call a user twice. A mask of 0 keeps the user listed but silent.
  if (i >= 0) {
    static_cast<Entry*>(m_Users.GetAt(static_cast<uint32_t>(i)))->mu32_Mask = mask;
    return;
  }
  // A user registered during a broadcast does not end the broadcast's
  // deferral of removals: an immediate removal would shift the entries
  // under the broadcast and make it skip the user after the removed one.
  const Entry entry{user, mask};
  m_Users.Add(&entry);
}

void TarskUserManagerImplementation::Unregister(HookUser* user) {
  // The entry stays in m_Users until the outermost broadcast ends and can still be called, so the
  // user object must stay alive until then.
  if (m_BroadcastDepth != 0) {
    m_Removals.Add(&user);
    return;
  }
  // An unknown user gives -1 and is ignored, so queueing the same user twice does no harm.
  const int32_t i = FindUser(user);
  if (i >= 0) m_Users.RemoveAt(static_cast<uint32_t>(i));
}

template <class Call>
void TarskUserManagerImplementation::Broadcast(uint32_t bit, Call call) {
  // A depth and not a flag, because a hook may start another broadcast. The inner one takes the
  // depth from 1 to 2 and back to 1, so removals wait for the outer one, whose index would
  // otherwise go stale.
  ++m_BroadcastDepth;
  // The count is read at each step: users appended by a hook are called too.
  for (uint32_t i = 0; i < m_Users.GetCount(); ++i) {
    // Works on a copy, so a hook that registers a user and makes the array grow cannot disturb the
    // entry in use.
    const Entry entry = *static_cast<const Entry*>(m_Users.GetAt(i));
    if (entry.mu32_Mask & bit) call(entry.m_pUser);
  }
  if (--m_BroadcastDepth != 0) return;
  const uint32_t count = m_Removals.GetCount();
  // The depth is 0 here, so Unregister removes at once and does not append to m_Removals. The
  // count taken before the loop therefore stays right.
  for (uint32_t i = 0; i < count; ++i) Unregister(*static_cast<HookUser**>(m_Removals.GetAt(i)));
  m_Removals.Clear();
}

// From here to BroadcastPrepareNextFrameEnd, each method ties one mask bit to one HookUser
// callback. A user without the bit in its mask is not called, even if it overrides the callback.
void TarskUserManagerImplementation::BroadcastEngineCreated() {
  Broadcast(hook::kEngineCreated, [](HookUser* u) { u->OnEngineCreated(); });
}
void TarskUserManagerImplementation::BroadcastShutdownAfterSound() {
  Broadcast(hook::kShutdownAfterSound, [](HookUser* u) { u->OnShutdownAfterSound(); });
}
void TarskUserManagerImplementation::BroadcastBeforeWorldSwitch() {
  Broadcast(hook::kBeforeWorldSwitch, [](HookUser* u) { u->OnBeforeWorldSwitch(); });
}
void TarskUserManagerImplementation::BroadcastAfterWorldSwitch() {
  Broadcast(hook::kAfterWorldSwitch, [](HookUser* u) { u->OnAfterWorldSwitch(); });
}
void TarskUserManagerImplementation::BroadcastFrameFirst() {
  Broadcast(hook::kFrameFirst, [](HookUser* u) { u->OnFrameFirst(); });
}
// All called users get the same pointer, so what one hook changes behind it is seen by the next.
void TarskUserManagerImplementation::BroadcastWorldEvent(void* data) {
  Broadcast(hook::kWorldEvent, [data](HookUser* u) { u->OnWorldEvent(data); });
}
void TarskUserManagerImplementation::BroadcastObjectEventA(Gao* object) {
  Broadcast(hook::kObjectEventA, [object](HookUser* u) { u->OnObjectEventA(object); });
}
void TarskUserManagerImplementation::BroadcastObjectEventB(Gao* object) {
  Broadcast(hook::kObjectEventB, [object](HookUser* u) { u->OnObjectEventB(object); });
}
void TarskUserManagerImplementation::BroadcastLoadingEvent() {
  Broadcast(hook::kLoadingEvent, [](HookUser* u) { u->OnLoadingEvent(); });
}
void TarskUserManagerImplementation::BroadcastReferenceFileLoad(void* data) {
  Broadcast(hook::kReferenceFileLoad, [data](HookUser* u) { u->OnReferenceFileLoad(data); });
}
void TarskUserManagerImplementation::BroadcastObjectEventC(Gao* object) {
  Broadcast(hook::kObjectEventC, [object](HookUser* u) { u->OnObjectEventC(object); });
}
void TarskUserManagerImplementation::BroadcastScriptObjectMessage(void* context) {
  Broadcast(hook::kScriptObjectMessage, [context](HookUser* u) { u->OnScriptObjectMessage(context); });
}
void TarskUserManagerImplementation::BroadcastUpdateObjectsStart() {
  Broadcast(hook::kUpdateObjectsStart, [](HookUser* u) { u->OnUpdateObjectsStart(); });
}
void TarskUserManagerImplementation::BroadcastUpdateObjectsEnd() {
  Broadcast(hook::kUpdateObjectsEnd, [](HookUser* u) { u->OnUpdateObjectsEnd(); });
}
void TarskUserManagerImplementation::BroadcastFrameLast() {
  Broadcast(hook::kFrameLast, [](HookUser* u) { u->OnFrameLast(); });
}
void TarskUserManagerImplementation::BroadcastHandOverStart() {
  Broadcast(hook::kHandOverStart, [](HookUser* u) { u->OnHandOverStart(); });
}
void TarskUserManagerImplementation::BroadcastHandOverEnd() {
  Broadcast(hook::kHandOverEnd, [](HookUser* u) { u->OnHandOverEnd(); });
}
void TarskUserManagerImplementation::BroadcastFrameSecond() {
  Broadcast(hook::kFrameSecond, [](HookUser* u) { u->OnFrameSecond(); });
}
void TarskUserManagerImplementation::BroadcastAfterWorldUpdate() {
  Broadcast(hook::kAfterWorldUpdate, [](HookUser* u) { u->OnAfterWorldUpdate(); });
}
void TarskUserManagerImplementation::BroadcastShutdownStart() {
  Broadcast(hook::kShutdownStart, [](HookUser* u) { u->OnShutdownStart(); });
}
void TarskUserManagerImplementation::BroadcastEventTrack(void* data, int32_t a, int32_t b, float time, Gao* object,
                                                         int32_t c) {
  Broadcast(hook::kEventTrack, [=](HookUser* u) { u->OnEventTrack(data, a, b, time, object, c); });
}
void TarskUserManagerImplementation::BroadcastAfterWorldUpdateLate() {
  Broadcast(hook::kAfterWorldUpdateLate, [](HookUser* u) { u->OnAfterWorldUpdateLate(); });
}
void TarskUserManagerImplementation::BroadcastBeforeLateHandOver() {
  Broadcast(hook::kBeforeLateHandOver, [](HookUser* u) { u->OnBeforeLateHandOver(); });
}
void TarskUserManagerImplementation::BroadcastPrepareNextFrameStart() {
  Broadcast(hook::kPrepareNextFrameStart, [](HookUser* u) { u->OnPrepareNextFrameStart(); });
}
void TarskUserManagerImplementation::BroadcastPrepareNextFrameEnd() {
  Broadcast(hook::kPrepareNextFrameEnd, [](HookUser* u) { u->OnPrepareNextFrameEnd(); });
}

void UserManagerLoadScope::Open(int32_t kind, void* object) {
  m_Kind = kind;
  m_pObject = object;
  m_Open = true;
  Apply();
  // The flag is reset only when there is an object. Opening with null leaves the previous value of
  // m_Done standing.
  if (m_pManager && object) m_pManager->GetLoadContext().m_Done = 0;
}

void UserManagerLoadScope::SetObject(void* object) {
  m_pObject = object;
  if (m_pManager) m_pManager->GetLoadContext().m_pObject = object;
}

void UserManagerLoadScope::MarkDone() {
  if (m_Open && m_pManager) m_pManager->GetLoadContext().m_Done = 1;
}

void UserManagerLoadScope::Apply() {
  if (!m_pManager) return;
  m_pManager->GetLoadContext().m_Kind = m_Kind;
  m_pManager->GetLoadContext().m_pObject = m_pObject;
}

// Drops the object pointer on both sides but leaves m_Kind and m_Done in the context as they were.
// A second call does nothing, because m_Open is already false.
void UserManagerLoadScope::Close() {
  if (!m_Open) return;
  m_pObject = nullptr;
  if (m_pManager) m_pManager->GetLoadContext().m_pObject = nullptr;
  m_Open = false;
}
