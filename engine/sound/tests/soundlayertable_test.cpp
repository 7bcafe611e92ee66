// The layer table of the sound-layer modifier: the stored fields of every
// version, the two lookups, damaged tables and the release of what the
// table requested.
#include <gtest/gtest.h>

#include <vector>

#include "slib/prefetchcache.h"
#include "sound/soundlayertable.h"
#include "soundkitfixture.h"
#include "soundlayerfixture.h"

namespace {

using soundtest::LayerTableBytes;
using soundtest::StoredLayer;
using soundtest::StoredTransition;

// Builds layer tables byte by byte, loads them as resources under a key and compares the result
// with what was stored. LoadTable puts the bytes into the fixture's file store first, because Load
// is given only a key and finds the data through it. A table that loads belongs to the calling
// test, which must hand it to SoundLayerTable::Release; the reference counts of the preloader then
// show whether everything requested was returned. Refused tables come back as null and need no
// release.
class SoundLayerTableTest : public soundtest::SoundKitTest {
 protected:
  SoundLayerTable* LoadTable(const std::vector<uint8_t>& bytes, big::Key key) {
    m_Files.Add(key, bytes);
    // The request lives only for this call, so the address passed to Load must not be kept by the
    // table.
    loa::Request request{key, 0, nullptr, nullptr};
    return static_cast<SoundLayerTable*>(SoundLayerTable::Load(&request.m_Key));
  }
};

TEST_F(SoundLayerTableTest, EachVersionReadsItsOwnFieldsInStorageOrder) {
  slib::SoundDescriptor* sound = Blank(1.0f);
  slib::SoundDescriptor* transitionSound = Blank(0.5f);
  const big::Key soundKey = Loaded(sound), transitionKey = Loaded(transitionSound);
  struct VersionRow {
    uint32_t version;
    bool idsStored, mixRead, extrasRead, chainRead, resumeRead, secondDropped;
  };
  // Ids are stored from version 1, durations and a kept second transition from 4, the mix key and
  // chain fades from 5, the resume value from 6.
  const VersionRow rows[] = {
      {0, false, false, false, false, false, true}, {1, true, false, false, false, false, true},
      {4, true, false, true, false, false, false},  {5, true, true, true, true, false, false},
      {6, true, true, true, true, true, false},
  };
  big::Key key = 0x7100;
  for (const VersionRow& r : rows) {
    SCOPED_TRACE(r.version);
    StoredTransition t = soundtest::DistinctTransition(transitionKey);
    // The ids 70 and 50 differ from the positions 0 and 1, so a stored id cannot be mistaken for
    // the position that version 0 puts in its place.
    const std::vector<StoredLayer> layers = {{4, soundKey, 0x9999, 70, {0, 1}}, {4, soundKey, 0x9999, 50, {1, 0}}};
    SoundLayerTable* table = LoadTable(LayerTableBytes(r.version, layers, {t, t}, 2), key++);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->GetLayerCount(), 2u);
    const SoundLayer* first = table->GetLayer(0);
    EXPECT_EQ(first->mu32_Id, r.idsStored ? 70u : 0u);
    EXPECT_EQ(table->GetLayer(1)->mu32_Id, r.idsStored ? 50u : 1u);
    EXPECT_EQ(first->mp_Sound, sound);
    EXPECT_EQ(first->m_MixKey, r.mixRead ? 0x9999u : big::InvalidKey);
    EXPECT_EQ(first->au_TransitionIdx[1], 1u);

    ASSERT_EQ(table->GetTransitionCount(), 2u);
    const SoundLayerTransition* stored = table->GetTransitionAt(0);
    ASSERT_NE(stored, nullptr);
    // The count stays 2 even in versions 0 and 1, where the second entry is null, so code that
    // walks the transitions must test each pointer.
    EXPECT_EQ(table->GetTransitionAt(1) == nullptr, r.secondDropped);
    EXPECT_EQ(stored->mu16_First, 7u);
    EXPECT_EQ(stored->mu16_Resume, r.resumeRead ? 1u : 0u);
    EXPECT_EQ(stored->mu16_SyncKind, 1u);
    EXPECT_EQ(stored->mu16_BarModulo, 4u);
    EXPECT_EQ(stored->mu32_CueId, 0x61u);
    EXPECT_FLOAT_EQ(stored->mf_FadeOutStart, 0.25f);
    EXPECT_FLOAT_EQ(stored->mf_FadeOutDuration, r.extrasRead ? 2.0f : 0.0f);
    EXPECT_EQ(stored->mu32_Spare, 0x5EAu);
    EXPECT_FLOAT_EQ(stored->mf_ChainFadeInDuration, r.chainRead ? 0.5f : 0.0f);
    EXPECT_FLOAT_EQ(stored->mf_ChainFadeOutDuration, r.chainRead ? 0.75f : 0.0f);
    // The negative start must survive loading: it is neither clamped to zero nor dependent on the
    // version, unlike the duration that follows.
    EXPECT_FLOAT_EQ(stored->mf_FadeInStart, -0.1f);
    EXPECT_FLOAT_EQ(stored->mf_FadeInDuration, r.extrasRead ? 3.0f : 0.0f);
    EXPECT_FLOAT_EQ(stored->mf_FilterStart, 0.125f);
    EXPECT_FLOAT_EQ(stored->mf_FilterDuration, r.extrasRead ? 4.0f : 0.0f);
    EXPECT_EQ(stored->mp_Sound, transitionSound);
    EXPECT_FLOAT_EQ(stored->mf_SoundStart, 0.375f);
    // The layer sounds stay prefetched for the table's whole life.
    EXPECT_TRUE(Engine()->GetPrefetchCache()->IsPersistentKey(soundKey));
    SoundLayerTable::Release(table);
  }
  // Every reference the tables took was given back.
  EXPECT_EQ(m_Preloader.GetRefCount(sound), 1);
  // Both stored transitions name this sound. One reference leaked by each of the five tables would
  // leave 6 here instead of 1.
  EXPECT_EQ(m_Preloader.GetRefCount(transitionSound), 1);
}

TEST_F(SoundLayerTableTest, LookupsRefuseTheDiagonalIndicesOutOfRangeAndUnknownIds) {
  // Layer 0 goes to layer 1 through transition 0 and to layer 2 through
  // index 9, which the table does not have.
  const std::vector<StoredLayer> layers = {
      {4, 0, 0, 30, {0, 0, 9}}, {4, 0, 0, 10, {1, 0, 0}}, {4, 0, 0, 20, {0, 1, 0}}};
  StoredTransition t = soundtest::DistinctTransition(0);
  SoundLayerTable* table = LoadTable(LayerTableBytes(6, layers, {t, t}), 0x7200);
  ASSERT_NE(table, nullptr);
  // Every diagonal entry stored above is 0, a valid transition index, so the null must come from
  // the two layers being equal and not from the index.
  for (uint32_t a = 0; a < 3; ++a) EXPECT_EQ(table->GetTransition(a, a), nullptr);
  EXPECT_EQ(table->GetTransition(0, 1), table->GetTransitionAt(0));
  // Layer 2 stores {0, 1, 0}; its entry for target 1 is 1, hence the second transition. The source
  // picks the layer, the target picks the entry.
  EXPECT_EQ(table->GetTransition(2, 1), table->GetTransitionAt(1));
  EXPECT_EQ(table->GetTransition(0, 2), nullptr);
  // With three layers, 3 is the first index out of range; it is tried as target here and as source
  // next.
  EXPECT_EQ(table->GetTransition(0, 3), nullptr);
  EXPECT_EQ(table->GetTransition(3, 0), nullptr);
  // The ids 30, 10 and 20 are out of order, so the lookup may not rely on sorting, and it returns
  // the layer's position.
  EXPECT_EQ(table->FindLayer(30), 0u);
  EXPECT_EQ(table->FindLayer(10), 1u);
  EXPECT_EQ(table->FindLayer(20), 2u);
  EXPECT_EQ(table->FindLayer(40), SoundLayerTable::kNoLayer);
  SoundLayerTable::Release(table);
}

TEST_F(SoundLayerTableTest, DamagedOrNewerTablesAreRefusedWithoutReadingPastTheirEnd) {
  const std::vector<StoredLayer> layers = {{4, 0, 0, 1, {0, 0}}, {4, 0, 0, 2, {0, 0}}};
  const StoredTransition t = soundtest::DistinctTransition(0);
  big::Key key = 0x7300;
  for (uint32_t version : {4u, 6u}) {
    const testsupport::ResourceFileWriter writer = soundtest::LayerTableWriter(version, layers, {t}, version == 4 ? 3 : 0);
    const std::vector<uint8_t> whole = writer.Build();
    // The uncut table has to load first; otherwise the refusals below could have a cause other
    // than the cut.
    SoundLayerTable* complete = LoadTable(whole, key++);
    ASSERT_NE(complete, nullptr);
    SoundLayerTable::Release(complete);
    // Every cut inside the payload (the old block of version 4 included).
    const size_t header = whole.size() - writer.Payload().size();
    // The first cut leaves the header with an empty payload, the last one lacks a single byte.
    for (size_t cut = header; cut < whole.size(); ++cut)
      EXPECT_EQ(LoadTable(std::vector<uint8_t>(whole.begin(), whole.begin() + cut), key++), nullptr)
          << "version " << version << " cut " << cut;
  }
  // Counts far beyond the resource and a version newer than 6.
  for (uint32_t count : {0xFFFFFFFFu, 0x10000u}) {
    // The payload is only 16 bytes. With one index per pair of layers, 0x10000 layers would need
    // 0x100000000 indices, which wraps to 0 in 32 bits, so a size check must not multiply in that
    // width.
    testsupport::ResourceFileWriter w(testsupport::TypeKey("SNL"), 0);
    w.U32(6).U32(count).U32(4).U32(0);
    EXPECT_EQ(LoadTable(w.Build(), key++), nullptr) << count;
  }
  EXPECT_EQ(LoadTable(LayerTableBytes(7, layers, {t}), key++), nullptr);
  // The sound keys in this test are all 0, so neither the complete nor the refused tables may
  // leave an entry in the preloader's counts.
  EXPECT_EQ(m_Preloader.m_Counts.size(), 0u);
}

}  // namespace
