/*
 * Loads a table of sound layers and the transitions between them, and answers lookups by layer id
 * and by pair of layers. Each of the n layers stores n indices into one shared transition list, so
 * a pair is found with two array reads. Load first reads the whole resource in stored order,
 * guided by its version, and drops the table if a read fails; only an accepted table gets its id
 * index and sends requests for sounds, mixes and curves. The table owns its layers and
 * transitions, and Release settles with the preloader when it is deleted.
 */
#include "sound/soundlayertable.h"

#include <cstring>
#include <new>
#include <vector>

#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "script/scriptreader.h"
#include "slib/engine.h"
#include "slib/mixdescriptors.h"
#include "slib/prefetchcache.h"
#include "slib/soundcurves.h"

namespace {

// The smallest stored layer (kind and sound key) and transition (three
// 16-bit words and eleven 32-bit fields at the oldest version).
constexpr uint64_t kLayerMinBytes = 8;
// This makes 50 bytes; a version 6 transition adds one 16-bit word and five floats and takes 72.
constexpr uint64_t kTransitionMinBytes = 6 + 11 * 4;

bool LayerReadFloat(scriptio::Reader& reader, float* out, const char* field) {
  uint32_t bits = 0;
  if (!reader.U32(&bits, field)) return false;
  std::memcpy(out, &bits, sizeof(float));
  return true;
}

// Without an engine nothing is unloaded and only the pointer is cleared.
void LayerUnloadDescriptor(slib::SoundDescriptor** holder) {
  if (*holder && slib::g_Engine) slib::g_Engine->UnloadDescriptor(*holder);
  *holder = nullptr;
}

void LayerFreeTransition(SoundLayerTransition* t) {
  if (!t) return;
  slib::ReleaseCurve(&t->mp_FadeOutCurve);
  slib::ReleaseCurve(&t->mp_FadeInCurve);
  slib::ReleaseCurve(&t->mp_FilterCurve);
  LayerUnloadDescriptor(&t->mp_Sound);
  delete t;
}

}  // namespace

// The fields of the stored table, read and checked in storage order.
struct SoundLayerTableReader {
  scriptio::Reader& reader;
  SoundLayerTable& table;
  uint32_t version;

  // A table of n layers needs at least n * (8 + 4n) bytes, so 96 for 4 layers. The count is first
  // held against 8 bytes a layer, which bounds n before its square comes into play.
  bool Layers() {
    uint32_t n = 0;
    if (!reader.U32(&n, "layer count")) return false;
    // Each layer also holds one transition index per layer.
    if (!reader.Fits(n, kLayerMinBytes, "layers") || !reader.Fits(n, kLayerMinBytes + uint64_t{n} * 4, "layers"))
      return false;
    if (n == 0) return true;
    // The pointers start as null and the count is set before the loop, so a failure halfway leaves
    // a table that the destructor can walk.
    table.mpp_Layers = new (std::nothrow) SoundLayer*[n]();
    if (!table.mpp_Layers) return reader.Fail("out of memory");
    table.mu32_LayerCount = n;
    for (uint32_t i = 0; i < n; ++i) {
      auto* layer = new (std::nothrow) SoundLayer;
      if (!layer) return reader.Fail("out of memory");
      table.mpp_Layers[i] = layer;
      // Version 0 stores no id, so there the layer's position serves as its id.
      layer->mu32_Id = i;
      uint32_t kind = 0;
      if (!reader.U32(&kind, "sound kind") || !reader.U32(&layer->m_SoundKey, "sound key")) return false;
      m_Kinds.push_back(kind);  // travels with the request, made once the table is accepted
      if (version >= 5 && !reader.U32(&layer->m_MixKey, "mix key")) return false;
      if (version >= 1 && !reader.U32(&layer->mu32_Id, "layer id")) return false;
      layer->au_TransitionIdx = new (std::nothrow) uint32_t[n]();
      if (!layer->au_TransitionIdx) return reader.Fail("out of memory");
      for (uint32_t j = 0; j < n; ++j)
        if (!reader.U32(&layer->au_TransitionIdx[j], "transition index")) return false;
    }
    return true;
  }

  bool Curve(big::Key* key) { return reader.U32(key, "curve key"); }

  // Fields that an older version lacks keep the values the transition was created with. Curve keys
  // and sound kind go to the caller's arrays, since only Request needs them.
  bool Transition(SoundLayerTransition& t, big::Key curveKeys[3], uint32_t* soundKind) {
    uint32_t spare = 0;
    if (!reader.U16(&t.mu16_First, "first word")) return false;
    if (version >= 6 && !reader.U16(&t.mu16_Resume, "resume")) return false;
    if (!reader.U16(&t.mu16_SyncKind, "sync kind") || !reader.U16(&t.mu16_BarModulo, "bar modulo") ||
        !reader.U32(&t.mu32_CueId, "cue id") || !Curve(&curveKeys[0]))
      return false;
    if (version >= 4 && !LayerReadFloat(reader, &t.mf_FadeOutDuration, "fade-out duration")) return false;
    if (!LayerReadFloat(reader, &t.mf_FadeOutStart, "fade-out start") || !reader.U32(&spare, "spare word"))
      return false;
    t.mu32_Spare = spare;
    if (version >= 5 && (!LayerReadFloat(reader, &t.mf_ChainFadeInDuration, "chain fade-in") ||
                         !LayerReadFloat(reader, &t.mf_ChainFadeOutDuration, "chain fade-out")))
      return false;
    if (!Curve(&curveKeys[1])) return false;
    if (version >= 4 && !LayerReadFloat(reader, &t.mf_FadeInDuration, "fade-in duration")) return false;
    if (!LayerReadFloat(reader, &t.mf_FadeInStart, "fade-in start") || !Curve(&curveKeys[2])) return false;
    if (version >= 4 && !LayerReadFloat(reader, &t.mf_FilterDuration, "filter duration")) return false;
    return LayerReadFloat(reader, &t.mf_FilterStart, "filter start") && reader.U32(soundKind, "sound kind") &&
           reader.U32(&t.m_SoundKey, "sound key") && LayerReadFloat(reader, &t.mf_SoundStart, "sound start");
  }

  bool Transitions() {
    uint32_t m = 0;
    if (!reader.U32(&m, "transition count") || !reader.Fits(m, kTransitionMinBytes, "transitions")) return false;
    if (m == 0) return true;
    table.mpp_Transitions = new (std::nothrow) SoundLayerTransition*[m]();
    if (!table.mpp_Transitions) return reader.Fail("out of memory");
    table.mu32_TransitionCount = m;
    // Three slots per transition: number 2 uses 6, 7 and 8 for fade-out, fade-in and filter. The
    // arrays get their full size up front because Transition writes through pointers into them.
    m_CurveKeys.resize(size_t{m} * 3, big::InvalidKey);
    m_TransitionKinds.resize(m, 0);
    for (uint32_t i = 0; i < m; ++i) {
      table.mpp_Transitions[i] = new (std::nothrow) SoundLayerTransition;
      if (!table.mpp_Transitions[i]) return reader.Fail("out of memory");
      if (!Transition(*table.mpp_Transitions[i], &m_CurveKeys[size_t{i} * 3], &m_TransitionKinds[i])) return false;
    }
    return true;
  }

  // Old layouts: version 1 and older kept a dead transition at index 1;
  // versions 3 to 5 carry a block the engine does not use.
  bool Tail() {
    // The entry had to be read to reach the ones stored after it. Its slot becomes null, which
    // GetTransition passes on as no transition and Request skips. A plain delete is enough, as no
    // sound or curve has been requested yet.
    if (version <= 1 && table.mu32_TransitionCount >= 2) {
      delete table.mpp_Transitions[1];
      table.mpp_Transitions[1] = nullptr;
    }
    if (version < 3 || version > 5) return true;
    uint32_t flag = 0, k = 0;
    if (!reader.U32(&flag, "block flag")) return false;
    if (flag == 0) return true;
    if (!reader.U32(&k, "block width")) return false;
    // Two bytes per layer and unit of width: 6 layers with width 5 make 60 bytes. The size is
    // compared as a 64-bit value before it is narrowed for Skip.
    const uint64_t bytes = uint64_t{table.mu32_LayerCount} * k * 2;
    if (bytes > reader.Remaining()) return reader.Fail("old block beyond the resource");
    return reader.Skip(static_cast<uint32_t>(bytes));
  }

  // The requests go out once the whole table was accepted, so that the
  // preloader never writes into a table that was dropped.
  void Request() {
    slib::SoundPrefetchCache* cache = slib::g_Engine ? slib::g_Engine->GetPrefetchCache() : nullptr;
    for (uint32_t i = 0; i < table.mu32_LayerCount; ++i) {
      SoundLayer* layer = table.mpp_Layers[i];
      // The addresses handed out lie inside the separately allocated layers and transitions, which
      // stay in place until the destructor runs.
      slib::RequestDescriptor(&layer->m_SoundKey, reinterpret_cast<void**>(&layer->mp_Sound), m_Kinds[i]);
      if (cache && layer->m_SoundKey != big::InvalidKey) cache->AddPersistentKey(layer->m_SoundKey);
      if (version >= 5)
        slib::RequestDescriptor(&layer->m_MixKey, reinterpret_cast<void**>(&layer->mp_Mix),
                                slib::MixDescriptor::kKind);
    }
    for (uint32_t i = 0; i < table.mu32_TransitionCount; ++i) {
      SoundLayerTransition* t = table.mpp_Transitions[i];
      if (!t) continue;
      slib::RequestCurve(m_CurveKeys[size_t{i} * 3], &t->mp_FadeOutCurve);
      slib::RequestCurve(m_CurveKeys[size_t{i} * 3 + 1], &t->mp_FadeInCurve);
      slib::RequestCurve(m_CurveKeys[size_t{i} * 3 + 2], &t->mp_FilterCurve);
      slib::RequestDescriptor(&t->m_SoundKey, reinterpret_cast<void**>(&t->mp_Sound), m_TransitionKinds[i]);
    }
  }

  std::vector<uint32_t> m_Kinds;
  std::vector<big::Key> m_CurveKeys;
  std::vector<uint32_t> m_TransitionKinds;
};

// Also frees a table whose reading broke off: null layers are skipped here and null transitions by
// LayerFreeTransition.
SoundLayerTable::~SoundLayerTable() {
  for (uint32_t i = 0; i < mu32_LayerCount; ++i)
    if (SoundLayer* layer = mpp_Layers[i]) {
      LayerUnloadDescriptor(&layer->mp_Sound);
      LayerUnloadDescriptor(&layer->mp_Mix);
      delete[] layer->au_TransitionIdx;
      delete layer;
    }
  delete[] mpp_Layers;
  for (uint32_t i = 0; i < mu32_TransitionCount; ++i) LayerFreeTransition(mpp_Transitions[i]);
  delete[] mpp_Transitions;
}

void* SoundLayerTable::Load(const big::Key* key) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!key || !files || !files->OpenFile(*key, &stream, 0) || !stream) return nullptr;
  StreamReader stored(stream, false);
  scriptio::Reader reader(stored, *key);
  big::FileHeader header;
  auto* table = new (std::nothrow) SoundLayerTable(*key);
  if (!table) {
    files->CloseFile(stream);
    return nullptr;
  }
  uint32_t version = 0;
  // The version starts at 0 and is set only after the stored one has passed the check.
  SoundLayerTableReader fields{reader, *table, 0, {}, {}, {}};
  if (header.Read(stored) == 0) {
    reader.Fail("bad resource header");
  } else if (reader.U32(&version, "version") && version > kNewestVersion) {
    reader.Fail("version newer than 6");
  } else if (!reader.Failed()) {
    fields.version = version;
    // The results need no keeping, since the reader remembers a failure and is asked below.
    // Transitions follow the layers in storage, so they are not tried after a failed layer.
    if (fields.Layers() && fields.Transitions()) fields.Tail();
  }
  // Closed before the outcome is looked at, so that the refused and the accepted table share it.
  files->CloseFile(stream);
  if (reader.Failed()) {
    APP_Log("Sound layer table %08X refused: %s", *key, reader.Reason());
    delete table;
    return nullptr;
  }
  // FindLayer answers from this index alone, so it must exist before the table is handed out.
  table->RebuildIndex();
  fields.Request();
  return table;
}

// Maps each layer's id to its array position: a layer with id 40 stored third is found as 2. Every
// layer pointer must be set, and a change to ids or layers calls for a new run.
void SoundLayerTable::RebuildIndex() {
  m_IdIndex.Free();
  m_IdIndex.Init(sizeof(uint32_t), 10, false);
  m_IdIndex.SetDeferredSort(true);
  for (uint32_t i = 0; i < mu32_LayerCount; ++i) m_IdIndex.Insert(mpp_Layers[i]->mu32_Id, &i);
  m_IdIndex.SetDeferredSort(false);
}

void SoundLayerTable::Release(SoundLayerTable* table) {
  if (!table) return;
  // Others may still hold the table, so it is deleted only when the preloader's Release returns
  // true or there is no preloader.
  if (loa::Interface* preloader = loa::g_pInterface; preloader && !preloader->Release(table)) return;
  delete table;
}

// Takes layer positions, not ids. A stored index at or beyond the transition count means that the
// pair has no transition, and a layer has none to itself.
const SoundLayerTransition* SoundLayerTable::GetTransition(uint32_t a, uint32_t b) const {
  if (a >= mu32_LayerCount || b >= mu32_LayerCount || a == b) return nullptr;
  const uint32_t t = mpp_Layers[a]->au_TransitionIdx[b];
  return t < mu32_TransitionCount ? mpp_Transitions[t] : nullptr;
}

// The payload is the layer position written by RebuildIndex, copied out bytewise because Find
// returns an untyped pointer. An unknown id gives kNoLayer, so callers compare the result with the
// layer count before using it, as Play does.
uint32_t SoundLayerTable::FindLayer(uint32_t id) const {
  uint32_t index = kNoLayer;
  if (const void* payload = m_IdIndex.Find(id, nullptr)) std::memcpy(&index, payload, sizeof(index));
  return index;
}
