// Effect parameter sets: defaults, copies, comparison and blending by the
// kind of each block field, and the legacy reverb conversion.
#include "slib/effectparamset.h"

#include <cmath>
#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "slib/soundcurves.h"

namespace slib {

namespace {

// How a block word blends and compares.
enum FieldKind : uint8_t { kUnused, kFloat, kSigned, kUnsigned, kBytes };

// Only the first `words` entries count; those a table leaves out are zero, which is kUnused.
struct BlockLayout {
  uint32_t words;
  FieldKind kinds[EffectParamSet::kBlockWords];
};

// A null result means an unknown type, while the capture type gets a valid layout of zero words.
// Creation, blending and comparison refuse a null layout, so a new type needs an entry here first.
const BlockLayout* LayoutOf(int32_t type) {
  static const BlockLayout kEcho = {3, {kSigned, kFloat, kFloat}};
  static const BlockLayout kReverb = {13,
                                      {kSigned, kUnsigned, kBytes, kBytes, kBytes, kFloat, kFloat, kFloat, kFloat,
                                       kFloat, kFloat, kFloat, kFloat}};
  static const BlockLayout kEqualiser = {
      13, {kSigned, kFloat, kSigned, kFloat, kFloat, kSigned, kFloat, kFloat, kSigned, kFloat, kFloat, kSigned, kFloat}};
  static const BlockLayout kFlanger = {7, {kSigned, kUnsigned, kSigned, kFloat, kFloat, kFloat, kFloat}};
  static const BlockLayout kSixFloats = {7, {kSigned, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat}};
  static const BlockLayout kNone = {0, {}};
  switch (type) {
    case EffectParamSet::kEcho: return &kEcho;
    case EffectParamSet::kReverb: return &kReverb;
    case EffectParamSet::kEqualiser: return &kEqualiser;
    case EffectParamSet::kCapture: return &kNone;
    case EffectParamSet::kFlanger:
    case EffectParamSet::kFlanger2: return &kFlanger;
    case EffectParamSet::kDistortion:
    case EffectParamSet::kCompressor: return &kSixFloats;
    default: return nullptr;
  }
}

// Copying the bytes keeps the bit pattern and avoids reading an integer through a float pointer,
// which the aliasing rules forbid.
float AsFloat(uint32_t word) {
  float f;
  std::memcpy(&f, &word, sizeof(f));
  return f;
}
uint32_t FromFloat(float f) {
  uint32_t word;
  std::memcpy(&word, &f, sizeof(word));
  return word;
}

// Truncation toward zero that saturates instead of overflowing.
uint32_t TruncUnsigned(float v, float limit) {
  // Written as a negated test so that NaN also becomes 0. With a limit of 255, 300 gives 255 and
  // 5.5 gives 5.
  if (!(v > 0.0f)) return 0;
  return v >= limit ? static_cast<uint32_t>(limit) : static_cast<uint32_t>(v);
}

}  // namespace

// Returns null for an unknown type or a failed allocation; otherwise the set already holds its
// defaults.
EffectParamSet* CreateEffectParamSet(int32_t type) {
  if (!LayoutOf(type)) return nullptr;
  EffectParamSet* set = mem::New<EffectParamSet>(type);
  if (set) set->SetDefaults();
  return set;
}

void DeleteEffectParamSet(EffectParamSet* set) { mem::Delete(set); }

EffectParamSet::~EffectParamSet() { FreeAutomation(); }

// Curves are released before the array that holds their pointers goes. Resetting the pointer and
// count lets this run again on an empty list, as the destructor, ReadAutomation and CopyFrom may
// do.
void EffectParamSet::FreeAutomation() {
  for (uint32_t i = 0; i < m_AutomationCount; ++i) ReleaseCurve(&m_pAutomation[i].curve);
  if (m_pAutomation) mem::GetAllocator()->Free(m_pAutomation);
  m_pAutomation = nullptr;
  m_AutomationCount = 0;
}

uint32_t EffectParamSet::GetBlockWords() const {
  const BlockLayout* layout = LayoutOf(m_Type);
  return layout ? layout->words : 0;
}

void EffectParamSet::Clear() { std::memset(m_Block, 0, sizeof(uint32_t) * GetBlockWords()); }

// Clears first, so words not named below, such as the level in word 0, start at zero. The values
// must follow the order in LayoutOf, since blending and comparison read the block through it.
void EffectParamSet::SetDefaults() {
  Clear();
  switch (m_Type) {
    case kEcho:
      m_Block[1] = FromFloat(0.1f);
      m_Block[2] = FromFloat(0.5f);
      break;
    case kReverb: {
      ReverbBlock r = {0, 5, {5, 5, 6, 6, 27, 27, 8, 8, 8, 4, 8, 4}, 5000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 100.0f, 100.0f};
      std::memcpy(m_Block, &r, sizeof(r));
      break;
    }
    case kEqualiser: {
      const float centres[4] = {100.0f, 800.0f, 2000.0f, 10000.0f};
      for (uint32_t b = 0; b < 4; ++b) {
        m_Block[1 + 3 * b] = FromFloat(centres[b]);
        m_Block[2 + 3 * b] = 0;
        m_Block[3 + 3 * b] = FromFloat(1.0f);
      }
      break;
    }
    case kFlanger:
    case kFlanger2: {
      m_Block[1] = 1;
      // The two flanger types share a layout and differ here only in this word.
      m_Block[2] = m_Type == kFlanger ? 90 : 0;
      const float values[4] = {1.1f, 0.4f, 0.25f, 0.05f};
      for (uint32_t i = 0; i < 4; ++i) m_Block[3 + i] = FromFloat(values[i]);
      break;
    }
    case kDistortion:
    case kCompressor: {
      const float distortion[6] = {7.39f, 8.0f, 0.55f, 0.03f, 1.0f, 0.575f};
      const float compressor[6] = {-10.0f, 10.0f, 0.26f, 0.32f, 0.1f, 5.4f};
      const float* values = m_Type == kDistortion ? distortion : compressor;
      for (uint32_t i = 0; i < 6; ++i) m_Block[1 + i] = FromFloat(values[i]);
      break;
    }
    default: break;
  }
}

// Copies the block and the automation list but not m_Type, so both sets should be of one type. The
// self test matters because FreeAutomation would destroy the source. If the allocation fails, the
// list stays empty and the block is still copied.
void EffectParamSet::CopyFrom(const EffectParamSet& other) {
  if (&other == this) return;
  FreeAutomation();
  if (other.m_AutomationCount) {
    m_pAutomation = static_cast<AutomationEntry*>(
        mem::GetAllocator()->Alloc(sizeof(AutomationEntry) * other.m_AutomationCount));
    if (m_pAutomation) {
      m_AutomationCount = other.m_AutomationCount;
      for (uint32_t i = 0; i < m_AutomationCount; ++i) {
        m_pAutomation[i] = other.m_pAutomation[i];
        // The struct copy also brought the other set's curve pointer. It is cleared so that
        // ShareCurve starts from an empty slot and does not treat it as one this set already
        // holds.
        m_pAutomation[i].curve = nullptr;
        ShareCurve(&m_pAutomation[i].curve, other.m_pAutomation[i].curve);
      }
    }
  }
  std::memcpy(m_Block, other.m_Block, sizeof(m_Block));
}

// Copies the block alone; Clone also takes the automation list.
EffectParamSet* EffectParamSet::CloneParams() const {
  EffectParamSet* copy = CreateEffectParamSet(m_Type);
  if (copy) std::memcpy(copy->m_Block, m_Block, sizeof(m_Block));
  return copy;
}

EffectParamSet* EffectParamSet::Clone() const {
  EffectParamSet* copy = CreateEffectParamSet(m_Type);
  if (copy) copy->CopyFrom(*this);
  return copy;
}

// Writes a * A + b * B into this set, word by word according to its kind. The weights are not
// normalised, so they should add up to 1 for a plain crossfade. A type mismatch changes nothing.
// Both words are read before the result is stored, so this set may itself be A or B.
void EffectParamSet::Blend(float a, const EffectParamSet& A, float b, const EffectParamSet& B) {
  const BlockLayout* layout = LayoutOf(m_Type);
  if (!layout || A.m_Type != m_Type || B.m_Type != m_Type) return;
  for (uint32_t w = 0; w < layout->words; ++w) {
    const uint32_t x = A.m_Block[w], y = B.m_Block[w];
    switch (layout->kinds[w]) {
      case kFloat: m_Block[w] = FromFloat(a * AsFloat(x) + b * AsFloat(y)); break;
      case kSigned:
        m_Block[w] = static_cast<uint32_t>(
            RoundLevel(a * static_cast<float>(static_cast<int32_t>(x)) + b * static_cast<float>(static_cast<int32_t>(y))));
        break;
      case kUnsigned:
        // The limit is 2^32 - 256, the largest float that still fits in 32 unsigned bits.
        m_Block[w] = TruncUnsigned(a * static_cast<float>(x) + b * static_cast<float>(y), 4294967040.0f);
        break;
      case kBytes: {
        uint32_t result = 0;
        // Each byte blends by itself so nothing carries into its neighbour: 8 and 4 at half weight
        // each give 6, and 5 and 6 give 5 after truncation.
        for (uint32_t k = 0; k < 4; ++k) {
          const float v = a * static_cast<float>((x >> (8 * k)) & 0xFF) + b * static_cast<float>((y >> (8 * k)) & 0xFF);
          result |= TruncUnsigned(v, 255.0f) << (8 * k);
        }
        m_Block[w] = result;
        break;
      }
      default: break;
    }
  }
}

// Compares the block only, not the automation. Floats may differ by 1e-7, which is below the
// spacing of floats from 1 upward, so larger values must match exactly. Sets of an unknown type
// are not equal even to themselves.
bool EffectParamSet::Equals(const EffectParamSet& other) const {
  const BlockLayout* layout = LayoutOf(m_Type);
  if (other.m_Type != m_Type || !layout) return false;
  for (uint32_t w = 0; w < layout->words; ++w) {
    if (layout->kinds[w] == kFloat) {
      if (std::fabs(AsFloat(m_Block[w]) - AsFloat(other.m_Block[w])) > 1e-7f) return false;
    } else if (m_Block[w] != other.m_Block[w]) {
      return false;
    }
  }
  return true;
}

// Converts hundredths of a decibel to decibels, so a room of -1000 gives -10, and seconds to
// milliseconds. All twelve bytes are set, so none keeps an earlier value.
void ConvertI3DL2ToNative(const I3dl2Record& in, ReverbBlock* out) {
  out->level = static_cast<int32_t>(in.first);
  uint8_t* bytes = out->bytes;  // reverb delay, rear delay, positions, matrices, diffusions, EQ
  bytes[1] = 5;
  bytes[2] = bytes[3] = 6;
  bytes[4] = bytes[5] = 27;
  out->roomSize = 100.0f;
  bytes[9] = 4;
  bytes[11] = 6;
  out->roomFilterMain = static_cast<float>(in.room) * 0.01f;
  out->roomFilterHighFrequency = static_cast<float>(in.roomHighFrequency) * 0.01f;
  const float r = in.decayHighFrequencyRatio;
  out->decayTime = in.decayTime;
  if (r >= 1.0f) {
    // At a ratio of 1 or more the cut goes to bytes[8] and the decay time is stretched by the
    // ratio. A ratio of 2 gives -1.2, truncated to -1 and stored as 7; 8 stands for no cut and 0
    // for the deepest. Ratios below 1 use bytes[10] the same way.
    int32_t i = static_cast<int32_t>(-4.0f * std::log10(r));
    if (i < -8) i = -8;
    bytes[8] = static_cast<uint8_t>(i < 0 ? i + 8 : 8);
    bytes[10] = 8;
    out->decayTime = in.decayTime * r;
  } else {
    bytes[8] = 8;
    // A ratio of 0 or below has no logarithm: it takes the deepest cut.
    int32_t i = r > 0.0f ? static_cast<int32_t>(4.0f * std::log10(r)) : -8;
    if (i < -8) i = -8;
    bytes[10] = static_cast<uint8_t>(i < 0 ? i + 8 : 8);
  }
  float reflections = in.reflectionsDelay * 1000.0f;
  // Keeps the delay within 1 to 299 before the cast: 0.5 seconds would be 500 and becomes 299. The
  // negated test below also turns NaN into 1.
  if (reflections >= 300.0f) reflections = 299.0f;
  if (!(reflections > 1.0f)) reflections = 1.0f;
  out->reflectionsDelay = static_cast<uint32_t>(reflections);
  float reverbDelay = in.reverbDelay * 1000.0f;
  if (reverbDelay >= 85.0f) reverbDelay = 84.0f;
  bytes[0] = static_cast<uint8_t>(reverbDelay > 0.0f ? reverbDelay : 0.0f);
  out->reflectionsGain = static_cast<float>(in.reflections) * 0.01f;
  out->reverbGain = static_cast<float>(in.reverb) * 0.01f;
  // Scales a percentage to 0 to 15, so 100 gives 15 and 50 truncates to 7. The clamp keeps the
  // cast to a byte in range.
  float diffusion = in.diffusion * 15.0f * 0.01f;
  diffusion = diffusion > 0.0f ? (diffusion < 255.0f ? diffusion : 255.0f) : 0.0f;
  bytes[6] = bytes[7] = static_cast<uint8_t>(diffusion);
  out->density = in.density;
  out->roomFilterFrequency = in.highFrequencyReference;
}

}  // namespace slib
