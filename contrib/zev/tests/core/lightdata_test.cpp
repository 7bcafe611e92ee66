// The light-data texture's reservations (rows of 128 records, the move to
// the next row, the wrap of the last row, the frame switch), its locks on a
// recording device, and the post-process chain's effects.
#include <cmath>

#include "coresupport.h"
#include "core/base/lightdatatexture.h"
#include "core/frame/postprocesschain.h"
#include "lightingfake.h"

namespace zevcoretest {
namespace {

using zev::LightDataRecord;
using zev::LightDataTexture;

// Reserves count records; returns the row the run went to (from its v).
uint32_t LightDataRowOf(const LightDataRecord& record) {
  // The v coordinate points at the middle of a row, (row + 0.5) / kRows, so multiplying back and
  // cutting off the fraction gives the row: 1.5 / 128 yields 1.
  return static_cast<uint32_t>(record.mf_V * LightDataTexture::kRows);
}

// Runs without a device. Reserve still does its row arithmetic and fills in the record, so
// placement can be tested on its own.
TEST(LightDataTexture, RunsThatDoNotFitTheirRowMoveOnAndTheLastRowWraps) {
  LightDataTexture texture;
  LightDataRecord record{};
  // Starts out non-null, so the null seen after the first call must have been written by Reserve.
  uint8_t* out = reinterpret_cast<uint8_t*>(&record);
  texture.Reserve(&record, &out, 100);
  EXPECT_EQ(out, nullptr) << "nothing locked, nothing to write";
  EXPECT_EQ(LightDataRowOf(record), 0u);
  // A row is 128 records of three texels, 384 in all, and u points at the middle of the run's
  // first texel. The byte count follows from 48 bytes per record: 100 * 48 = 4800.
  EXPECT_FLOAT_EQ(record.mf_U, 0.5f / 384.0f);
  EXPECT_EQ(record.mu16_Bytes, 4800u);
  EXPECT_EQ(record.mu32_Kind, 102u);
  texture.Reserve(&record, &out, 100);
  EXPECT_EQ(LightDataRowOf(record), 1u) << "100 + 100 > 128";
  EXPECT_FLOAT_EQ(record.mf_V, 1.5f / 128.0f);
  EXPECT_FLOAT_EQ(record.mf_U, 0.5f / 384.0f);
  // 100 + 28 is exactly 128, so the run still fits behind the previous one and its u starts at
  // texel 300.
  texture.Reserve(&record, &out, 28);
  EXPECT_EQ(LightDataRowOf(record), 1u) << "exactly full";
  EXPECT_FLOAT_EQ(record.mf_U, (100 * 3 + 0.5f) / 384.0f);

  // Fill rows up to 126; the next run would start on row 127 and wraps.
  while (texture.GetCurrentRow() < 126) texture.Reserve(&record, &out, 128);
  ASSERT_EQ(texture.GetCurrentRow(), 126u);
  ASSERT_EQ(texture.GetRowFill(126), 128u);
  texture.Reserve(&record, &out, 2);
  EXPECT_EQ(LightDataRowOf(record), 0u);
  EXPECT_FLOAT_EQ(record.mf_U, 0.5f / 384.0f) << "row 0 starts again from its first record";
  EXPECT_EQ(texture.GetRowFill(0), 2u);

  // A run longer than a row is refused, the rows untouched.
  texture.Reserve(&record, &out, 129);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(texture.GetRowFill(0), 2u);
  EXPECT_EQ(texture.GetCurrentRow(), 0u);

  // Switches between the two textures and empties the row fills, so a second call comes back to
  // texture 0.
  texture.NextFrame();
  EXPECT_EQ(texture.GetCurrentTexture(), 1u);
  EXPECT_EQ(texture.GetCurrentRow(), 0u);
  EXPECT_EQ(texture.GetRowFill(0), 0u);
  texture.NextFrame();
  EXPECT_EQ(texture.GetCurrentTexture(), 0u);
}

TEST(LightDataTexture, RecordsPerLight) {
  EXPECT_EQ(LightDataTexture::RecordsFor(0), 2u);
  EXPECT_EQ(LightDataTexture::RecordsFor(0x40000000u), 6u);
  // Every bit except 0x40000000 is set, which shows that this bit alone raises the count from 2 to
  // 6.
  EXPECT_EQ(LightDataTexture::RecordsFor(0xBFFFFFFFu), 2u);
}

class LightDataOnDevice : public RendererOnDevice {};

TEST_F(LightDataOnDevice, ReservationsPointIntoTheLockedRowAndTheViewLockRecordsItsSize) {
  ASSERT_TRUE(Attach(0));
  LightDataTexture* texture = zev::g_pLightDataTexture;
  ASSERT_NE(texture, nullptr);
  ASSERT_NE(texture->GetTexture(0), nullptr);
  ASSERT_NE(texture->GetTexture(1), nullptr);
  const dt::Memory memory = dt::TextureMemory(texture->GetTexture(0)->Texture(), 0);
  EXPECT_EQ(memory.pitch, 384u * 16u) << "three float4 texels per record";

  LightDataRecord record{};
  uint8_t* out = nullptr;
  // Allocate is used for the first run because it also locks the texture; the Reserve calls after
  // it hand out pointers into that same lock.
  texture->Allocate(&record, &out, 100);
  ASSERT_TRUE(texture->IsLocked());
  ASSERT_NE(out, nullptr);
  uint8_t* first = out;
  EXPECT_EQ(record.mp_Texture, texture->GetTexture(0));
  texture->Reserve(&record, &out, 20);
  EXPECT_EQ(out, first + 100 * 48) << "the same row, after the first run";
  texture->Reserve(&record, &out, 10);
  // The row held 120 records and ten more would make 130. One pitch is 384 * 16 = 6144 bytes, the
  // start of the next row.
  EXPECT_EQ(out, first + memory.pitch) << "100 + 20 + 10 > 128: the next row, its first record";
  texture->Reserve(&record, &out, 10);
  EXPECT_EQ(out, first + memory.pitch + 10 * 48);
  texture->Unlock();
  EXPECT_FALSE(texture->IsLocked());

  texture->BeginViewWrite();
  EXPECT_TRUE(dt::IsLocked(texture->GetTexture(0)->Texture()));
  texture->EndViewWrite();
  EXPECT_FALSE(dt::IsLocked(texture->GetTexture(0)->Texture()));
  // The size covers whole rows up to the last one used, here 2 * 6144 bytes, although row 1 holds
  // only 20 records.
  EXPECT_EQ(texture->GetWrittenSize(), 2u * memory.pitch) << "rows 0 and 1";
}

// ---- the post-process chain

TEST(PostProcessChain, EffectsComeFromTheLightingCodeAndGoInCreationOrder) {
  // Must outlive both chains: each effect keeps a pointer to this object's log and writes to it
  // when deleted.
  FakeLighting lighting;
  lighting.mu32_MissingEffect = 7;
  auto* first = new zev::PostProcessChain(nullptr, &lighting);
  auto* second = new zev::PostProcessChain(nullptr, &lighting);
  // Two chains ask for 18 effects each. The call is noted before the missing effect is refused, so
  // that request counts too.
  EXPECT_EQ(lighting.CountOf("CreatePostEffect"), 36u);
  // Each chain hands itself to the lighting code: two chains live side by
  // side, neither reached through the other.
  std::vector<const zev::PostProcessChain*> expectedChains(18, first);
  expectedChains.insert(expectedChains.end(), 18, second);
  EXPECT_EQ(lighting.m_EffectChains, expectedChains);
  EXPECT_EQ(second->GetEffect(7), nullptr) << "an effect the lighting code leaves out stays empty";
  EXPECT_NE(second->GetEffect(17), nullptr);
  EXPECT_EQ(second->mu32_UpdateFlags & 3u, 3u);

  lighting.m_EffectLog.clear();
  second->ReleaseTargets();
  // One release for each effect that exists: 18 less the missing one.
  EXPECT_EQ(lighting.m_EffectLog.size(), 17u);
  lighting.m_EffectLog.clear();
  // Deleted by hand while the first chain is still alive, so the log holds only this chain's
  // deletions, in ascending index order.
  delete second;
  std::vector<std::string> expected;
  for (uint32_t i = 0; i < 18; ++i)
    if (i != 7) expected.push_back("delete " + std::to_string(i));
  EXPECT_EQ(lighting.m_EffectLog, expected);
  delete first;
}

TEST(PostProcessChain, AssigningSettingsRaisesBothUpdateFlags) {
  zev::PostProcessChain chain(nullptr, nullptr);
  RenderSettings settings;
  // A new chain already starts with both flags raised, so they are cleared first; otherwise the
  // check would pass even if AssignSettings did nothing.
  chain.mu32_UpdateFlags = 0;
  chain.AssignSettings(settings);
  EXPECT_EQ(chain.mu32_UpdateFlags, 3u);
  EXPECT_EQ(chain.GetEffect(0), nullptr) << "no lighting code bound";
}

}  // namespace
}  // namespace zevcoretest
