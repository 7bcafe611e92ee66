// The tagged parameter stream of effect parameter sets: 32-bit tags, each
// with the payload its effect type gives it, up to the end tag. Tags a
// type does not list carry nothing.
#include <cstring>
#include <initializer_list>

#include "kernel/mem/allocatorinterface.h"
#include "slib/effectparamset.h"
#include "slib/recordreader.h"
#include "slib/soundcurves.h"

namespace slib {

namespace {

constexpr uint32_t kEndTag = 0xFFFFFFFFu;
constexpr uint32_t kMaxAutomationVersion = 2;
constexpr uint32_t kAutomationPadding = 256;

// Widening before the multiplication keeps a large word count from wrapping in 32 bits.
bool SkipWords(RecordReader& in, uint32_t words) { return in.Skip(uint64_t{words} * 4); }

// A count n, then `words` words, then one word more when n passes
// `extraAbove`.
bool SkipCounted(RecordReader& in, uint32_t words, uint32_t extraAbove = 0) {
  // The count does not multiply the payload, it only decides on the one extra word: with 5 words,
  // a count of 0 skips 5 and a count of 3 skips 6.
  uint32_t n = 0;
  in.U32(n);
  return SkipWords(in, words + (n > extraAbove ? 1 : 0));
}

// One word skipped, parameter words 1 to 6, then the level word.
bool ReadSixValues(RecordReader& in, uint32_t* block) {
  SkipWords(in, 1);
  for (uint32_t i = 1; i <= 6; ++i) in.U32(block[i]);
  // The level comes last in the stream but sits first in the block.
  return in.U32(block[0]);
}

// Works on a copy of the block and writes it back only after a complete read, so a damaged record
// leaves the old parameters. Starting from the current values matters for version 0, which stores
// no level and so keeps the present one.
bool ReadReverb(RecordReader& in, uint32_t* block) {
  uint32_t version = 0;
  in.U32(version);
  ReverbBlock r;
  std::memcpy(&r, block, sizeof(r));
  // Shared by the versions that store native fields. They differ only in the level: ahead of the
  // body from version 3 on, behind it in version 1, absent in version 0.
  auto body = [&] {
    in.U32(r.reflectionsDelay);
    for (uint8_t& b : r.bytes) in.U8(b);
    for (float* f : {&r.roomFilterFrequency, &r.roomFilterMain, &r.roomFilterHighFrequency, &r.reflectionsGain,
                     &r.reverbGain, &r.decayTime, &r.density, &r.roomSize})
      in.F32(*f);
  };
  if (version >= 3) {
    in.I32(r.level);
    body();
  } else if (version == 2) {
    I3dl2Record legacy = {};
    in.U32(legacy.first);
    in.I32(legacy.room);
    in.I32(legacy.roomHighFrequency);
    in.F32(legacy.decayTime);
    in.F32(legacy.decayHighFrequencyRatio);
    in.I32(legacy.reflections);
    in.F32(legacy.reflectionsDelay);
    in.I32(legacy.reverb);
    in.F32(legacy.reverbDelay);
    in.F32(legacy.diffusion);
    in.F32(legacy.density);
    in.F32(legacy.highFrequencyReference);
    // These seven bytes and the word after them are read only to move past them; the conversion
    // waits until the whole record has arrived.
    for (uint32_t i = 0; i < 7; ++i) in.U8(legacy.unused[i]);
    uint32_t c = 0;
    in.U32(c);
    if (in.Ok()) ConvertI3DL2ToNative(legacy, &r);
  } else {
    body();
    if (version == 1) in.I32(r.level);
  }
  if (in.Ok()) std::memcpy(block, &r, sizeof(r));
  return in.Ok();
}

}  // namespace

// Replaces the automation list. The count is checked against what the stream can hold before
// memory is requested, and a refused count leaves the old list in place. A count of 0 just empties
// it.
bool EffectParamSet::ReadAutomation(RecordReader& in) {
  uint32_t count = 0;
  // Each entry holds at least its version word.
  if (!in.U32(count) || !in.CanHold(count, 4)) return false;
  FreeAutomation();
  if (!count) return true;
  m_pAutomation = static_cast<AutomationEntry*>(mem::GetAllocator()->Alloc(sizeof(AutomationEntry) * count));
  if (!m_pAutomation) return in.Fail();
  // The allocation is raw memory, so each entry gets its default value before m_AutomationCount
  // covers it. FreeAutomation can then walk the list even if reading stops halfway.
  for (uint32_t i = 0; i < count; ++i) m_pAutomation[i] = AutomationEntry();
  m_AutomationCount = count;
  for (uint32_t i = 0; i < count && in.Ok(); ++i) {
    AutomationEntry& e = m_pAutomation[i];
    uint32_t version = 0;
    in.U32(version);
    // For a higher version only the version word is consumed, and the entry keeps its defaults.
    if (version > kMaxAutomationVersion) continue;
    in.U32(e.word1);
    in.U32(e.word3);
    in.U32(e.word4);
    in.U32(e.word5);
    in.U32(e.word0);
    uint32_t key = 0;
    in.U32(key);
    // The curve is requested only once its key has really been read.
    if (in.Ok()) RequestCurve(key, &e.curve);
    in.Skip(kAutomationPadding);
  }
  return in.Ok();
}

// The type is chosen first because the same tag differs between types: 0xEA55 is the level for an
// echo, the whole block for a reverb and eight skipped words for a distortion. False ends the loop
// in Read.
bool EffectParamSet::ReadTag(RecordReader& in, uint32_t tag) {
  uint32_t* block = m_Block;
  auto level = [&] {
    int32_t value = 0;
    if (in.I32(value)) SetLevel(value);
    return in.Ok();
  };
  switch (m_Type) {
    case kEcho:
      switch (tag) {
        case 0xEA50: return SkipWords(in, 12);
        case 0xEA51: return SkipWords(in, 6);
        case 0xEA52: return ReadAutomation(in);
        case 0xEA53: return SkipCounted(in, 5);
        case 0xEA54: return SkipCounted(in, 4);
        case 0xEA55: return level();
        case 0xEA56: return SkipWords(in, 40);
        case 0xEA57:
          SkipWords(in, 1);
          for (uint32_t i = 0; i < 3; ++i) in.U32(block[i]);
          return in.Ok();
        default: return true;
      }
    case kReverb:
      switch (tag) {
        case 0xEA50: return SkipWords(in, 31);
        case 0xEA51: return SkipWords(in, 29);
        case 0xEA52: return ReadAutomation(in);
        case 0xEA53: return SkipCounted(in, 28);
        case 0xEA54: return SkipCounted(in, 10);
        case 0xEA55: return ReadReverb(in, block);
        case 0xEA56: {
          // This word selects the length of the rest: 0 skips 11 words, 1 skips 12, and 2 or more
          // skips 19.
          uint32_t v = 0;
          in.U32(v);
          return SkipWords(in, v >= 2 ? 19 : (v == 1 ? 12 : 11));
        }
        case 0xEA57: return level();
        default: return true;
      }
    case kEqualiser:
      switch (tag) {
        case 0xEA51: return SkipWords(in, 11);
        case 0xEA52: return ReadAutomation(in);
        case 0xEA53: return SkipCounted(in, 10);
        case 0xEA54: return level();
        // Here the extra word needs a count of 2 or more, so a count of 1 skips 16 words and 2
        // skips 17.
        case 0xEA55: return SkipCounted(in, 16, 1);
        case 0xEA56:
          SkipWords(in, 1);
          in.U32(block[0]);
          // The stream puts the level ahead of the frequency, the block the other way round: band
          // 1 fills words 5, 4 and 6 in that order.
          for (uint32_t b = 0; b < 4; ++b) {
            in.U32(block[2 + 3 * b]);  // band level
            in.U32(block[1 + 3 * b]);  // centre frequency
            in.U32(block[3 + 3 * b]);  // bandwidth
          }
          return in.Ok();
        default: return true;
      }
    case kFlanger:
      switch (tag) {
        case 0xEA50: return SkipWords(in, 10);
        case 0xEA51: return SkipWords(in, 7);
        case 0xEA52: return ReadAutomation(in);
        case 0xEA53: return SkipCounted(in, 6);
        case 0xEA54: return SkipCounted(in, 4);
        case 0xEA55: return level();
        case 0xEA56: return ReadSixValues(in, block);
        default: return true;
      }
    case kDistortion:
      switch (tag) {
        case 0xEA51: return SkipWords(in, 6);
        case 0xEA52: return ReadAutomation(in);
        case 0xEA53: return SkipCounted(in, 5);
        case 0xEA54: return level();
        case 0xEA55: return SkipWords(in, 8);
        case 0xEA56: return ReadSixValues(in, block);
        default: return true;
      }
    case kFlanger2:
      switch (tag) {
        case 0xEA51: return SkipWords(in, 7);
        case 0xEA52: return ReadAutomation(in);
        case 0xEA53: return SkipCounted(in, 6);
        case 0xEA54: return level();
        case 0xEA55: return ReadSixValues(in, block);
        default: return true;
      }
    case kCompressor:
      switch (tag) {
        case 0xAAAA: return ReadSixValues(in, block);
        case 0xAAAB: return ReadAutomation(in);
        default: return true;
      }
    default: return true;
  }
}

// A capture set has no parameters, so it succeeds without touching the stream. For other types,
// tags read before a failure stay applied even though the result is false.
bool EffectParamSet::Read(StreamReader& reader) {
  if (m_Type == kCapture) return true;
  RecordReader in(reader);
  uint32_t tag = 0;
  // A stream that ends before its end tag is damaged.
  while (in.U32(tag) && tag != kEndTag)
    if (!ReadTag(in, tag)) break;
  return in.Ok();
}

}  // namespace slib
