// The demo's sound network, its floor, sounds and script.
#include "testsupport/sound/demosoundnetwork.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "testsupport/scriptdata/demosoundscript.h"
#include "testsupport/sound/bankwriters.h"
#include "testsupport/sound/demosound.h"
#include "testsupport/sound/snfwriter.h"
#include "testsupport/sound/wavewriter.h"
#include "testsupport/zev/geometrywriter.h"

namespace soundwriters {

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint16_t kNetworkKind = 23;
constexpr uint16_t kNetworkFileVersion = 10;
constexpr uint16_t kScriptKind = 0;
constexpr uint32_t kItemKind = 3;
constexpr uint32_t kChoiceKind = 7;
// Engine listener 100: sound micro 0.
constexpr uint32_t kMicro0Listener = 100;
// The network answers occlusion questions for table 0.
constexpr uint32_t kOccludesTable0 = 0x4;
constexpr uint32_t kApplyWish = 0x4;

// Two quads at z 0, each of two triangles facing up (the probe ray's
// way); each triangle's surface words name its area for both tables.
geotest::Geometry Floor() {
  geotest::Geometry g;
  const float b = kDemoAreaBoundary;
  g.points = {-10, b, 0, 10, b, 0, 10, 10, 0, -10, 10, 0, -10, -10, 0, 10, -10, 0};
  geotest::Element e;
  e.name = "soundfloor";
  e.triangles = {geotest::Tri(0, 1, 2), geotest::Tri(0, 2, 3), geotest::Tri(4, 5, 1), geotest::Tri(4, 1, 0)};
  g.elements = {e};
  g.hasLinks = true;
  g.links = {{{0, 0}, {0, 0}, {1, 1}, {1, 1}}};
  geotest::VertexBlock vb;
  vb.data.resize(g.points.size() * 4);
  std::memcpy(vb.data.data(), g.points.data(), vb.data.size());
  g.vertexBlock = vb;
  geotest::PartTable p;
  p.version = 6;
  p.ranges = {geotest::Range{12, 0, 0, 0}};
  geotest::Chunk c;
  c.indices = {0, 1, 2, 0, 2, 3, 4, 5, 1, 4, 1, 0};
  p.chunks = {c};
  g.partTable = p;
  g.declaration = 0x1;
  g.vertexFormat = 0x1;
  g.remap = {0, 1, 2, 3, 4, 5};
  g.boundsHalf[0] = 10;
  g.boundsHalf[1] = 10;
  g.boundsHalf[2] = 0.01f;
  return g;
}


// A choice of version 6 over the two items, played in sequence.
std::vector<uint8_t> Choice(uint32_t first, uint32_t second) {
  RecordWriter w = NewRecord(false);
  w.U32(6).U32(2).U16(0x0010).U32(3).U32(0);
  w.AddRef(first, 0, kItemKind).AddRef(second, 0, kItemKind);
  return w.Build();
}

// Network version 0 (one table): no binds, areas 0 and 1, the floor, the
// identity placement.
testsupport::SnfBytes Network(uint32_t floor) {
  testsupport::SnfBytes b;
  b.U32(0);
  b.U32(0);
  b.U32(2).Record(0, 0x40000).Record(1, 0x40000);
  b.Placement(floor);
  return b;
}

std::vector<uint8_t> NetworkFile(const DemoSoundNetworkKeys& keys) {
  RecordWriter w(testsupport::TypeKey("SNF"), 1);
  // Applied by default: the network steps with its owner.
  w.U32(0xC0DEC0DE).U16(kNetworkFileVersion);
  w.U32(kKitAppliedByDefault).U16(kNetworkKind).U16(0).U32(0);
  const testsupport::SnfBytes network = Network(keys.m_Floor);
  w.Bytes(network.bytes.data(), network.bytes.size());
  // The listener (an engine listener), the banks of tables 0 and 1, the
  // listener's height, no bind order (no binds), the flags, the probe depth.
  const uint8_t engineListener = 1;
  w.Bytes(&engineListener, 1).U32(kMicro0Listener);
  w.U32(keys.m_AreaBank).U32(0);
  w.F32(1.0f);
  w.U32(kOccludesTable0).F32(500.0f);
  return w.Build();
}

}  // namespace

std::vector<uint8_t> DemoToneWave(uint32_t hertz, uint32_t length) {
  std::vector<int16_t> samples(length);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * hertz * static_cast<double>(i) / kRate));
  soundtest::WaveFileWriter w;
  w.Riff().Zorq(0, 0).Format(1, 1, kRate).Data(soundtest::PcmBytes(samples));
  return w.Build();
}

void AddDemoSoundNetwork(vazizirtest::DemoExtras& x, const DemoSoundNetworkKeys& keys, uint32_t clickItem,
                         uint32_t cameraObject) {
  x.m_Gen.push_back({keys.m_Floor, "soundfloor.geo", geotest::WriteGeometryResource(Floor())});
  x.m_Gen.push_back({keys.m_LowWave, "tonelow.wav", DemoToneWave(kDemoChoiceTones[0], kDemoChoiceToneSamples)});
  x.m_Gen.push_back({keys.m_HighWave, "tonehigh.wav", DemoToneWave(kDemoChoiceTones[1], kDemoChoiceToneSamples)});
  x.m_Gen.push_back({keys.m_LowItem, "tonelow.snd", DemoItemRecord(keys.m_LowWave)});
  x.m_Gen.push_back({keys.m_HighItem, "tonehigh.snd", DemoItemRecord(keys.m_HighWave)});
  x.m_Gen.push_back({keys.m_Choice, "tones.smx", Choice(keys.m_LowItem, keys.m_HighItem)});
  // Area 0 plays the click, area 1 the choice.
  x.m_Gen.push_back(
      {keys.m_AreaBank, "areas.snb", MixedBankResource({{clickItem, kItemKind}, {keys.m_Choice, kChoiceKind}})});
  x.m_World.push_back({keys.m_Network, "demo.snf", NetworkFile(keys)});
  // The occlusion pair and the kit that plays it (applied by default, no
  // player data: it plays what the script asks).
  x.m_Gen.push_back({keys.m_OccludedWave, "toneoccluded.wav", DemoToneWave(kDemoOccludedTone, kDemoToneSamples)});
  x.m_Gen.push_back({keys.m_OpenWave, "toneopen.wav", DemoToneWave(kDemoOpenTone, kDemoToneSamples)});
  x.m_Gen.push_back({keys.m_OccludedItem, "toneoccluded.snd", DemoItemRecord(keys.m_OccludedWave, true)});
  x.m_Gen.push_back({keys.m_OpenItem, "toneopen.snd", DemoItemRecord(keys.m_OpenWave, true)});
  x.m_Gen.push_back({keys.m_PairBank, "pair.snb", BankResource({keys.m_OccludedItem, keys.m_OpenItem}, 0, kItemKind)});
  RecordWriter kit = NewKitRecord(17, kKitAppliedByDefault);
  kit.U32(1).U32(1).U32(keys.m_PairBank);
  kit.U32(0);
  x.m_World.push_back({keys.m_PairKit, "pair.skm", kit.Build()});
  scriptdata::DemoSoundScriptKeys script;
  script.m_Instance = keys.m_ScriptInstance;
  script.m_Model = keys.m_ScriptModel;
  script.m_Track = keys.m_ScriptTrack;
  script.m_Network = keys.m_Network;
  script.m_Camera = cameraObject;
  script.m_Kit = keys.m_PairKit;
  for (int k = 0; k < 3; ++k) {
    script.m_FirstAt[k] = kDemoOccludedAt[k];
    script.m_SecondAt[k] = kDemoOpenAt[k];
  }
  for (scriptdata::DemoScriptFile& file : scriptdata::DemoSoundScriptFiles(script))
    x.m_World.push_back({file.m_Key, file.m_Name, std::move(file.m_Bytes)});
  vazizirtest::DemoExtras::Object o;
  o.m_Key = keys.m_Object;
  o.m_Modifiers = {
      {keys.m_Network, kNetworkKind}, {keys.m_PairKit, kSoundKitKind}, {keys.m_ScriptInstance, kScriptKind}};
  o.m_ControlBits = kApplyWish;
  x.m_Objects.push_back(o);
}

}  // namespace soundwriters
