// The effect description: its file byte for byte, reading it back, the
// merge of a fresh scan into a stored description, and damaged files.
#include <cstring>
#include <memory>
#include <string>

#include "device/effectdescription.h"
#include "device/effectsources.h"
#include "device/shaderdefines.h"
#include "shadersupport.h"
#include "tollix/math/hash.h"
#include "devicetestaccess.h"

namespace zevtest {
namespace {

using namespace zev;

const char* kOpaque =
    "#ifdef USE_FOG\n#endif\nM_DECL_BCONST(bool, Wet, 2);\nbool f() { return Wet; }\n"
    "technique Main < COMPIL_FLAG_REGCOUNT = 32; > { pass { VertexShader = compile vs_3_0 VS(); "
    "PixelShader = compile ps_3_0 PS(); } }\n";

class Description : public ShaderFolders {
 protected:
  // A fresh description of the current sources.
  std::unique_ptr<EffectDescription> Scan(EffectDescription* previous = nullptr) {
    EXPECT_TRUE(m_Sources.Build(m_Shaders.c_str()));
    auto d = std::make_unique<EffectDescription>(&zev::GraphicsDeviceTestAccess::m_DefineTables(*m_device));
    d->BuildFromSources(m_Sources, previous);
    return d;
  }
  // Merges a fresh scan into stored; returns whether it changed.
  bool MergeScan(EffectDescription* stored) {
    auto fresh = Scan(stored);
    stored->mp_Previous = fresh.get();
    const bool changed = stored->Merge();
    stored->mp_Previous = nullptr;
    return changed;
  }
  static std::vector<std::string> Keys(const EffectDescription& d) {
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < d.Count(); ++i) keys.push_back(d[i].mp_Key + std::string(":") + std::to_string(d[i].mu8_Age));
    return keys;
  }
  EffectSourceList m_Sources;
};

TEST_F(Description, FileIsWrittenByteForByteAndReadBack) {
  Write("Shaders/Opaque.fx", kOpaque);
  Write("Shaders/Sub/Empty.fx", "float4 nothing;");
  zev::GraphicsDeviceTestAccess::m_DefineTables(*m_device).m_Vertex.mu32_Stamp = 0x11223344;
  zev::GraphicsDeviceTestAccess::m_DefineTables(*m_device).m_Pixel.mu32_Stamp = 0x55667788;
  auto d = Scan();
  ASSERT_EQ(d->Count(), 2u);

  ByteWriter w;
  w.U32(24).U32(0x11223344).U32(0x55667788).U32(2);
  // opaque.fx: one technique, the define USE_FOG, the bool constant Wet.
  w.Str("opaque.fx").U32(Tollix::Hash::Crc32(kOpaque, std::strlen(kOpaque))).U16(1u << 2).U8(0).U32(1).U32(1);
  w.Str("Main").Str("VS").Str("PS").U8(4).U16(0).U16(32).U16(0).U16(0).U8(0);
  w.U32(1).Str("USE_FOG").U8(0);
  w.Str("Wet").U8(2).U8(1).U32(static_cast<uint32_t>(std::strstr(kOpaque, "M_DECL") - kOpaque));
  w.Str("sub\\empty.fx").U32(Tollix::Hash::Crc32("float4 nothing;", 15)).U16(0).U8(0).U32(0).U32(0).U32(0);
  const std::vector<uint8_t> expected = w.WithLength();

  uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(d->WriteImage(&data, &size));
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), expected);
  delete[] data;

  ASSERT_TRUE(d->Write(m_Cache.c_str(), "FxDescription_PC.fxd", 0));
  EXPECT_EQ(Read("Cache/FxDescription_PC.fxd"), expected);
  EffectDescription back(&zev::GraphicsDeviceTestAccess::m_DefineTables(*m_device));
  bool old = true;
  ASSERT_TRUE(back.Read(m_Cache.c_str(), "FxDescription_PC.fxd", &old));
  EXPECT_FALSE(old);
  ASSERT_TRUE(back.WriteImage(&data, &size));
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), expected);
  delete[] data;
  EXPECT_EQ(back.FindEffect("SUB/empty.fx"), 1);
  EXPECT_EQ(back.FindTechnique(0, "Main"), 0);
  EXPECT_EQ(back.FindTechnique(0, "main"), 143);  // case counts
  EXPECT_EQ(back.FindDefine(0, "USE_FOG"), 1u);
  EXPECT_EQ(back.FindEffect("missing.fx"), 255);

  // Other define stamps: ignored and kept; another version: deleted and,
  // below 24, reported as the old format.
  zev::GraphicsDeviceTestAccess::m_DefineTables(*m_device).m_Pixel.mu32_Stamp = 1;
  EXPECT_FALSE(back.Read(m_Cache.c_str(), "FxDescription_PC.fxd", &old));
  EXPECT_TRUE(Exists("Cache/FxDescription_PC.fxd"));
  std::vector<uint8_t> v23 = expected;
  v23[4] = 23;
  WriteBytes("Cache/FxDescription_PC.fxd", v23);
  EXPECT_FALSE(back.Read(m_Cache.c_str(), "FxDescription_PC.fxd", &old));
  EXPECT_TRUE(old);
  EXPECT_FALSE(Exists("Cache/FxDescription_PC.fxd"));
}

TEST_F(Description, MergeKeepsPositionsAndAgesWhatVanished) {
  Write("Shaders/b.fx", kOpaque);
  Write("Shaders/c.fx", "technique T { VertexShader = compile vs_3_0 V(); }");
  auto stored = Scan();
  // Unchanged sources: nothing changes, every parse was taken over.
  EXPECT_FALSE(MergeScan(stored.get()));
  {
    auto again = Scan(stored.get());
    EXPECT_EQ((*again)[0].mu32_Changed, 0u);
    EXPECT_EQ((*again)[0].m_Techniques.Count(), 1u);
  }

  // A new effect sorting first moves the others up; the moved ones are
  // parsed again (their stored source CRCs sit at other positions).
  Write("Shaders/a.fx", "float4 x;");
  EXPECT_TRUE(MergeScan(stored.get()));
  EXPECT_EQ(Keys(*stored), (std::vector<std::string>{"a.fx:0", "b.fx:0", "c.fx:0"}));
  EXPECT_EQ((*stored)[1].mu32_Changed, 1u);

  // The last effect removed: it stays at the end and ages once per rebuild,
  // each rebuild reporting a change.
  SYS_DeleteFile((m_Shaders + "/c.fx").c_str());
  EXPECT_TRUE(MergeScan(stored.get()));
  EXPECT_EQ(Keys(*stored), (std::vector<std::string>{"a.fx:0", "b.fx:0", "c.fx:1"}));
  EXPECT_TRUE(MergeScan(stored.get()));
  EXPECT_EQ(Keys(*stored), (std::vector<std::string>{"a.fx:0", "b.fx:0", "c.fx:2"}));

  // An effect removed from the front is aged where it stands, moved behind
  // and aged again.
  SYS_DeleteFile((m_Shaders + "/a.fx").c_str());
  EXPECT_TRUE(MergeScan(stored.get()));
  EXPECT_EQ(Keys(*stored), (std::vector<std::string>{"b.fx:0", "a.fx:2", "c.fx:3"}));

  // A new define is appended, the old ones keep their bits; a changed
  // register count is taken over.
  std::string changed = std::string("#ifdef AAA_FIRST\n#endif\n") + kOpaque;
  changed.replace(changed.find("= 32"), 4, "= 16");
  Write("Shaders/b.fx", changed);
  EXPECT_TRUE(MergeScan(stored.get()));
  const EffectEntry& b = (*stored)[0];
  ASSERT_EQ(b.m_Defines.Count(), 2u);
  EXPECT_STREQ(b.m_Defines[0].mp_Name, "USE_FOG");
  EXPECT_STREQ(b.m_Defines[1].mp_Name, "AAA_FIRST");
  EXPECT_EQ(b.m_Techniques[0].RegisterCount(), 16);
  EXPECT_EQ(stored->FindDefine(0, "AAA_FIRST"), 2u);
  EXPECT_EQ(b.mu32_SourceCrc, Tollix::Hash::Crc32(changed.data(), changed.size()));
}

TEST_F(Description, DamagedFilesAreRefusedWithoutHarm) {
  Write("Shaders/Opaque.fx", kOpaque);
  Write("Shaders/Two.fx", "technique A { VertexShader = compile vs_3_0 V(); PixelShader = compile ps_3_0 P(); }");
  auto d = Scan();
  uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(d->WriteImage(&data, &size));
  const std::vector<uint8_t> good(data, data + size);
  delete[] data;

  // A huge effect count in a short file fails before any allocation.
  std::vector<uint8_t> huge = good;
  for (int i = 16; i < 20; ++i) huge[i] = 0xFF;
  EffectDescription read;
  uint32_t version = 0;
  EXPECT_FALSE(read.ReadImage(huge.data(), static_cast<uint32_t>(huge.size()), nullptr, &version));
  EXPECT_EQ(read.Count(), 0u);

  std::mt19937 random(1234);
  int accepted = 0;
  for (int round = 0; round < 400; ++round) {
    const std::vector<uint8_t> bad = Damage(good, random);
    if (read.ReadImage(bad.data(), static_cast<uint32_t>(bad.size()), nullptr, &version)) {
      ++accepted;
      // Whatever was accepted is whole: it writes out again.
      ASSERT_TRUE(read.WriteImage(&data, &size));
      delete[] data;
    }
  }
  EXPECT_LT(accepted, 400);
  ASSERT_TRUE(read.ReadImage(good.data(), static_cast<uint32_t>(good.size()), nullptr, &version));
  EXPECT_EQ(read.Count(), 2u);
}

}  // namespace
}  // namespace zevtest
