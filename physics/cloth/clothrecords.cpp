/*
 * Implements the block storage quantized arrays live in, the filling of the cloth settings from
 * flags or from chunks, and the copying and loading of strings and engine loops. Storage is
 * reserved once with Reset and then handed out by Take, so pointers into it stay valid until the
 * next Reset, CopyFrom or Release. The settings loader asks for its chunks in a fixed order, since
 * a search looks at most three chunks ahead, and converts older layouts as it goes. Load failures
 * are reported through the reader's error flag, copy failures through the return value.
 */
#include "cloth/clothrecords.h"

#include <algorithm>

namespace motion {

// The old buffer goes first, so every pointer taken from it is dead even when the new allocation
// fails; the storage is then empty with capacity 0.
bool ClothBlockStorage::Reset(uint32_t blocks, size_t alignment) {
  Release();
  if (blocks == 0) return true;
  data = static_cast<uint8_t*>(PhysicsAlloc(size_t{blocks} * 16u, alignment));
  if (data == nullptr) return false;
  std::memset(data, 0, size_t{blocks} * 16u);
  capacity = blocks;
  return true;
}

uint8_t* ClothBlockStorage::Take(uint32_t b) {
  // Since used never exceeds capacity, the subtraction cannot wrap, while used + b could. With
  // capacity 10 and used 7, Take(3) returns data + 112 and a following Take(1) returns null.
  if (b > capacity - used) return nullptr;
  uint8_t* p = data + size_t{used} * 16u;
  used += b;
  return p;
}

void ClothBlockStorage::Release() {
  PhysicsFree(data);
  data = nullptr;
  used = 0;
  capacity = 0;
}

bool ClothBlockStorage::CopyFrom(const ClothBlockStorage& source, size_t alignment) {
  if (!Reset(source.capacity, alignment)) return false;
  // The whole capacity is copied, not just the used blocks, so every array keeps its byte offset
  // and Rebase can translate its pointer.
  if (source.capacity != 0) std::memcpy(data, source.data, size_t{source.capacity} * 16u);
  used = source.used;
  return true;
}

namespace {

// The payload of the chunk at the cursor, copied into a zeroed buffer so
// that fixed offsets can be read whatever the chunk holds; returns the
// payload size.
template <size_t N>
uint32_t CopyPayload(MotionDataReader& reader, uint8_t (&buffer)[N]) {
  const uint32_t size = reader.RemainingInChunk();
  std::memset(buffer, 0, N);
  // A payload longer than N is cut here, but the full size is still returned. The cursor does not
  // move.
  std::memcpy(buffer, reader.Cursor(), std::min<size_t>(size, N));
  return size;
}

float F32At(const uint8_t* p, uint32_t at) {
  float f;
  // The settings fields are packed at offsets such as 2 and 14, so the float is copied bytewise
  // instead of read through a misaligned pointer.
  std::memcpy(&f, p + at, sizeof f);
  return f;
}

uint8_t BoolAt(const uint8_t* p, uint32_t at) { return p[at] != 0 ? 1 : 0; }

}  // namespace

// Everything the flags do not decide, such as gravity and stiffness, returns to its default, so
// custom values must be set after this call.
void ClothSettings::SetFromFlags(const ClothFeatureFlags& flags, uint32_t attachmentCount) {
  *this = ClothSettings{};
  // The last two entries are swapped: kindSwitch[5] comes from slot 6 (tethers) and kindSwitch[6]
  // from slot 5.
  static constexpr uint8_t kKindSlots[7] = {0, 1, 2, 3, 4, 6, 5};
  for (int i = 0; i < 7; ++i) kindSwitch[i] = flags.slot[kKindSlots[i]];
  for (int i = 0; i < 3; ++i) collisionSwitch[i] = flags.slot[8 + i];
  normalsSwitch = flags.slot[ClothFeatureFlags::kNormals];
  switchB = flags.slot[ClothFeatureFlags::kSwitchB];
  // One bit per attachment: 3 attachments give binary 111. From 64 on all bits are set directly,
  // because shifting a 64-bit value by 64 is undefined.
  attachmentMask = attachmentCount >= 64 ? ~uint64_t{0} : (uint64_t{1} << attachmentCount) - 1u;
  switchC = flags.slot[ClothFeatureFlags::kSwitchC];
  aerodynamicsSwitch = flags.slot[ClothFeatureFlags::kAerodynamics];
  followSwitch = flags.slot[ClothFeatureFlags::kFollowReference];
  switchF = flags.slot[ClothFeatureFlags::kSwitchF];
  switchG = flags.slot[ClothFeatureFlags::kAdditionalVertices];
  tearSwitch = flags.slot[ClothFeatureFlags::kTearing];
}

void ClothSettings::Load(MotionDataReader& reader) {
  uint8_t olderMaskFlag = 0;
  if (FindClothChunk(reader, 0x1105, 56, true)) {
    // Sized to reach the last optional field, the byte at offset 66; the required 56 bytes end
    // with the tear factor.
    uint8_t p[67];
    const uint32_t size = CopyPayload(reader, p);
    collisionSwitch[0] = BoolAt(p, 0);
    normalsSwitch = BoolAt(p, 1);
    for (int i = 0; i < 3; ++i) gravity[i] = F32At(p, 2 + 4 * i);
    m_Damping = F32At(p, 14);
    thickness = F32At(p, 26);
    blendFactor = F32At(p, 30);
    olderMaskFlag = BoolAt(p, 34);
    valueD = F32At(p, 35);
    switchF = BoolAt(p, 43);
    friction = F32At(p, 44);
    collisionSwitch[1] = BoolAt(p, 48);
    collisionSwitch[2] = BoolAt(p, 49);
    collisionOrder = p[50];
    tearSwitch = BoolAt(p, 51);
    tearFactor = F32At(p, 52);
    // Fields appended later: each only when the chunk still holds it.
    if (size >= 57) switchG = BoolAt(p, 56);
    // Offset 57 plus four bytes makes 61. Without the size check a shorter chunk would replace the
    // current limit with the buffer's zero padding.
    if (size >= 61) positionLimit = F32At(p, 57);
    if (size >= 65) m_MaxSpeed = F32At(p, 61);
    if (size >= 66) switchB = BoolAt(p, 65);
    if (size >= 67) switchC = BoolAt(p, 66);
  }
  // When present, this chunk replaces the gravity just read from 0x1105; otherwise that value is
  // halved, so a stored -20 becomes -10.
  if (FindClothChunk(reader, 0x112E, 12, false)) {
    for (float& g : gravity) g = reader.ReadF32();
  } else {
    // Older data stored twice the gravity.
    for (float& g : gravity) g *= 0.5f;
  }
  if (FindClothChunk(reader, 0x1107, 7, true)) {
    for (uint8_t& s : kindSwitch) s = reader.ReadBool() ? 1 : 0;
  }
  if (FindClothChunk(reader, 0x1108, 12, true)) {
    for (float& s : m_Stiffness) s = reader.ReadF32();
  }
  // The older aerodynamics chunk is tried first and converted to the units of 0x112D, which is
  // required only when this one is absent. For example, v[3] = 1 and v[4] = 2 give a density of
  // 1.3 and a mass per surface unit of 3 * 1.3 * 0.05 = 0.195.
  if (reader.FindChunk(0x1106, 21, 1, false)) {
    aerodynamicsSwitch = reader.ReadBool() ? 1 : 0;
    float v[5];
    for (float& f : v) f = reader.ReadF32();
    for (int i = 0; i < 3; ++i) aerodynamicVector[i] = 6.0f * v[i];
    m_EnvironmentDensity = 1.3f * v[3];
    m_MassPerSurfaceUnit = (v[4] + v[3]) * 1.3f * 0.05f;
  } else if (FindClothChunk(reader, 0x112D, 21, true)) {
    aerodynamicsSwitch = reader.ReadBool() ? 1 : 0;
    for (float& f : aerodynamicVector) f = reader.ReadF32();
    m_EnvironmentDensity = reader.ReadF32();
    m_MassPerSurfaceUnit = reader.ReadF32();
  }
  for (uint16_t k = 0; k < 3; ++k) {
    if (!FindClothChunk(reader, static_cast<uint16_t>(0x112F + k), 12, false)) continue;
    float* triple = aerodynamicTriples[k];
    // The stored order is first, third, second element. A triple whose chunk is absent keeps its
    // current values.
    triple[0] = reader.ReadF32();
    triple[2] = reader.ReadF32();
    triple[1] = reader.ReadF32();
  }
  if (FindClothChunk(reader, 0x112C, 37, false)) {
    followSwitch = reader.ReadBool() ? 1 : 0;
    followLower = reader.ReadF32();
    followUpper = reader.ReadF32();
    for (float& f : followValues) f = reader.ReadF32();
    followCount = reader.ReadU32();
  } else {
    // Defaults are written explicitly so that a settings object that already held other values
    // does not keep them.
    const ClothSettings defaults;
    followSwitch = 0;
    followLower = defaults.followLower;
    followUpper = defaults.followUpper;
    std::memcpy(followValues, defaults.followValues, sizeof followValues);
    followCount = defaults.followCount;
  }
  if (FindClothChunk(reader, 0x111A, 24, false)) {
    for (int k = 0; k < 3; ++k) {
      m_MinCorrectionFactor[k] = reader.ReadF32();
      m_MaxCorrectionFactor[k] = reader.ReadF32();
    }
  } else {
    const ClothSettings defaults;
    std::memcpy(m_MinCorrectionFactor, defaults.m_MinCorrectionFactor, sizeof m_MinCorrectionFactor);
    std::memcpy(m_MaxCorrectionFactor, defaults.m_MaxCorrectionFactor, sizeof m_MaxCorrectionFactor);
  }
  if (FindClothChunk(reader, 0x112B, 64, false)) {
    attachmentMask = 0;
    // One stored bool per attachment, with bool i becoming bit i.
    for (uint32_t i = 0; i < 64; ++i) {
      if (reader.ReadBool()) attachmentMask |= uint64_t{1} << i;
    }
  } else {
    // The older single flag can only set bit 0, the first attachment.
    attachmentMask = olderMaskFlag;
  }
}

char* CopyClothString(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text);
  char* copy = static_cast<char*>(PhysicsAlloc(length + 1, 16));
  // The length plus one includes the ending NUL, so "abc" takes 4 bytes. For a non-null text a
  // null result means the allocation failed.
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

char* ReadClothString(MotionDataReader& reader) {
  const uint32_t size = reader.RemainingInChunk();
  // The search stays within the chunk; finding a NUL here is what keeps the strlen in
  // CopyClothString from running past its end.
  const void* nul = size == 0 ? nullptr : std::memchr(reader.Cursor(), 0, size);
  if (nul == nullptr) {
    reader.SetError();
    return nullptr;
  }
  char* text = CopyClothString(reader.Cursor());
  if (text == nullptr) reader.SetError();
  return text;
}

void LoadEngineLoop(MotionDataReader& reader, PhysicsArray<ClothLoopEntry>& loop) {
  if (!FindClothChunk(reader, 0x1109, 4, true)) return;
  const uint32_t count = reader.ReadU32();
  if (!FindClothArray(reader, 0x110A, count, 8, true)) return;
  loop.SetCapacity(count);
  // SetCapacity's outcome is judged by the capacity it leaves; count is raised only afterwards, so
  // it never covers entries that were not allocated.
  if (loop.capacity != count) {
    reader.SetError();
    return;
  }
  loop.count = count;
  for (uint32_t i = 0; i < count; ++i) {
    loop[i].first = reader.ReadU32();
    loop[i].second = reader.ReadU32();
  }
}

bool CopyEngineLoop(const PhysicsArray<ClothLoopEntry>& source, PhysicsArray<ClothLoopEntry>& target) {
  // The copy is sized to the source's count, so spare capacity is not carried over.
  target.SetCapacity(source.count);
  if (target.capacity != source.count) return false;
  target.count = source.count;
  if (source.count != 0) std::memcpy(target.data, source.data, sizeof(ClothLoopEntry) * source.count);
  return true;
}

void FreeClothString(char*& text) {
  PhysicsFree(text);
  text = nullptr;
}

}  // namespace motion
