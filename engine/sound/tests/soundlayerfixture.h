#pragma once
// Writers of sound-layer tables ("SNL") in the stored layout of each
// version, with fields named by what the layer player makes of them.
#include <cstdint>
#include <vector>

#include "kernel/big/key.h"
#include "testsupport/resource/resourcefilewriter.h"

namespace soundtest {

struct StoredLayer {
  uint32_t kind;
  big::Key soundKey;
  big::Key mixKey;  // version 5 and later
  uint32_t id;      // version 1 and later
  std::vector<uint32_t> transitionIndices;
};

struct StoredTransition {
  uint16_t first = 0;
  uint16_t resume = 0;  // version 6 and later
  uint16_t syncKind = 0;
  uint16_t barModulo = 0;
  uint32_t cueId = 0;
  big::Key fadeOutCurve = big::InvalidKey;
  float fadeOutDuration = 0.0f;  // version 4 and later
  float fadeOutStart = 0.0f;
  uint32_t spare = 0;
  float chainFadeIn = 0.0f;   // version 5 and later
  float chainFadeOut = 0.0f;  // version 5 and later
  big::Key fadeInCurve = big::InvalidKey;
  float fadeInDuration = 0.0f;  // version 4 and later
  float fadeInStart = 0.0f;
  big::Key filterCurve = big::InvalidKey;
  float filterDuration = 0.0f;  // version 4 and later
  float filterStart = 0.0f;
  uint32_t soundKind = 4;
  big::Key soundKey = big::InvalidKey;
  float soundStart = 0.0f;
};

// Every field a value of its own, so that a field read from the wrong
// place shows.
inline StoredTransition DistinctTransition(big::Key soundKey) {
  StoredTransition t;
  t.first = 7;
  t.resume = 1;
  t.syncKind = 1;
  t.barModulo = 4;
  t.cueId = 0x61;
  t.fadeOutDuration = 2.0f;
  t.fadeOutStart = 0.25f;
  t.spare = 0x5EA;
  t.chainFadeIn = 0.5f;
  t.chainFadeOut = 0.75f;
  t.fadeInDuration = 3.0f;
  t.fadeInStart = -0.1f;
  t.filterDuration = 4.0f;
  t.filterStart = 0.125f;
  t.soundKey = soundKey;
  t.soundStart = 0.375f;
  return t;
}

// The table; versions 3 to 5 end with the old block (flag, width and
// layers x width x 2 bytes) when blockWidth is not 0, else with a 0 flag.
inline testsupport::ResourceFileWriter LayerTableWriter(uint32_t version, const std::vector<StoredLayer>& layers,
                                                         const std::vector<StoredTransition>& transitions,
                                                         uint32_t blockWidth) {
  testsupport::ResourceFileWriter w(testsupport::TypeKey("SNL"), 0);
  w.U32(version).U32(static_cast<uint32_t>(layers.size()));
  for (const StoredLayer& l : layers) {
    w.U32(l.kind).U32(l.soundKey);
    if (version >= 5) w.U32(l.mixKey);
    if (version >= 1) w.U32(l.id);
    for (uint32_t index : l.transitionIndices) w.U32(index);
  }
  w.U32(static_cast<uint32_t>(transitions.size()));
  for (const StoredTransition& t : transitions) {
    w.U16(t.first);
    if (version >= 6) w.U16(t.resume);
    w.U16(t.syncKind).U16(t.barModulo).U32(t.cueId).U32(t.fadeOutCurve);
    if (version >= 4) w.F32(t.fadeOutDuration);
    w.F32(t.fadeOutStart).U32(t.spare);
    if (version >= 5) w.F32(t.chainFadeIn).F32(t.chainFadeOut);
    w.U32(t.fadeInCurve);
    if (version >= 4) w.F32(t.fadeInDuration);
    w.F32(t.fadeInStart).U32(t.filterCurve);
    if (version >= 4) w.F32(t.filterDuration);
    w.F32(t.filterStart).U32(t.soundKind).U32(t.soundKey).F32(t.soundStart);
  }
  if (version >= 3 && version <= 5) {
    w.U32(blockWidth != 0 ? 1 : 0);
    if (blockWidth != 0) {
      w.U32(blockWidth);
      const std::vector<uint8_t> block(layers.size() * blockWidth * 2, 0xEE);
      w.Bytes(block.data(), block.size());
    }
  }
  return w;
}

inline std::vector<uint8_t> LayerTableBytes(uint32_t version, const std::vector<StoredLayer>& layers,
                                            const std::vector<StoredTransition>& transitions,
                                            uint32_t blockWidth = 0) {
  return LayerTableWriter(version, layers, transitions, blockWidth).Build();
}

}  // namespace soundtest
