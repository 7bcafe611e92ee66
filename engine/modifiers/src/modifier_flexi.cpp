/*
 * Holds the settings of one of several flexible behaviours, such as snake, rope or inertia,
 * together with the list of linked objects it works on. The settings live in a variant whose
 * alternative must match mu32_Type, and GetBlock gives null for an alternative that is not active,
 * which is how the code below tells the types apart. Loading parses the block and link keys,
 * ResolveReferences turns the keys into objects, and Reinit prepares the behaviour before
 * PrepareFrame runs it. SetLinkCount keeps the per-link arrays in step with the links and is used
 * by loading, copying and type changes alike.
 */
#include "modifiers/modifier_flexi.h"

#include <new>

#include "world/fieldreader.h"
#include "kernel/big/preloader.h"
#include "kernel/time/timer.h"
#include "world/kindload.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"
#include "world/worldmanager.h"

namespace {

bool FlexiReadFields(Modifier_Flexi& instance, StreamReader& reader) { return instance.ReadFields(reader); }

using worldfile::FieldReader;

// Stored sizes of the per-entry records.
constexpr uint64_t kStoredBlendEntry = 13;
// Four 4-byte floats: the length stiffness and three follow values. The larger record adds 32
// bytes, for the flags, the reference and six limits.
constexpr uint64_t kStoredInertiaEntryOld = 16;
constexpr uint64_t kStoredInertiaEntry = 48;

void ReadSnake(FieldReader& in, uint32_t v, FlexiSnake& s) {
  s.mf_TurnSpeedB = in.F32("mf_TurnSpeedB");
  // Versions below 3 store one turn speed for both fields, so the B value has to be read before it
  // can be copied. The acceleration pair works the same way.
  s.mf_TurnSpeedA = v >= 3 ? in.F32("mf_TurnSpeedA") : s.mf_TurnSpeedB;
  s.mf_LengthBlendRate = in.F32("mf_LengthBlendRate");
  s.mf_TurnAccelB = in.F32("mf_TurnAccelB");
  s.mf_TurnAccelA = v >= 3 ? in.F32("mf_TurnAccelA") : s.mf_TurnAccelB;
  s.mf_LengthFactor = in.F32("mf_LengthFactor");
  s.mu8_OrientMode = in.U8("mu8_OrientMode");
  // Older files leave these three fields at the values the new block was constructed with.
  if (v >= 4) {
    s.mf_BendWeight = in.F32("mf_BendWeight");
    s.mf_TwistWeight = in.F32("mf_TwistWeight");
    s.mf_TwistIncrement = in.F32("mf_TwistIncrement");
  }
  // The vector is present only for orient mode 3, so this test depends on the mode read above.
  if (v >= 8 && s.mu8_OrientMode == 3) s.t_FreeOrient = in.Vec3("mpt_Snake->t_FreeOrient");
}

void ReadRope(FieldReader& in, uint32_t v, FlexiRope& r) {
  r.t_Gravity = in.Vec3("mpt_Rope->t_Gravity");
  r.mf_SegmentLength = in.F32("mf_SegmentLength");
  r.mf_StiffnessFalloff = in.F32("mf_StiffnessFalloff");
  r.mf_Stiffness = in.F32("mf_Stiffness");
  // Fields tied to a version sit between the others in the stream, so the order of these reads is
  // the file format and must not change.
  if (v >= 5) r.mf_Damping = in.F32("mf_Damping");
  for (float& limit : r.mf_Limit) limit = in.F32("mf_Limit");
  for (float& friction : r.mf_Friction) friction = in.F32("mf_Friction");
  r.mu8_OrientMode = in.U8("mu8_OrientMode");
  if (v >= 2) r.mu8_Iterations = in.U8("mu8_Iterations");
  if (v >= 6) r.t_FreeOrient = in.Vec3("mpt_Rope->t_FreeOrient");
}

void ReadBlend(FieldReader& in, FlexiBlend& b) {
  const uint32_t n = in.U32("entry count");
  // The count is checked against the stream before the resize, so a damaged file cannot ask for a
  // huge allocation. Each entry takes 13 bytes: one for the flags and twelve for three weights.
  // The failure is noticed by ReadFields through Failed.
  if (!in.Fits(n, kStoredBlendEntry)) return in.Fail();
  b.m_Entries.resize(n);
  for (FlexiBlendEntry& e : b.m_Entries) {
    e.mu8_Flags = in.U8("flags");
    for (float& w : e.mf_Weight) w = in.F32("weight");
  }
  b.mu32_AimLink = in.U32("mu32_AimLink");
  b.mu8_AimMode = in.U8("mu8_AimMode");
}

void ReadInertia(FieldReader& in, uint32_t v, FlexiInertia& b) {
  const uint32_t n = in.U32("entry count");
  if (!in.Fits(n, v >= 7 ? kStoredInertiaEntry : kStoredInertiaEntryOld)) return in.Fail();
  b.m_Entries.resize(n);
  for (FlexiInertiaEntry& e : b.m_Entries) {
    // Entries of older versions keep their constructed flags, reference and limits; the size test
    // above uses the same version limit.
    if (v >= 7) {
      e.mu32_Flags = in.U32("flags");
      e.mi32_Reference = in.I32("reference");
      for (float& limit : e.mf_Limit) limit = in.F32("limit");
    }
    e.mf_LengthStiffness = in.F32("mf_LengthStiffness");
    for (float& f : e.mf_Follow) f = in.F32("follow");
  }
}

}  // namespace

Modifier_Flexi::Modifier_Flexi() {
  mu32_Kind = kKind;
  // Sets type and block together, so the two agree from the start.
  SetType(kSnake);
}

Modifier_Flexi::~Modifier_Flexi() = default;

ModifierKindFactory& Modifier_Flexi::Factory() {
  static ModifierKindFactoryOf<Modifier_Flexi> factory;
  return factory;
}

void* Modifier_Flexi::ReadFile(const big::Key* key) { return kindload::Read<Modifier_Flexi>(key, &FlexiReadFields); }

void Modifier_Flexi::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  Modifier::Unregister(destroy);
}

Modifier* Modifier_Flexi::Create(void* owner, Modifier* existing) {
  return kindload::Create<Modifier_Flexi>(owner, existing);
}

bool Modifier_Flexi::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_Flexi::ReadFile, owner, ownerKey);
}

void Modifier_Flexi::SetType(uint32_t type) {
  mu32_Type = type;
  switch (type) {
    case kSnake: m_Block.emplace<FlexiSnake>(); break;
    case kRope: m_Block.emplace<FlexiRope>(); break;
    case kBlend: m_Block.emplace<FlexiBlend>(); break;
    case kSnap: m_Block.emplace<FlexiSnap>(); break;
    case kAim: m_Block.emplace<FlexiAim>(); break;
    case kInertia: m_Block.emplace<FlexiInertia>(); break;
    // An unknown type leaves no block, and the parameter functions then find nothing to read or
    // write.
    default: m_Block.emplace<std::monostate>(); break;
  }
  // The new block's per-link arrays follow the links the modifier has.
  std::vector<FlexiLink> links = std::move(m_Links);
  // With no links, SetLinkCount takes the old count as zero and sets up every entry of the new
  // block, not just added ones. The saved links are put back afterwards, keys and objects
  // included.
  m_Links.clear();
  SetLinkCount(uint32_t(links.size()));
  m_Links = std::move(links);
}

bool Modifier_Flexi::ReadFields(StreamReader& reader) {
  FieldReader in(reader);
  const uint32_t v = mu16_Version;
  const uint32_t type = in.U32("type");
  // The block is built apart from the instance, which is changed only after the whole file has
  // been read.
  Block block;
  switch (type) {
    case kSnake: ReadSnake(in, v, block.emplace<FlexiSnake>()); break;
    case kRope: ReadRope(in, v, block.emplace<FlexiRope>()); break;
    case kBlend: ReadBlend(in, block.emplace<FlexiBlend>()); break;
    case kSnap: {
      FlexiSnap& snap = block.emplace<FlexiSnap>();
      // Whether the offset is stored depends on the modifier's flags, so these must already hold
      // the file's values.
      if (mu32_Flags & kFlagD) snap.t_Offset = in.Vec3("mpt_Snap->t_Offset");
      break;
    }
    case kAim: {
      FlexiAim& aim = block.emplace<FlexiAim>();
      aim.mu8_Method = in.U8("method");
      aim.mu8_Axis = in.U8("axis");
      for (uint8_t& spare : aim.mu8_Spare) spare = in.U8("spare");
      break;
    }
    case kInertia: ReadInertia(in, v, block.emplace<FlexiInertia>()); break;
    default: return false;  // no block format: the rest cannot be found
  }
  const uint32_t count = in.U32("link count");
  // Each key takes four bytes; the test comes before the vector is sized.
  if (!in.Fits(count, 4)) return false;
  std::vector<big::Key> keys(count);
  for (big::Key& key : keys) key = in.U32("link key");
  // Also catches a failed entry count in the blend and inertia readers, which return nothing
  // themselves.
  if (in.Failed()) return false;

  mu32_Type = type;
  m_Block = std::move(block);
  // Clearing first makes the old count zero. Blend and inertia entries just read are kept if there
  // is one for each link; otherwise SetLinkCount resets them.
  m_Links.clear();
  SetLinkCount(count);
  for (uint32_t i = 0; i < count; ++i) m_Links[i].m_Key = keys[i];
  return true;
}

void Modifier_Flexi::SetLinkCount(uint32_t count) {
  const uint32_t old = GetLinkCount();
  // Empties the arrays of whichever block is active; the other lookups give null.
  if (count == 0) {
    m_Links = {};
    if (FlexiSnake* snake = GetBlock<FlexiSnake>()) snake->m_RestLengths = {};
    if (FlexiRope* rope = GetBlock<FlexiRope>()) {
      rope->m_Corrections = {};
      rope->m_Velocities = {};
      rope->m_PreviousPositions = {};
      rope->m_Transforms = {};
    }
    if (FlexiBlend* blend = GetBlock<FlexiBlend>()) blend->m_Entries = {};
    if (FlexiInertia* inertia = GetBlock<FlexiInertia>()) inertia->m_Entries = {};
    return;
  }
  m_Links.resize(count);
  if (FlexiSnake* snake = GetBlock<FlexiSnake>()) snake->m_RestLengths.resize(count, 0.0f);
  if (FlexiRope* rope = GetBlock<FlexiRope>()) {
    rope->m_Corrections.resize(count);
    rope->m_Velocities.resize(count);
    rope->m_PreviousPositions.resize(count);
    rope->m_Transforms.resize(count);
  }
  // Entries that already match the count are left alone, which keeps those that came from a file
  // or a copied block.
  if (FlexiBlend* blend = GetBlock<FlexiBlend>(); blend != nullptr && blend->m_Entries.size() != count) {
    blend->m_Entries.resize(count);
    for (uint32_t i = old; i < count; ++i) blend->m_Entries[i] = FlexiBlendEntry();
  }
  // With three entries read but five links, and an old count of zero, all five are reset while the
  // first three keep their flags.
  if (FlexiInertia* inertia = GetBlock<FlexiInertia>(); inertia != nullptr && inertia->m_Entries.size() != count) {
    const size_t existed = inertia->m_Entries.size();
    inertia->m_Entries.resize(count);
    for (uint32_t i = old; i < count; ++i) {
      const uint32_t flags = inertia->m_Entries[i].mu32_Flags;
      inertia->m_Entries[i] = FlexiInertiaEntry();
      if (i < existed) inertia->m_Entries[i].mu32_Flags = flags;
    }
  }
}

Modifier* Modifier_Flexi::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  auto* copy = Modifier::As<Modifier_Flexi>(made);
  if (copy == nullptr) return made;
  copy->mu32_Type = mu32_Type;
  copy->m_Block = m_Block;
  // The per-link state is not copied: the copy starts with zeroed arrays,
  // which its behaviour rebuilds.
  if (FlexiSnake* snake = copy->GetBlock<FlexiSnake>()) snake->m_RestLengths.clear();
  // The arrays are emptied, since a resize alone would keep the source's values in them.
  if (FlexiRope* rope = copy->GetBlock<FlexiRope>()) {
    rope->m_Corrections.clear();
    rope->m_Velocities.clear();
    rope->m_PreviousPositions.clear();
    rope->m_Transforms.clear();
  }
  copy->m_Links.clear();
  // The count is set while the copy has no links, which sizes the emptied arrays. Blend and
  // inertia entries came with the block and stay as they are when their number matches.
  copy->SetLinkCount(GetLinkCount());
  copy->m_Links = m_Links;
  CopyBaseTo(newOwner, copy);
  return copy;
}

void Modifier_Flexi::ResolveReferences() {
  // The key stays in the link, so the objects can be looked up again later.
  for (FlexiLink& link : m_Links) link.mp_Object = WorldManager::ResolveGaoKey(link.m_Key);
}

void Modifier_Flexi::Reinit() {
  Modifier::Reinit();
  InitBehaviour();
}

void Modifier_Flexi::PrepareFrame(float step) { RunFrame(step); }

// --- Parameters ------------------------------------------------------------

float* Modifier_Flexi::SnakeParam(uint64_t address) {
  FlexiSnake* s = GetBlock<FlexiSnake>();
  if (s == nullptr) return nullptr;
  float* params[] = {&s->mf_TurnSpeedB, &s->mf_TurnSpeedA, &s->mf_LengthBlendRate,
                     &s->mf_TurnAccelB, &s->mf_TurnAccelA, &s->mf_LengthFactor,
                     &s->mf_BendWeight, &s->mf_TwistWeight, &s->mf_TwistIncrement};
  // Only the low 16 bits choose the parameter, counted from 1: 0x10004 gives code 4, which is
  // mf_TurnAccelB. The order of the table is therefore part of the address scheme.
  const uint32_t code = uint32_t(address & 0xFFFF);
  return code >= 1 && code <= 9 ? params[code - 1] : nullptr;
}

void Modifier_Flexi::SetFloat(uint64_t address, float value) {
  // Writes to an unknown code, or to a modifier that is not a snake, are ignored.
  if (float* p = SnakeParam(address)) *p = value;
}

float Modifier_Flexi::GetFloat(uint64_t address) {
  const float* p = SnakeParam(address);
  return p != nullptr ? *p : 0.0f;
}

void Modifier_Flexi::SetInt(uint64_t address, uint32_t value, uint32_t) {
  FlexiSnake* s = GetBlock<FlexiSnake>();
  // The value is cut to its low eight bits, so 259 is stored as 3.
  if (s != nullptr && (address & 0xFFFF) == kParamOrientMode) s->mu8_OrientMode = uint8_t(value);
}

uint32_t Modifier_Flexi::GetInt(uint64_t address) {
  const FlexiSnake* s = GetBlock<FlexiSnake>();
  return s != nullptr && (address & 0xFFFF) == kParamOrientMode ? s->mu8_OrientMode : 0;
}

void Modifier_Flexi::SetVector(uint64_t address, const mth::Vector3& value) {
  FlexiInertia* b = GetBlock<FlexiInertia>();
  if (b != nullptr && (address & 0xFFFF) == kParamExternalVelocity) b->t_ExternalVelocity = value;
}

const mth::Vector3* Modifier_Flexi::GetVector(uint64_t address) {
  const FlexiInertia* b = GetBlock<FlexiInertia>();
  // The pointer leads into the active block, so it must not be kept across SetType or a reload,
  // which replace that block.
  return b != nullptr && (address & 0xFFFF) == kParamExternalVelocity ? &b->t_ExternalVelocity : nullptr;
}
