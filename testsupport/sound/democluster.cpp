// The demo's cluster sound, its configuration and script.
#include "testsupport/sound/democluster.h"

#include <cstdio>
#include <utility>

#include "testsupport/scriptdata/democlusterscript.h"
#include "testsupport/sound/bankwriters.h"
#include "testsupport/sound/demosound.h"
#include "testsupport/sound/demosoundnetwork.h"

namespace soundwriters {

namespace {

// Two number spaces meet here: kScriptKind, like kSoundKitKind, is a modifier kind on an object,
// while kItemKind and kClusterKind are descriptor kinds inside references.
constexpr uint16_t kScriptKind = 0;
constexpr uint32_t kApplyWish = 0x4;
constexpr uint32_t kItemKind = 3;
constexpr uint32_t kClusterKind = 11;
// Source clustering, in the sound engine's project options.
constexpr uint32_t kClusteringOption = 0x80;

}  // namespace

// The keys chain the records together: object to kit, kit to bank, bank to cluster descriptor,
// descriptor to the two items, each item to its wave. A key changed in one record must change in
// every record that names it. Everything is appended to x, so a second call with the same keys
// adds duplicates.
void AddDemoCluster(vazizirtest::DemoExtras& x, const DemoClusterKeys& keys) {
  char config[128];
  // Integer settings are read in decimal, keys in hexadecimal.
  std::snprintf(config, sizeof(config), "SND_ProjectOptions = %u\nSND_SoundVariablesFile = 0x%08X\n",
                kClusteringOption, keys.m_Variables);
  // Both lines end in a newline, so text appended later starts on a line of its own.
  x.m_ConfigText += config;
  const RecordWriter variables = SwitchVariablesRecord({{kDemoClusterVariable, {kDemoClusterValue}}});
  x.m_Gen.push_back({keys.m_Variables, "variables.snd", variables.Build()});
  x.m_Gen.push_back({keys.m_SoloWave, "clustersolo.wav", DemoToneWave(kDemoClusterSoloTone, kDemoToneSamples)});
  x.m_Gen.push_back({keys.m_GroupWave, "clustergroup.wav", DemoToneWave(kDemoClusterGroupTone, kDemoToneSamples)});
  x.m_Gen.push_back({keys.m_SoloItem, "clustersolo.snd", DemoItemRecord(keys.m_SoloWave)});
  x.m_Gen.push_back({keys.m_GroupItem, "clustergroup.snd", DemoItemRecord(keys.m_GroupWave)});
  // One row: level 0 (each element on its own) and level 1 from
  // kDemoClusterEnter elements, left again below two.
  ClusterRow row;
  row.value = kDemoClusterValue;
  // With kDemoClusterEnter at 3 the thresholds are written as 0, 0, 3, 2, followed by the
  // references to the solo and the group item. The gap keeps a row that falls from three elements
  // to two at level 1.
  row.levels = {{0, 0, keys.m_SoloItem}, {kDemoClusterEnter, kDemoClusterEnter - 1, keys.m_GroupItem}};
  // The variable and the row's value must match the switch-variables record above.
  const RecordWriter cluster = ClusterRecord(kDemoClusterVariable, 20, 0.001f, {row}, kItemKind);
  x.m_Gen.push_back({keys.m_Cluster, "cluster.snd", cluster.Build()});
  // The entry needs its own kind, 11, since BankResource would default to 4.
  x.m_Gen.push_back({keys.m_Bank, "cluster.snb", MixedBankResource({{keys.m_Cluster, kClusterKind}})});
  RecordWriter kit = NewKitRecord(17, kKitAppliedByDefault);
  // One bank, then no player data.
  kit.U32(1).U32(1).U32(keys.m_Bank);
  kit.U32(0);
  x.m_World.push_back({keys.m_Kit, "cluster.skm", kit.Build()});
  scriptdata::DemoClusterScriptKeys script;
  script.m_Instance = keys.m_ScriptInstance;
  script.m_Model = keys.m_ScriptModel;
  script.m_Track = keys.m_ScriptTrack;
  script.m_Kit = keys.m_Kit;
  script.m_Micro = 0;
  script.m_Value = kDemoClusterValue;
  // kDemoClusterAt has three rows, so kDemoClusterElements must not exceed 3.
  for (uint32_t i = 0; i < scriptdata::kDemoClusterElements; ++i)
    for (int k = 0; k < 3; ++k) script.m_At[i][k] = kDemoClusterAt[i][k];
  for (scriptdata::DemoScriptFile& file : scriptdata::DemoClusterScriptFiles(script))
    x.m_World.push_back({file.m_Key, file.m_Name, std::move(file.m_Bytes)});
  vazizirtest::DemoExtras::Object o;
  o.m_Key = keys.m_Object;
  o.m_Modifiers = {{keys.m_Kit, kSoundKitKind}, {keys.m_ScriptInstance, kScriptKind}};
  // Makes the object's modifiers step with the world.
  o.m_ControlBits = kApplyWish;
  x.m_Objects.push_back(o);
}

}  // namespace soundwriters
