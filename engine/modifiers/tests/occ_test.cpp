#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "modifiers/modifier_occ.h"
#include "modifierstestsupport.h"
#include "testsupport/modifiers/modifierwriters.h"

namespace {

template <class Kind>
bool KindRead(Kind& kind, std::vector<uint8_t> bytes, uint16_t version, bool bigEndian, uint64_t* consumed) {
  MemoryStream stream(bytes.data(), uint32_t(bytes.size()));
  StreamReader reader(&stream, bigEndian);
  kind.mu16_Version = version;
  const bool ok = kind.ReadFields(reader);
  *consumed = stream.Tell();
  return ok;
}

// Cut at every length: refused; scrambled: read within the bytes.
template <class Kind, class Check>
void KindDamage(const std::vector<uint8_t>& whole, uint16_t version, Check unchanged) {
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    Kind kind;
    uint64_t consumed = 0;
    EXPECT_FALSE(KindRead(kind, std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)), version, false,
                          &consumed))
        << cut;
    unchanged(kind);
  }
  uint32_t seed = 7;
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> bytes = whole;
    seed = seed * 1664525u + 1013904223u;
    bytes[(seed >> 8) % bytes.size()] = uint8_t(seed >> 24);
    Kind kind;
    uint64_t consumed = 0;
    if (KindRead(kind, bytes, version, false, &consumed)) {
      EXPECT_LE(consumed, bytes.size());
    }
  }
}

TEST(Occluder, VersionsReadTheirVerticesInEitherByteOrderAndDamageIsRefused) {
  const std::vector<std::array<float, 3>> square = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
  for (bool big : {false, true}) {
    for (uint16_t v : {uint16_t(1), uint16_t(2)}) {
      std::vector<uint8_t> bytes = modtest::WriteOccPayload(square, v, big);
      const size_t size = bytes.size();
      bytes.push_back(0xEE);
      Modifier_OCC occ;
      uint64_t consumed = 0;
      ASSERT_TRUE(KindRead(occ, bytes, v, big, &consumed)) << v;
      EXPECT_EQ(consumed, size);
      // An old file reads no vertices.
      ASSERT_EQ(occ.m_Vertices.size(), v >= 2 ? 4u : 0u) << v;
      if (v >= 2) {
        EXPECT_EQ(occ.m_Vertices[2], mth::Vector3(1, 0, 1));
      }
    }
  }
  std::vector<uint8_t> countPastEnd = modtest::WriteOccPayload(square, 2);
  countPastEnd[0] = 9;
  Modifier_OCC occ;
  uint64_t consumed = 0;
  EXPECT_FALSE(KindRead(occ, countPastEnd, 2, false, &consumed));
  KindDamage<Modifier_OCC>(modtest::WriteOccPayload(square, 2), 2,
                           [](const Modifier_OCC& o) { EXPECT_TRUE(o.m_Vertices.empty()); });
}

TEST(GlobalZone, EachVersionReadsItsFieldsAndOnlyVersion6SkipsTwelveBytes) {
  for (uint16_t v = 1; v <= 7; ++v) {
    for (bool big : {false, true}) {
      std::vector<uint8_t> bytes = modtest::WriteGzPayload(v, big);
      const size_t size = bytes.size();
      bytes.push_back(0xEE);
      Modifier_GZ gz;
      uint64_t consumed = 0;
      ASSERT_TRUE(KindRead(gz, bytes, v, big, &consumed)) << v;
      EXPECT_EQ(consumed, size) << v;
      const Modifier_GZ::Zone& z = gz.m_Zone;
      EXPECT_EQ(z.mu32_Shape, 1u);
      EXPECT_EQ(z.mf_Size2, 4.0f);
      EXPECT_EQ(z.mi32_ZoneId, 5);
      EXPECT_EQ(z.m_Points[3], v >= 2 ? mth::Vector3(4, 4, 4) : mth::Vector3(0, 0, 0)) << v;
      EXPECT_EQ(z.mu32_Slot, v >= 3 ? 6u : 0u) << v;
      EXPECT_EQ(z.m_Offset, v >= 5 ? mth::Vector3(7, 8, 9) : mth::Vector3(0, 0, 0)) << v;
      EXPECT_EQ(z.mu32_PulseWord, v >= 4 ? 10u : 0u) << v;
      EXPECT_EQ(z.mf_PulseRate, v >= 4 ? 11.0f : 1.0f) << v;
      EXPECT_EQ(z.mf_PeriodHigh, v >= 4 ? 15.0f : 1.0f) << v;
    }
  }
  EXPECT_EQ(modtest::WriteGzPayload(6).size(), modtest::WriteGzPayload(5).size() + 12);
  KindDamage<Modifier_GZ>(modtest::WriteGzPayload(7), 7,
                          [](const Modifier_GZ& g) { EXPECT_EQ(g.m_Zone.mi32_ZoneId, -1) << "nothing half-read"; });
}

// A renderer that records the global zones added.
class ZoneRecorder final : public modtest::RendererDouble {
 public:
  bool AddGlobalZone(uint32_t channel, const GlobalZoneEntry& entry) override {
    m_Added.push_back({channel, entry});
    return true;
  }
  std::vector<std::pair<uint32_t, GlobalZoneEntry>> m_Added;
};

TEST(OccluderAndZoneLibraries, VertexCountsVerticesAndScriptZones) {
  Modifier_OCC occPrototype;
  Modifier_GZ gzPrototype;
  modtest::ScriptCalls calls(occPrototype);
  gzPrototype.RegisterAILibrary();
  using C = modtest::ScriptCalls;
  auto* occ = modtest::NewInWindow<Modifier_OCC>();

  // Counts are held to 3..10; the same count again keeps the vertices.
  for (const auto& [asked, kept] : {std::pair{0, 3u}, std::pair{25, 10u}, std::pair{4, 4u}, std::pair{-7, 3u}}) {
    C::Push(int32_t(asked));
    ASSERT_TRUE(C::Run(1, Modifier_OCC::kKind, occ));
    EXPECT_EQ(occ->m_Vertices.size(), kept) << asked;
  }
  C::Push(int32_t(2));
  C::Push(mth::Vector3(1, 2, 3));
  ASSERT_TRUE(C::Run(2, Modifier_OCC::kKind, occ));
  // Outside the table: refused.
  C::Push(int32_t(3));
  C::Push(mth::Vector3(9, 9, 9));
  ASSERT_TRUE(C::Run(2, Modifier_OCC::kKind, occ));
  C::Push(int32_t(3));
  ASSERT_TRUE(C::Run(1, Modifier_OCC::kKind, occ));
  ASSERT_EQ(occ->m_Vertices.size(), 3u);
  EXPECT_EQ(occ->m_Vertices[2], mth::Vector3(1, 2, 3)) << "kept through the same count";

  // Script zones: zone id 0 is stored as -1, the capsule's axis normalised.
  ZoneRecorder recorder;
  auto binding = std::make_unique<modtest::RendererBinding>(&recorder);
  C::Push(int32_t(2));
  C::Push(mth::Vector3(1, 2, 3));
  C::Push(0.5f);
  C::Push(int32_t(0));
  ASSERT_TRUE(C::Run(200, Modifier_GZ::kKind, nullptr));
  C::Push(int32_t(0));
  C::Push(mth::Vector3(0, 0, 0));
  C::Push(mth::Vector3(0, 3, 4));
  C::Push(2.0f);
  C::Push(0.25f);
  C::Push(int32_t(8));
  ASSERT_TRUE(C::Run(201, Modifier_GZ::kKind, nullptr));
  binding.reset();
  ASSERT_EQ(recorder.m_Added.size(), 2u);
  EXPECT_EQ(recorder.m_Added[0].first, 2u);
  EXPECT_EQ(recorder.m_Added[0].second.mu32_Shape, 0u);
  EXPECT_EQ(recorder.m_Added[0].second.mi32_ZoneId, -1);
  EXPECT_EQ(recorder.m_Added[0].second.mf_Size1, 0.5f);
  EXPECT_EQ(recorder.m_Added[0].second.m_Position, mth::Vector3(1, 2, 3));
  EXPECT_EQ(recorder.m_Added[1].second.mu32_Shape, 1u);
  EXPECT_EQ(recorder.m_Added[1].second.mi32_ZoneId, 8);
  EXPECT_EQ(recorder.m_Added[1].second.mf_Size2, 2.0f);
  EXPECT_NEAR(recorder.m_Added[1].second.m_Axis.y, 0.6f, 1e-6f);
  EXPECT_NEAR(recorder.m_Added[1].second.m_Axis.z, 0.8f, 1e-6f);

  auto* gz = modtest::NewInWindow<Modifier_GZ>();
  C::Push(mth::Vector3(4, 5, 6));
  ASSERT_TRUE(C::Run(202, Modifier_GZ::kKind, gz));
  EXPECT_EQ(gz->m_Zone.m_Offset, mth::Vector3(4, 5, 6));
  EXPECT_EQ(AIStack::GetDepth(), 0u);
  modtest::DeleteInWindow(gz);
  modtest::DeleteInWindow(occ);
}

}  // namespace
