/*
 * Keeps a list of messages that expire by time or when their sender is queued for destruction. New
 * ones wait in m_Incoming; Apply calls Age with the frame step, which thins m_Messages and then
 * appends the waiting ones.
 */
#include <algorithm>
#include <new>

#include "kernel/time/timer.h"
#include "kindload.h"
#include "world/gao.h"
#include "world/modifierkinds.h"

namespace {

bool MssgReadFields(Modifier_MSSG&, StreamReader&) { return true; }
void* MssgReadFile(const big::Key* key) { return kindload::Read<Modifier_MSSG>(key, &MssgReadFields); }

}  // namespace

Modifier_MSSG::Modifier_MSSG() {
  mu32_Kind = kKind;
  ResetLists();
}

void Modifier_MSSG::ResetLists() {
  m_Messages.clear();
  m_Incoming.clear();
  m_Messages.reserve(kReserved);
  m_Incoming.reserve(kReserved);
}

void Modifier_MSSG::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  m_Messages = {};
  m_Incoming = {};
  Modifier::Unregister(destroy);
}

void Modifier_MSSG::Reinit() {
  Modifier::Reinit();
  m_Messages.clear();
  m_Incoming.clear();
}

void Modifier_MSSG::Apply() { Age(TIM_GetFrameStep()); }

void Modifier_MSSG::Age(float dt) {
  std::erase_if(m_Messages, [dt](MessageRecord& m) {
    // A lifetime of exactly 0 means no time limit. A countdown that lands on 0 is removed in the
    // same pass, so it cannot turn into an unlimited one: 0.5 with steps of 0.25 goes in the
    // second pass.
    if (m.mf_Lifetime != 0.0f) {
      m.mf_Lifetime -= dt;
      if (m.mf_Lifetime <= 0.0f) return true;
    }
    return m.mp_Sender != nullptr && (m.mp_Sender->mu32_StateFlags & Gao::kStateDestroyQueued);
  });
  // Appended after the ageing, so a new message is not shortened by the step in which it joins.
  m_Messages.insert(m_Messages.end(), m_Incoming.begin(), m_Incoming.end());
  m_Incoming.clear();
}

Modifier* Modifier_MSSG::Create(void* owner, Modifier* existing) {
  Modifier* instance = existing != nullptr ? existing : new (std::nothrow) Modifier_MSSG;
  if (instance == nullptr) return nullptr;
  instance->mp_Owner = owner;
  // A new instance was already reset by its constructor.
  if (existing != nullptr && existing->mu32_Kind == kKind) static_cast<Modifier_MSSG*>(existing)->ResetLists();
  return instance;
}

// A copy starts without messages.
Modifier* Modifier_MSSG::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* copy = Create(newOwner, existing);
  CopyBaseTo(newOwner, copy);
  return copy;
}

bool Modifier_MSSG::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &MssgReadFile, owner, ownerKey);
}
