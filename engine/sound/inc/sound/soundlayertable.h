#pragma once
// The layer table of a sound-layer modifier (resource "SNL" ".snl"): the
// layers (mutually exclusive sounds, for example the states of a piece of
// music), each with its sound and an optional mix started alongside, and
// the transitions that take the layer player from one layer to another.
// Descriptors and curves named by the table arrive through the preloader.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/container/dynarray.h"

class ColorCurve;
namespace slib {
class SoundDescriptor;
}

struct SoundLayer {
  slib::SoundDescriptor* mp_Sound = nullptr;
  slib::SoundDescriptor* mp_Mix = nullptr;  // kind 5, started beside the sound
  // Entry j: the index of the transition from this layer to layer j.
  uint32_t* au_TransitionIdx = nullptr;
  uint32_t mu32_Id = 0;
  // The keys the descriptors were requested by (the preloader reads them
  // through these holders).
  big::Key m_SoundKey = big::InvalidKey;
  big::Key m_MixKey = big::InvalidKey;
};

// How the player goes from one layer to another. Times are seconds
// relative to the sync point; a duration of 0 evaluates a curve over its
// own input range.
struct SoundLayerTransition {
  enum SyncKind : uint16_t { kSyncAtOnce = 0, kSyncMarker = 1, kSyncEnd = 2 };

  uint16_t mu16_First = 0;   // not used by the player
  uint16_t mu16_Resume = 0;  // 1: the source layer is held paused, and resumed on the way back
  uint16_t mu16_SyncKind = 0;
  uint16_t mu16_BarModulo = 0;  // 0: any marker, else counters that are multiples of it
  uint32_t mu32_CueId = 0;      // 0: any marker
  ColorCurve* mp_FadeOutCurve = nullptr;
  float mf_FadeOutStart = 0.0f;
  float mf_FadeOutDuration = 0.0f;
  float mf_ChainFadeInDuration = 0.0f;
  float mf_ChainFadeOutDuration = 0.0f;
  uint32_t mu32_Spare = 0;  // not used by the player
  ColorCurve* mp_FadeInCurve = nullptr;
  float mf_FadeInStart = 0.0f;
  float mf_FadeInDuration = 0.0f;
  ColorCurve* mp_FilterCurve = nullptr;
  float mf_FilterStart = 0.0f;
  float mf_FilterDuration = 0.0f;
  slib::SoundDescriptor* mp_Sound = nullptr;  // the one-shot transition sound
  float mf_SoundStart = 0.0f;
  big::Key m_SoundKey = big::InvalidKey;
};

class SoundLayerTable {
 public:
  static constexpr uint32_t kNewestVersion = 6;
  static constexpr uint32_t kNoLayer = 0xFFFFFFFF;

  explicit SoundLayerTable(big::Key key) : m_Key(key) {}
  ~SoundLayerTable();
  SoundLayerTable(const SoundLayerTable&) = delete;
  SoundLayerTable& operator=(const SoundLayerTable&) = delete;

  // The preloader's reader of a table key: the table, or null when the
  // resource cannot be opened, is damaged or is newer than version 6.
  static void* Load(const big::Key* key);
  // Drops one preloader reference; the last one frees the table and
  // gives its descriptors and curves back.
  static void Release(SoundLayerTable* table);

  // The transition from layer a to layer b; null for a == b, an index
  // out of range or an index entry not below the transition count.
  const SoundLayerTransition* GetTransition(uint32_t a, uint32_t b) const;
  // The index of a layer id, or kNoLayer.
  uint32_t FindLayer(uint32_t id) const;

  uint32_t GetLayerCount() const { return mu32_LayerCount; }
  const SoundLayer* GetLayer(uint32_t index) const { return index < mu32_LayerCount ? mpp_Layers[index] : nullptr; }
  uint32_t GetTransitionCount() const { return mu32_TransitionCount; }
  const SoundLayerTransition* GetTransitionAt(uint32_t index) const {
    return index < mu32_TransitionCount ? mpp_Transitions[index] : nullptr;
  }

 private:
  friend struct SoundLayerTableReader;
  void RebuildIndex();

  [[maybe_unused]] big::Key m_Key;
  uint32_t mu32_LayerCount = 0;
  SoundLayer** mpp_Layers = nullptr;
  SortedDynArray m_IdIndex;
  uint32_t mu32_TransitionCount = 0;
  SoundLayerTransition** mpp_Transitions = nullptr;
};
