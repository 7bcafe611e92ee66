// Action and action-kit files: the bodies are read and checked whole into
// plain records first; only then are animations requested, sub-trees built
// and kit slots filled, so a refused file leaves nothing behind.
#include <bitset>
#include <new>
#include <vector>

#include "animation/actiondata.h"
#include "animation/actionitementry.h"
#include "animation/actiontree.h"
#include "animation/storedtree.h"
#include "animation/tracklistanimation.h"
#include "kernel/app/log.h"
#include "kernel/big/interface.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"

namespace anim {

namespace {

constexpr uint32_t kKitSkippedRecordBytes = 260;
constexpr uint32_t kKitOldestMaxRefs = 512;

// Succeeds only when the byte was really read; a reader without a stream counts as a failed read.
bool ActByte(StreamReader& reader, uint8_t* value, const char* field) {
  ResourceStream* stream = reader.GetStream();
  return stream && stream->Read(value, 1, field) == 1;
}

// The bytes left are compared first, so a skip past the end fails.
bool ActSkip(StreamReader& reader, uint32_t bytes) {
  ResourceStream* stream = reader.GetStream();
  return stream && stream->GetRemaining() >= bytes && stream->Skip(static_cast<int32_t>(bytes));
}

uint32_t ActLeft(const StreamReader& reader) {
  const ResourceStream* stream = reader.GetStream();
  return stream ? stream->GetRemaining() : 0;
}

// One item as read, before anything is requested.
struct ReadItem {
  big::Key animationKey = big::InvalidKey;
  std::vector<ActionTransition> transitions;
  ActionItem values;
  bool hasTree = false;
  StoredTree tree;
};

// Parses one item in format version f from a file of header version h. Nothing is requested from
// the preloader here, so on false the caller can simply drop the record.
bool ReadActionItem(StreamReader& reader, uint32_t f, uint32_t h, ReadItem& item) {
  uint16_t count = 0;
  if (reader.Read32(&item.animationKey, "animation") != 4 || reader.ReadU16(&count, "transitions") != 2) return false;
  const uint32_t entryBytes = f == 0 ? 8u : 6u;
  // Checked before the resize, so the count cannot make the vector larger than the entries the
  // stream can hold. Format 0 entries take 8 bytes, so 10 transitions need 80 bytes left.
  if (uint64_t{count} * entryBytes > ActLeft(reader)) return false;
  item.transitions.resize(count);
  for (ActionTransition& t : item.transitions) {
    ActionItemEntry entry{};
    if (!ActionItemEntry::Read(&entry, reader, static_cast<uint16_t>(f))) return false;
    t = {entry.mu16_First, entry.mu16_Second, entry.mu8_Third, entry.mu8_Flags};
  }
  ActionItem& v = item.values;
  if (reader.ReadU16(&v.customBits, "custom bits") != 2) return false;
  // Formats before 4 store no range index and keep this zero.
  v.rangeIndex = 0;
  if (f >= 4 && !ActByte(reader, &v.rangeIndex, "range")) return false;
  if (!ActByte(reader, &v.repeatCount, "repeat") || !ActByte(reader, &v.blendOutFrames, "blend out")) return false;
  if (f == 0) {
    uint8_t percentage = 0;
    if (!ActByte(reader, &percentage, "speed") || !ActByte(reader, &v.spare, "spare")) return false;
    // Format 0 stores the speed as a whole percentage: 150 becomes 1.5. Later formats store the
    // float itself.
    v.frequencyMultiplier = static_cast<float>(percentage) * 0.01f;
  } else if (!ActByte(reader, &v.spare, "spare") || reader.Read32(&v.frequencyMultiplier, "speed") != 4) {
    return false;
  }
  if (f >= 55) {
    uint8_t hasTree = 0;
    if (!ActByte(reader, &hasTree, "sub-tree")) return false;
    item.hasTree = hasTree != 0;
    if (item.hasTree && !ReadStoredTree(reader, f, h, &item.tree)) return false;
  }
  return true;
}

}  // namespace

// Works out the format version, parses the whole body into local records and only then fills the
// action. Each refusal happens before the action is touched. Header versions above 57 are the
// format version themselves; older files are format 0 unless they carry the marker tested below.
bool Action::Read(Action* action, StreamReader& reader, const big::FileHeader& header) {
  const uint32_t h = header.GetVersion();
  uint32_t f = h > 57 ? h : 0;
  uint8_t loop = 0, count = 0;
  if (!ActByte(reader, &loop, "loop item") || !ActByte(reader, &count, "item count")) return false;
  if (h <= 57) {
    bool skip = true;
    // In older files the bytes C0 DE in place of the loop item and count announce a word whose low
    // 16 bits are the format version; the real loop item and count follow it. A word of 0x00010004
    // gives format 4.
    if (loop == 0xC0 && count == 0xDE) {
      uint32_t tmp = 0;
      if (reader.Read32(&tmp, "tmp") != 4) return false;
      f = tmp & 0xFFFFu;
      if (!ActByte(reader, &loop, "loop item") || !ActByte(reader, &count, "item count")) return false;
      skip = f == 0;
    }
    // Two more bytes follow the count in format 0 only; leaving them unread would shift every
    // later field.
    if (skip && !ActSkip(reader, 2)) return false;
  }
  uint8_t flags = 0;
  if (f >= 2 && !ActByte(reader, &flags, "action flags")) return false;
  if (f >= 3 && !ActSkip(reader, 4)) return false;
  if (count > kMaxActionItems) {
    APP_Log("Action: %u items, an action holds %u", count, kMaxActionItems);
    return false;
  }
  std::vector<ReadItem> items(count);
  for (ReadItem& item : items)
    if (!ReadActionItem(reader, f, h, item)) return false;

  // Accepted: fill the action.
  action->formatVersion = static_cast<uint16_t>(f);
  action->actionFlags = flags;
  // AddItem hands out slots from 0 again, and since the count was checked against kMaxActionItems
  // above, it cannot return null in this loop.
  action->itemCount = 0;
  for (ReadItem& read : items) {
    ActionItem* item = action->AddItem();
    *item = read.values;
    item->animation = nullptr;
    if (!read.transitions.empty()) {
      // The transition count is set only together with the array, so a failed allocation leaves an
      // item without transitions rather than a count over a null pointer.
      item->transitions = new (std::nothrow) ActionTransition[read.transitions.size()];
      if (item->transitions) {
        for (size_t i = 0; i < read.transitions.size(); ++i) item->transitions[i] = read.transitions[i];
        item->transitionCount = static_cast<uint16_t>(read.transitions.size());
      }
    }
    if (read.hasTree) {
      item->subTree = new (std::nothrow) ActionTree;
      if (item->subTree) item->subTree->Load(read.tree);
    }
    // The preloader gets the address of the item's own pointer field to fill, so the item has to
    // stay where it is until the load is done.
    if (read.animationKey != big::InvalidKey)
      if (loa::Interface* preloader = loa::g_pInterface)
        preloader->RequestLoad(read.animationKey, reinterpret_cast<void**>(&item->animation),
                               &TrackListAnimation::LoadCallback, 0, 0, false, big::InvalidKey);
  }
  // A loop index past the items means no loop: with 3 items a stored 5 becomes kNoItem, and
  // ActionNode::NextItem then finishes after the last item.
  action->loopItem = loop < action->itemCount ? loop : kNoItem;
  return true;
}

bool Action::Load(Action* action, StreamReader& reader) {
  big::FileHeader header(false);
  if (header.Read(reader) == 0) return false;
  return Read(action, reader, header);
}

void* Action::LoadCallback(const big::Key* key) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!key || !files || !files->OpenFile(*key, &stream, 0) || !stream) return nullptr;
  auto* action = new (std::nothrow) Action;
  bool ok = action != nullptr;
  if (ok) {
    StreamReader reader(stream, false);
    ok = Load(action, reader);
  }
  // The stream is closed on success and failure alike, before the result is looked at. Read fails
  // only ahead of its requests, so a refused action is deleted with no load pending into it.
  files->CloseFile(stream);
  if (!ok) {
    APP_Log("Action %08X cannot be read", *key);
    delete action;
    return nullptr;
  }
  return action;
}

// Actions made at run time are deleted directly without asking the preloader. For the others the
// preloader drops one reference, and the action is deleted only when that call reports true.
void Action::Release(Action* action) {
  if (!action) return;
  loa::Interface* preloader = loa::g_pInterface;
  if ((action->actionFlags & kActionMadeAtRunTime) || !preloader || preloader->Release(action)) delete action;
}

// Gathers pairs of slot and key first and requests the actions at the end, so a body that breaks
// off requests nothing. In version 0 a reference's place in the table is its slot; later versions
// store the slot in the reference.
bool ActionKit::Read(ActionKit* kit, StreamReader& reader, const big::FileHeader& header) {
  const uint32_t v = header.GetVersion();
  const big::Ref* refs = header.GetRefs();
  const uint32_t tableCount = refs ? header.GetRefTableCount() : 0;
  std::vector<std::pair<uint32_t, big::Key>> requests;
  if (v == 0) {
    for (uint32_t i = 0; i < tableCount && i < kKitOldestMaxRefs; ++i)
      if (refs[i].m_Key != big::InvalidKey) requests.emplace_back(i, refs[i].m_Key);
  } else {
    // The header's count serves versions 1 to 3; from version 4 on the body's own count replaces
    // it.
    uint32_t r = header.GetRefCount();
    if (v >= 4 && reader.Read32(&r, "reference count") != 4) return false;
    uint32_t word = 0;
    if (v >= 2 && reader.Read32(&word, "word") != 4) return false;
    if (v >= 3) {
      uint32_t s = 0;
      if (reader.Read32(&s, "records") != 4) return false;
      // The product is taken in 64 bits because 16519105 records would wrap to 4 bytes in 32 bits
      // and pass the test. Once the test holds, the 32-bit product in the skip below is exact.
      if (uint64_t{s} * kKitSkippedRecordBytes > ActLeft(reader)) return false;
      if (!ActSkip(reader, s * kKitSkippedRecordBytes)) return false;
    }
    // Only references the table holds are used, whatever the body says.
    for (uint32_t i = 0; i < r && i < tableCount; ++i) {
      // The reference's object field holds a slot number here, not a pointer to an object.
      const uint32_t slot = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(refs[i].mp_Object));
      if (slot >= kActionSlotCount) {
        APP_Log("Action kit: reference %u names slot %u, past the kit's slots", i, slot);
        // A bad slot costs only its own reference; the rest of the kit still loads.
        continue;
      }
      if (refs[i].m_Key != big::InvalidKey) requests.emplace_back(slot, refs[i].m_Key);
    }
  }
  loa::Interface* preloader = loa::g_pInterface;
  // Without a preloader the kit is accepted with no slot filled by this call.
  if (!preloader) return true;
  // Remembers the slots asked for in this call, since a slot's pointer can still be null while its
  // load is pending.
  std::bitset<kActionSlotCount> requested;
  for (const auto& [slot, key] : requests) {
    // A second reference to a slot would overwrite the first's action.
    if (kit->actions[slot] || requested.test(slot)) continue;
    requested.set(slot);
    preloader->RequestLoad(key, reinterpret_cast<void**>(&kit->actions[slot]), &Action::LoadCallback, 0, 0, false,
                           big::InvalidKey);
  }
  return true;
}

bool ActionKit::Load(ActionKit* kit, StreamReader& reader) {
  big::FileHeader header(false);
  if (header.Read(reader) == 0) return false;
  return Read(kit, reader, header);
}

void* ActionKit::LoadCallback(const big::Key* key) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!key || !files || !files->OpenFile(*key, &stream, 0) || !stream) return nullptr;
  auto* kit = new (std::nothrow) ActionKit;
  bool ok = kit != nullptr;
  if (ok) {
    StreamReader reader(stream, false);
    ok = Load(kit, reader);
  }
  files->CloseFile(stream);
  if (!ok) {
    APP_Log("Action kit %08X cannot be read", *key);
    delete kit;
    return nullptr;
  }
  return kit;
}

// Slots go back through Action::Release and are nulled, so a second call finds nothing to release.
// Retired actions belong to the kit alone and are deleted directly.
void ActionKit::ReleaseActions() {
  for (Action*& action : actions) {
    Action::Release(action);
    action = nullptr;
  }
  for (Action* action : retired) delete action;
  retired.clear();
}

void ActionKit::Release(ActionKit* kit) {
  if (!kit) return;
  loa::Interface* preloader = loa::g_pInterface;
  if (!preloader || preloader->Release(kit)) {
    // The actions are given back first because their slots live inside the kit.
    kit->ReleaseActions();
    delete kit;
  }
}

}  // namespace anim
