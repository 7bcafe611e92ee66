/*
 * Sets up the memory records, the scratch arena and the table that maps native group ids to
 * handlers. GlobalContext::Init must come first: it fills both memory records and leaves the arena
 * unbound and the table empty. SetupArena then ties the arena to the script record's memory, and
 * SetupTables walks kGroupOrder, asking BuiltInGroupHandler for each id. FindGroup afterwards
 * answers from that table alone, so it finds nothing before SetupTables has run.
 */
#include "plyx/core/memory/globalcontext.h"

#include "plyx/classes/natives/bitmapdatanatives.h"
#include "plyx/classes/natives/builtinnatives.h"
#include "plyx/classes/natives/classnatives.h"
#include "plyx/classes/natives/clipnatives.h"
#include "plyx/classes/natives/datenatives.h"
#include "plyx/classes/natives/drawnatives.h"
#include "plyx/classes/natives/extendedevents.h"
#include "plyx/classes/natives/fieldnatives.h"
#include "plyx/classes/natives/geomnatives.h"
#include "plyx/classes/natives/inputnatives.h"
#include "plyx/classes/natives/loadnatives.h"
#include "plyx/classes/natives/objectnatives.h"
#include "plyx/classes/natives/soundnatives.h"
#include "plyx/classes/natives/textnatives.h"
#include "plyx/classes/natives/utilsnatives.h"
#include "plyx/classes/natives/xmlnatives.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/security.h"
#include "plyx/core/port/plyxport.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

// An id needs an entry here as well as a case in BuiltInGroupHandler to get into the table.
// kGroupOrderCount also sizes groups_, so it has to grow with this list.
const uint32_t GlobalContext::kGroupOrder[kGroupOrderCount] = {
    101, 106, 107, 251, 252, 105,  1,    900,  102,  104,  800,  103,  200,  110,
    253, 300, 301, 3,   2,   700,  11,   500,  113,  250,  12,   666,  901,  100,
    4,   5,   600, 112, 2400, 1100, 1105, 1106, 4002, 4003, 4004, 4005};

NativeHandler BuiltInGroupHandler(uint32_t id) {
  switch (id) {
    case 1: return &PropFlagsNatives;
    case 2: return &ConstructorTestNatives;
    case 3: return &ConversionNatives;
    case 4: return &SetNativeNatives;
    case 5: return &MouseNatives;
    case 105: return &ButtonNatives;
    case 600: return &SelectionNatives;
    case 666: return &StageNatives;
    case 800: return &KeyNatives;
    case 11: return &CapabilitiesNatives;
    case 12: return &SecurityNatives;
    case 100: return &GlobalFunctionNatives;
    case 101: return &ObjectNatives;
    case 102: return &AsciiCaseNatives;
    case 106: return &NumberNatives;
    case 107: return &BooleanNatives;
    case 200: return &MathNatives;
    case 250: return &TimerNatives;
    case 251: return &StringNatives;
    case 252: return &ArrayNatives;
    case 700: return &ColorNatives;
    case 901: return &MovieClipDrawNatives;
    case 900: return &MovieClipNatives;
    case 1105: return &ColorTransformNatives;
    case 2400: return &ExtendedEventsNatives;
    case 1106: return &TransformNatives;
    case 253: return &XmlNatives;
    case 300: return &XmlTokensToObjects;
    case 104: return &TextFieldNatives;
    case 110: return &TextFormatNatives;
    case 113: return &StyleSheetNatives;
    case 500: return &SoundNatives;
    case 103: return &DateNatives;
    case 1100: return &BitmapDataNatives;
    case 112: return &MovieClipLoaderNatives;
    case 4002: return &TweenNative;
    case 4003: return &LocalizerGetText;
    case 4004: return &TimerGetMicroSec;
    case 4005: return &ClassRegister;
    case 301: return &LoadingNatives;
    default: return nullptr;
  }
}

void PlayerMemory::Init(HostContext* host, MemContext* context) {
  memory = context;
  // The name constants must be passed themselves, not an equal string literal, because a pool is
  // found by the address of its name.
  scriptThreads = PlyxPort::GetNamedPool(host, context, kScriptThreadPool, sizeof(SpriteInstance), 8);
  displayObjects = PlyxPort::GetNamedPool(host, context, kDisplayObjectPool, sizeof(DisplayNode), 8);
}

PlyxPool* ScriptThreadPoolFor(const PlayerMemory* memory, size_t size) {
  // A size other than the record's must not come from this pool, whose blocks are
  // sizeof(SpriteInstance) long; null sends the request to the heap.
  return memory && size == sizeof(SpriteInstance) ? memory->scriptThreads : nullptr;
}

PlyxPool* DisplayObjectPoolFor(const PlayerMemory* memory, size_t size) {
  return memory && size == sizeof(DisplayNode) ? memory->displayObjects : nullptr;
}

void* PlayerMemory::AllocSprite() {
  // The size always matches here, so the selector gives null only when the memory has no such
  // pool.
  return PlyxMem::AllocFromPool(&memory, ScriptThreadPoolFor(this, sizeof(SpriteInstance)), sizeof(SpriteInstance));
}

void* PlayerMemory::AllocNode() {
  return PlyxMem::AllocFromPool(&memory, DisplayObjectPoolFor(this, sizeof(DisplayNode)), sizeof(DisplayNode));
}

void GlobalContext::Init(HostContext* host, MemContext* context, bool creationFlag) {
  player_.Init(host, context);
  script_.Init(host, context);
  // Without a memory context until SetupArena runs. Arena initialisation forgets its pages without
  // freeing them, so SetupArena has to come before the first arena allocation.
  arena_.Init(nullptr);
  groupCount_ = 0;
  flags_ = creationFlag ? kCreatedForHost : 0;
}

void GlobalContext::SetupArena() { arena_.Init(script_.memory); }

void GlobalContext::SetupTables() {
  // Keeps only the creation bit and sets two more: 0x10 becomes 0x19, and 0 becomes 0x09. Other
  // bits are dropped.
  flags_ = static_cast<uint8_t>((flags_ & kCreatedForHost) | 0x01 | 0x08);
  groupCount_ = 0;
  for (uint32_t id : kGroupOrder) {
    // Ids without a handler leave no gap, as groupCount_ advances only on a stored entry.
    // Resetting it above makes a repeated call rebuild the table instead of running past its end.
    if (NativeHandler handler = BuiltInGroupHandler(id)) groups_[groupCount_++] = NativeGroup{id, handler};
  }
}

void GlobalContext::Destroy() { arena_.Destroy(); }

NativeHandler GlobalContext::FindGroup(uint32_t id) const {
  // A linear search in kGroupOrder's order, so ids listed early are found with fewer comparisons.
  for (uint16_t i = 0; i < groupCount_; ++i)
    if (groups_[i].id == id) return groups_[i].handler;
  return nullptr;
}

}  // namespace plyx
