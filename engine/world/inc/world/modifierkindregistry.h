#pragma once
// Every modifier kind the engine knows: number, names, category, resource
// type, sort order and one prototype instance. The rows are fixed data; the
// prototype of each kind comes from a factory that the kind's own subsystem
// registers before the registry is filled. Kind 17 (the plain base) is the
// fallback for every kind id without a row.
#include <cstdint>
#include <new>

class Modifier;

// Built by the subsystem that owns a kind's class.
class ModifierKindFactory {
 public:
  virtual ~ModifierKindFactory() = default;
  // A new instance of the kind, or null when the allocation fails.
  virtual Modifier* CreatePrototype() = 0;
};

// The factory of a kind whose prototype is a default-constructed Kind.
template <class Kind>
class ModifierKindFactoryOf final : public ModifierKindFactory {
 public:
  Modifier* CreatePrototype() override { return new (std::nothrow) Kind; }
};

struct ModifierKindRecord {
  uint32_t mu32_KindId;
  const char* mpsz_KindName;
  const char* mpsz_Prefix;
  const char* mpsz_DisplayName;
  const char* mpsz_Category;
  Modifier* mp_Prototype;
  uint32_t mu32_SortKey;
  uint32_t mu32_Flags;
  int32_t mi32_Mark;
  uint32_t mu32_ResourceType;
  uint32_t mu32_Spare;
};

namespace ModifierKindRegistry {

inline constexpr uint32_t kBaseKindId = 17;
inline constexpr uint32_t kKindCount = 48;
// Kind flags read by the engine.
inline constexpr uint32_t kFlagKeepOld = 0x1000;
inline constexpr uint32_t kFlagKeepInit = 0x2000;

// Installs (or with null removes) the factory of a kind that has a row;
// false for a kind id without one. Kind 17 has its own built-in factory.
bool SetFactory(uint32_t kindId, ModifierKindFactory* factory);
// The factory a kind falls back to while no subsystem installed its own
// (the world's stand-ins): SetFactory always wins over it, whichever came
// first, and removing the installed factory brings the default back.
bool SetDefaultFactory(uint32_t kindId, ModifierKindFactory* factory);
// Fills the registry: one prototype per row whose factory is installed.
// Rows without a factory keep a null prototype, so their stored modifiers
// load as nothing.
void RegisterAll();
// Calls RegisterAILibrary on every prototype in ascending kind id.
void RegisterLibraries();
const ModifierKindRecord* Find(uint32_t kindId);
// The kind's row, or kind 17's; never null.
const ModifierKindRecord* FindOrBase(uint32_t kindId);
uint32_t GetSortKey(uint32_t kindId);
uint32_t GetResourceType(uint32_t kindId);
// All rows in ascending kind id.
const ModifierKindRecord* GetRecords(uint32_t* count);
// Starts the load of a stored modifier through its kind's prototype (kind
// 17's for an unknown kind). A kind without a prototype loads as nothing:
// the slot gets null and the result is false.
bool LoadModifier(uint32_t kindId, void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey);
// Deletes every prototype; the factories stay installed.
void Shutdown();

}  // namespace ModifierKindRegistry
