// What a text list's dialogs offer: id lookup, resolution, availability,
// listing, validation and the texts of an entry.
#include <algorithm>
#include <cmath>

#include "kernel/big/preloader.h"
#include "kernel/math/tables.h"
#include "ui/dialogengine.h"
#include "ui/scriptdataobject.h"
#include "world/text.h"

namespace dialogs {

namespace {

DialogEngine& Engine() { return DialogEngine::Get(); }

// A shift by 32 is undefined for a 32-bit value, so 32 or more items give all ones. Three items
// give (1 << 3) - 1 = 7.
uint32_t FullMask(uint32_t count) { return count >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << count) - 1; }
uint32_t Bit(uint32_t index) { return index < 32 ? uint32_t{1} << index : 0; }

// The stored mask of a no-repetition rule: none (-1) counts as 0.
uint32_t StoredMask(int32_t state) { return state == -1 ? 0 : static_cast<uint32_t>(state); }

// n is the divisor and must not be 0; the callers test their count first.
uint32_t RandomIndex(uint32_t n) { return mth::FastRandom::Next() % n; }

// -1 has to be tested before the cast, which would turn it into 255. Other values are compared by
// their low eight bits.
bool CategoryMatches(const DialogEntry* e, int32_t category) {
  return category == -1 || e->mu8_Category == static_cast<uint8_t>(category);
}

const DialogIdTables* TablesOf(const DialogTextList* modifier) { return modifier ? &modifier->m_Ids : nullptr; }

// An id without an entry leaves a null pointer in its slot, so code that walks the links has to
// test each one.
void ResolveLinks(DialogLinks& links, const DialogIdTables& tables) {
  for (uint32_t i = 0; i < links.mu8_Count; ++i) links.mpp_Entries[i] = FindById(tables, links.mpu32_Ids[i]);
}

// With a loader present, the text is deleted here only if the loader's Release returns true.
// Without one it is deleted directly.
void ReleaseText(void* text) {
  if (text && (!loa::g_pInterface || loa::g_pInterface->Release(text))) delete static_cast<LocalisedText*>(text);
}

// The children of a node that may be picked now, by the node's rule.
// Writes the candidates' indexes; returns their number.
uint32_t PickCandidates(const DialogTextList* modifier, const DialogContext* context, const DialogEntry* node,
                        uint32_t rule, int32_t state, uint32_t* out) {
  const uint32_t count = node->m_Children.mu8_Count;
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const DialogEntry* child = node->m_Children.At(i);
    if (!child) continue;
    // The state is the bit of the last pick: after child 2 it is 4, and child 2 is left out. A
    // node with a single child then has no candidate.
    if (rule == DialogEntry::kRandomNotLast && static_cast<int32_t>(Bit(i)) == state) continue;
    // Here the state is a mask of the children played. With three children, state 5 leaves only
    // child 1, while the full mask 7 lets all three back in.
    if ((rule == DialogEntry::kRandomCycle || rule == DialogEntry::kRandomStopWhenDone) &&
        StoredMask(state) != FullMask(count) && (StoredMask(state) & Bit(i)))
      continue;
    if (IsValidable(modifier, context, child, true)) out[n++] = i;
  }
  return n;
}

// If a node carries several rule flags, the first in this order wins; 0 means no rule.
uint32_t ChildRule(uint32_t flags) {
  for (uint32_t rule : {DialogEntry::kRandom, DialogEntry::kRandomNotLast, DialogEntry::kRandomCycle,
                        DialogEntry::kRandomStopWhenDone, DialogEntry::kSequential})
    if (flags & rule) return rule;
  return 0;
}

// Children of the current node by its rule; at most max values.
uint32_t ListChildren(const DialogTextList* modifier, const DialogContext* context, const DialogEntry* node,
                      int32_t category, uint32_t* ids, uint32_t max) {
  const uint32_t count = node->m_Children.mu8_Count;
  const uint32_t rule = ChildRule(node->mu32_Flags);
  const int32_t state = Engine().GetState(node->mu32_Id);
  if (rule == DialogEntry::kSequential) {
    if (count == 0 || max == 0) return 0;
    // The state is the index of the child played last. Unsigned arithmetic turns -1 into 0, so a
    // node without a state starts at child 0; with three children, state 2 wraps to 0 as well.
    const uint32_t at = (static_cast<uint32_t>(state) + 1u) % count;
    const DialogEntry* child = node->m_Children.At(at);
    // The sequence does not skip: while the next child is unavailable the node offers nothing,
    // even if a later one could be played.
    if (!child || !IsValidable(modifier, context, child, true)) return 0;
    ids[0] = child->mu32_Id;
    return 1;
  }
  if (rule != 0) {
    // This must come before PickCandidates, which reads a full mask as the start of a new round.
    if (rule == DialogEntry::kRandomStopWhenDone && StoredMask(state) == FullMask(count) && state != -1) return 0;
    // PickCandidates has no limit of its own, so the array must have room for one index per child.
    uint32_t candidates[256];
    const uint32_t n = PickCandidates(modifier, context, node, rule, state, candidates);
    if (n == 0 || max == 0) return 0;
    // The draw is not stored, so a second listing may offer another child. A pick counts only once
    // Validate records it.
    ids[0] = node->m_Children.At(candidates[RandomIndex(n)])->mu32_Id;
    return 1;
  }
  // Without a rule the available children are listed in order. This is the only path that looks at
  // the category.
  uint32_t written = 0;
  for (uint32_t i = 0; i < count && written < max; ++i) {
    const DialogEntry* child = node->m_Children.At(i);
    if (child && CategoryMatches(child, category) && IsValidable(modifier, context, child, true))
      ids[written++] = child->mu32_Id;
  }
  return written;
}

// The file-scope check of validation and pick reset.
bool InScope(const DialogContext* context, big::Key fileKey) {
  return context->mb_SharesFiles || context->HoldsFile(fileKey);
}

}  // namespace

// lower_bound may stop at the next higher id, so the comparison at the end makes the match exact:
// with ids 10 and 20, a search for 15 stops at 20 and returns null. The globals are consulted only
// if the slot found holds a null entry.
DialogEntry* FindById(const DialogIdTables& tables, uint32_t id) {
  auto it = tables.m_Entries.lower_bound(id);
  if (it == tables.m_Entries.end()) return nullptr;
  DialogEntry* entry = it->second;
  if (!entry) {
    const auto& globals = Engine().GetGlobals();
    auto g = globals.lower_bound(id);
    entry = g == globals.end() ? nullptr : g->second;
  }
  return entry && entry->mu32_Id == id ? entry : nullptr;
}

DialogEntry* FindById(const DialogTextList* modifier, uint32_t id) {
  return modifier ? FindById(modifier->m_Ids, id) : nullptr;
}

// The tables hold plain pointers into the files' entries, so they have to be rebuilt when the
// files of the list change.
void BuildIdTables(DialogTextList& list) {
  DialogIdTables& tables = list.m_Ids;
  tables.m_Entries.clear();
  tables.m_FileKeys.clear();
  for (DialogFile* file : list.m_Files) {
    if (!file) continue;
    for (DialogEntry* e : file->m_Entries) {
      tables.m_Entries.emplace(e->mu32_Id, e);
      tables.m_FileKeys.emplace(e->mu32_Id, file->GetKey());
    }
  }
}

// Links may lead to another file of the list, so the tables cover all files before the first link
// is resolved. Finalizing waits until every file has been linked.
void ResolveTextList(DialogTextList& list) {
  BuildIdTables(list);
  const DialogIdTables& tables = list.m_Ids;
  for (DialogFile* file : list.m_Files) {
    if (!file) continue;
    for (DialogEntry* e : file->m_Entries) {
      if (e->mu32_Flags & DialogEntry::kResolved) continue;
      ResolveLinks(e->m_Children, tables);
      ResolveLinks(e->m_Enables, tables);
      ResolveLinks(e->m_Disables, tables);
      ResolveLinks(e->m_Alternatives, tables);
      e->mu32_Flags |= DialogEntry::kResolved;
    }
  }
  for (DialogFile* file : list.m_Files)
    if (file) Finalize(*file);
}

void Finalize(DialogFile& file) {
  if (!(file.mu32_Flags & DialogFile::kLoadedNotFinalized)) return;
  // Clearing the flag first makes this run once per load; later calls return at the test above.
  file.mu32_Flags &= ~DialogFile::kLoadedNotFinalized;
  std::vector<big::Key> keys;
  for (const DialogEntry* e : file.m_Entries)
    for (big::Key k : e->ma_Texts)
      if (k != 0 && std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  // Equal sizes and every old key found again count as the same set, whatever the order, and the
  // texts already held are kept.
  bool same = keys.size() == file.m_TextKeys.size();
  for (big::Key k : file.m_TextKeys) same = same && std::find(keys.begin(), keys.end(), k) != keys.end();
  if (!same) {
    for (void* text : file.m_Texts) ReleaseText(text);
    file.m_TextKeys = keys;
    // The slots get their final size before the requests, because the loader is handed the address
    // of each one and a later resize could move them.
    file.m_Texts.assign(keys.size(), nullptr);
    if (loa::Interface* loader = loa::g_pInterface) {
      for (size_t i = 0; i < keys.size(); ++i)
        loader->RequestLoad(keys[i], &file.m_Texts[i], &LocalisedText::Load, 0, 0, true, file.GetKey());
      loader->ProcessRequests();
    }
  }
  file.BuildVisibleList();
  for (DialogEntry* e : file.m_Entries) {
    if (e->mu32_Flags & DialogEntry::kGlobal) Engine().EnterGlobal(e);
    if (e->mp_Script) e->mp_Script->ResolveReferences();
  }
}

void Release(DialogFile* file) {
  if (!file) return;
  if (loa::g_pInterface && !loa::g_pInterface->Release(file)) return;
  delete file;
}

DialogFile* GetDialogFile(const DialogTextList* modifier, uint32_t rank) {
  if (!modifier || rank >= modifier->m_Files.size()) return nullptr;
  return modifier->m_Files[rank];
}

// An entry is available if its timer is idle, it is enabled and, with recurse set, a child could
// follow it. Children are tested with recurse off, so the check goes one level deep and links that
// form a circle cannot trap it.
int IsValidable(const DialogTextList* modifier, const DialogContext* context, const DialogEntry* entry, bool recurse) {
  if (!entry || !context) return 0;
  const DialogEngine::Memory memory = Engine().GetMemory(entry->mu32_Id);
  // The absolute value matters: Validate stores -1 for a kOnce entry, which blocks it just as a
  // running cooldown does.
  if (std::fabs(memory.mf_Timer) > 0.001f) return 0;
  // A flag left in the context by an earlier pick overrides the entry's default.
  auto flag = context->m_Flags.find(entry->mu32_Id);
  const bool enabled = flag != context->m_Flags.end() ? flag->second != 0
                                                        : (entry->mu32_Flags & DialogEntry::kEnabledByDefault) != 0;
  if (!enabled) return 0;
  const uint32_t count = entry->m_Children.mu8_Count;
  if (count == 0 || !recurse) return 1;
  const uint32_t rule = ChildRule(entry->mu32_Flags);
  const int32_t state = memory.mi32_State;
  if (rule == DialogEntry::kSequential) {
    const DialogEntry* child = entry->m_Children.At((static_cast<uint32_t>(state) + 1u) % count);
    return child && IsValidable(modifier, context, child, false) ? 1 : 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const DialogEntry* child = entry->m_Children.At(i);
    if (!child) continue;
    if (rule == DialogEntry::kRandomNotLast && static_cast<int32_t>(Bit(i)) == state) continue;
    if ((rule == DialogEntry::kRandomCycle || rule == DialogEntry::kRandomStopWhenDone) && state != -1 &&
        (StoredMask(state) == FullMask(count) || (StoredMask(state) & Bit(i))))
      continue;
    if (IsValidable(modifier, context, child, false)) return 1;
  }
  return 0;
}

// With a current node the list holds what its rule offers. Otherwise the globals come first and
// the visible entries of the files fill the places left, up to max.
uint32_t GetValidableList(const DialogTextList* modifier, const DialogContext* context, int32_t category,
                          DialogValue* out, uint32_t max) {
  if (!modifier || !context || !out || max == 0) return 0;
  std::vector<uint32_t> ids;
  ids.reserve(max);
  if (context->mu32_Current != 0) {
    const DialogEntry* node = FindById(modifier, context->mu32_Current);
    // A current id that cannot be found gives an empty list, not the root entries.
    if (!node) return 0;
    ids.resize(std::min<uint32_t>(max, 256));
    ids.resize(ListChildren(modifier, context, node, category, ids.data(), static_cast<uint32_t>(ids.size())));
  } else {
    auto consider = [&](const DialogEntry* e) {
      if (ids.size() < max && CategoryMatches(e, category) && IsValidable(modifier, context, e, true))
        ids.push_back(e->mu32_Id);
    };
    for (const auto& [id, entry] : Engine().GetGlobals())
      if (ids.size() < max && entry && context->CoversEntry(id)) consider(entry);
    for (DialogFile* file : modifier->m_Files) {
      if (!file || ids.size() >= max) continue;
      if (!context->mb_SharesFiles && std::find(context->m_Files.begin(), context->m_Files.end(), file) ==
                                          context->m_Files.end())
        continue;
      for (const DialogEntry* e : file->m_Visible) consider(e);
    }
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    // An id absent from this list's own tables, as a global may be, gets InvalidKey.
    auto key = modifier->m_Ids.m_FileKeys.find(ids[i]);
    out[i] = DialogValue{ids[i], key == modifier->m_Ids.m_FileKeys.end() ? big::InvalidKey : key->second};
  }
  return static_cast<uint32_t>(ids.size());
}

// Records a pick: the node's state, the entry's timer, the flags of linked entries and the new
// current node. Returns 0 with nothing changed if the value is out of scope, unknown or hidden.
int Validate(const DialogTextList* modifier, DialogContext* context, const DialogValue& value) {
  if (!modifier || !context || !InScope(context, value.m_FileKey)) return 0;
  const DialogEntry* entry = FindById(modifier, value.mu32_Id);
  if (!entry || (entry->mu32_Flags & DialogEntry::kHidden)) return 0;
  DialogEngine& engine = Engine();
  const DialogEntry* node = context->mu32_Current ? FindById(modifier, context->mu32_Current) : nullptr;
  if (node) {
    int32_t index = -1;
    for (uint32_t i = 0; i < node->m_Children.mu8_Count; ++i)
      if (node->m_Children.At(i) == entry) {
        index = static_cast<int32_t>(i);
        break;
      }
    const uint32_t count = node->m_Children.mu8_Count;
    int32_t state = 0;
    if (index >= 0) {
      const uint32_t i = static_cast<uint32_t>(index);
      if (node->mu32_Flags & DialogEntry::kRandomNotLast) {
        state = static_cast<int32_t>(Bit(i));
      } else if (node->mu32_Flags & (DialogEntry::kRandomCycle | DialogEntry::kRandomStopWhenDone)) {
        uint32_t mask = StoredMask(engine.GetState(node->mu32_Id));
        // A full mask starts a new round: with three children, state 7 and child 1 picked, 2 is
        // stored. Without the reset the mask would stay at 7.
        if (mask == FullMask(count)) mask = 0;
        state = static_cast<int32_t>(mask | Bit(i));
      } else if (node->mu32_Flags & DialogEntry::kSequential) {
        state = index;
      }
    }
    engine.SetState(node->mu32_Id, state);
  }
  engine.SetMemory(entry->mu32_Id, (entry->mu32_Flags & DialogEntry::kOnce) ? -1.0f : entry->mf_Cooldown, 0);
  // Enables are applied before disables, so an entry named by both ends up disabled.
  for (uint32_t i = 0; i < entry->m_Enables.mu8_Count; ++i)
    if (const DialogEntry* e = entry->m_Enables.At(i)) context->m_Flags[e->mu32_Id] = 1;
  for (uint32_t i = 0; i < entry->m_Disables.mu8_Count; ++i)
    if (const DialogEntry* e = entry->m_Disables.At(i)) context->m_Flags[e->mu32_Id] = 0;
  // A sticky node stays current after the pick. Otherwise an entry with children becomes current,
  // and a leaf sets 0, which leads back to the root entries.
  if (!node || !(node->mu32_Flags & DialogEntry::kSticky))
    context->mu32_Current = entry->m_Children.mu8_Count ? entry->mu32_Id : 0;
  return 1;
}

void RandomReset(const DialogTextList* modifier, const DialogContext* context, const DialogValue& value) {
  if (!modifier || !context || !InScope(context, value.m_FileKey)) return;
  if (const DialogEntry* entry = FindById(modifier, value.mu32_Id)) Engine().SetState(entry->mu32_Id, 0);
}

// Reading can change state: if the text comes from an alternative, the call picks one and stores
// the pick, so two calls for one id may give different keys. The keys are zeroed first so that an
// early return leaves no stale ones.
uint32_t GetTextList(const DialogIdTables& tables, uint32_t id, big::Key out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = 0;
  const DialogEntry* entry = FindById(tables, id);
  if (!entry) return 0;
  if (!(entry->mu32_Flags & DialogEntry::kTextFromAlternative)) {
    for (int i = 0; i < 4; ++i) out[i] = entry->ma_Texts[i];
    return entry->TextCount();
  }
  const uint32_t count = entry->m_Alternatives.mu8_Count;
  if (count == 0) return 0;
  DialogEngine& engine = Engine();
  const uint32_t flags = entry->mu32_Flags;
  const int32_t state = engine.GetState(entry->mu32_Id);
  int32_t chosen = -1;
  if (flags & DialogEntry::kAlternativeRandom) {
    chosen = static_cast<int32_t>(RandomIndex(count));
  } else if (flags & (DialogEntry::kAlternativeNotLast | DialogEntry::kAlternativeCycle)) {
    const bool notLast = (flags & DialogEntry::kAlternativeNotLast) != 0;
    uint32_t mask = StoredMask(state);
    // With a single alternative the stored bit is already the full mask; without this reset a
    // cycle would find no candidate after its first text.
    if (mask == FullMask(count)) mask = 0;
    uint32_t candidates[256];
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (notLast ? static_cast<int32_t>(Bit(i)) == state : (mask & Bit(i)) != 0) continue;
      candidates[n++] = i;
    }
    if (n) chosen = static_cast<int32_t>(candidates[RandomIndex(n)]);
  } else if (flags & DialogEntry::kSequential) {
    chosen = static_cast<int32_t>((static_cast<uint32_t>(state) + 1u) % count);
  }
  const DialogEntry* alternative = chosen >= 0 ? entry->m_Alternatives.At(static_cast<uint32_t>(chosen)) : nullptr;
  // No candidate or an unresolved link still returns 1, with four zero keys and the state
  // untouched.
  if (!alternative) return 1;
  for (int i = 0; i < 4; ++i) out[i] = alternative->ma_Texts[i];
  int32_t next = 0;
  const uint32_t bit = Bit(static_cast<uint32_t>(chosen));
  if (flags & DialogEntry::kAlternativeRandom) {
    next = (flags & DialogEntry::kSequential) ? chosen : 0;
  } else if (flags & DialogEntry::kAlternativeNotLast) {
    next = static_cast<int32_t>(bit);
  } else if (flags & DialogEntry::kAlternativeCycle) {
    uint32_t mask = StoredMask(state);
    if (mask == FullMask(count)) mask = 0;
    mask |= bit;
    // Once all are played, only the last bit is kept, so a new round does not open with a repeat.
    // With three alternatives, state 3 and pick 2, the mask becomes 7 and 4 is stored, which
    // leaves 0 and 1 for the next call.
    next = static_cast<int32_t>(mask == FullMask(count) ? bit : mask);
  } else {
    next = chosen;
  }
  engine.SetState(entry->mu32_Id, next);
  return 1;
}

uint32_t GetTextList(const DialogTextList* modifier, uint32_t id, big::Key out[4]) {
  // Empty tables let a null list take the normal path, which zeroes the keys and returns 0.
  static const DialogIdTables kNone;
  const DialogIdTables* tables = TablesOf(modifier);
  return GetTextList(tables ? *tables : kNone, id, out);
}

}  // namespace dialogs
