// The demo data's sound files.
#include "testsupport/sound/demosound.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "testsupport/anim/demoanim.h"
#include "testsupport/dialog/demodialog.h"
#include "testsupport/modifiers/demoeffectmodifiers.h"
#include "testsupport/modifiers/demoflares.h"
#include "testsupport/modifiers/demomaterialgallery.h"
#include "testsupport/modifiers/demoprojections.h"
#include "testsupport/modifiers/demorenderervisuals.h"
#include "testsupport/modifiers/demomodifiers.h"
#include "testsupport/modifiers/modifierwriters.h"
#include "testsupport/physicsint/demoactionbox.h"
#include "testsupport/physicsint/demoflap.h"
#include "testsupport/plyx/demomenu.h"
#include "testsupport/plyx/demomenuscript.h"
#include "testsupport/scriptdata/demoactionscript.h"
#include "testsupport/scriptdata/demoanimscript.h"
#include "testsupport/scriptdata/demoscript.h"
#include "testsupport/sound/bankwriters.h"
#include "testsupport/sound/democluster.h"
#include "testsupport/sound/demoeventstage.h"
#include "testsupport/sound/demofamilies.h"
#include "testsupport/sound/demologic.h"
#include "testsupport/sound/demoskinned.h"
#include "testsupport/sound/demosoundnetwork.h"
#include "testsupport/sound/wavewriter.h"
#include "testsupport/vazizir/demorenderparams.h"
#include "testsupport/vazizir/plxwriter.h"

namespace soundwriters {

namespace {

constexpr uint32_t kDemoRate = 48000;
constexpr uint32_t kDemoItemVersion = 22;
constexpr uint16_t kDemoItemKind = 3;
constexpr uint16_t kDemoWaveKind = 10;
constexpr uint32_t kDemoVorbisTag = 0x3157;
// The stored object control bit "apply wish".
constexpr uint32_t kDemoApplyWish = 0x4;
// ... and "render wish": its visuals are shown.
constexpr uint32_t kDemoRenderWish = 0x10;
// The script instance's modifier kind.
constexpr uint16_t kDemoScriptKind = 0;
// The general modifier kinds.
constexpr uint16_t kDemoStockKind = 1;
constexpr uint16_t kDemoMailboxKind = 2;
constexpr uint16_t kDemoZoneKind = 19;
constexpr uint16_t kDemoRopeKind = 11;
constexpr uint16_t kDemoGroupKind = 4;
constexpr uint16_t kDemoNetworkKind = 5;
constexpr uint16_t kDemoGridKind = 44;
constexpr uint16_t kDemoFarmKind = 42;
constexpr uint16_t kDemoVisualKind = 3;
// The physics modifier kind.
constexpr uint16_t kDemoPhysicsKind = 68;
// The demo's text list (kind 8), its dialog file and its four texts.
constexpr uint16_t kDemoTextListKind = 8;
constexpr uint32_t kDemoTextList = 0x0D000400u;
constexpr uint32_t kDemoDialogFile = 0x0D000401u;
constexpr uint32_t kDemoDialogTexts = 0x0D000410u;
// The interface movie: the movie-set modifier, the "menu" movie and the
// key-to-file-name table that names it.
constexpr uint32_t kDemoMenuSet = 0x0D000500u;
constexpr uint32_t kDemoMenuMovie = 0x0D000501u;
constexpr uint32_t kDemoMenuNames = 0x0D000502u;
// The second movie the menu loads from the data folder by its file name.
constexpr uint32_t kDemoBadgeMovie = 0x0D000503u;
// The variables and the XML document the menu loads by their names.
constexpr uint32_t kDemoMenuVariables = 0x0D000504u;
constexpr uint32_t kDemoMenuXml = 0x0D000505u;
// The menu's texts: a second text list on the same object, whose dialog
// file files the title under its key's hash.
constexpr uint32_t kDemoMenuTextList = 0x0D000510u;
constexpr uint32_t kDemoMenuDialog = 0x0D000511u;
constexpr uint32_t kDemoMenuTexts = 0x0D000520u;
constexpr uint16_t kDemoMovieKind = 56;
// The demo's skeleton modifier, its definition and the idle it plays.
constexpr animtest::DemoAnimationKeys kDemoAnimation{0x0D000700u, 0x0D000701u, 0x0D000702u, 0x0D000703u,
                                                     0x0D000704u, 0x0D000705u, 0x0D000706u, 0x0D000707u};

// The action script's instance, model, track and object.
constexpr uint32_t kDemoActionScript[4] = {0x0D000B20u, 0x0D000B21u, 0x0D000B22u, 0x0D000B23u};
// Its object's skeleton and Actions modifier (files of their own), and
// where it stands: out of the view, away from everything else.
constexpr animtest::DemoAnimationKeys kDemoSecondAnimation{0x0D000B30u, 0x0D000B31u, 0x0D000B32u, 0x0D000B33u,
                                                           0x0D000B34u, 0x0D000B35u, 0x0D000B36u, 0x0D000B37u};
constexpr float kDemoActionObjectAt[3] = {-20.0f, 20.0f, 0.0f};
// The action box's script: instance, model and track.
constexpr uint32_t kDemoBoxScript[3] = {0x0D000E12u, 0x0D000E13u, 0x0D000E14u};

// A 50 ms click: a 1 kHz tone that dies away.
std::vector<int16_t> DemoClick() {
  std::vector<int16_t> samples(kDemoRate / 20);
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kDemoRate;
    samples[i] = static_cast<int16_t>(20000.0 * std::exp(-t * 80.0) * std::sin(2.0 * 3.14159265358979 * 1000.0 * t));
  }
  return samples;
}

// A sound item of one file, heard by micro 0 alone at full send.
// Occluded: with a filter insert (kind 24, version 5) that leaves the sound
// open but lets the occlusion service lower its low-pass cut-off. With
// sources: a sources insert (kind 28, version 0) instead, which places the
// sound among the sources a script gives it.
std::vector<uint8_t> DemoItem(uint32_t waveKey, bool occluded = false, bool sources = false) {
  RecordWriter w = NewBankRecord(false);
  w.U32(kDemoItemVersion).U16(7).U32(0).U16(6).U32(1);
  ItemFile(w, 0, 0.0f, 1.0f);
  w.U16(27).U32(0x1);
  w.U16(28).U32(0).I32(0);
  if (occluded) {
    // Record version 0, low-pass mode, cut-offs 20000 and 50 Hz, no curve,
    // the occlusion flag, an occlusion floor of 50 Hz, no high-pass curve.
    w.U16(18).U32((5u << 16) | 24u);
    w.U32(0).I32(0).U32(20000).U32(50).U32(0).U32(0x80000000u).U32(50).U32(0);
  } else if (sources) {
    w.U16(18).U32(28u).U32(0);
  }
  EndItem(w, kDemoItemVersion);
  w.AddRef(waveKey, 0, kDemoWaveKind);
  return w.Build();
}

// The copy of a wave file's beginning that "SoundHeaders.bin" holds: the
// resource header, the chunks before the data chunk and what the decoder
// reads of the data as its header.
void AppendHeaderRecord(std::vector<uint8_t>& image, uint32_t key, const std::vector<uint8_t>& copy) {
  auto put = [&image](uint32_t v) {
    for (int i = 0; i < 4; ++i) image.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(key);
  put(static_cast<uint32_t>(copy.size()));
  image.insert(image.end(), copy.begin(), copy.end());
}

}  // namespace

std::vector<uint8_t> DemoItemRecord(uint32_t waveKey, bool occluded, bool sources) {
  return DemoItem(waveKey, occluded, sources);
}

vazizirtest::DemoExtras DemoSoundExtras(DemoSound* sound) {
  DemoSound& s = *sound;
  vazizirtest::DemoExtras x;
  char config[160];
  std::snprintf(config, sizeof(config),
                "SND_SceneMix = 0x%08X\n"
                "SND_MicroConfig = 0x%08X\n"
                "SND_MaxStream[PC] = %u\n"
                "PLX_MapKeyFilename = 0x%08X\n",
                s.m_SceneMix, s.m_MicroConfig, s.m_MaxStreams, kDemoMenuNames);
  x.m_ConfigText = config;

  // The scene mix: one root group, output to micro 0 (bit 31: a micro mask).
  RecordWriter mix = NewRecord(false);
  MixHeader(mix, 1, 0x100B);
  MixGroup(mix, 0);
  GroupDefinition(mix, 0, static_cast<int32_t>(0x80000001u), 0);
  MixEnd(mix);
  // The micro configuration: micro 0 on physical output 0.
  RecordWriter micros = NewRecord(false);
  MicroHeader(micros, 1, 0x1008);
  MicroDefinition(micros, 0, 0, 0, 0.5f, 0.5f, 0);
  MicroEnd(micros);

  // The resident click.
  s.m_Click = DemoClick();
  soundtest::WaveFileWriter click;
  click.Riff().Zorq(0, 0).Format(1, 1, kDemoRate).Data(soundtest::PcmBytes(s.m_Click));

  // The streamed ambience: two seconds of a soft two-tone hum.
  std::vector<int16_t> hum = soundtest::TestTone(2 * kDemoRate, 7);
  for (int16_t& v : hum) v = static_cast<int16_t>(v / 4);
  const std::vector<uint8_t> ogg = soundtest::EncodeVorbisMono(hum, kDemoRate);
  s.m_AmbienceFrames = static_cast<uint32_t>(soundtest::DecodeVorbisReference(ogg).size());
  auto ambience = [&](bool withData) {
    soundtest::WaveFileWriter w;
    w.Riff().Zorq(0, 1).Format(kDemoVorbisTag, 1, kDemoRate).Fact(s.m_AmbienceFrames);
    const std::vector<uint8_t> data = soundtest::VorbisData({ogg}, 4096);
    // The header copy keeps the data chunk's head and the decoder's version
    // word, which is read with the header; the samples stay in the file.
    if (withData)
      w.Data(data);
    else
      w.Data(std::vector<uint8_t>(data.begin(), data.begin() + 4), static_cast<int64_t>(data.size()));
    return w.Build();
  };

  x.m_Gen = {
      {s.m_SceneMix, "demo.smx", mix.Build()},
      {s.m_MicroConfig, "demomicros.smx", micros.Build()},
      {s.m_ClickWave, "click.wav", click.Build()},
      {s.m_ClickItem, "click.snd", DemoItem(s.m_ClickWave)},
      {s.m_AmbienceItem, "ambience.snd", DemoItem(s.m_AmbienceWave)},
      {s.m_Bank, "demo.snb", BankResource({s.m_ClickItem, s.m_AmbienceItem}, 0, kDemoItemKind)},
  };
  x.m_SndStream = {{s.m_AmbienceWave, "ambience.wav", ambience(true)}};
  std::vector<uint8_t> headers;
  const uint32_t count = 1;
  for (int i = 0; i < 4; ++i) headers.push_back(static_cast<uint8_t>(count >> (8 * i)));
  AppendHeaderRecord(headers, s.m_AmbienceWave, ambience(false));
  x.m_DataFiles = {{"SoundHeaders.bin", headers}};

  // The kit, applied by default: bank 0 is the demo bank; no player data
  // (play word 0), so nothing plays until the script asks.
  RecordWriter kit = NewKitRecord(17, kKitAppliedByDefault);
  kit.U32(1).U32(1).U32(s.m_Bank);
  kit.U32(0);
  x.m_World = {{s.m_Kit, "demo.skm", kit.Build()}};
  // The script instance beside it plays bank items 0 and 1 through the kit.
  // It also makes the data's text bank current for its text line and
  // reads the text list's dialog.
  // It posts a message to the mailbox beside it and searches the world's
  // network. Once done it walks the demo characters every frame.
  const modtest::DemoModifierKeys modifiers;
  scriptdata::DemoScriptKeys script{s.m_ScriptInstance,  s.m_ScriptModel,
                                          s.m_ScriptTrack,     s.m_Kit,
                                          vazizirtest::kDemoTextBankKey, kDemoTextList,
                                          kDemoAnimation.m_Actions,       modifiers.m_Mailbox,
                                          modifiers.m_Network,            modifiers.m_Zone,
                                          modifiers.m_Group,              vazizirtest::kDemoCharacterKey,
                                          vazizirtest::kDemoSliderKey,   vazizirtest::kDemoCameraObjectKey};
  script.m_ReportTrack = s.m_ReportTrack;
  script.m_ReportProcedures = s.m_ReportProcedures;
  // The report ends with where the crate came to lie, past the flap.
  script.m_ReportObject = vazizirtest::kDemoCrateKey;
  script.m_Skeleton = kDemoAnimation.m_Modifier;
  script.m_Events = animtest::kDemoEventsModifierKey;
  script.m_Dynamics = vazizirtest::kDemoCharacterDynKey;
  script.m_Navigation = vazizirtest::kDemoFloorNavKey;
  for (scriptdata::DemoScriptFile& file : scriptdata::DemoScriptFiles(script))
    x.m_World.push_back({file.m_Key, file.m_Name, std::move(file.m_Bytes)});
  x.m_FirstObjectModifiers = {{s.m_Kit, kSoundKitKind}, {s.m_ScriptInstance, kDemoScriptKind}};
  // The dialog: a text list on the same object, its dialog file and texts.
  const testsupport::DemoDialogKeys dialog{kDemoDialogFile, kDemoDialogTexts};
  x.m_World.push_back({kDemoTextList, "demo.txl", testsupport::DemoTextListFile(dialog.m_Dialog, 1)});
  x.m_World.push_back({dialog.m_Dialog, "demo.txd", {}});
  for (auto& [key, bytes] : testsupport::DemoDialogFiles(dialog)) {
    if (key == dialog.m_Dialog) {
      x.m_World.back().m_Data = std::move(bytes);
    } else {
      // Texts are requested after the world's own container has closed.
      x.m_Gen.push_back({key, "demo" + std::to_string(key - dialog.m_FirstText) + ".txi", std::move(bytes)});
    }
  }
  x.m_FirstObjectModifiers.push_back({kDemoTextList, kDemoTextListKind});
  // A skeleton on the same object, which its Actions modifier plays: a
  // kit whose action 0 loops the idle (all read with the world).
  for (animtest::DemoAnimationFile& file : animtest::DemoAnimationFiles(kDemoAnimation))
    x.m_World.push_back({file.m_Key, file.m_Name, std::move(file.m_Bytes)});
  x.m_FirstObjectModifiers.push_back({kDemoAnimation.m_Modifier, animtest::kDemoSkeletonKind});
  x.m_FirstObjectModifiers.push_back({kDemoAnimation.m_Actions, animtest::kDemoActionsKind});
  // An object of its own with a skeleton and an Actions modifier like the
  // first object's, and the action script, which switches that Actions
  // modifier's tree to the walk and back and reports the cross-fades (the
  // first object's own track switches it to the walk later).
  for (animtest::DemoAnimationFile& file : animtest::DemoAnimationFiles(kDemoSecondAnimation))
    x.m_World.push_back({file.m_Key, file.m_Name, std::move(file.m_Bytes)});
  scriptdata::DemoActionScriptKeys actionScript{kDemoActionScript[0], kDemoActionScript[1], kDemoActionScript[2],
                                                kDemoSecondAnimation.m_Actions};
  for (scriptdata::DemoScriptFile& file : scriptdata::DemoActionScriptFiles(actionScript))
    x.m_World.push_back({file.m_Key, file.m_Name, std::move(file.m_Bytes)});
  vazizirtest::DemoExtras::Object actionScriptObject;
  actionScriptObject.m_Key = kDemoActionScript[3];
  for (int k = 0; k < 3; ++k) actionScriptObject.m_Translation[k] = kDemoActionObjectAt[k];
  actionScriptObject.m_Modifiers = {{kDemoSecondAnimation.m_Modifier, animtest::kDemoSkeletonKind},
                                    {kDemoSecondAnimation.m_Actions, animtest::kDemoActionsKind},
                                    {actionScript.m_Instance, kDemoScriptKind}};
  actionScriptObject.m_ControlBits = kDemoApplyWish;
  x.m_Objects.push_back(actionScriptObject);
  // An object of its own walked by an Animation modifier's root motion,
  // showing its figure (before the skeleton, which binds the modifiers
  // after it: the figure is a rigid block, not skinned).
  for (animtest::DemoAnimationFile& file : animtest::DemoAniFiles(kDemoAnimation))
    x.m_World.push_back({file.m_Key, file.m_Name, std::move(file.m_Bytes)});
  vazizirtest::DemoExtras::Object walker;
  walker.m_Key = animtest::kDemoAniObjectKey;
  for (int k = 0; k < 3; ++k) walker.m_Translation[k] = animtest::kDemoAniStart[k];
  walker.m_Modifiers = {modtest::AddDemoWalkerFigure(x),
                        {animtest::kDemoAniSkeletonKey, animtest::kDemoSkeletonKind},
                        {animtest::kDemoAniModifierKey, animtest::kDemoAniKind},
                        {modtest::kDemoWalkerTrail, modtest::kDemoTrailKind}};
  walker.m_ControlBits = kDemoApplyWish | kDemoRenderWish;
  x.m_World.push_back({modtest::kDemoWalkerTrail, "demo walker trail.trg",
                       modtest::DemoWalkerTrailFile(vazizirtest::kDemoBoxMaterialsKey)});
  x.m_Objects.push_back(walker);
  // The event-track list, and the Events modifier on the same object that
  // plays it: its position track carries an object of its own there and
  // back.
  x.m_World.push_back({animtest::kDemoEventListKey, "demo.evl", animtest::DemoEventList()});
  x.m_World.push_back({animtest::kDemoEventsModifierKey, "demo.eve",
                       animtest::DemoEventsModifier(vazizirtest::kDemoObjectKeys[0], animtest::kDemoEventObjectKey)});
  x.m_FirstObjectModifiers.push_back({animtest::kDemoEventsModifierKey, animtest::kDemoEventsKind});
  // The general modifiers: a data stock and the mailbox on the same object,
  // the network and the grid in the world's modifier list.
  for (modtest::DemoModifierFile& file : modtest::DemoModifierFiles(modifiers, vazizirtest::kDemoObjectKeys))
    x.m_World.push_back({file.m_Key, file.m_Name, std::move(file.m_Bytes)});
  x.m_FirstObjectModifiers.push_back({modifiers.m_Stock, kDemoStockKind});
  x.m_FirstObjectModifiers.push_back({modifiers.m_Mailbox, kDemoMailboxKind});
  // The event zones on the same object: the box the script asks about and
  // the sensor inside it.
  x.m_FirstObjectModifiers.push_back({modifiers.m_Zone, kDemoZoneKind});
  x.m_FirstObjectModifiers.push_back({modifiers.m_Sensor, kDemoZoneKind});
  x.m_WorldModifiers = {{modifiers.m_Network, kDemoNetworkKind}, {modifiers.m_Grid, kDemoGridKind}};
  // The world's render parameters switch the demo's post effects on.
  for (vazizirtest::FileSpec& file : vazizirtest::DemoRenderParamsFiles()) x.m_World.push_back(std::move(file));
  x.m_WorldModifiers.push_back({vazizirtest::kDemoRenderParamsKey, vazizirtest::kDemoRenderParamsKind});
  // The rope: its anchor above the floor carries it; the links start level
  // with the anchor, one segment apart.
  vazizirtest::DemoExtras::Object anchor;
  anchor.m_Key = modtest::kDemoRopeObjects[0];
  for (int k = 0; k < 3; ++k) anchor.m_Translation[k] = modtest::kDemoRopeAnchor[k];
  anchor.m_Modifiers = {{modifiers.m_Rope, kDemoRopeKind}};
  anchor.m_ControlBits = kDemoApplyWish;
  x.m_Objects.push_back(anchor);
  for (int i = 1; i < 3; ++i) {
    vazizirtest::DemoExtras::Object link;
    link.m_Key = modtest::kDemoRopeObjects[i];
    for (int k = 0; k < 3; ++k) link.m_Translation[k] = modtest::kDemoRopeAnchor[k];
    link.m_Translation[0] += modtest::kDemoRopeSegment * float(i);
    x.m_Objects.push_back(link);
  }
  // The floor and the crate are seen through visual modifiers.
  for (modtest::DemoModifierFile& file : modtest::DemoVisualModifierFiles())
    x.m_World.push_back({file.m_Key, file.m_Name, std::move(file.m_Bytes)});
  x.m_AddedModifiers.push_back(
      {vazizirtest::kDemoObjectKeys[3], modtest::kDemoFloorVisKey, kDemoVisualKind, kDemoRenderWish});
  x.m_AddedModifiers.push_back(
      {vazizirtest::kDemoCrateKey, modtest::kDemoCrateVisKey, kDemoVisualKind, kDemoRenderWish});
  // The flap on its hinge, under the crate's drop.
  x.m_World.push_back({testsupport::kDemoFlapMotionKey, "flap.mtn", testsupport::DemoFlapMotion()});
  vazizirtest::DemoExtras::Object flap;
  flap.m_Key = testsupport::kDemoFlapKey;
  for (int k = 0; k < 3; ++k) flap.m_Translation[k] = testsupport::kDemoFlapHinge[k];
  flap.m_Modifiers = {{testsupport::kDemoFlapMotionKey, kDemoPhysicsKind}};
  flap.m_ControlBits = kDemoApplyWish;
  x.m_Objects.push_back(flap);
  // The action box, held in the air until its script drops, catches and
  // releases it through its physics modifier's actions.
  x.m_World.push_back({testsupport::kDemoActionBoxMotionKey, "actionbox.mtn", testsupport::DemoActionBoxMotion()});
  scriptdata::DemoPhysicsActionScriptKeys boxScript{kDemoBoxScript[0], kDemoBoxScript[1], kDemoBoxScript[2],
                                                    testsupport::kDemoActionBoxMotionKey};
  for (scriptdata::DemoScriptFile& file : scriptdata::DemoPhysicsActionScriptFiles(boxScript))
    x.m_World.push_back({file.m_Key, file.m_Name, std::move(file.m_Bytes)});
  vazizirtest::DemoExtras::Object box;
  box.m_Key = testsupport::kDemoActionBoxKey;
  for (int k = 0; k < 3; ++k) box.m_Translation[k] = testsupport::kDemoActionBoxAt[k];
  box.m_Modifiers = {{testsupport::kDemoActionBoxMotionKey, kDemoPhysicsKind}, {boxScript.m_Instance, kDemoScriptKind}};
  box.m_ControlBits = kDemoApplyWish;
  x.m_Objects.push_back(box);
  // The pad under it, which it lands on: a fixed mesh of the pad's
  // triangles, drawn in the floor's grey.
  x.m_Gen.push_back({testsupport::kDemoActionPadVisualKey, "pad.geo",
                     geotest::WriteGeometryResource(testsupport::DemoActionPad())});
  x.m_World.push_back({testsupport::kDemoActionPadMotionKey, "pad.mtn", testsupport::DemoActionPadMotion()});
  modtest::VisSpec padVisual;
  padVisual.m_VisualKey = testsupport::kDemoActionPadVisualKey;
  padVisual.m_ListKey = vazizirtest::kDemoFloorMaterialsKey;
  x.m_World.push_back({testsupport::kDemoActionPadVisKey, "pad.vii", modtest::WriteVisFile(padVisual, modtest::kDemoVisVersion)});
  vazizirtest::DemoExtras::Object pad;
  pad.m_Key = testsupport::kDemoActionPadKey;
  pad.m_Translation[0] = testsupport::kDemoActionBoxAt[0];
  pad.m_Translation[1] = testsupport::kDemoActionBoxAt[1];
  // Its physics modifier by the key the swap table redirects.
  x.m_Gen.push_back({testsupport::kDemoSwapTableKey, "demo.swp",
                     testsupport::DemoSwapTable({{testsupport::kDemoActionPadMotionAliasKey,
                                                  testsupport::kDemoActionPadMotionKey}})});
  char swapLine[48];
  std::snprintf(swapLine, sizeof(swapLine), "BIG_SwapKey = 0x%08X\n", testsupport::kDemoSwapTableKey);
  x.m_ConfigText += swapLine;
  pad.m_Modifiers = {{testsupport::kDemoActionPadMotionAliasKey, kDemoPhysicsKind},
                     {testsupport::kDemoActionPadVisKey, kDemoVisualKind}};
  pad.m_ControlBits = kDemoApplyWish | kDemoRenderWish;
  x.m_Objects.push_back(pad);
  // The bloom object, on an object of its own where the views look.
  vazizirtest::DemoExtras::Object bloom;
  bloom.m_Key = vazizirtest::kDemoBloomObjectKey;
  for (int k = 0; k < 3; ++k) bloom.m_Translation[k] = vazizirtest::kDemoBloomAt[k];
  bloom.m_Modifiers = {{modtest::kDemoBloomVisKey, kDemoVisualKind}};
  bloom.m_ControlBits = kDemoRenderWish;
  x.m_Objects.push_back(bloom);
  // The camera object the script places the first view at.
  vazizirtest::DemoExtras::Object camera;
  camera.m_Key = vazizirtest::kDemoCameraObjectKey;
  for (int k = 0; k < 3; ++k) camera.m_Translation[k] = vazizirtest::kDemoCameraAt[k];
  x.m_Objects.push_back(camera);
  // The visual farm: its object at one end of the row of boxes it shows.
  x.m_World.push_back({modifiers.m_Farm, "demo.vif",
                       modtest::WriteVifFile({modtest::DemoFarmRow(vazizirtest::kDemoBoxKey,
                                                                   vazizirtest::kDemoBoxMaterialsKey)},
                                             4)});
  vazizirtest::DemoExtras::Object farm;
  farm.m_Key = modtest::kDemoFarmObject;
  for (int k = 0; k < 3; ++k) farm.m_Translation[k] = modtest::kDemoFarmAt[k];
  farm.m_Modifiers = {{modifiers.m_Farm, kDemoFarmKind}};
  farm.m_ControlBits = kDemoApplyWish | kDemoRenderWish;
  x.m_Objects.push_back(farm);
  // The lens flare: its object in the sky right of the menu, its glow and
  // rings drawn with textures of their own.
  x.m_World.push_back({modtest::kDemoFlareKey, "demo.lns", modtest::DemoLensFlareFile()});
  for (vazizirtest::FileSpec& texture : modtest::DemoLensFlareTextureFiles()) x.m_World.push_back(std::move(texture));
  vazizirtest::DemoExtras::Object flare;
  flare.m_Key = modtest::kDemoFlareObject;
  for (int k = 0; k < 3; ++k) flare.m_Translation[k] = modtest::kDemoFlareAt[k];
  flare.m_Modifiers = {{modtest::kDemoFlareKey, modtest::kDemoFlareKind}};
  flare.m_ControlBits = kDemoApplyWish | kDemoRenderWish;
  x.m_Objects.push_back(flare);
  vazizirtest::DemoExtras::Object carried;
  carried.m_Key = animtest::kDemoEventObjectKey;
  x.m_Objects.push_back(carried);
  // The group: its owner in the world's list carries the group file; the
  // two members come with the file, one unit either side of the owner.
  vazizirtest::DemoExtras::Object groupOwner;
  groupOwner.m_Key = modtest::kDemoGroupObjects[0];
  for (int k = 0; k < 3; ++k) groupOwner.m_Translation[k] = modtest::kDemoGroupOwnerAt[k];
  groupOwner.m_Modifiers = {{modifiers.m_Group, kDemoGroupKind}};
  groupOwner.m_ControlBits = kDemoApplyWish;
  x.m_Objects.push_back(groupOwner);
  for (int i = 1; i < 3; ++i) {
    vazizirtest::ObjectSpec member;
    for (int k = 0; k < 3; ++k) member.m_Translation[k] = modtest::kDemoGroupOwnerAt[k];
    member.m_Translation[0] += i == 1 ? -1.0f : 1.0f;
    member.m_Sectors[0] = 1;
    member.m_ControlFlags |= kDemoApplyWish;
    x.m_World.push_back({modtest::kDemoGroupObjects[i], "groupmember" + std::to_string(i) + ".obj",
                         vazizirtest::WriteObject(member)});
  }
  // The lights and the particle emitter, each on an object of its own.
  for (modtest::DemoModifierFile& file : modtest::DemoEffectModifierFiles(vazizirtest::kDemoParticleSystemKey))
    x.m_World.push_back({file.m_Key, file.m_Name, std::move(file.m_Bytes)});
  x.m_World.push_back({modtest::kDemoTrail.m_Modifier, "demo trail.trg", modtest::DemoTrailFile()});
  x.m_World.push_back({modtest::kDemoProfileTrail.m_Modifier, "demo profile trail.trg",
                       modtest::DemoTrailFile(modtest::kDemoTrailProfileKind)});
  x.m_World.push_back({modtest::kDemoBoneTrail.m_Modifier, "demo bone trail.trg",
                       modtest::DemoTrailFile(modtest::kDemoTrailBonesKind)});
  for (const modtest::DemoPlacedModifier& placed : modtest::kDemoEffectModifiers) {
    vazizirtest::DemoExtras::Object o;
    o.m_Key = placed.m_Object;
    for (int k = 0; k < 3; ++k) o.m_Translation[k] = placed.m_At[k];
    if (placed.m_Object == modtest::kDemoSun.m_Object) modtest::DemoSunAxes(o.m_Rotation);
    o.m_Modifiers = {{placed.m_Modifier, placed.m_Kind}};
    o.m_ControlBits = kDemoApplyWish | kDemoRenderWish;
    x.m_Objects.push_back(o);
  }
  // The menu movie on the first object: one main player that takes pad
  // input and is drawn in the renderer's texture pass (0x117), its movie
  // active, listening and taking event calls (0x54: the option that lets
  // the player library run the host's calls); the movie also has a name in
  // the key-to-file-name table.
  const auto resource = [](const std::vector<uint8_t>& payload) {
    return testsupport::ResourceFileWriter(0, 0).Bytes(payload.data(), payload.size()).Build();
  };
  x.m_World.push_back({kDemoMenuMovie, "menu.swf", resource(plyx::testsupport::DemoMenuMovie())});
  testsupport::PlxSetSpec menu;
  menu.movies = {{kDemoMenuMovie, 0x54, 256}};
  menu.players = {{"menu", {0x117, 1, 0}, kDemoMenuMovie}};
  x.m_World.push_back({kDemoMenuSet, "demo.plx",
                       modtest::WriteKindFile("PLX", kDemoMovieKind, 8, testsupport::WritePlxMovieSet(menu, 8))});
  x.m_FirstObjectModifiers.push_back({kDemoMenuSet, kDemoMovieKind});
  // The text list the menu's getText reads (the movie set's owner is the
  // translator's).
  const testsupport::DemoDialogKeys menuTexts{kDemoMenuDialog, kDemoMenuTexts};
  x.m_World.push_back({kDemoMenuTextList, "menu.txl", testsupport::DemoTextListFile(menuTexts.m_Dialog, 2)});
  for (auto& [key, bytes] : testsupport::DemoMenuTextFiles(menuTexts)) {
    if (key == menuTexts.m_Dialog)
      x.m_World.push_back({key, "menu.txd", std::move(bytes)});
    else
      x.m_Gen.push_back({key, "menu.txi", std::move(bytes)});
  }
  x.m_FirstObjectModifiers.push_back({kDemoMenuTextList, kDemoTextListKind});
  x.m_Gen.push_back({kDemoMenuNames, "menu.plxmap",
                     resource(testsupport::WritePlxKeyFileNames(
                         {{"menu.swf", kDemoMenuMovie},
                          {plyx::testsupport::DemoBadge::kFileName, kDemoBadgeMovie},
                          {plyx::testsupport::DemoMenuFiles::kVariablesName, kDemoMenuVariables},
                          {plyx::testsupport::DemoMenuFiles::kXmlName, kDemoMenuXml}}))});
  // Movies and files load while the game runs, when only Gen is sure to
  // be open.
  x.m_Gen.push_back({kDemoBadgeMovie, "badge.swf", resource(plyx::testsupport::DemoBadgeMovie())});
  const auto text = [&](const char* t) { return resource(std::vector<uint8_t>(t, t + std::strlen(t))); };
  x.m_Gen.push_back({kDemoMenuVariables, plyx::testsupport::DemoMenuFiles::kVariablesName,
                     text(plyx::testsupport::DemoMenuFiles::kVariables)});
  x.m_Gen.push_back({kDemoMenuXml, plyx::testsupport::DemoMenuFiles::kXmlName,
                     text(plyx::testsupport::DemoMenuFiles::kXml)});
  // The sound network over two areas, on an object of its own, with the
  // script that makes micro 0, its listener, follow the camera.
  AddDemoSoundNetwork(x, DemoSoundNetworkKeys(), s.m_ClickItem, vazizirtest::kDemoCameraObjectKey);
  // The family script on an object of its own.
  AddDemoFamilies(x);
  // The library script on an object of its own.
  DemoLibraryKeys libraries;
  libraries.m_MovieSet = kDemoMenuSet;
  libraries.m_Movie = kDemoMenuMovie;
  AddDemoLibraries(x, libraries);
  // The remaining-families script on an object of its own.
  DemoRemainingKeys remaining;
  remaining.m_Skeleton = kDemoAnimation.m_Modifier;
  remaining.m_Text = DemoEventStageKeys().m_Text;
  AddDemoRemaining(x, remaining);
  // The core-library script on an object of its own.
  AddDemoCore(x);
  // The limb: a physics body on a skeleton's bone, dropped and blended back.
  AddDemoLimb(x);
  // The navigation walk and its obstacle.
  AddDemoWalk(x);
  // The cluster sound, grouping three elements.
  AddDemoCluster(x);
  // The event stage: sound, text, signal, script and camera-shake keys.
  AddDemoEventStage(x, vazizirtest::kDemoCameraObjectKey, kDemoAnimation.m_Skeleton);
  // The logic graph and the script that asks about it, on an object of
  // their own.
  AddDemoLogic(x);
  // The owner wishes to be applied, so its modifiers step with the world.
  x.m_FirstObjectControlBits = kDemoApplyWish;
  return x;
}

bool WriteDemoDataWithSound(const std::string& base, vazizirtest::DemoData* out, DemoSound* sound,
                            const vazizirtest::DemoFontAtlas* font) {
  vazizirtest::DemoExtras extras = DemoSoundExtras(sound);
  extras.m_Font = font;
  // A cube for each material class, in the sky either side of the menu.
  if (!modtest::AddDemoMaterialGallery(extras)) return false;
  // A level-of-detail visual.
  modtest::AddDemoRendererVisuals(extras);
  // A skinned column bent by its skeleton's idle.
  AddDemoSkinnedColumn(extras);
  // A projector casting onto the floor.
  modtest::AddDemoProjections(extras);
  return vazizirtest::WriteDemoData(base, out, extras);
}

}  // namespace soundwriters
