/*
 * Keeps script messages in two lists, one live and one pending. Post appends to either, At reads
 * the live list, and Apply ages the live messages before moving the pending ones over. A pending
 * message is therefore not aged by the pass that delivers it, and At cannot see it until then.
 * Loading reads no fields for this kind.
 */
#include "modifiers/modifier_mssg.h"

#include <new>

#include "kernel/big/preloader.h"
#include "kernel/time/timer.h"
#include "world/kindload.h"
#include "modifiers/mssglibrary.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"

namespace {

bool MssgNoFields(Modifier_MSSG&, StreamReader&) { return true; }

}  // namespace

Modifier_MSSG::Modifier_MSSG() {
  mu32_Kind = kKind;
  InitLists();
}

// Create also runs this on a modifier already in use, so the old storage is freed before the lists
// are set up again.
void Modifier_MSSG::InitLists() {
  m_Messages.Free();
  m_Pending.Free();
  m_Messages.Init(sizeof(ScriptMessage), kGrowth, false);
  m_Pending.Init(sizeof(ScriptMessage), kGrowth, false);
}

ModifierKindFactory& Modifier_MSSG::Factory() {
  static ModifierKindFactoryOf<Modifier_MSSG> factory;
  return factory;
}

void* Modifier_MSSG::ReadFile(const big::Key* key) { return kindload::Read<Modifier_MSSG>(key, &MssgNoFields); }

void Modifier_MSSG::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  m_Messages.Free();
  m_Pending.Free();
  Modifier::Unregister(destroy);
}

void Modifier_MSSG::Reinit() {
  Modifier::Reinit();
  ClearAll();
}

void Modifier_MSSG::RegisterAILibrary() { MSSG_RegisterLibrary(kKind); }

// The apply pass sets the frame step to the fixed step's length while it
// applies.
void Modifier_MSSG::Apply(float step) { Age(step); }

void Modifier_MSSG::Age(float step) {
  // The index advances only when a message stays, because a removal brings the next one to the
  // same index.
  for (uint32_t i = 0; i < m_Messages.GetCount();) {
    auto* m = static_cast<ScriptMessage*>(m_Messages.GetAt(i));
    bool gone = false;
    // A life of 0 means no expiry. Otherwise 0.05 with a step of 0.02 runs to 0.03, 0.01 and -0.01
    // and goes on the third pass. One that lands exactly on 0 is removed at once, so it cannot
    // turn into a message without expiry.
    if (m->f_Life != 0.0f) {
      m->f_Life -= step;
      gone = m->f_Life <= 0.0f;
    }
    // A sender being destroyed takes its messages along, whatever their
    // lifetime.
    if (!gone)
      if (const Gao* sender = script::FromWordAs<Gao>(m->po_Sender))
        gone = (sender->mu32_StateFlags & Gao::kStateDestroyQueued) != 0;
    if (gone)
      m_Messages.RemoveAt(i);
    else
      ++i;
  }
  for (uint32_t i = 0; i < m_Pending.GetCount(); ++i)
    if (m_Messages.Add(m_Pending.GetAt(i)) < 0) break;
  m_Pending.Clear();
}

bool Modifier_MSSG::Post(const ScriptMessage& message, bool pending) {
  return (pending ? m_Pending : m_Messages).Add(&message) >= 0;
}

// Negative and too large indices give null. The pointer leads into the list's storage, so do not
// keep it across a Post or an Age.
ScriptMessage* Modifier_MSSG::At(int32_t index) const {
  return index >= 0 && uint32_t(index) < m_Messages.GetCount() ? static_cast<ScriptMessage*>(m_Messages.GetAt(uint32_t(index)))
                                                               : nullptr;
}

Modifier* Modifier_MSSG::Create(void* owner, Modifier* existing) {
  Modifier* made = existing;
  if (made == nullptr) {
    auto* fresh = new (std::nothrow) Modifier_MSSG;
    if (fresh == nullptr) return nullptr;
    made = fresh;
  } else if (Modifier_MSSG* mine = Modifier::As<Modifier_MSSG>(existing)) {
    mine->InitLists();
  }
  made->mp_Owner = owner;
  return made;
}

// Only the base fields are copied; the duplicate starts without messages.
Modifier* Modifier_MSSG::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* copy = Create(newOwner, existing);
  if (copy != nullptr) CopyBaseTo(newOwner, copy);
  return copy;
}

bool Modifier_MSSG::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_MSSG::ReadFile, owner, ownerKey);
}
