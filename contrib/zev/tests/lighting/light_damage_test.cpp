// Damaged light bodies: a body cut at any length, or with bytes changed,
// never reads past the stream; a load that fails leaves the light exactly
// as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lightsupport.h"
#include "settingsfakes.h"

namespace {

using testsupport::LightBodyValues;
using namespace zev;

// What a load may change of a light.
struct LightSnapshot {
  // A field that a load writes but that is absent here would go unnoticed when a failed load
  // changes it, so a new one must be added here, to the constructor and to operator==.
  uint8_t type, mode, channel, quality, update, bias;
  uint32_t flags, colour, renderMask, visibility;
  float intensity, lodDist, normal, paramA;
  bool hasRecord;
  // Held by value, because the light's own record may be replaced or freed by a later load.
  LightTypeRecord record;
  uint32_t probes, directions;
  // Compared as an address only and never dereferenced.
  const void* mask;

  // mpt_TypeData may be null, as hasRecord records, but mpt_ProbeSet is dereferenced at once and
  // so must exist even for a light that has not been loaded. The record starts zeroed, so two
  // snapshots without one compare equal in the memcmp.
  explicit LightSnapshot(const Light& l)
      : type(l.mu8_Type), mode(l.mu8_Mode), channel(l.mu8_ChannelMask), quality(l.mu8_ShadowQuality),
        update(l.mu8_ShadowUpdate), bias(l.mu8_ShadowBiasScale), flags(l.mu32_Flags), colour(l.mt_Color.mu32_Value),
        renderMask(l.mu32_EditableRenderMask), visibility(l.mu32_DefaultVisibilityMask), intensity(l.mf_Intensity),
        lodDist(l.mf_ShadowLodDist), normal(l.mt_Params.m_normalAttFactor), paramA(l.mf_ShadowParamA),
        hasRecord(l.mpt_TypeData != nullptr), record{}, probes(l.mpt_ProbeSet->m_probes.Count()),
        directions(l.mpt_ProbeSet->m_directions.Count()), mask(l.mpt_MaskTexture) {
    // A bytewise copy that matches the bytewise comparison: pointers inside the record are
    // compared by address and stay owned by the light.
    if (hasRecord) std::memcpy(static_cast<void*>(&record), l.mpt_TypeData, sizeof(record));
  }
  bool operator==(const LightSnapshot& o) const {
    return type == o.type && mode == o.mode && channel == o.channel && quality == o.quality && update == o.update &&
           bias == o.bias && flags == o.flags && colour == o.colour && renderMask == o.renderMask &&
           visibility == o.visibility && intensity == o.intensity && lodDist == o.lodDist && normal == o.normal &&
           paramA == o.paramA && hasRecord == o.hasRecord &&
           std::memcmp(&record, &o.record, sizeof(record)) == 0 && probes == o.probes &&
           directions == o.directions && mask == o.mask;
  }
};

// Each body leads the loader down a different path: an older sun with variance data, a spot with
// shadows and a mask texture, an environment with a texture key, two probe volume formats, and a
// version 1 spot with few fields.
std::vector<LightBodyValues> DamageBodies() {
  std::vector<LightBodyValues> bodies;
  LightBodyValues sun;
  sun.version = 23;
  sun.kind = LightType_Sun;
  sun.flags = 0x1 | LightFlag_VsmParams;
  bodies.push_back(sun);
  LightBodyValues spot;
  spot.kind = LightType_Spot;
  spot.flags = 0x1 | LightFlag_CastShadows;
  spot.maskKey = 0x31;
  bodies.push_back(spot);
  LightBodyValues env;
  env.version = 26;
  env.kind = LightType_SphereEnv;
  env.envKey = 0x32;
  bodies.push_back(env);
  LightBodyValues probes;
  probes.kind = LightType_ProbeVolume;
  probes.probes = testsupport::CubeProbeVolume();
  probes.probes.nx = probes.probes.ny = 4;
  // The cells have to be assigned after nx and ny change, since they must fit the new grid.
  testsupport::AssignProbeCells(probes.probes);
  bodies.push_back(probes);
  // Copied once the grid is complete, so the two probe bodies differ only in the probe data's
  // version.
  LightBodyValues older = probes;
  older.probes.version = 8;
  bodies.push_back(older);
  LightBodyValues tiny;
  tiny.version = 1;
  tiny.kind = LightType_Spot;
  bodies.push_back(tiny);
  return bodies;
}

TEST(LightDamage, ABodyCutAtAnyLengthFailsAndLeavesTheLightAsItWas) {
  settingstest::FakeTextureSource textures;
  for (bool big : {false, true}) {
    for (const LightBodyValues& v : DamageBodies()) {
      const std::vector<uint8_t> whole = testsupport::WriteLightBody(v, big);
      // A light that holds a loaded body of its own.
      Light loaded;
      LightBodyValues first;
      // Kind and colour differ from a new light's, so a failed load that reset the light to
      // defaults would be caught as well as one that overwrote it.
      first.kind = LightType_BoxDir;
      first.colour = 0x123456;
      std::vector<uint8_t> firstBytes = testsupport::WriteLightBody(first, big);
      ASSERT_TRUE(lighttest::LoadBytes(loaded, firstBytes, big, nullptr, &textures));
      const LightSnapshot before(loaded);
      Light fresh;
      const LightSnapshot defaults(fresh);
      // Counted after the first body has loaded, so requests made for that one are not held
      // against the cut bodies.
      const size_t requests = textures.m_Requested.size();
      // Runs from an empty body to one a single byte short; the full length is left out because it
      // has to load. Both lights go through all cuts without being rebuilt, so a change made by
      // one failure would still show at the next.
      for (size_t cut = 0; cut < whole.size(); ++cut) {
        // The cut body alone in a block of its exact size, so that the
        // sanitizer sees any read past it.
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        uint32_t consumed = 0;
        ASSERT_FALSE(lighttest::LoadBytes(loaded, bytes, big, &consumed, &textures)) << "kind " << int(v.kind) << " cut " << cut;
        EXPECT_LE(consumed, cut);
        EXPECT_TRUE(LightSnapshot(loaded) == before) << "cut " << cut;
        ASSERT_FALSE(lighttest::LoadBytes(fresh, bytes, big, nullptr, &textures));
        EXPECT_TRUE(LightSnapshot(fresh) == defaults) << "cut " << cut;
      }
      EXPECT_EQ(textures.m_Requested.size(), requests) << "a failed body requests no texture";
      std::vector<uint8_t> bytes = whole;
      // The same light takes the whole body after all those failures, so they left no state that
      // blocks a later load.
      EXPECT_TRUE(lighttest::LoadBytes(loaded, bytes, big, nullptr, &textures)) << "the whole body loads";
    }
  }
}

TEST(LightDamage, ChangedBytesNeverReadOutsideTheBody) {
  settingstest::FakeTextureSource textures;
  // A fixed seed gives the same damage on each run, so a failure can be repeated. It must not be
  // 0, because the shifts and XORs below would then return 0 for ever.
  uint32_t seed = 0x2468ACE1u;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  uint32_t loadedCount = 0, refusedCount = 0;
  for (const LightBodyValues& v : DamageBodies()) {
    const std::vector<uint8_t> whole = testsupport::WriteLightBody(v, false);
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> bytes = whole;
      // One to four changes; two of them may hit the same byte, and a new value may equal the old
      // one.
      const uint32_t changes = 1 + next() % 4;
      for (uint32_t c = 0; c < changes; ++c) {
        const size_t at = next() % bytes.size();
        // Large counts are the interesting damage: set whole bytes high.
        bytes[at] = static_cast<uint8_t>(next() % 3 == 0 ? 0xFF : next());
      }
      Light light;
      const LightSnapshot defaults(light);
      uint32_t consumed = 0;
      // Either outcome is accepted, since a changed colour byte can still load while a changed
      // count may not. Only the state after a refusal and the bytes consumed are checked.
      if (lighttest::LoadBytes(light, bytes, false, &consumed, &textures)) {
        ++loadedCount;
        // A loaded probe volume's lookups stay inside its arrays.
        LightProbeHit hit;
        // The result is ignored on purpose: damaged probe data may give any answer, and the call
        // is there for the memory it touches. It runs for the other kinds too, whose probe set
        // also exists.
        light.mpt_ProbeSet->Lookup({0.5f, 0.5f, 0.5f}, hit);
      } else {
        ++refusedCount;
        EXPECT_TRUE(LightSnapshot(light) == defaults);
      }
      EXPECT_LE(consumed, bytes.size());
    }
  }
  // With six bodies and 300 rounds each, 1800 loads are tried. Both outcomes have to occur, or one
  // branch above would have tested nothing.
  EXPECT_GT(loadedCount, 0u);
  EXPECT_GT(refusedCount, 0u);
}

}  // namespace
