/*
 * Keeps short-lived sprites in fixed-size rings and shares out each emitted batch among them. A
 * batch goes to the group of its material, first into packs of the same frame stamp that lie near
 * the next unplaced sprite, then into recycled or new packs. Sprite data is written to the vertex
 * buffer once; the CPU side keeps birth times, and head and count tell which slots are live. Ages
 * come from the manager's clock, measured from a base that restarts when a pack takes a material,
 * so a pack must get its material before its sprites.
 */
#include "effects/spritepack.h"

#include <cstring>
#include <new>

#include "core/base/commandsink.h"
#include "core/base/rendercontext.h"
#include "device/gfxbuffers.h"
#include "device/graphicsdevice.h"
#include "kernel/app/log.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/services/visibility/types.h"

namespace zev {

SpritePackClass SpritePackClass::s_Class;

Visual* SpritePackClass::Create() const { return new (std::nothrow) Zev_SpritePack(); }

Zev_SpritePack::Zev_SpritePack() { kind = kKindSpritePack; }

Zev_SpritePack::~Zev_SpritePack() {
  delete vertexBuffer;
  delete[] birthTimes;
}

VisualClass* Zev_SpritePack::GetClass() { return &SpritePackClass::s_Class; }

uint32_t Zev_SpritePack::UpdateVertexFormat() {
  vertexFormat = kVertexFormat;
  return 1;
}

void Zev_SpritePack::Release() {
  // The pointers are nulled because the destructor deletes the same two members; after this it
  // finds nothing left to free.
  delete vertexBuffer;
  vertexBuffer = nullptr;
  delete[] birthTimes;
  birthTimes = nullptr;
  capacity = head = count = 0;
  Visual::Release();
}

uint32_t Zev_SpritePack::GetMaterialFlags(MaterialList*, VisualInstance*) { return material ? material->flags : 0; }

bool Zev_SpritePack::Create(SpritePackManager* manager, uint32_t n) {
  clock = manager;
  delete[] birthTimes;
  // A request for no sprites still gets a one-entry array, but capacity stays 0, so AddSprites
  // finds no room and returns before its modulo by capacity.
  birthTimes = new (std::nothrow) float[n ? n : 1]();
  delete vertexBuffer;
  vertexBuffer = nullptr;
  capacity = birthTimes ? n : 0;
  head = count = 0;
  if (!birthTimes) return false;
  // Four vertices of 84 bytes make 336 bytes a sprite, so 1000 sprites need 336000. The product is
  // formed in 64 bits and a size beyond 32 bits gets no buffer, which also keeps the 32-bit byte
  // offsets in WriteSprites from wrapping.
  const uint64_t bytes = uint64_t{n} * verticesPerSprite * kVertexBytes;
  if (bytes <= 0xFFFFFFFFu)
    vertexBuffer = new (std::nothrow) GfxVertexBuffer(manager ? manager->GetDevice() : nullptr, static_cast<uint32_t>(bytes),
                                                      BufferFlags::kDynamic | BufferFlags::kWriteOnly);
  UpdateVertexFormat();
  return true;
}

// The subtraction is done in double and only the difference is narrowed, so a clock that has run
// for long does not cost the age its precision.
float Zev_SpritePack::Age() const { return clock ? static_cast<float>(clock->time - timeBase) : 0.0f; }

// Walks from head, the oldest sprite, and stops at the first one still alive; this relies on birth
// times rising along the ring. With lifetime 2 and age 5, births 1, 2.5 and 4 lose the first two
// (4 > 2, 2.5 > 2) and keep the third. A sprite exactly as old as the lifetime stays.
uint32_t Zev_SpritePack::ExpireOld(float age) {
  if (count == 0) return 0;
  while (age - birthTimes[head] > lifetime) {
    --count;
    head = (head + 1) % capacity;
    if (count == 0) break;
  }
  return count;
}

bool Zev_SpritePack::IsFree() { return ExpireOld(Age()) == 0; }

bool Zev_SpritePack::IsFull() {
  // Past this age a pack takes no more sprites even when it has room. Once its last ones expire,
  // IsFree lets it be taken again and SetMaterial restarts its time base.
  if (Age() > kMaxAge) return true;
  if (count < capacity) return false;
  return ExpireOld(Age()) >= capacity;
}

void Zev_SpritePack::WriteSprites(const SpriteRecord* sprites, uint32_t n, uint32_t first, float time) {
  // Compared by subtraction so that first + n cannot overflow. The range must end inside the ring;
  // splitting a wrapped batch is the caller's job.
  if (n == 0 || first >= capacity || n > capacity - first) return;
  void* locked = nullptr;
  const uint32_t stride = verticesPerSprite * kVertexBytes;
  // New sprites go past the ones the device may still draw.
  if (vertexBuffer &&
      vertexBuffer->Lock(&locked, first * stride, n * stride, BufferFlags::kWriteOnly | BufferFlags::kLockNoOverwrite)) {
    uint8_t* out = static_cast<uint8_t*>(locked);
    for (uint32_t i = 0; i < n; ++i) {
      // The caller's record is const, so a copy is changed. A lifetime of 4 is stored as 0.25, and
      // 0 stays 0 instead of being divided by. The ring's own expiry goes by the pack's lifetime,
      // not by this word.
      SpriteRecord vertex = sprites[i];
      const float life = vertex.words[7];
      vertex.words[7] = life != 0.0f ? 1.0f / life : 0.0f;
      std::memcpy(&vertex.tail[3], &time, sizeof(time));
      for (uint32_t k = 0; k < verticesPerSprite; ++k, out += kVertexBytes) std::memcpy(out, &vertex, kVertexBytes);
    }
    vertexBuffer->Unlock();
  }
  // Adding to count moves the next free slot, so AddSprites works out its start slot before the
  // first of its two calls.
  for (uint32_t i = 0; i < n; ++i) birthTimes[first + i] = time;
  count += n;
}

SpritePackInstance::~SpritePackInstance() {
  LeaveCells();
  SetVisual(nullptr);
  // Released last, after the instance has left the cells and let go of its visual. It also frees
  // the pack of a Create that failed halfway, since pack is set by then.
  if (pack) pack->Release();
  pack = nullptr;
}

bool SpritePackInstance::Create(SpritePackManager* manager, uint32_t capacity) {
  m_Matrix = mth::Matrix44::Identity();
  pack = new (std::nothrow) Zev_SpritePack();
  if (!pack || !pack->Create(manager, capacity)) return false;
  SetVisual(pack);
  return true;
}

void SpritePackInstance::SetMaterial(const SpritePackMaterial* material) {
  pack->material = material;
  pack->lifetime = material ? material->lifetime : 1.0f;
  // Birth times are relative to this base, so moving it is only valid together with emptying the
  // ring; old entries would otherwise be measured against the wrong start.
  pack->timeBase = pack->clock ? pack->clock->time : 0.0;
  pack->head = pack->count = 0;
  spriteRadius = material ? material->spriteRadius : 1.0f;
  packRadius = kPackRadius;
  boxMin = boxMax = mth::Vector3{};
}

uint32_t SpritePackInstance::AddSprites(const SpriteRecord* sprites, uint32_t n) {
  Zev_SpritePack& p = *pack;
  // Never more than the ring has room for: older sprites stay intact.
  if (n > p.capacity - p.count) n = p.capacity - p.count;
  if (n == 0) return 0;
  const float r = spriteRadius;
  const mth::Vector3 oldMin = boxMin, oldMax = boxMax;
  for (uint32_t i = 0; i < n; ++i) {
    const mth::Vector3 at{sprites[i].words[0], sprites[i].words[1], sprites[i].words[2]};
    // The first sprite into an empty ring starts the box afresh, so space covered by expired
    // sprites is given up. While live sprites remain the box only grows.
    if (p.count == 0 && i == 0) {
      boxMin = at - mth::Vector3{r, r, r};
      boxMax = at + mth::Vector3{r, r, r};
      continue;
    }
    // One end per axis, with a tenth of the extent as slack.
    for (int k = 0; k < 3; ++k) {
      // A box from -1 to 1 that meets a sprite at 5 with radius 1 ends at 5 + 1 + 0.1 * 2 = 6.2.
      // The slack lets nearby later sprites fit without another change of bounds. The first sprite
      // makes the box 2r wide, so a later one does not stick out at both ends of an axis.
      const float extent = boxMax[k] - boxMin[k];
      if (boxMin[k] > at[k] - r) boxMin[k] = at[k] - r - 0.1f * extent;
      else if (at[k] + r > boxMax[k]) boxMax[k] = at[k] + r + 0.1f * extent;
    }
  }
  // With capacity 1000, head 900 and count 50, a batch of 100 starts at slot 950: 50 sprites fill
  // the ring's end and the other 50 go to slot 0.
  const uint32_t start = (p.head + p.count) % p.capacity;
  const uint32_t firstPart = n < p.capacity - start ? n : p.capacity - start;
  const float time = p.Age();
  p.WriteSprites(sprites, firstPart, start, time);
  if (n > firstPart) p.WriteSprites(sprites + firstPart, n - firstPart, 0, time);
  // The cells are only updated when the box has changed, so a batch that fits the present box
  // costs no new placement.
  if (!(boxMin == oldMin) || !(boxMax == oldMax)) {
    SetOwnBounds(boxMin, boxMax);
    UpdateVisibility();
  }
  return n;
}

void SpritePackInstance::UpdateVisibility() {
  if (!pack || pack->count == 0) {
    LeaveCells();
    return;
  }
  // In the cells of the renderer whose packs these are.
  const RenderContext* owner = pack->clock ? pack->clock->GetOwner() : nullptr;
  PlaceInCells(owner ? owner->GetVisibilityManager() : nullptr);
}

namespace {

// Pointer arrays start at 8 entries and grow by a quarter (at least one).
template <class T>
bool GrowPointers(T**& array, uint32_t count, uint32_t& capacity) {
  // Capacities run 8, 10, 12, 15, 18. When memory runs out the old array and its capacity stay as
  // they were, so the caller can carry on with what it has.
  if (count < capacity) return true;
  const uint32_t grown = capacity == 0 ? 8 : capacity + (capacity / 4 ? capacity / 4 : 1);
  T** bigger = new (std::nothrow) T*[grown]();
  if (!bigger) return false;
  for (uint32_t i = 0; i < count; ++i) bigger[i] = array[i];
  delete[] array;
  array = bigger;
  capacity = grown;
  return true;
}

}  // namespace

SpritePackManager::~SpritePackManager() {
  ClearGroups();
  delete[] groups;
  delete cornerStream;
}

SpritePackManager::Group* SpritePackManager::FindGroup(const SpritePackMaterial* material, bool create) {
  for (uint32_t i = 0; i < groupCount; ++i)
    if (groups[i]->material == material) return groups[i];
  if (!create || !GrowPointers(groups, groupCount, groupCapacity)) return nullptr;
  Group* group = new (std::nothrow) Group();
  if (!group) return nullptr;
  group->material = material;
  groups[groupCount++] = group;
  return group;
}

uint32_t SpritePackManager::Emit(const SpriteRecord* sprites, uint32_t n, const SpritePackMaterial* material,
                                 uint32_t stamp) {
  if (n == 0 || !sprites) return 0;
  Group* group = FindGroup(material, true);
  uint32_t a = 0, last = 0;
  if (group) {
    for (uint32_t i = 0; i < group->count && a < n; ++i) {
      SpritePackInstance* instance = group->packs[i];
      // IsFull retires expired sprites when the ring is at capacity, so a pack that passes here
      // has room for at least one sprite.
      if (instance->frameStamp[0] != stamp || instance->pack->IsFull()) continue;
      const mth::Vector3 at{sprites[a].words[0], sprites[a].words[1], sprites[a].words[2]};
      // Only the next unplaced sprite is tested against the pack's radius; the ones after it
      // follow into the same pack as far as there is room.
      if ((at - instance->centre).LengthSquared() < instance->packRadius * instance->packRadius) {
        last = instance->AddSprites(sprites + a, n - a);
        a += last;
      }
    }
    while (a < n) {
      // An emptied pack takes at least one sprite, so each pass makes progress. With packs of
      // 1000, 2500 sprites left over fill 1000, 1000 and 500, and 500 is returned.
      SpritePackInstance* instance = TakeFreePack(stamp);
      if (!instance) break;
      if (!GrowPointers(group->packs, group->count, group->capacity)) {
        // TakeFreePack has already removed the pack from its group, so nothing else would delete
        // it.
        delete instance;
        break;
      }
      instance->SetMaterial(material);
      // The centre only decides which sprites the pack takes: the sprites
      // hold world positions, so the instance stays at identity.
      instance->centre = {sprites[a].words[0], sprites[a].words[1], sprites[a].words[2]};
      group->packs[group->count++] = instance;
      last = instance->AddSprites(sprites + a, n - a);
      a += last;
    }
  }
  if (a < n) {
    // Only the first loss is logged; later ones just add to the counter.
    if (dropped == 0) APP_Log("Sprite packs: no memory for a pack, %u sprites dropped", n - a);
    dropped += n - a;
    return 0;
  }
  return last;
}

// The pack returned belongs to no group, so the caller must store or delete it. A recycled one
// keeps its old material, time base and box until SetMaterial is called.
SpritePackInstance* SpritePackManager::TakeFreePack(uint32_t stamp) {
  SpritePackInstance* found = nullptr;
  for (uint32_t g = 0; g < groupCount && !found; ++g) {
    Group& group = *groups[g];
    for (uint32_t i = 0; i < group.count; ++i) {
      if (!group.packs[i]->pack->IsFree()) continue;
      found = group.packs[i];
      // The last pack fills the gap, so the order within a group is not kept.
      group.packs[i] = group.packs[--group.count];
      break;
    }
  }
  if (!found) {
    found = new (std::nothrow) SpritePackInstance();
    if (!found) return nullptr;
    if (!found->Create(this, kPackCapacity)) {
      delete found;
      return nullptr;
    }
  }
  found->frameStamp[0] = found->frameStamp[1] = stamp;
  return found;
}

void SpritePackManager::ClearGroup(Group& group) {
  for (uint32_t i = 0; i < group.count; ++i) delete group.packs[i];
  delete[] group.packs;
  group.packs = nullptr;
  group.count = group.capacity = 0;
}

void SpritePackManager::ClearGroups() {
  for (uint32_t g = 0; g < groupCount; ++g) {
    ClearGroup(*groups[g]);
    delete groups[g];
  }
  groupCount = 0;
}

// The lock is held while packs are deleted; without an owner there is nothing to lock. The groups
// array itself is kept for later use.
void SpritePackManager::Clear() {
  CommandSink* owner = mp_Owner ? mp_Owner->GetCommands() : nullptr;
  if (owner) owner->Lock();
  ClearGroups();
  if (owner) owner->Unlock();
}

void SpritePackManager::DropMaterial(const SpritePackMaterial* material) {
  for (uint32_t g = 0; g < groupCount; ++g) {
    if (groups[g]->material != material) continue;
    ClearGroup(*groups[g]);
    delete groups[g];
    // FindGroup scans the whole array, so the changed order does no harm. It also makes at most
    // one group per material, which is why the search can end here.
    groups[g] = groups[--groupCount];
    return;
  }
}

}  // namespace zev
