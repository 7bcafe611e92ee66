/*
 * Keeps a table of sound descriptors that can be overlaid with another bank's entries and later
 * restored. Merge builds a second table and puts the original aside in m_ppSaved; Unmerge releases
 * the second and brings the original back. A non-null m_ppSaved therefore means that a merge is
 * active.
 */
#include "slib/soundbank.h"

#include "kernel/big/preloader.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "slib/recordalloc.h"
#include "slib/engine.h"

namespace slib {

namespace {

SoundDescriptor** NewTable(uint32_t count) { return AllocZeroed<SoundDescriptor*>(count); }

void ReleaseEntry(SoundDescriptor* descriptor) {
  if (descriptor && g_Engine) g_Engine->UnloadDescriptor(descriptor);
}

void AddReference(SoundDescriptor* descriptor) {
  if (descriptor)
    if (loa::Interface* preloader = loa::g_pInterface) preloader->AddRef(descriptor);
}

}  // namespace

bool SoundBank::Allocate(uint32_t count) {
  if (m_ppEntries) return false;
  m_ppEntries = NewTable(count);
  if (!m_ppEntries) return false;
  m_Count = count;
  return true;
}

// Releases the old entry but adds no reference to the new one, so the bank takes over the
// caller's.
bool SoundBank::SetEntry(uint32_t index, SoundDescriptor* descriptor) {
  if (index >= m_Count || !m_ppEntries) return false;
  ReleaseEntry(m_ppEntries[index]);
  m_ppEntries[index] = descriptor;
  return true;
}

// With {A, null} here and {B, C} in the other bank, the result is {A, C}, or {B, C} with
// kOverride. A larger bank or the bank itself is refused with 0.
uint32_t SoundBank::Merge(const SoundBank& other, uint32_t flags) {
  if (m_Count < other.m_Count || &other == this) return 0;
  // Only one table can be set aside, so an earlier merge is undone first.
  if (m_ppSaved) Unmerge();
  SoundDescriptor** merged = NewTable(m_Count);
  if (!merged) return 0;
  for (uint32_t i = 0; i < m_Count; ++i) merged[i] = m_ppEntries ? m_ppEntries[i] : nullptr;
  const bool override = flags & kOverride;
  for (uint32_t i = 0; i < other.m_Count; ++i) {
    SoundDescriptor* theirs = other.m_ppEntries ? other.m_ppEntries[i] : nullptr;
    if (theirs && (override || !merged[i])) merged[i] = theirs;
  }
  // The merged table holds a reference of its own on every entry, so
  // undoing the merge releases exactly what it took.
  for (uint32_t i = 0; i < m_Count; ++i) AddReference(merged[i]);
  m_ppSaved = m_ppEntries;
  m_ppEntries = merged;
  m_MergeFlags |= flags & (kOverride | kPersistent);
  return 1;
}

void SoundBank::Unmerge() {
  if (!m_ppSaved) return;
  for (uint32_t i = 0; i < m_Count; ++i) ReleaseEntry(m_ppEntries[i]);
  mem::GetAllocator()->Free(m_ppEntries);
  m_MergeFlags &= ~(kOverride | kPersistent);
  m_ppEntries = m_ppSaved;
  m_ppSaved = nullptr;
}

void SoundBank::UnmergeOnReset() {
  if (m_ppSaved && !(m_MergeFlags & kPersistent)) Unmerge();
}

void SoundBank::Clear() {
  // Restores the original table first, so that the release below reaches its entries.
  Unmerge();
  if (m_ppEntries) {
    for (uint32_t i = 0; i < m_Count; ++i) ReleaseEntry(m_ppEntries[i]);
    mem::GetAllocator()->Free(m_ppEntries);
  }
  m_ppEntries = nullptr;
  m_Count = 0;
}

uint32_t BankMergeFlagsFromScript(uint32_t scriptFlags) {
  return ((scriptFlags & 0x1) ? SoundBank::kOverride : 0) | ((scriptFlags & 0x2) ? SoundBank::kPersistent : 0);
}

void ReleaseBank(SoundBank* bank) {
  if (!bank) return;
  loa::Interface* preloader = loa::g_pInterface;
  // While a preloader exists, the bank is deleted only if Release returns non-zero.
  if (preloader && !preloader->Release(bank)) return;
  mem::Delete(bank);
}

}  // namespace slib
