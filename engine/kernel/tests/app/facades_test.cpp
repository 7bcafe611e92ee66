// The component facades' own logic: the script function mapping and the
// native-call table, the profile's display record, the display modes, the
// player's listener slots, the dialog texts and the network serializer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/facades/aiengine.h"
#include "kernel/facades/dialog.h"
#include "kernel/facades/gamenet.h"
#include "kernel/facades/plyx.h"
#include "kernel/facades/tarskutils.h"
#include "kernel/facades/velmora.h"
#include "kernel/services/graphics.h"
#include "kernel/mem/new.h"
#include "kernel/services/script.h"
#include "../servicestubs.h"

namespace {

// Passes the length explicitly, so the parser is given the text's extent and need not look for a
// terminator.
void Load(ai::Engine& engine, const std::string& text) {
  engine.LoadFunctionMappingText(text.data(), static_cast<uint32_t>(text.size()));
}

TEST(FunctionMapping, LinesCommentsAndIds) {
  ai::Engine engine;
  const std::string longName(600, 'x');
  Load(engine,
       "  12  AI_Move extra\r\n"
       "'30 commented\n"
       "\n"
       "25\n"
       "7\tAI_Wait\n" +
           std::string("40 ") + longName + "\n");
  // Leading spaces are skipped and the name is the second token alone: neither "extra" nor the
  // carriage return ends up in it.
  EXPECT_STREQ(engine.FindName(12), "AI_Move");
  EXPECT_EQ(engine.FindId("AI_Wait"), 7);
  EXPECT_EQ(engine.FindName(30), nullptr);  // a comment
  EXPECT_STREQ(engine.FindName(25), "");    // an id alone maps to an empty name
  // Past 511 characters the line goes on as a line of its own, whose only
  // token reads as id 0 with an empty name.
  ASSERT_NE(engine.FindName(40), nullptr);
  // "40 " uses 3 of the 511 characters, which leaves 508 for the name. The other 92 of the 600 x's
  // form the line that reads as id 0.
  EXPECT_EQ(std::strlen(engine.FindName(40)), 511u - 3u);
  EXPECT_STREQ(engine.FindName(0), "");
  // Ids 25 and 0 both have an empty name; 25 wins because its line comes earlier in the text, not
  // because of its value.
  EXPECT_EQ(engine.FindId(""), 25);  // the first line of a name counts
  EXPECT_EQ(engine.GetHighestId(), 40);
  // The table is indexed by id, so it needs the highest id plus one entries: 40 + 1.
  EXPECT_EQ(engine.GetNativeCallCount(), 41u);
  EXPECT_STREQ(engine.MapName("AI_Move"), "AI_Move");
  EXPECT_EQ(engine.MapName("nothing"), nullptr);
}

TEST(FunctionMapping, IdsThatCannotIndexTheTableAreRefused) {
  ai::Engine engine;
  // The accepted range ends at 65535. 4000000000 does not fit a signed 32-bit integer and the
  // twenty nines do not fit 64 bits, so a conversion that wrapped could let them in as some other
  // id.
  Load(engine, "5 A\n-3 Negative\n4000000000 Huge\n99999999999999999999 Overflow\n65536 JustPast\n65535 Last\n");
  // -1 is the answer for a name that was not kept, so this shows that the line was dropped, not
  // that the name maps to a negative id.
  EXPECT_EQ(engine.FindId("Negative"), -1);
  EXPECT_EQ(engine.FindId("Huge"), -1);
  EXPECT_EQ(engine.FindId("Overflow"), -1);
  EXPECT_EQ(engine.FindId("JustPast"), -1);
  EXPECT_EQ(engine.FindId("Last"), 65535);
  EXPECT_EQ(engine.GetNativeCallCount(), 65536u);

  // Fewer ids than the fixed routines still leaves room for all of them.
  Load(engine, "2 B\n");
  // Id 2 alone would need 3 entries, but the count does not fall below kFixedRoutines. It also
  // shows that the 65536 entries of the previous load do not linger.
  EXPECT_EQ(engine.GetNativeCallCount(), ai::Engine::kFixedRoutines);
  for (uint32_t i = 0; i < ai::Engine::kFixedRoutines; ++i)
    EXPECT_EQ(engine.GetNativeCall(i), ai::Engine::GetFixedRoutine(i));
  EXPECT_EQ(engine.GetMappingCount(), 1u);  // the earlier maps were emptied
  EXPECT_FALSE(engine.LoadFunctionMapping("/nonexistent/AIFunctionsMapping.txt"));
}

TEST(DisplayRecord, ScannedAtEveryOffset) {
  // The extra 64 bytes give the record placed at 2017 real memory to run into, while the reader is
  // still told 2048.
  std::vector<uint8_t> buffer(2048 + 64, 0);  // the scan is given 2048
  // Writes the four tag bytes and then each word, lowest byte first, with word i at offset 4 * (i
  // + 1). Going byte by byte allows odd offsets. Seven words make a record of 4 + 28 = 32 bytes.
  auto put = [&](size_t at, const std::vector<int32_t>& words) {
    std::memcpy(buffer.data() + at, "DMC_", 4);
    for (size_t i = 0; i < words.size(); ++i)
      for (int b = 0; b < 4; ++b) buffer[at + 4 * (i + 1) + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  };
  tarskutils::DisplaySettings settings;
  EXPECT_FALSE(tarskutils::ReadDisplayRecord(buffer.data(), 2048, &settings));
  EXPECT_EQ(settings.mi32_FullScreen, 1);  // unchanged defaults
  // The leading word is 3 where the accepted record has 2. It lies before the good record, so the
  // scan has to go on after a tag whose version does not match.
  put(101, {3, 0, 640, 480, 1, 2, 1});      // another version: skipped
  // 2016 + 32 = 2048, so the record ends exactly with the scanned range.
  put(2016, {2, 0, 1920, 1080, 2, 31, 1});  // the last place a record fits
  ASSERT_TRUE(tarskutils::ReadDisplayRecord(buffer.data(), 2048, &settings));
  EXPECT_EQ(settings.mi32_FullScreen, 0);
  EXPECT_EQ(settings.mi32_Width, 1920);
  EXPECT_EQ(settings.mi32_Height, 1080);
  EXPECT_EQ(settings.mi32_VoiceLanguage, 2);
  EXPECT_EQ(settings.mi32_TextLanguage, 31);
  EXPECT_EQ(settings.mi32_VerticalSync, 1);
  // Clears the good record at 2016, which would otherwise be found again and hide the result of
  // the next case.
  std::fill(buffer.begin(), buffer.end(), 0);
  // 2017 + 32 = 2049, one byte more than the scan may read.
  put(2017, {2, 1, 1, 1, 1, 1, 1});  // runs past the 2048 bytes: never read
  tarskutils::DisplaySettings untouched;
  EXPECT_FALSE(tarskutils::ReadDisplayRecord(buffer.data(), 2048, &untouched));
  EXPECT_EQ(untouched.mi32_Width, 1280);
}

// An adapter that lists its modes.
class Adapter final : public ksvc::Registered<Adapter, ksvc::GraphicsStub> {
 public:
  static constexpr const char* kImplementationName = "facadestest::Adapter";
  uint32_t GetDisplayModeCount() override { return static_cast<uint32_t>(modes.size()); }
  // An index past the end returns false and leaves the caller's mode as it was.
  bool GetDisplayMode(uint32_t i, graphics::DisplayMode* m) override {
    if (i >= modes.size()) return false;
    *m = modes[i];
    return true;
  }
  std::vector<graphics::DisplayMode> modes;
};

TEST(DisplayModes, ListedOnceAtSixtyHertzFrom1280By720) {
  ksvc::ScopedService<Adapter> adapter("graphics::ServicesInterface");
  ASSERT_NE(adapter.Get(), nullptr);
  tarskutils::DisplayImplementation display;
  const uint32_t x8 = graphics::kFormatX8R8G8B8;
  // Only indices 2, 5 and 6 survive. Index 0 is too small, 1 has another format, 3 repeats 2, 4
  // runs at 75 Hz and 7 at 59 Hz.
  adapter->modes = {{1024, 768, 60, x8}, {1280, 720, 60, 23}, {1280, 720, 60, x8}, {1280, 720, 60, x8},
                   {1920, 1080, 75, x8}, {1920, 1080, 60, x8}, {1920, 1200, 60, x8}, {2560, 1080, 59, x8}};
  DynArray list;
  display.ListModes(&list);
  ASSERT_EQ(list.GetCount(), 3u);
  const auto* modes = static_cast<const tarskutils::ModeEntry*>(list.GetItems());
  // The index is the mode's position in the adapter's own list, not in the filtered one, so the
  // first entry holds 2.
  EXPECT_EQ(modes[0].mu32_Index, 2u);
  EXPECT_EQ(modes[1].mu32_Width, 1920u);
  EXPECT_EQ(modes[1].mu32_Height, 1080u);
  EXPECT_EQ(modes[2].mu32_Height, 1200u);
  // Width and height come from one mode, 2560 by 1080, and are not separate maxima, since 1200 is
  // the greatest height present. That mode runs at 59 Hz, so the largest size also covers modes
  // the list leaves out.
  EXPECT_EQ(display.GetLargestModeWidth(), 2560u);
  EXPECT_EQ(display.GetLargestModeHeight(), 1080u);

  // 1280 by 600 is wide enough but not high enough, so both limits have to hold and the list stays
  // empty.
  adapter->modes = {{1024, 768, 60, x8}, {1280, 600, 60, x8}};
  DynArray none;
  display.ListModes(&none);
  EXPECT_EQ(none.GetCount(), 0u);
  EXPECT_EQ(display.GetConstantHalf(), 0.5f);
}

struct RecordingListener final : Plyx::Listener {
  void OnEvent(uint16_t event, const char16_t* const* arguments, uint32_t count) override {
    events.push_back(event);
    // Copies the text, so it can still be read after the sender's argument array is gone. An event
    // with no arguments, or a null first one, keeps the previous text.
    if (count > 0 && arguments[0]) first = arguments[0];
  }
  std::vector<uint16_t> events;
  std::u16string first;
};

TEST(PlayerListeners, EightSlotsReusedAfterUnregistering) {
  Plyx::Plyx_Implementation player;
  RecordingListener listeners[9];
  for (int i = 0; i < 8; ++i) EXPECT_EQ(player.RegisterListener(&listeners[i]), 0u);
  // The results tell the cases apart: 0 is success, 3 means that all eight slots are taken, and 2
  // below means that this listener already holds one.
  EXPECT_EQ(player.RegisterListener(&listeners[8]), 3u);  // the ninth
  EXPECT_EQ(player.RegisterListener(&listeners[2]), 2u);  // already there
  // Saved before unregistering, which sets the listener's own field to -1.
  const int32_t slot = listeners[5].mi32_Slot;
  EXPECT_EQ(player.UnregisterListener(&listeners[5]), 0u);
  EXPECT_EQ(listeners[5].mi32_Slot, -1);
  EXPECT_EQ(player.UnregisterListener(&listeners[5]), 1u);
  EXPECT_EQ(player.RegisterListener(&listeners[8]), 0u);
  // Listener 5 left the only free slot, so the ninth listener must get that same number.
  EXPECT_EQ(listeners[8].mi32_Slot, slot);

  char16_t argument[] = u"Menu";
  const char16_t* arguments[] = {argument};
  player.DeliverEvent(7, arguments, 1);
  EXPECT_EQ(listeners[8].events, std::vector<uint16_t>{7});
  EXPECT_EQ(listeners[8].first, u"Menu");
  EXPECT_TRUE(listeners[5].events.empty());
  EXPECT_EQ(Plyx::Plyx_UpdateFrame(0.5f, false), 0u);  // no player
}

TEST(Dialogs, WithoutTheDialogLibraryEveryAnswerIsNeutral) {
  ZoRNs::DialogSDK_Implementation dialogs;
  DialogTextList list;
  // A null file still counts as one in GetDialogFileCount, yet Begin refuses both index 0, which
  // is in range, and index 5, which is past the end.
  list.m_Files.push_back(nullptr);
  ZoRNs::DialogIterator it;
  EXPECT_FALSE(dialogs.Begin(&list, 0, &it));
  EXPECT_FALSE(dialogs.Begin(&list, 5, &it));
  EXPECT_EQ(dialogs.GetDialogFileCount(&list), 1u);
  EXPECT_FALSE(dialogs.NextLine(&it));
  EXPECT_FALSE(dialogs.MoveTo(&it, 3, -1));
  DynamicArray<big::Key> keys;
  // Pushed beforehand so that the count of 0 below proves GetTextList empties the array instead of
  // leaving it alone.
  keys.PushBack(7);
  EXPECT_EQ(dialogs.GetTextList(&list, 1, &keys), 0u);
  EXPECT_EQ(keys.GetCount(), 0u);
  EXPECT_EQ(dialogs.GetCategory(&list, 1), -1);
  // Key 0 and a nonzero key get the same placeholder text, so a caller always has a string to
  // show.
  EXPECT_EQ(std::u16string(dialogs.GetText(0)), u"NotLoaded");
  EXPECT_EQ(std::u16string(dialogs.GetText(0x1234)), u"NotLoaded");
  EXPECT_EQ(dialogs.GetDuration(0x1234), 0.0f);
  EXPECT_EQ(dialogs.GetWord(0x1234), -1);
  EXPECT_EQ(dialogs.GetSound(0x1234), big::InvalidKey);
}

TEST(NetworkSerializer, WritesThenReadsEverySize) {
  gamenet::PrivateImplementation net;
  uint8_t buffer[64] = {};
  // The second field is the starting position. The last one selects the direction: 1 copies values
  // into the buffer, and 0 in the reader below copies them out.
  gamenet::Serializer writer{buffer, 0, 1};
  uint8_t a = 0x12;
  uint16_t b = 0x3456;
  uint32_t c = 0x789ABCDE;
  uint64_t d = 0x0123456789ABCDEFull;
  float e[3] = {1, 2, 3};
  uint32_t f[4] = {4, 5, 6, 7};
  net.Serialize1(&writer, &a);
  net.Serialize2(&writer, &b);
  net.Serialize4(&writer, &c);
  net.Serialize8(&writer, &d);
  net.Serialize12(&writer, e);
  net.Serialize16(&writer, f);
  // The sum is 43 bytes, exactly the payload: no padding and no size marks. The reader therefore
  // has to make the same calls in the same order.
  EXPECT_EQ(writer.mu32_Position, 1u + 2 + 4 + 8 + 12 + 16);

  gamenet::Serializer reader{buffer, 0, 0};
  // The targets start at zero, so matching values can only have come from the buffer.
  uint8_t a2 = 0;
  uint16_t b2 = 0;
  uint32_t c2 = 0;
  uint64_t d2 = 0;
  float e2[3] = {};
  uint32_t f2[4] = {};
  net.Serialize1(&reader, &a2);
  net.Serialize2(&reader, &b2);
  net.Serialize4(&reader, &c2);
  net.Serialize8(&reader, &d2);
  net.Serialize12(&reader, e2);
  net.Serialize16(&reader, f2);
  EXPECT_EQ(a2, a);
  EXPECT_EQ(b2, b);
  EXPECT_EQ(c2, c);
  EXPECT_EQ(d2, d);
  // Checking the last element of each array shows that the full 12 and 16 bytes were carried, not
  // just the first word.
  EXPECT_EQ(e2[2], 3.0f);
  EXPECT_EQ(f2[3], 7u);
  EXPECT_EQ(reader.mu32_Position, writer.mu32_Position);
}

// The logic-graph subsystem as the runtime reaches it: bound by name.
class RuntimeDouble final : public velmora::RuntimeServices {
 public:
  static constexpr const char* kImplementationName = "facadestest::Runtime";
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &ksvc::TestDescriptor<RuntimeDouble>(); }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<velmora::RuntimeServices>(this, id); }
  velmora::NodeType* CreateNodeType(uint8_t, uint8_t) override { return nullptr; }
  // Keeps the runtime and the step of each call in parallel vectors, so a test can check both who
  // was run and for how long.
  void RunFrame(velmora::Runtime* runtime, float step) override {
    frames.push_back(runtime);
    steps.push_back(step);
  }
  void ResetAll(velmora::Runtime* runtime) override { resets.push_back(runtime); }
  std::vector<velmora::Runtime*> frames;
  std::vector<float> steps;
  std::vector<velmora::Runtime*> resets;
};

TEST(LogicGraphs, TheRuntimeReachesItsSubsystemThroughTheRegistry) {
  // The test needs an unbound service at the start; a binding left over from another test would
  // stop it here.
  ASSERT_EQ(velmora::g_pRuntimeServices.Get(), nullptr);
  velmora::CreateRuntime();
  velmora::ResetAll();  // nothing bound: skipped
  velmora::RunFrame(0.5f);
  {
    ksvc::ScopedService<RuntimeDouble> services("velmora::RuntimeServices");
    ASSERT_NE(services.Get(), nullptr);
    EXPECT_EQ(velmora::g_pRuntimeServices.Get(), services.Get());
    velmora::ResetAll();
    velmora::RunFrame(0.25f);
    velmora::RunFrame(0.125f);
    // Exactly one reset is expected: the call made while nothing was bound was dropped, not kept
    // for later.
    EXPECT_EQ(services->resets, std::vector<velmora::Runtime*>{velmora::GetRuntime()});
    EXPECT_EQ(services->frames, std::vector<velmora::Runtime*>(2, velmora::GetRuntime()));
    EXPECT_EQ(services->steps, (std::vector<float>{0.25f, 0.125f})) << "each frame gets the step its caller gives";
    // Done while the service is still bound, so the missing runtime is the only reason the next
    // frame does not reach the double.
    velmora::DestroyRuntime();
    velmora::RunFrame(0.5f);  // no runtime: nothing to run
    EXPECT_EQ(services->frames.size(), 2u);
  }
  // The binding ended with the block, so later tests find the service empty again.
  EXPECT_EQ(velmora::g_pRuntimeServices.Get(), nullptr);
}

struct CountingGraph final : velmora::Graph {
  void ResetFrame() override { ++resets; }
  int resets = 0;
};

TEST(LogicGraphs, GraphsAreKeptOnceInOrder) {
  velmora::EngineImplementation graphs;
  // The component frees its graphs through the engine allocator.
  auto* a = mem::New<CountingGraph>();
  auto* b = mem::New<CountingGraph>();
  EXPECT_EQ(graphs.AddGraph(a), a);
  EXPECT_EQ(graphs.AddGraph(b), b);
  EXPECT_EQ(graphs.AddGraph(a), a);  // already there
  EXPECT_EQ(graphs.GetGraphCount(), 2u);
  graphs.Update();
  // One Update reaches the graph once even though it was added twice, which confirms that the
  // second AddGraph made no new entry.
  EXPECT_EQ(a->resets, 1);
  EXPECT_TRUE(graphs.RemoveGraph(a));
  EXPECT_FALSE(graphs.RemoveGraph(a));
  // Removing a graph hands it back to the caller, so the test frees it, using the counterpart of
  // the mem::New that made it.
  mem::Delete(a);
  EXPECT_EQ(graphs.FindNodeType(nullptr), nullptr);
  velmora::CreateRuntime();
  velmora::Runtime* runtime = velmora::GetRuntime();
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(runtime->mi32_Current, -1);
  EXPECT_FLOAT_EQ(runtime->mf32_Step, 1.0f / 3.0f);
  // A second create keeps the existing runtime, so the pointer taken above stays valid until
  // DestroyRuntime.
  velmora::CreateRuntime();
  EXPECT_EQ(velmora::GetRuntime(), runtime);  // made once
  velmora::DestroyRuntime();
  EXPECT_EQ(velmora::GetRuntime(), nullptr);
  // b goes with the component
}

}  // namespace
