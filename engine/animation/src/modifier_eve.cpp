// The Events modifier: its file, references, duplication and the frame.
#include "animation/modifier_eve.h"

#include <new>

#include "animation/eventtrack.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "kernel/time/timer.h"
#include "kindrecord.h"
#include "world/gao.h"

namespace anim {

namespace {

class EventsFactory final : public ModifierKindFactory {
 public:
  Modifier* CreatePrototype() override { return new (std::nothrow) Modifier_EVE; }
};

bool EveWord(StreamReader& reader, uint32_t* word, const char* field) { return reader.Read32(word, field) == 4; }

// A reader without a stream counts as having nothing left, so the table readers and ReadBody
// refuse a count above zero.
uint32_t EveRemaining(StreamReader& reader) { return reader.GetStream() ? reader.GetStream()->GetRemaining() : 0; }

bool EveSkip(StreamReader& reader, uint32_t bytes) {
  ResourceStream* stream = reader.GetStream();
  return stream && bytes <= stream->GetRemaining() && stream->Skip(static_cast<int32_t>(bytes));
}

// The object table of files of version 4 and later: index, type and, for
// objects and references, the value. Entries of other types are passed
// over; their index still counts for the next free one.
bool EveIndexedTable(StreamReader& reader, EventObjectTable& table) {
  uint32_t count = 0;
  // Dividing the remaining bytes, rather than multiplying the count, cannot overflow. It also
  // limits the reserve below to what the resource could hold.
  if (!EveWord(reader, &count, "objectCount") || count > EveRemaining(reader) / Modifier_EVE::kEntryHeadBytes)
    return false;
  table.GetEntries().reserve(count);
  table.SetNextIndex(0);
  uint32_t largest = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t index = 0, type = 0, value = 0;
    if (!EveWord(reader, &index, "index") || !EveWord(reader, &type, "type")) return false;
    // Done before the type is tested, so skipped entries count too. Indexes 3, 7 and 5 make the
    // next free index 8 even if entry 7 is passed over.
    if (index > largest) largest = index;
    if (type != EventObjectTable::kObject && type != EventObjectTable::kReference) continue;
    if (!EveWord(reader, &value, "value")) return false;
    table.GetEntries().push_back({index, static_cast<uint8_t>(type), nullptr, value});
  }
  // An index of 0xFFFFFFFF wraps the next free index to 0, as a 32-bit
  // counter does.
  table.SetNextIndex(largest + 1);
  return true;
}

// Version 3: the object keys, indexed in file order.
bool EveKeyTable(StreamReader& reader, EventObjectTable& table) {
  uint32_t count = 0;
  if (!EveWord(reader, &count, "objectCount") || count > EveRemaining(reader) / 4) return false;
  table.GetEntries().reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t key = 0;
    if (!EveWord(reader, &key, "objectKey")) return false;
    table.Add({i, EventObjectTable::kObject, nullptr, key});
  }
  return true;
}

}  // namespace

Modifier_EVE::Modifier_EVE() { mu32_Kind = kKind; }

// The player was given a pointer to the object table, so it is stopped before the table is
// deleted.
Modifier_EVE::~Modifier_EVE() {
  m_Player.StopAll();
  DestroyObjectTable();
}

ModifierKindFactory& Modifier_EVE::Factory() {
  static EventsFactory factory;
  return factory;
}

void Modifier_EVE::DestroyObjectTable() {
  delete m_pObjects;
  m_pObjects = nullptr;
}

// Everything is read into locals and the members change only after the trailing word, so a short
// record leaves the modifier as it was. Versions below 3 store no objects but still get an empty
// table.
bool Modifier_EVE::ReadBody(StreamReader& reader, uint32_t fileVersion) {
  big::Key listKey = big::InvalidKey;
  uint32_t labelCount = 0;
  if (!EveWord(reader, &listKey, "trackList") || !EveWord(reader, &labelCount, "labelCount")) return false;
  if (labelCount > EveRemaining(reader) / kLabelBytes) return false;
  std::vector<EventLabel> labels(labelCount);
  // Only the time and the id of a label are kept. The skip passes the rest of its kLabelBytes so
  // the next label starts at the right place.
  for (EventLabel& label : labels)
    if (reader.Read32(&label.m_Time, "time") != 4 ||
        !EveWord(reader, &label.m_Id, "label") || !EveSkip(reader, kLabelBytes - 8))
      return false;
  auto* table = new (std::nothrow) EventObjectTable;
  if (!table) return false;
  bool ok = true;
  if (fileVersion >= 4)
    ok = EveIndexedTable(reader, *table);
  else if (fileVersion == 3)
    ok = EveKeyTable(reader, *table);
  uint32_t trailing = 0;
  if (!ok || !EveWord(reader, &trailing, "trailing")) {
    delete table;
    return false;
  }
  m_TrackListKey = listKey;
  m_FileVersion = fileVersion;
  // A smaller count keeps the array; a larger one makes it exactly L long.
  if (labelCount > m_Labels.capacity()) {
    std::vector<EventLabel> exact;
    exact.reserve(labelCount);
    m_Labels.swap(exact);
  }
  m_Labels.assign(labels.begin(), labels.end());
  DestroyObjectTable();
  m_pObjects = table;
  return true;
}

// The list is delivered straight into the player's slot. It is not properly attached until
// ResolveReferences passes it through SetTrackList.
void Modifier_EVE::RequestTrackList() {
  if (m_TrackListKey == big::InvalidKey) return;
  if (loa::Interface* preloader = loa::g_pInterface)
    preloader->RequestLoad(m_TrackListKey, reinterpret_cast<void**>(m_Player.GetListSlot()),
                           &EventTrackList::LoadCallback, 0, 0, false, big::InvalidKey);
}

// ReadBody decides whether the record is accepted, and only then is the track list requested.
void* Modifier_EVE::ReadFile(const big::Key* key) {
  return ReadKindRecord<Modifier_EVE>(
      key, [](Modifier_EVE& m, StreamReader& reader, uint32_t version) { return m.ReadBody(reader, version); },
      [](Modifier_EVE& m) { m.RequestTrackList(); });
}

Modifier* Modifier_EVE::Create(void* owner, Modifier* existing) {
  Modifier* made = existing != nullptr ? existing : new (std::nothrow) Modifier_EVE;
  if (made) made->mp_Owner = owner;
  return made;
}

// The copy shares the track list but gets its own object table and labels, so replacing an object
// in one modifier does not alter the other's table. If the allocation fails, existing is returned.
Modifier* Modifier_EVE::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  auto* copy = static_cast<Modifier_EVE*>(Create(newOwner, existing ? Modifier::As<Modifier_EVE>(existing) : nullptr));
  if (!copy) return existing;
  auto* table = new (std::nothrow) EventObjectTable;
  if (table && m_pObjects && table != m_pObjects) *table = *m_pObjects;
  // When a modifier is duplicated onto itself it keeps its own table, and the new one is
  // discarded.
  if (copy != this) {
    copy->DestroyObjectTable();
    copy->m_pObjects = table;
  } else {
    delete table;
  }
  copy->m_TrackListKey = m_TrackListKey;
  copy->m_FileVersion = m_FileVersion;
  copy->m_Player.SetTrackList(static_cast<Gao*>(newOwner), m_Player.GetTrackList(), 1, copy->m_pObjects);
  std::vector<EventLabel> labels;
  labels.reserve(m_Labels.size());
  labels.assign(m_Labels.begin(), m_Labels.end());
  copy->m_Labels.swap(labels);
  CopyBaseTo(newOwner, copy);
  return copy;
}

void Modifier_EVE::Unregister(bool destroy) {
  // While the preloader's Release returns false, others still hold the modifier, so it keeps
  // playing and keeps its table.
  if (loa::g_pInterface != nullptr && !loa::g_pInterface->Release(this)) return;
  if (m_Player.GetStateCount() != 0) m_Player.StopAll();
  DestroyObjectTable();
  Modifier::Unregister(destroy);
}

bool Modifier_EVE::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_EVE::ReadFile, owner, ownerKey);
}

void Modifier_EVE::ResolveReferences() {
  EventTrackList* list = m_Player.GetTrackList();
  if (!list) return;
  EventTrackList::Prepare(list);
  // Files before version 3 store no object keys, so there is nothing to resolve for them.
  if (m_pObjects && m_FileVersion >= 3) m_pObjects->ResolveKeys();
  // The list the load delivered moves into the player, which takes its own
  // reference; the load's reference goes.
  *m_Player.GetListSlot() = nullptr;
  // The slot was emptied just above, so the player treats this as a new list and not as one it
  // already holds.
  m_Player.SetTrackList(GetOwnerGao(), list, 1, m_pObjects);
  if (loa::Interface* preloader = loa::g_pInterface) {
    // A true result means no reference is left, and this code must then delete the list itself.
    if (preloader->Release(list)) delete list;
  }
}

// A null oldObject matches no table entry, so entries whose object is still unresolved are not
// filled by accident. The player restarts only if the table changed, but it is told of the
// replacement either way.
void Modifier_EVE::ReplaceObject(Gao* oldObject, Gao* newObject) {
  bool changed = false;
  if (m_pObjects)
    for (EventObjectTable::Entry& e : m_pObjects->GetEntries())
      if (e.m_Type == EventObjectTable::kObject && e.m_pObject == oldObject && oldObject) {
        e.m_pObject = newObject;
        changed = true;
      }
  if (changed) m_Player.Restart();
  m_Player.ReplaceObject(oldObject, newObject);
}

void Modifier_EVE::Reinit() {
  Modifier::Reinit();
  m_Player.Restart();
}

void Modifier_EVE::Step(float step) {
  if (m_Player.GetTrackList()) m_Player.Advance(step);
}

// If labels share an id, the first in file order wins. The pointer refers into m_Labels and goes
// stale once ReadBody or Duplicate replaces that array.
const EventLabel* Modifier_EVE::FindLabel(uint32_t id) const {
  for (const EventLabel& label : m_Labels)
    if (label.m_Id == id) return &label;
  return nullptr;
}

}  // namespace anim
