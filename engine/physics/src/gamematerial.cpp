/*
 * Loads a library of material records, has the physics component make a material for each, and
 * answers lookups by id. Load opens the file and Read checks, decodes and sorts the records before
 * creating the handles. Records and handles are parallel arrays: Find returns a pointer into the
 * records, and GetPhysicsMaterial turns that pointer back into an index to reach the handle. The
 * records must therefore not be reordered or moved once handles exist. Release drops a library,
 * and the destructor gives the materials back.
 */
#include "enginephysics/gamematerial.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "enginephysics/component.h"
#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "win32/memory.h"

namespace physics {

namespace {

const GameMaterial kGameMaterialFallback = {GameMaterialLibrary::kNoId, 0, 0, 0, 0, 0.0f, 0.0f, 0, 0, 1.0f, 0};

// Stored words are in the file's byte order, which is the order the
// engine runs in: the library is read without swapping.
uint32_t GameMaterialWord(const uint8_t* record, uint32_t offset) {
  uint32_t word;
  std::memcpy(&word, record + offset, 4);
  return word;
}

// Copies the bits without converting the number: the word 0x3F800000 becomes 1.0f, not
// 1065353216.0f.
float GameMaterialFloat(const uint8_t* record, uint32_t offset) {
  float value;
  std::memcpy(&value, record + offset, 4);
  return value;
}

// Offsets of the fields in the two stored layouts.
struct GameMaterialLayout {
  uint32_t size, extra1, extra2, sound, param1, param2, crossable, value1, value2, flags;
};
constexpr GameMaterialLayout kGameMaterialLayoutV2 = {112, 4, 8, 12, 16, 20, 24, 28, 32, 36};
// Serves versions 0 and 1. Read fetches a whole record into a buffer of kOldRecordSize bytes, so
// no layout's size may exceed that.
constexpr GameMaterialLayout kGameMaterialLayoutV0 = {156, 4, 8, 20, 24, 28, 32, 44, 48, 72};

void DecodeGameMaterial(const uint8_t* stored, const GameMaterialLayout& layout, uint32_t version,
                        GameMaterial& out) {
  out = GameMaterial{};
  out.id = GameMaterialWord(stored, 0);
  out.extraValue1 = GameMaterialFloat(stored, layout.extra1);
  out.extraValue2 = GameMaterialWord(stored, layout.extra2);
  out.sound = GameMaterialWord(stored, layout.sound);
  out.param1 = GameMaterialWord(stored, layout.param1);
  out.param2 = GameMaterialWord(stored, layout.param2);
  out.crossable = GameMaterialWord(stored, layout.crossable);
  out.physicsValue1 = GameMaterialFloat(stored, layout.value1);
  out.physicsValue2 = GameMaterialFloat(stored, layout.value2);
  out.physicsFlags = static_cast<int32_t>(GameMaterialWord(stored, layout.flags));
  // Version 0 shares the version 1 offsets, but the two extra values read from them are replaced
  // by fixed ones.
  if (version == 0) {
    out.extraValue1 = 1.0f;
    out.extraValue2 = 0;
  }
}

uint32_t WindowOffsetOf(const void* p) {
  // Zero stands for "no offset": a null pointer, one outside the window, or a distance that does
  // not fit in 32 bits.
  if (!p || !win32::InAddressWindow(p)) return 0;
  const uintptr_t offset = reinterpret_cast<uintptr_t>(p) - win32::AddressWindowBase();
  return offset <= UINT32_MAX ? static_cast<uint32_t>(offset) : 0;
}

}  // namespace

const GameMaterial& GameMaterialLibrary::Fallback() { return kGameMaterialFallback; }

GameMaterialLibrary::~GameMaterialLibrary() {
  Interface* physics = g_pInterface.Get();
  for (uint32_t i = 0; i < mu32_Count && mpp_Handles; ++i) {
    if (!mpp_Handles[i]) continue;
    // The component takes back what it made; after it stopped it has
    // destroyed its materials itself.
    if (physics) physics->ReleaseMaterial(mpp_Handles[i]);
    mpp_Handles[i] = nullptr;
    mp_Records[i].physicsMaterial = 0;
  }
  delete[] mpp_Handles;
  delete[] mp_Records;
}

GameMaterialLibrary* GameMaterialLibrary::Read(ResourceStream& stream) {
  StreamReader reader(&stream, false);
  big::FileHeader header(true);
  if (header.Read(reader) == 0) return nullptr;
  const uint32_t version = header.GetVersion();
  const uint64_t payloadEnd = uint64_t{header.GetStartPosition()} + big::FileHeader::kSize + header.GetPayloadSize();

  uint32_t count = 0;
  if (reader.Read32(&count, "count") != 4) return nullptr;
  if (version <= 1 && !stream.Skip(4)) return nullptr;
  const GameMaterialLayout& layout = version <= 1 ? kGameMaterialLayoutV0 : kGameMaterialLayoutV2;
  // Every record must lie inside the payload before anything is made.
  const uint64_t position = stream.Tell();
  // The first test keeps the subtraction from wrapping. The product needs 64 bits: 40,000,000
  // records of 112 bytes are 4,480,000,000 bytes, which 32 bits would cut to 185,032,704 and might
  // let through.
  if (position > payloadEnd || uint64_t{count} * layout.size > payloadEnd - position) return nullptr;

  GameMaterialLibrary* library = new (std::nothrow) GameMaterialLibrary();
  if (!library) return nullptr;
  if (count != 0) {
    library->mp_Records = new (std::nothrow) GameMaterial[count];
    // The trailing parentheses null every slot, so the destructor can run before all handles, or
    // any, have been made.
    library->mpp_Handles = new (std::nothrow) PhysicsMaterialHandle*[count]();
    if (!library->mp_Records || !library->mpp_Handles) {
      delete library;
      return nullptr;
    }
    library->mu32_Count = count;
    uint8_t stored[kOldRecordSize];
    for (uint32_t i = 0; i < count; ++i) {
      if (stream.Read(stored, layout.size) != layout.size) {
        delete library;
        return nullptr;
      }
      DecodeGameMaterial(stored, layout, version, library->mp_Records[i]);
    }
    // Lookups halve the id range, so the ids must ascend; sorted data is
    // kept as stored.
    GameMaterial* records = library->mp_Records;
    const auto byId = [](const GameMaterial& a, const GameMaterial& b) { return a.id < b.id; };
    // A stable sort keeps records with equal ids in file order, so lookups among them stay
    // repeatable.
    if (!std::is_sorted(records, records + count, byId)) std::stable_sort(records, records + count, byId);
    library->mb_UniqueIds = std::adjacent_find(records, records + count, [](const GameMaterial& a, const GameMaterial& b) {
                              return a.id == b.id;
                            }) == records + count;

    Interface* physics = g_pInterface.Get();
    // Must come after the sort, because handle i belongs to record i. Without a physics component
    // the handles stay null, yet the library still answers lookups.
    for (uint32_t i = 0; i < count && physics; ++i) {
      GameMaterial& record = records[i];
      PhysicsMaterialHandle* handle =
          physics->CreateMaterial("", record.physicsValue1, record.physicsValue2, record.physicsFlags);
      library->mpp_Handles[i] = handle;
      record.physicsMaterial = WindowOffsetOf(handle);
    }
  }
  return library;
}

void* GameMaterialLibrary::Load(const big::Key* key) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!key || !files || !files->OpenFile(*key, &stream, 0) || !stream) return nullptr;
  GameMaterialLibrary* library = Read(*stream);
  // The records have been copied out by now, so the stream is closed whether or not Read
  // succeeded.
  files->CloseFile(stream);
  if (!library) APP_Log("Game material library %08X refused: damaged or cut short", *key);
  return library;
}

const GameMaterial* GameMaterialLibrary::Find(const GameMaterialLibrary* library, uint32_t id) {
  // Find never returns null; a missing library or an unknown id gets the shared fallback record.
  if (!library || !library->mp_Records || library->mu32_Count == 0 || id == kNoId) return &kGameMaterialFallback;
  const GameMaterial* records = library->mp_Records;
  if (library->mb_UniqueIds) {
    // With every id once, the first record not below the id is the one the
    // halving search would find; this form needs no branch per step.
    const GameMaterial* base = records;
    uint32_t n = library->mu32_Count;
    // For ids 10, 20, 30, 40, 50 and id 40: n = 5 tests 20 and moves base to 30, n = 3 tests 30
    // and moves to 40, n = 2 tests 40 and stays. The loop only narrows to a candidate; the
    // comparison after it decides.
    while (n > 1) {
      const uint32_t half = n / 2;
      // A mask, not a branch: random ids would mispredict half the steps.
      base += half & (0u - static_cast<uint32_t>(base[half - 1].id < id));
      n -= half;
    }
    return base->id == id ? base : &kGameMaterialFallback;
  }
  // Repeated ids: which equal record answers follows the halving order.
  int64_t lo = 0;
  // Signed and 64 bits wide, because hi becomes -1 when the search goes below index 0.
  int64_t hi = int64_t{library->mu32_Count} - 1;
  uint32_t n = library->mu32_Count;
  while (lo <= hi) {
    const uint32_t h = n / 2;
    if (h == 0) return records[lo].id == id ? &records[lo] : &kGameMaterialFallback;
    // n equals hi - lo + 1 throughout, and an even n probes the lower middle. For ids 7, 7, 7 the
    // probe answers with index 1, where the loop above would give index 0.
    const int64_t m = lo + ((n & 1) ? h : h - 1);
    if (records[m].id == id) return &records[m];
    if (records[m].id < id) {
      lo = m + 1;
      n = h;
    } else {
      hi = m - 1;
      n = (n & 1) ? h : h - 1;
    }
  }
  return &kGameMaterialFallback;
}

PhysicsMaterialHandle* GameMaterialLibrary::GetPhysicsMaterial(const GameMaterial* record) const {
  // Only a pointer into this library's own array has an index. The fallback record and copies of a
  // record give null.
  if (!record || record < mp_Records || record >= mp_Records + mu32_Count) return nullptr;
  return mpp_Handles[record - mp_Records];
}

void GameMaterialLibrary::Release(GameMaterialLibrary* library) {
  if (!library) return;
  // When the preloader answers false the library stays alive. Without a preloader it is deleted at
  // once.
  if (loa::Interface* preloader = loa::g_pInterface; preloader && !preloader->Release(library)) return;
  delete library;
}

}  // namespace physics
