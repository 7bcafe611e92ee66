// Players of the movie manager on a real movie: catching up on frames they
// were not drawn in, attaching and starting, sizes, elements, the manager's
// frame and render-thread passes, resets, and pad input posted as render
// commands that reach the movie's event functions.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/tests/servicestubs.h"
#include "kernel/app/log.h"
#include "kernel/facades/plyx.h"
#include "kernel/input/engineinput.h"
#include "kernel/input/timefiltered.h"
#include "kernel/platform/accessors.h"
#include "plyx/host/movieinstance.h"
#include "plyx/host/playerimpl.h"
#include "testsupport/input/fakepad.h"
#include "tools/plyxauthoring/avmtext.h"
#include "testsupport/plyx/demomenu.h"
#include "testsupport/plyx/recordinghost.h"
#include "tools/plyxauthoring/swfwriter.h"
#include "ui/inputforwarder.h"
#include "ui/modifier_plx.h"
#include "ui/moviemanager.h"
#include "ui/plxlibrary.h"
#include "ui/plyxservices.h"
#include "world/text.h"
#include "world/views.h"
#include "world/worldmanager.h"

namespace {

using Plyx::MovieManager;
using Plyx::Player;

// A recording host that may have a movie coordinate space of its own.
class DisplayHost final : public plyx::testsupport::RecordingHost {
 public:
  bool GetDisplaySize(uint32_t* width, uint32_t* height) const override {
    *width = mu32_Width;
    *height = mu32_Height;
    return mb_HasSize;
  }
  bool mb_HasSize = false;
  uint32_t mu32_Width = 0, mu32_Height = 0;
};

// The tops of a player library's matrix stacks, as it hands them to hosts
// (column vectors: the translation in the fourth column).
class FixedDrawContext final : public zev::PlyxDrawContext {
 public:
  bool GetTopMatrix(uint32_t stack, float out[4][4]) const override {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) out[r][c] = r == c ? 1.0f : 0.0f;
    out[0][0] = out[1][1] = stack == 0 ? 0.25f : 2.0f;
    out[0][3] = stack == 0 ? 30.0f : 0.5f;
    out[1][3] = stack == 0 ? 40.0f : 0.75f;
    return true;
  }
};

// The renderer as players see it: a display, a frame counter, a host that
// records, and the main thread's and the workers' command lists, which the
// test executes as the render thread would (the workers' first).
class Renderer final : public ksvc::Registered<Renderer, ksvc::RendererStub> {
 public:
  static constexpr const char* kImplementationName = "uitest::MovieRenderer";
  void GetRenderSurfaceSize(uint32_t* width, uint32_t* height) override {
    *width = m_Width;
    *height = m_Height;
  }
  zev::PlyxHost* GetPlyxHost() override { return &m_Host; }
  uint32_t GetFrameCounter() override { return m_Frame; }
  bool PostRenderCommand(const DeferredCall* record) override { return m_Commands.Push(record); }
  bool PostWorkerRenderCommand(const DeferredCall* record) override { return m_WorkerCommands.Push(record); }
  // Vertex heaps: stand-ins, counted.
  zev::PlyxVertexPool* CreatePlyxVertexPool() override {
    ++m_PoolsMade;
    return reinterpret_cast<zev::PlyxVertexPool*>(&m_PoolStand);
  }
  void DestroyPlyxVertexPool(zev::PlyxVertexPool* pool) override {
    if (pool == reinterpret_cast<zev::PlyxVertexPool*>(&m_PoolStand)) ++m_PoolsDestroyed;
  }
  // One surface projector at a time: a stand-in that keeps its sink and
  // its background bit.
  renderer::MovieProjectorHandle* CreateMovieProjector(MovieSurfaceSink* sink) override {
    mp_Sink = sink;
    return Stand();
  }
  void DestroyMovieProjector(renderer::MovieProjectorHandle* projector) override {
    if (projector == Stand()) mp_Sink = nullptr;
  }
  void SetMovieProjectorBackground(renderer::MovieProjectorHandle* projector, bool on) override {
    if (projector == Stand()) m_ProjectorBackground = on ? 1 : 0;
  }
  renderer::MovieProjectorHandle* Stand() { return reinterpret_cast<renderer::MovieProjectorHandle*>(&m_ProjectorStand); }
  char m_ProjectorStand = 0;
  MovieSurfaceSink* mp_Sink = nullptr;
  int m_ProjectorBackground = -1;
  void RunCommands() {
    for (DeferredCallQueue* list : {&m_WorkerCommands, &m_Commands}) {
      list->ExecuteAll();
      list->Reset(false);
    }
  }
  static uint32_t Count(const DeferredCallQueue& list) {
    uint32_t n = 0;
    for (uint32_t at = 0; at < list.GetSize(); ++n)
      at += (reinterpret_cast<DeferredCall*>(list.GetBuffer() + at)->m_Size + 7u) & ~7u;
    return n;
  }
  uint32_t CommandCount() const { return Count(m_Commands); }
  uint32_t WorkerCommandCount() const { return Count(m_WorkerCommands); }
  uint32_t m_Width = 800, m_Height = 450, m_Frame = 1;
  char m_PoolStand = 0;
  uint32_t m_PoolsMade = 0, m_PoolsDestroyed = 0;
  DisplayHost m_Host;
  DeferredCallQueue m_Commands;
  DeferredCallQueue m_WorkerCommands;
};

// A movie whose event functions leave what they were told in variables:
// Show(a) sets shown = a as a number, Set(a, b, c) sets set = a * 10000 +
// b * 100 + c, Text(a, w) sets textLength = the length of w. Its pad
// functions number the buttons they are told of in
// order of arrival: PlyxPadButtonPressed(pad, name) sets <name> = n and
// padNumber = pad, PlyxPadButtonReleased sets <name>Up = n,
// PlyxPadButtonValueChanged(pad, name, value) sets <name>Value = value.
std::vector<uint8_t> EventMovie() {
  const std::string text = R"(
    push "n", 0
    SetVariable
    function "PlyxPadButtonPressed" pressedEnd "pad" "name"
    push "n", "n"
    GetVariable
    push 1
    Add2
    SetVariable
    push "padNumber", "pad"
    GetVariable
    ToNumber
    SetVariable
    push "name"
    GetVariable
    push "n"
    GetVariable
    SetVariable
    pressedEnd:
    function "PlyxPadButtonReleased" releasedEnd "pad" "name"
    push "n", "n"
    GetVariable
    push 1
    Add2
    SetVariable
    push "name"
    GetVariable
    push "Up"
    Add2
    push "n"
    GetVariable
    SetVariable
    releasedEnd:
    function "PlyxPadButtonValueChanged" valueEnd "pad" "name" "value"
    push "name"
    GetVariable
    push "Value"
    Add2
    push "value"
    GetVariable
    ToNumber
    SetVariable
    valueEnd:
    function "Show" showEnd "a"
    push "shown", "a"
    GetVariable
    ToNumber
    SetVariable
    showEnd:
    function "Set" setEnd "a" "b" "c"
    push "set", "a"
    GetVariable
    ToNumber
    push 10000
    Multiply
    push "b"
    GetVariable
    ToNumber
    push 100
    Multiply
    Add2
    push "c"
    GetVariable
    ToNumber
    Add2
    SetVariable
    setEnd:
    function "ReadBox" readEnd
    push "rotation", "box"
    GetVariable
    push "_rotation"
    GetMember
    SetVariable
    push "xscale", "box"
    GetVariable
    push "_xscale"
    GetMember
    SetVariable
    readEnd:
    function "Text" textEnd "a" "w"
    push "textLength", "w"
    GetVariable
    StringLength
    SetVariable
    textEnd:
    End
  )";
  std::vector<uint8_t> code;
  std::string error;
  EXPECT_TRUE(plyx::authoring::AssembleText(text, &code, nullptr, &error)) << error;
  plyx::authoring::SwfPlace box;
  box.character = 1;
  box.hasName = true;
  box.name = "box";
  const std::vector<uint8_t> boxFrames = plyx::authoring::SwfWriter::Tags().ShowFrame().End().Bytes();
  return plyx::authoring::SwfWriter("UEF", 8, plyx::authoring::SwfRect{0, 16000, 0, 9000}, 30 << 8, 2)
      .SetBackgroundColor(10, 20, 30)
      .DefineSprite(1, 1, boxFrames)
      .PlaceObject2(box)
      .DoAction(code)
      .ShowFrame()
      .ShowFrame()
      .End()
      .Finish();
}

class MoviePlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Manager = MovieManager::GetOrCreate();
    ASSERT_NE(m_Manager, nullptr);
    m_Bytes = EventMovie();
    m_Data = {m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size()), &m_Entry};
  }
  void TearDown() override { MovieManager::Destroy(); }

  // A player of those flags with the test's movie attached and started.
  Player* StartedPlayer(uint32_t flags) {
    Plyx::PlayerDesc desc;
    desc.mu32_Flags = flags;
    Player* player = m_Manager->CreatePlayer(&desc);
    EXPECT_NE(player, nullptr);
    if (player == nullptr) return nullptr;
    EXPECT_TRUE(player->HasPlayer()) << "the manager starts the library";
    EXPECT_EQ(player->SetMovieAndLoad(&m_Data), 0);
    EXPECT_TRUE(player->IsStarted());
    return player;
  }
  static uint64_t Clock(const Player* player) { return player->Impl()->Movie()->Clock(); }
  static double Number(const Player* player, const char16_t* name) {
    double out = -1.0;
    return player->Impl()->Movie()->GetVariableNumber(name, nullptr, &out) == 0 ? out : -1.0;
  }

  ksvc::ScopedService<Renderer> m_Renderer{"renderer::ServicesInterface"};
  MovieManager* m_Manager = nullptr;
  std::vector<uint8_t> m_Bytes;
  Plyx::MovieEntry m_Entry;
  Plyx::MovieData m_Data;
};

TEST_F(MoviePlayerTest, APlayerNotDrawnCatchesUpOnTheFrameItIsDrawn) {
  Player* world = StartedPlayer(0x114);
  ASSERT_NE(world, nullptr);
  uint16_t width = 0, height = 0;
  ASSERT_EQ(world->GetViewportSize(&width, &height), 0);
  EXPECT_EQ(width, 512u) << "world-projected movies play at a fixed size";
  EXPECT_EQ(height, 512u);

  world->SetFrameStamp(1);
  const uint64_t start = Clock(world);
  for (uint32_t stamp : {2u, 3u, 4u}) world->Advance(10000, stamp);
  EXPECT_EQ(Clock(world), start) << "frames it was not drawn in only add up";
  world->SetFrameStamp(5);
  world->Advance(16000, 5);
  EXPECT_EQ(Clock(world) - start, 30000u) << "the sum, not the drawn frame's own time";
  world->Advance(16000, 5);
  EXPECT_EQ(Clock(world) - start, 46000u);

  // A player drawn into its own texture always advances, at display size.
  Player* main = StartedPlayer(0x115);
  ASSERT_NE(main, nullptr);
  ASSERT_EQ(main->GetViewportSize(&width, &height), 0);
  EXPECT_EQ(width, 800u);
  EXPECT_EQ(height, 450u);
  const uint64_t mainStart = Clock(main);
  main->Advance(10000, 7);
  EXPECT_EQ(Clock(main) - mainStart, 10000u);
}

TEST_F(MoviePlayerTest, AttachingTheSameDataAgainChangesNothing) {
  Player* player = StartedPlayer(0x115);
  ASSERT_NE(player, nullptr);
  player->Advance(20000, 0);
  const uint64_t clock = Clock(player);
  ASSERT_GT(clock, 0u);
  EXPECT_EQ(player->SetMovie(&m_Data), 0);
  EXPECT_TRUE(player->IsStarted());
  EXPECT_EQ(Clock(player), clock) << "not restarted";
  EXPECT_EQ(player->SetMovie(nullptr), 1);
  EXPECT_FALSE(player->IsStarted());
  EXPECT_EQ(player->Movie(), nullptr);
  // A movie the library refuses blocks further starts until an unload.
  std::vector<uint8_t> broken = {'X', 'W', 'S', 8, 0, 0, 0, 0};
  Plyx::MovieData bad{broken.data(), static_cast<uint32_t>(broken.size()), &m_Entry};
  EXPECT_EQ(player->SetMovie(&bad), 1);
  player->Load();
  EXPECT_TRUE(player->StartFailed());
  EXPECT_EQ(player->LoadMovieData(m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size())), -1);
  player->Unload();
  EXPECT_GE(player->LoadMovieData(m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size())), 0);
  EXPECT_TRUE(player->IsStarted());
}

std::vector<std::string>& PlayerLogLines() {
  static std::vector<std::string> lines;
  return lines;
}

// A damaged movie does not start: a movie cut short of its end (its
// declared length set to the cut) fails the load, the player neither draws
// it nor loads it again until it is unloaded, and the log says why; whole
// movies the library refuses say why too.
TEST_F(MoviePlayerTest, ADamagedOrRefusedMovieFailsItsStartAndTheLogSaysWhy) {
  const EngineLogSink previous = APP_SetLogSink([](const char* text) { PlayerLogLines().push_back(text); });
  PlayerLogLines().clear();
  Plyx::PlayerDesc desc;
  desc.mu32_Flags = 0x115;
  Player* player = m_Manager->CreatePlayer(&desc);
  ASSERT_NE(player, nullptr);
  auto withSignature = [&](const char* signature) {
    std::vector<uint8_t> bytes = m_Bytes;
    std::copy(signature, signature + 3, bytes.begin());
    return bytes;
  };
  std::vector<uint8_t> cut(m_Bytes.begin(), m_Bytes.begin() + static_cast<std::ptrdiff_t>(m_Bytes.size() / 2));
  for (int i = 0; i < 4; ++i) cut[4 + i] = static_cast<uint8_t>(cut.size() >> (8 * i));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* logged;
  } cases[] = {
      {"cut at half", cut, "damaged or cut short"},
      {"compressed", withSignature("CWS"), "compressed (CWS)"},
      {"plain", withSignature("FWS"), "FWS signature"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerLogLines().clear();
    Plyx::MovieData data{c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &m_Entry};
    EXPECT_EQ(player->SetMovieAndLoad(&data), 0);
    EXPECT_FALSE(player->IsStarted());
    EXPECT_TRUE(player->StartFailed());
    EXPECT_EQ(player->Render(), -1) << "nothing drawn";
    ASSERT_EQ(PlayerLogLines().size(), 1u);
    EXPECT_NE(PlayerLogLines()[0].find("did not start"), std::string::npos) << PlayerLogLines()[0];
    EXPECT_NE(PlayerLogLines()[0].find(c.logged), std::string::npos) << PlayerLogLines()[0];
    player->Load();
    EXPECT_EQ(player->LoadMovieData(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), -1);
    EXPECT_EQ(PlayerLogLines().size(), 1u) << "not tried again until unloaded";
    player->Unload();
    EXPECT_FALSE(player->StartFailed());
    EXPECT_EQ(player->SetMovie(nullptr), 1);
  }
  APP_SetLogSink(previous);
}

// A boot environment that only holds a region.
class BootRegion : public bootEnvironment::Interface {
 public:
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<bootEnvironment::Interface>(this, id); }
  void SetRegion(int32_t code) override { m_Region = code; }
  int32_t GetRegion() override { return m_Region; }
  void StartBootSequence() override {}
  bool IsBootSequenceDone() override { return true; }
  void Lock() override {}
  void Unlock() override {}
  void EndBootSequence() override {}
  bool AllowsLoading() override { return true; }
  int32_t m_Region = 1;
};
class Boot final : public ksvc::Registered<Boot, BootRegion> {
 public:
  static constexpr const char* kImplementationName = "uitest::BootRegion";
};

std::string LanguageOf(Player* player) {
  char name[32] = {};
  player->GetLanguage(name, sizeof name);
  return name;
}

TEST_F(MoviePlayerTest, PlayersTakeTheirLanguageFromTheRegionAndTheTextLanguage) {
  const int32_t savedText = languages::GetTextLanguage();
  const struct {
    int32_t region, text;
    const char* language;
  } cases[] = {{1, 0, "English"},  {1, 2, "English"},   {1, 7, "Japanese"},
               {1, 26, "Russian"}, {2, 26, "Japanese"}, {2, 0, "Japanese"}};
  {
    ksvc::ScopedService<Boot> boot("bootEnvironment::Interface");
    ASSERT_NE(boot.Get(), nullptr);
    for (const auto& c : cases) {
      boot->m_Region = c.region;
      languages::SetTextLanguage(c.text);
      Player* player = m_Manager->CreatePlayer(nullptr);
      ASSERT_NE(player, nullptr);
      EXPECT_EQ(LanguageOf(player), c.language) << "region " << c.region << ", text " << c.text;
      m_Manager->ReleasePlayer(player->mu32_Slot);
    }
  }
  languages::SetTextLanguage(savedText);

  // Without a boot environment the region reads as 1.
  Player* player = StartedPlayer(0x115);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(LanguageOf(player), "English");
  // A started movie loads again to take a new language.
  player->Advance(20000, 0);
  ASSERT_GT(Clock(player), 0u);
  EXPECT_EQ(player->SetLanguage(Player::kRussian), 0);
  EXPECT_EQ(LanguageOf(player), "Russian");
  EXPECT_EQ(player->GetLanguageIndex(), Player::kRussian);
  EXPECT_TRUE(player->IsStarted());
  EXPECT_EQ(Clock(player), 0u) << "loaded again";
  EXPECT_EQ(player->SetLanguage(9), -12) << "no such language";
  EXPECT_EQ(LanguageOf(player), "Russian");
}

TEST_F(MoviePlayerTest, AttachingAMovieHandsItsParameterSizesAndOptionToTheLibrary) {
  Player* player = m_Manager->CreatePlayer(nullptr);
  ASSERT_NE(player, nullptr);
  player->SetMemorySizes(0x30000, 0x8000);
  m_Entry.mu32_Parameter = 77;
  m_Entry.mu32_Flags.store(Plyx::kEntryActive | Plyx::kEntryParameter | Plyx::kEntryOption);
  ASSERT_EQ(player->SetMovieAndLoad(&m_Data), 0);
  uint32_t parameter = 0, first = 0, second = 0;
  ASSERT_EQ(player->GetParameter(&parameter), 0);
  EXPECT_EQ(parameter, 77u);
  ASSERT_EQ(player->GetMemorySize(0, &first), 0);
  ASSERT_EQ(player->GetMemorySize(1, &second), 0);
  EXPECT_EQ(first, 0x30000u);
  EXPECT_EQ(second, 0x8000u);
  EXPECT_EQ(player->Impl()->CoreOption(), 1u);
  // The entry's parameter bit gives the player a private vertex heap of
  // both sizes.
  bool privateHeap = false;
  ASSERT_EQ(player->HasPrivateHeap(&privateHeap), 0);
  EXPECT_TRUE(privateHeap);
  EXPECT_TRUE(player->HasVertexHeap());
  EXPECT_NE(player->GetVertexPool(), nullptr);
  EXPECT_EQ(player->GetVertexPoolBytes(), 0x38000u);
  EXPECT_EQ(m_Renderer->m_PoolsMade, 1u);

  // Without the entry's bits: the option and the heap go, the parameter
  // stays.
  Plyx::MovieEntry plain;
  plain.mu32_Flags.store(Plyx::kEntryActive);
  plain.mu32_Parameter = 5;
  Plyx::MovieData other{m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size()), &plain};
  ASSERT_EQ(player->SetMovieAndLoad(&other), 0);
  EXPECT_TRUE(player->IsStarted());
  ASSERT_EQ(player->GetParameter(&parameter), 0);
  EXPECT_EQ(parameter, 77u);
  EXPECT_EQ(player->Impl()->CoreOption(), 0u);
  ASSERT_EQ(player->HasPrivateHeap(&privateHeap), 0);
  EXPECT_FALSE(privateHeap);
  EXPECT_EQ(player->GetVertexPool(), nullptr);
  EXPECT_EQ(m_Renderer->m_PoolsDestroyed, 1u);
  // A heap still there when the player goes goes with it.
  ASSERT_EQ(player->SetMovieAndLoad(&m_Data), 0);
  EXPECT_EQ(m_Renderer->m_PoolsMade, 2u);
  m_Manager->ReleasePlayer(player->mu32_Slot);
  EXPECT_EQ(m_Renderer->m_PoolsDestroyed, 2u);
}

TEST_F(MoviePlayerTest, AWorldPointPlacesAnElementAtItsPixelInThePlayersView) {
  Player* player = StartedPlayer(0x115);
  ASSERT_NE(player, nullptr);
  const int32_t box = PLX_CreateMovieElement(nullptr, static_cast<int32_t>(player->mu32_Slot), u"box");
  ASSERT_EQ(box, 0);
  ASSERT_EQ(player->SetElement(box, Plyx::ElementOp::kPosition, 7.0f, 9.0f), 0);
  auto position = [&] {
    float x = 0.0f, y = 0.0f;
    EXPECT_EQ(player->GetElement(box)->m_Element.GetPosition(&x, &y), 0);
    return std::vector<float>{x, y};
  };
  {
    WorldManager world;
    const auto unmoved = std::vector<float>{7.0f, 9.0f};
    EXPECT_EQ(player->SetElementWorldPosition(box, mth::Vector3(0, 10, 0)), -1) << "the view is not applied yet";
    EXPECT_EQ(position(), unmoved);
    // View 1 as the renderer applies it: 100 x 50 pixels, focal length 50.
    ViewProjection& p = world.GetEngineView(1)->m_Projection;
    p.mu32_Width = 100, p.mu32_Height = 50, p.mf_CentreX = 50, p.mf_CentreY = 25, p.mf_Focal = 50;
    p.mu32_Attached = 1;
    player->mu16_Viewport = 1;
    // A point straight ahead lands in the middle of the view; one behind the
    // eye moves nothing.
    EXPECT_EQ(player->SetElementWorldPosition(box, mth::Vector3(0, -10, 0)), -1);
    EXPECT_EQ(position(), unmoved);
    PLX_MovieElementSetWorldPos(nullptr, static_cast<int32_t>(player->mu32_Slot), box, mth::Vector3(0, 10, 0));
    EXPECT_EQ(position(), (std::vector<float>{50.0f, 25.0f}));
    EXPECT_EQ(player->SetElementWorldPosition(box, mth::Vector3(2, 10, 1)), 0);
    const std::vector<float> off = position();
    EXPECT_NEAR(std::fabs(off[0] - 50.0f), 10.0f, 0.05f) << "2 m aside at 10 m: 10 pixels at focal 50";
    EXPECT_NEAR(std::fabs(off[1] - 25.0f), 5.0f, 0.05f);
    EXPECT_EQ(player->SetElementWorldPosition(3, mth::Vector3(0, 10, 0)), -27) << "no such element";
    player->mu16_Viewport = 0;
  }
  EXPECT_EQ(player->SetElementWorldPosition(box, mth::Vector3(0, 10, 0)), -1) << "no world, no view";
}

// The facade's element operations by player slot: what a setter writes,
// the getter of the same property reads back.
TEST_F(MoviePlayerTest, TheServicesElementOperationsReachTheClipByPlayerSlot) {
  ui::PlyxServices services;
  StartedPlayer(0x115);
  Player* player = StartedPlayer(0x115);
  ASSERT_NE(player, nullptr);
  const uint32_t slot = player->mu32_Slot;
  EXPECT_EQ(services.FindOrCreateElement(7, "box"), -1) << "no player 7";
  const int32_t box = services.FindOrCreateElement(slot, "box");
  ASSERT_EQ(box, 0);
  EXPECT_EQ(services.FindOrCreateElement(slot, "box"), box);
  EXPECT_TRUE(services.HasElement(slot, box));
  EXPECT_FALSE(services.HasElement(slot, 1));
  EXPECT_FALSE(services.HasElement(0, box)) << "elements belong to their player";

  const struct {
    uint32_t set, get;
    std::vector<float> values, read;
  } cases[] = {
      {plyx::kSetPosition, plyx::kGetPosition, {12, 34}, {12, 34}},
      {plyx::kSetScale, plyx::kGetScale, {0.5f, 2}, {0.5f, 2}},
      {plyx::kSetPosition, plyx::kGetPosition, {99}, {12, 34}},  // too few values: unchanged
      {plyx::kSetVisible, plyx::kIsVisible, {0}, {0}},
      {plyx::kSetVisible, plyx::kIsVisible, {1}, {1}},
  };
  for (const auto& c : cases) {
    services.SetElementValues(slot, box, c.set, c.values.data(), static_cast<uint32_t>(c.values.size()), 0);
    float read[2] = {-1, -1};
    ASSERT_EQ(services.GetElementValues(slot, box, c.get, read), 1u) << c.get;
    for (size_t i = 0; i < c.read.size(); ++i) EXPECT_NEAR(read[i], c.read[i], 1e-4f) << c.set << " value " << i;
  }
  float valid = 0;
  EXPECT_EQ(services.GetElementValues(slot, box, plyx::kIsValid, &valid), 1u);
  EXPECT_EQ(valid, 1.0f);
  float unused[2] = {};
  EXPECT_EQ(services.GetElementValues(slot, box, 31, unused), 0u) << "no getter 31";
  EXPECT_EQ(services.GetElementValues(slot, 5, plyx::kGetPosition, unused), 0u);

  services.DeleteElement(slot, box);
  EXPECT_FALSE(services.HasElement(slot, box));
  EXPECT_EQ(services.GetElementValues(slot, box, plyx::kGetPosition, unused), 0u);
}

// Element operations as render commands, run when the render thread runs
// its list: each kind changes its own property and leaves the others.
TEST_F(MoviePlayerTest, ElementCommandsActWhenTheirListRuns) {
  Player* player = StartedPlayer(0x115);
  ASSERT_NE(player, nullptr);
  Plyx::MovieElement* box = player->GetElement(player->CreateElement(u"box"));
  ASSERT_NE(box, nullptr);
  auto post = [&](uint32_t kind, std::vector<float> values, int32_t number = 0, uint8_t flag = 0) {
    Plyx::ElementCommand command;
    ASSERT_TRUE(box->MakeCommand(kind, &command));
    std::copy(values.begin(), values.end(), command.maf_Values);
    command.mi32_Number = number;
    command.mu8_Flag = flag;
    ASSERT_TRUE(m_Renderer->PostRenderCommand(&command.m_Header));
  };
  auto pair = [&](int32_t (plyx::PlyxApiElement::*get)(float*, float*)) {
    float a = -1.0f, b = -1.0f;
    EXPECT_EQ((box->m_Element.*get)(&a, &b), 0);
    return std::vector<float>{a, b};
  };
  Plyx::ElementCommand beyond;
  EXPECT_FALSE(box->MakeCommand(21, &beyond));

  post(Plyx::kCommandPosition, {10, 20});
  post(Plyx::kCommandScale, {2, 3});
  post(Plyx::kCommandVisible, {}, 0, 0);
  EXPECT_EQ(pair(&plyx::PlyxApiElement::GetPosition), (std::vector<float>{0, 0})) << "nothing before the list runs";
  m_Renderer->RunCommands();
  EXPECT_EQ(pair(&plyx::PlyxApiElement::GetPosition), (std::vector<float>{10, 20}));
  EXPECT_EQ(pair(&plyx::PlyxApiElement::GetScale), (std::vector<float>{2, 3}));
  bool visible = true;
  ASSERT_EQ(box->m_Element.GetVisible(&visible), 0);
  EXPECT_FALSE(visible);

  // One coordinate or one scale axis at a time; rotation in degrees; the
  // colour transform's terms in red-to-alpha order.
  post(Plyx::kCommandY, {7});
  post(Plyx::kCommandXScale, {0.5f});
  post(Plyx::kCommandRotation, {90});
  post(Plyx::kCommandVisible, {}, 0, 1);
  post(Plyx::kCommandColorTransform, {0.5f, 0, 0, 0, 1, 0.25f, 1, 1});
  m_Renderer->RunCommands();
  EXPECT_EQ(pair(&plyx::PlyxApiElement::GetPosition), (std::vector<float>{10, 7}));
  EXPECT_EQ(pair(&plyx::PlyxApiElement::GetScale), (std::vector<float>{0.5f, 3}));
  ASSERT_EQ(box->m_Element.GetVisible(&visible), 0);
  EXPECT_TRUE(visible);
  float add[4] = {}, multiply[4] = {};
  ASSERT_EQ(box->m_Element.GetColorTransform(add, multiply), 0);
  EXPECT_NEAR(add[0], 0.5f, 1.0f / 255);
  EXPECT_NEAR(multiply[1], 0.25f, 1.0f / 256);
  const char16_t* none[1] = {nullptr};
  ASSERT_GE(player->CallEvent(u"ReadBox", 0, none), 0);
  EXPECT_NEAR(Number(player, u"rotation"), 90.0, 1e-3);

  // A queued text belongs to its record: dropped with the element, it is
  // freed and nothing runs (the sanitizer sees a leak otherwise).
  Plyx::ElementCommand text;
  ASSERT_TRUE(box->MakeCommand(Plyx::kCommandCallText, &text));
  text.mp_Text = Plyx::MovieElement::NewText(u"noSuchFunction");
  text.mp_Argument = Plyx::MovieElement::NewText(u"argument");
  ASSERT_TRUE(m_Renderer->PostRenderCommand(&text.m_Header));
  post(Plyx::kCommandX, {99});
  EXPECT_EQ(player->RemoveElement(0), 1);
  m_Renderer->RunCommands();
  EXPECT_EQ(player->GetElementCount(), 1u);
}

TEST_F(MoviePlayerTest, ElementsOfEqualPathsShareAnIndexAndFreedSlotsAreReused) {
  Player* player = StartedPlayer(0x115);
  ASSERT_NE(player, nullptr);
  const char16_t* paths[] = {u"a", u"b", u"c", u"d"};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(player->CreateElement(paths[i]), i);
  EXPECT_EQ(player->CreateElement(u"c"), 2);
  EXPECT_EQ(player->FindElement(u"C"), -1) << "paths compare exactly";
  EXPECT_EQ(player->RemoveElement(2), 1);
  EXPECT_EQ(player->RemoveElement(2), 0);
  EXPECT_EQ(player->FindElement(u"c"), -1);
  EXPECT_EQ(player->CreateElement(u"e"), 2);
  EXPECT_EQ(player->GetElementCount(), 4u);
  // Operations on a bad index, or an alpha outside 0 to 1, are refused.
  EXPECT_EQ(player->SetElement(9, Plyx::ElementOp::kPosition, 1, 2), -27);
  EXPECT_EQ(player->SetElement(0, Plyx::ElementOp::kAlpha, 1.5f), -12);
  player->Reset();
  EXPECT_EQ(player->GetElementCount(), 0u) << "a reset removes every element";
}

TEST_F(MoviePlayerTest, TheFramePassAdvancesOnlyActiveMoviesOnTheirThread) {
  Player* player = StartedPlayer(0x115);
  ASSERT_NE(player, nullptr);
  const struct {
    uint32_t playerFlags, entryFlags;
    bool frame, renderThread;
  } cases[] = {
      {0x115, 0x04, true, false},  {0x115, 0x0C, false, true}, {0x105, 0x04, false, false},
      {0x115, 0x00, false, false}, {0x105, 0x0C, false, false},
  };
  for (const auto& c : cases) {
    player->SetFlags(c.playerFlags);
    m_Entry.mu32_Flags.store(c.entryFlags);
    uint64_t before = Clock(player);
    ASSERT_TRUE(m_Manager->UpdateFrame(20000, false));
    EXPECT_EQ(Clock(player) - before, c.frame ? 20000u : 0u) << c.playerFlags << " " << c.entryFlags;
    before = Clock(player);
    m_Manager->AdvanceRenderThreadMovies(5000);
    EXPECT_EQ(Clock(player) - before, c.renderThread ? 5000u : 0u) << c.playerFlags << " " << c.entryFlags;
  }
  EXPECT_FALSE(m_Manager->UpdateFrame(17999, false)) << "short frames run as a job, not here";
}

TEST_F(MoviePlayerTest, TexturePlayersDrawThemselvesThroughTheRenderersHost) {
  Player* drawn = StartedPlayer(0x115);
  Player* hidden = StartedPlayer(0x015);
  ASSERT_NE(drawn, nullptr);
  ASSERT_NE(hidden, nullptr);
  m_Entry.mu32_Flags.store(0x04);
  m_Renderer->m_Host.calls.clear();
  m_Manager->RenderTexturePlayers();
  std::vector<uintptr_t> movies;
  for (const auto& call : m_Renderer->m_Host.calls)
    if (call.slot == plyx::testsupport::RecordingHost::kBeginMovieRender) movies.push_back(call.argument);
  ASSERT_EQ(movies.size(), 1u);
  EXPECT_EQ(movies[0], reinterpret_cast<uintptr_t>(static_cast<zev::PlyxMovie*>(drawn)))
      << "the host is told which player it draws";
  uint8_t rgba[4] = {};
  ASSERT_TRUE(drawn->GetBackgroundColor(rgba));
  EXPECT_EQ(rgba[0], 10);
  EXPECT_EQ(rgba[2], 30);
  Player* idle = m_Manager->CreatePlayer(nullptr);
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->Render(), -1) << "not started";
}

// A single-player modifier's surface is drawn by the render thread: the
// player bound to the modifier renders onto it while its movie is active,
// and the projector's background bit follows the movie's.
TEST_F(MoviePlayerTest, ASurfaceDrawsItsBoundPlayerWhileItsMovieIsActive) {
  Player* player = StartedPlayer(0x114);
  ASSERT_NE(player, nullptr);
  int owner = 0;
  Modifier_PLX prototype;
  auto* single = Modifier::As<Modifier_PLX>(prototype.Create(&owner, nullptr));
  ASSERT_NE(single, nullptr);
  ASSERT_EQ(single->GetProjector(), m_Renderer->Stand()) << "made for its owner";
  ASSERT_EQ(m_Renderer->mp_Sink, static_cast<renderer::ServicesInterface::MovieSurfaceSink*>(single));
  single->mu32_Mode = 2;
  const auto renders = [&] {
    m_Renderer->m_Host.calls.clear();
    m_Renderer->mp_Sink->OnProjectorDraw();
    std::vector<uintptr_t> movies;
    for (const auto& call : m_Renderer->m_Host.calls)
      if (call.slot == plyx::testsupport::RecordingHost::kBeginMovieRender) movies.push_back(call.argument);
    return movies;
  };
  m_Entry.mu32_Flags.store(Plyx::kEntryActive | Plyx::kEntryBackground);
  EXPECT_TRUE(renders().empty()) << "no player bound";
  // Bound as the frame binds it, once its movie is loaded.
  single->mp_Attached = player;
  player->SetProjector(single->GetProjector(), m_Renderer.Get());
  EXPECT_EQ(m_Renderer->m_ProjectorBackground, 1);
  EXPECT_EQ(renders(), std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(static_cast<zev::PlyxMovie*>(player))});
  m_Entry.mu32_Flags.store(Plyx::kEntryBackground);
  EXPECT_TRUE(renders().empty()) << "an inactive movie is not drawn";
  m_Entry.mu32_Flags.store(Plyx::kEntryActive);
  player->SetProjector(single->GetProjector(), m_Renderer.Get());
  EXPECT_EQ(m_Renderer->m_ProjectorBackground, 0);
  single->AttachPlayer(nullptr);
  EXPECT_TRUE(renders().empty());
  single->Unregister(true);
  EXPECT_EQ(m_Renderer->mp_Sink, nullptr) << "the projector goes with the modifier";
}

TEST_F(MoviePlayerTest, ResetsHappenOncePerFrameAndSpareExcludedPlayers) {
  Player* player = StartedPlayer(0x115);
  Player* kept = StartedPlayer(0x195);
  ASSERT_NE(player, nullptr);
  ASSERT_NE(kept, nullptr);
  m_Entry.mu32_LoadedFlags = 0x14;
  const auto scramble = [&] {
    player->SetFlags(0x3);
    kept->SetFlags(0x83);
    m_Entry.mu32_Flags.store(0x0);
  };
  scramble();
  m_Manager->ResetPlayers();
  EXPECT_EQ(player->Flags(), 0x115u);
  EXPECT_EQ(kept->Flags(), 0x83u) << "flag 0x80 keeps a player out of resets";
  EXPECT_EQ(m_Entry.Flags(), 0x14u);
  scramble();
  m_Manager->ResetPlayers();
  EXPECT_EQ(player->Flags(), 0x3u) << "one reset per rendered frame";
  m_Renderer->m_Frame = 2;
  m_Manager->ResetPlayers();
  EXPECT_EQ(player->Flags(), 0x115u);
}

TEST_F(MoviePlayerTest, AResizeRestartsStartedMoviesAndOnlyStoresTheSizeOfOthers) {
  Player* started = StartedPlayer(0x115);
  Plyx::PlayerDesc desc;
  Player* waiting = m_Manager->CreatePlayer(&desc);
  ASSERT_NE(started, nullptr);
  ASSERT_NE(waiting, nullptr);
  started->Advance(30000, 0);
  m_Renderer->m_Width = 640;
  m_Renderer->m_Height = 360;
  m_Manager->OnDisplayResize();
  EXPECT_TRUE(started->IsStarted());
  EXPECT_EQ(Clock(started), 0u) << "loaded again";
  EXPECT_FALSE(waiting->IsStarted());
  for (Player* p : {started, waiting}) {
    uint16_t width = 0, height = 0;
    ASSERT_EQ(p->GetViewportSize(&width, &height), 0);
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 360u);
  }
}

// Players draw in the host's movie coordinate space (the surface's size
// only when the host has none), and the matrices the host places their
// shapes with are the tops of the drawing context the library set.
TEST_F(MoviePlayerTest, PlayersTakeTheHostsSpaceAndTheLibrarysMatrices) {
  m_Renderer->m_Host.mb_HasSize = true;
  m_Renderer->m_Host.mu32_Width = 640;
  m_Renderer->m_Host.mu32_Height = 360;
  Player* player = StartedPlayer(0x115);
  ASSERT_NE(player, nullptr);
  uint16_t width = 0, height = 0;
  ASSERT_EQ(player->GetViewportSize(&width, &height), 0);
  EXPECT_EQ(width, 640u) << "not the surface's 800";
  EXPECT_EQ(height, 360u);
  m_Renderer->m_Host.mu32_Width = 400;
  m_Renderer->m_Host.mu32_Height = 300;
  m_Manager->OnDisplayResize();
  ASSERT_EQ(player->GetViewportSize(&width, &height), 0);
  EXPECT_EQ(width, 400u);
  EXPECT_EQ(height, 300u);

  mth::Matrix44 object, texture;
  player->GetObjectMatrix(object);
  EXPECT_EQ(object.m[0][0], 1.0f) << "no drawing context: the identity";
  EXPECT_EQ(object.m[3][0], 0.0f);
  FixedDrawContext context;
  m_Renderer->m_Host.SetDrawContext(&context);
  player->GetObjectMatrix(object);
  player->GetTextureMatrix(texture);
  m_Renderer->m_Host.SetDrawContext(nullptr);
  // The engine's row vectors: the translation in the fourth row.
  const struct {
    const mth::Matrix44& m;
    float scale, x, y;
  } cases[] = {{object, 0.25f, 30.0f, 40.0f}, {texture, 2.0f, 0.5f, 0.75f}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.m.m[0][0], c.scale);
    EXPECT_EQ(c.m.m[1][1], c.scale);
    EXPECT_EQ(c.m.m[3][0], c.x);
    EXPECT_EQ(c.m.m[3][1], c.y);
    EXPECT_EQ(c.m.m[0][3], 0.0f);
  }
}

TEST_F(MoviePlayerTest, PadButtonRecordsCallTheMovieInTableOrder) {
  Player* player = StartedPlayer(0x115);
  ASSERT_NE(player, nullptr);
  // Rows 4 (Start) and 5 (Select) pressed, row 0 (Button1) released.
  Plyx::InputForwarder::PadRecord record{
      {player, Plyx::InputForwarder::kPadButtons, 1, sizeof(DeferredCall), sizeof(Plyx::InputForwarder::PadRecord)},
      player, 2, (1u << 5) | (1u << 4), 1u};
  ASSERT_TRUE(m_Renderer->PostRenderCommand(&record.m_Header));
  // A record without the marker byte is not acted on.
  Plyx::InputForwarder::PadRecord unmarked = record;
  unmarked.m_Header.m_Kind = 0;
  ASSERT_TRUE(m_Renderer->PostRenderCommand(&unmarked.m_Header));
  // An empty record calls nothing.
  Plyx::InputForwarder::PadRecord empty = record;
  empty.mu32_Pressed = empty.mu32_Released = 0;
  ASSERT_TRUE(m_Renderer->PostRenderCommand(&empty.m_Header));
  m_Renderer->RunCommands();
  // Rows in table order: Button1 (row 0) before Start (4) before Select (5).
  EXPECT_EQ(Number(player, u"Button1Up"), 1.0);
  EXPECT_EQ(Number(player, u"Start"), 2.0);
  EXPECT_EQ(Number(player, u"Select"), 3.0);
  EXPECT_EQ(Number(player, u"n"), 3.0);
  EXPECT_EQ(Number(player, u"padNumber"), 2.0);
}

TEST_F(MoviePlayerTest, EventCallsAreCutToTheirSlotAndFreedWhenThePlayerGoes) {
  Player* player = StartedPlayer(0x115);
  ASSERT_NE(player, nullptr);
  char16_t* buffer = Plyx::InputForwarder::NewEventBuffer(3);
  ASSERT_NE(buffer, nullptr);
  const std::u16string longText(300, u'x');
  Plyx::InputForwarder::WriteSlot(buffer, "PlyxPadButtonPressed");
  Plyx::InputForwarder::WriteSlot(buffer + Plyx::kEventSlotChars, u"1");
  Plyx::InputForwarder::WriteSlot(buffer + 2 * Plyx::kEventSlotChars, longText.c_str());
  EXPECT_EQ(std::u16string(buffer + 2 * Plyx::kEventSlotChars).size(), Plyx::kEventTextChars);
  ASSERT_TRUE(Plyx::InputForwarder::PostEventCall(*player, buffer, 2));
  m_Renderer->RunCommands();
  EXPECT_EQ(Number(player, std::u16string(254, u'x').c_str()), 1.0) << "the argument arrives cut to 254";
  EXPECT_EQ(Number(player, u"padNumber"), 1.0);

  // A record still queued when its player goes is dropped with its buffer
  // (the sanitizer sees a leak or a late call otherwise).
  char16_t* pending = Plyx::InputForwarder::NewEventBuffer(1);
  Plyx::InputForwarder::WriteSlot(pending, "PlyxPadButtonPressed");
  ASSERT_TRUE(Plyx::InputForwarder::PostEventCall(*player, pending, 0));
  m_Manager->ReleasePlayer(player->mu32_Slot);
  m_Renderer->RunCommands();
}

TEST_F(MoviePlayerTest, ScriptEventCallsReachTheirPlayerWithDecimalAndTextArguments) {
  Player* players[3] = {StartedPlayer(0x115), StartedPlayer(0x115), StartedPlayer(0x115)};
  for (Player* p : players) ASSERT_NE(p, nullptr);
  PLX_EventCall(nullptr, "Show", 3, 0);
  PLX_EventCall_2Int(nullptr, "Set", -1, 2, 10, 20);
  const std::u16string wide(300, u'w');
  PLX_EventCall_1WString(nullptr, "Text", 0, 1, wide.c_str());
  PLX_EventCall(nullptr, "Show", 5, 3);   // no player 3: nothing
  PLX_EventCall(nullptr, "Show", 5, -1);  // nor -1
  EXPECT_EQ(m_Renderer->CommandCount(), 3u) << "scripts post on the main thread, into the current list";
  EXPECT_EQ(m_Renderer->WorkerCommandCount(), 0u);
  m_Renderer->RunCommands();
  EXPECT_EQ(Number(players[0], u"shown"), 3.0);
  EXPECT_EQ(Number(players[2], u"set"), -8980.0) << "-1, 10 and 20 in order";
  EXPECT_EQ(Number(players[1], u"textLength"), 254.0) << "a UTF-16 argument is cut to its slot";
  EXPECT_EQ(Number(players[1], u"shown"), -1.0) << "calls reach only their own player";
}

TEST_F(MoviePlayerTest, ASinglePlayerModifierActsOnItsOwnPlayerWhateverTheIndex) {
  Player* mine = StartedPlayer(0x105);
  Player* other = StartedPlayer(0x105);
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(other, nullptr);
  Modifier_PLX single;
  single.mu32_Mode = 2;
  // Not attached yet: nothing to act on, queries answer 0.
  PLX_ActivatePlayer(&single, other->mu32_Slot, 1);
  EXPECT_EQ(other->Flags() & Plyx::kPlayerActive, 0u);
  EXPECT_EQ(PLX_IsPlayerActive(&single, other->mu32_Slot), 0);
  EXPECT_EQ(PLX_CreateMovieElement(&single, 0, u"a"), -1);

  single.mp_Attached = mine;
  PLX_ActivatePlayer(&single, 7, 1);
  EXPECT_EQ(mine->Flags() & Plyx::kPlayerActive, Plyx::kPlayerActive);
  EXPECT_EQ(PLX_IsPlayerActive(&single, 7), 1);
  EXPECT_EQ(other->Flags() & Plyx::kPlayerActive, 0u);
  m_Entry.mu32_Flags.store(0);
  PLX_TrackActivate(&single, 9);
  EXPECT_EQ(PLX_i32_IsTrackActivated(&single, 9), 1);
  PLX_TrackDeActivate(&single, 9);
  EXPECT_EQ(m_Entry.Flags(), 0u);
  EXPECT_EQ(PLX_i32_IsMovieLoaded(&single, 9), 1);
  single.mp_Attached = nullptr;

  // Through the index on a movie-set modifier, and nothing for a bad one.
  Modifier_PLX set;
  set.mu32_Mode = 1;
  PLX_ActivatePlayer(&set, other->mu32_Slot, 1);
  EXPECT_EQ(PLX_IsPlayerActive(&set, other->mu32_Slot), 1);
  EXPECT_EQ(PLX_IsPlayerActive(&set, 31), 0);
  EXPECT_EQ(PLX_CreateMovieElement(&set, 31, u"a"), -1);
  EXPECT_EQ(PLX_CreateMovieElement(&set, other->mu32_Slot, u"a"), 0);
  EXPECT_EQ(PLX_GetMovieIndexFromKey(big::InvalidKey), -1);

  // Element settings act at once: radians become degrees, factors percent.
  const int32_t box = PLX_CreateMovieElement(&set, other->mu32_Slot, u"box");
  EXPECT_EQ(box, 1);
  PLX_MovieElementSetRotation(&set, other->mu32_Slot, box, 3.14159265f);
  PLX_MovieElementSetScale(&set, other->mu32_Slot, box, 0.5f, 0.5f);
  const char16_t* none[1] = {nullptr};
  ASSERT_GE(other->CallEvent(u"ReadBox", 0, none), 0);
  EXPECT_NEAR(std::fabs(Number(other, u"rotation")), 180.0, 1e-3);
  EXPECT_NEAR(Number(other, u"xscale"), 50.0, 1e-3);
}

// The player facade addresses players by their slot: flags, the entry of
// the movie each plays, event calls, the library handle and settings reach
// that player only; a slot without a player answers 0 and changes nothing.
TEST_F(MoviePlayerTest, TheFacadeReachesPlayersByTheirSlot) {
  ui::PlyxServices services;
  plyx::ServicesInterface* previous = plyx::g_pServices.Get();
  plyx::g_pServices.Set(&services);
  Plyx::Plyx_Implementation facade;
  // Movie index 0 is taken, so slot 1 and movie index 1 differ from the
  // player that plays movie 0.
  ASSERT_EQ(m_Manager->RegisterMovieKey(0xF100), 0);
  ASSERT_EQ(m_Manager->RegisterMovieKey(0xF101), 1);
  Player* first = StartedPlayer(0x115);
  Plyx::MovieEntry secondEntry;
  Plyx::MovieData secondData{m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size()), &secondEntry};
  Player* second = m_Manager->CreatePlayer(nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->mu32_Slot, 1u);
  ASSERT_EQ(second->SetMovieAndLoad(&secondData), 0);
  m_Entry.mu32_Flags.store(0x71);
  secondEntry.mu32_Flags.store(0x71);

  facade.SetPlayerFlag(1, 0x80, true);
  facade.SetPlayerFlag(1, Plyx::kPlayerActive, false);
  EXPECT_EQ(second->Flags(), 0x185u);
  EXPECT_EQ(first->Flags(), 0x115u);
  EXPECT_TRUE(facade.GetPlayerFlag(1, 0x80));
  EXPECT_FALSE(facade.GetPlayerFlag(0, 0x80));
  facade.SetPlayerMovieFlag(1, Plyx::kEntryBackground, true);
  facade.SetPlayerMovieFlag(1, Plyx::kEntryActive, false);
  EXPECT_EQ(secondEntry.Flags(), 0x73u & ~Plyx::kEntryActive);
  EXPECT_EQ(m_Entry.Flags(), 0x71u) << "the other player's movie";
  EXPECT_TRUE(facade.GetPlayerMovieFlag(1, Plyx::kEntryBackground));
  EXPECT_FALSE(facade.GetPlayerMovieFlag(0, Plyx::kEntryBackground));
  EXPECT_EQ(facade.GetApiPlayer(1), static_cast<plyx::PlyxApiPlayer*>(second));

  const char16_t* seven[1] = {u"7"};
  EXPECT_EQ(facade.CallEvent(1, u"Show", 1, seven), 1u);
  EXPECT_EQ(Number(second, u"shown"), 7.0);
  EXPECT_EQ(Number(first, u"shown"), -1.0) << "not called";
  EXPECT_EQ(facade.CallEvent2(0, u"Show", 1, seven), 1u);
  EXPECT_EQ(Number(first, u"shown"), 7.0);
  facade.SetParameter(1, 99);
  uint32_t parameter = 0;
  ASSERT_EQ(second->GetParameter(&parameter), 0);
  EXPECT_EQ(parameter, 99u);

  // Attaching movie 1 of the table, which has no data yet, changes nothing.
  facade.SetPlayerMovie(1, 1);
  EXPECT_EQ(second->Movie(), &secondData);
  facade.SetInputBlocked(true);
  EXPECT_EQ(m_Manager->GetEntry(0)->Flags() & Plyx::kEntryInput, 0u);
  facade.SetInputBlocked(false);
  EXPECT_EQ(m_Manager->GetEntry(1)->Flags() & Plyx::kEntryInput, Plyx::kEntryInput);

  // No player in slot 5: nothing happens, nothing is reported.
  EXPECT_EQ(facade.CallEvent(5, u"Show", 1, seven), 0u);
  facade.SetPlayerFlag(5, 0x80, true);
  EXPECT_FALSE(facade.GetPlayerFlag(5, 0x80));
  EXPECT_FALSE(facade.GetPlayerMovieFlag(5, Plyx::kEntryBackground));
  EXPECT_EQ(facade.GetApiPlayer(5), nullptr);
  facade.PurgeCaches(5);
  plyx::g_pServices.Set(previous);
}

// The demo menu's interval (10 ms, cleared by its third call) keeps the
// time the manager hands its player each frame: with the wall clock
// standing still it is called once a frame, three times in all.
TEST_F(MoviePlayerTest, TheDemoMenusIntervalCountsTheFramesTimeNotTheWallClock) {
  class StillClock final : public plyx::PlyxWallClock {
   public:
    int64_t Milliseconds() override { return 5000; }
  } still;
  m_Bytes = plyx::testsupport::DemoMenuMovie();
  ASSERT_FALSE(m_Bytes.empty()) << "the menu's scripts assemble";
  m_Data = {m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size()), &m_Entry};
  m_Entry.mu32_Flags.store(0x04);
  Plyx::PlayerDesc desc;
  desc.mu32_Flags = 0x115;
  Player* player = m_Manager->CreatePlayer(&desc);
  ASSERT_NE(player, nullptr);
  ASSERT_TRUE(player->HasPlayer());
  // The player goes with the manager, after this test's clock.
  struct ClockRestore {
    plyx::PlyxApiPlayerImpl* impl;
    ~ClockRestore() { impl->SetWallClock(nullptr); }
  } restore{player->Impl()};
  player->Impl()->SetWallClock(&still);
  ASSERT_EQ(player->SetMovieAndLoad(&m_Data), 0);
  EXPECT_EQ(Number(player, u"intervalCalls"), 0.0) << "no frame's time has passed";
  for (int frame = 1; frame <= 5; ++frame) {
    ASSERT_TRUE(m_Manager->UpdateFrame(20000, false));
    EXPECT_EQ(Number(player, u"intervalCalls"), frame < 3 ? frame : 3) << "after frame " << frame;
  }
}

// The demo's menu movie in a real player: its title fades in, its
// highlight clip counts frames and follows the pad's up and down, and its
// buttons answer a click. (The game's start-up test reads its pixels.)
TEST_F(MoviePlayerTest, TheDemoMenuFadesItsTitleInAndAnswersPadAndPointer) {
  using Layout = plyx::testsupport::DemoMenuLayout;
  m_Bytes = plyx::testsupport::DemoMenuMovie();
  ASSERT_FALSE(m_Bytes.empty()) << "the menu's scripts assemble";
  m_Data = {m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size()), &m_Entry};
  Player* player = StartedPlayer(0x115);
  ASSERT_NE(player, nullptr);
  const auto element = [&](const char16_t* path) {
    Plyx::MovieElement* e = player->GetElement(player->CreateElement(path));
    EXPECT_NE(e, nullptr) << "no element";
    return e;
  };
  Plyx::MovieElement* title = element(u"titleClip");
  Plyx::MovieElement* highlight = element(u"highlight");
  ASSERT_NE(title, nullptr);
  ASSERT_NE(highlight, nullptr);
  const auto alpha = [&] {
    float add[4] = {}, multiply[4] = {};
    EXPECT_EQ(title->m_Element.GetColorTransform(add, multiply), 0);
    return multiply[3];
  };
  const auto highlightY = [&] {
    float x = 0.0f, y = -1.0f;
    EXPECT_EQ(highlight->m_Element.GetPosition(&x, &y), 0);
    return y;
  };

  EXPECT_EQ(Number(player, u"presses"), 0.0);
  EXPECT_NEAR(highlightY(), Layout::kHighlightY[0], 0.01);

  // The title's fade runs over one second from nothing; the highlight's
  // onEnterFrame counts every frame. Advancing draws nothing: only Render
  // (the render thread's) reaches the host's drawing.
  using Host = plyx::testsupport::RecordingHost;
  const auto draws = [&] {
    const Host& host = m_Renderer->m_Host;
    return host.CountOf(Host::kDrawVertexBuffer) + host.CountOf(Host::kDrawPrimitives) +
           host.CountOf(Host::kDrawScratchVertices) + host.CountOf(Host::kBeginMovieRender);
  };
  ASSERT_GE(player->Render(), 0);
  m_Renderer->m_Host.calls.clear();
  const double ticksBefore = Number(player, u"ticks");
  player->Advance(100000, 1);
  EXPECT_EQ(draws(), 0u) << "an advance drew";
  ASSERT_GE(player->Render(), 0);
  EXPECT_GT(draws(), 1u) << "the panel, the title, the buttons and the bar";
  const float early = alpha();
  EXPECT_GT(early, 0.0f);
  EXPECT_LT(early, 0.5f);
  for (uint32_t frame = 0; frame < 12; ++frame) player->Advance(100000, 2 + frame);
  EXPECT_FLOAT_EQ(alpha(), 1.0f) << "faded in";
  EXPECT_GE(Number(player, u"ticks") - ticksBefore, 12.0) << "onEnterFrame ran in the frames";

  // Once Start (row 4) has reached the menu, PadDown (row 11) moves the
  // highlight under QUIT, PadUp (row 10) back; before it they move nothing.
  const auto press = [&](uint32_t row) {
    Plyx::InputForwarder::PadRecord record{
        {player, Plyx::InputForwarder::kPadButtons, 1, sizeof(DeferredCall), sizeof(Plyx::InputForwarder::PadRecord)},
        player, 0, 1u << row, 0u};
    ASSERT_TRUE(m_Renderer->PostRenderCommand(&record.m_Header));
    m_Renderer->RunCommands();
  };
  press(11);
  EXPECT_EQ(Number(player, u"selected"), 0.0) << "not before Start";
  EXPECT_NEAR(highlightY(), Layout::kHighlightY[0], 0.01);
  press(4);
  EXPECT_EQ(Number(player, u"active"), 1.0);
  press(11);
  EXPECT_EQ(Number(player, u"selected"), 1.0);
  EXPECT_NEAR(highlightY(), Layout::kHighlightY[1], 0.01);
  press(11);
  EXPECT_NEAR(highlightY(), Layout::kHighlightY[1], 0.01) << "stays on the last item";
  press(10);
  EXPECT_NEAR(highlightY(), Layout::kHighlightY[0], 0.01);
  EXPECT_EQ(Number(player, u"presses"), 5.0);

  // A click on each button: its release action names it; a click beside
  // them names nothing new.
  const auto click = [&](int32_t x, int32_t y) {
    for (int32_t kind : {0, 2, 1}) EXPECT_GE(player->SendMouseEvent(x, y, kind, 0, kind == 0 ? 0 : 1), 0);
  };
  const int32_t middle = (Layout::kItemLeft + Layout::kItemRight) / 2;
  click(middle, Layout::kItemTop + Layout::kItemStep + Layout::kItemHeight / 2);
  EXPECT_EQ(Number(player, u"chosen"), 2.0) << "QUIT";
  click(middle, Layout::kItemTop + Layout::kItemHeight / 2);
  EXPECT_EQ(Number(player, u"chosen"), 1.0) << "PLAY";
  click(middle, Layout::kItemTop + Layout::kItemStep + Layout::kItemHeight + 4);
  EXPECT_EQ(Number(player, u"chosen"), 1.0) << "between the buttons";
}

// Pads of the engine's input layer: what the frame forwards to a player
// that takes input.
class PadForwardingTest : public MoviePlayerTest {
 protected:
  void SetUp() override {
    MoviePlayerTest::SetUp();
    EngineInput::Start();
  }
  void TearDown() override {
    EngineInput::Shutdown();
    for (inputtest::FakePad& p : m_Pads)
      if (p.GetID() != Tollix::InteractiveDevice::UNREGISTERED_DEVICE) APP_GetInputDeviceManager()->UnregisterDevice(&p);
    MoviePlayerTest::TearDown();
  }
  // One input frame of every pad, then the movies' frame.
  void Frame() {
    for (uint32_t slot = 0; slot < 10; ++slot)
      if (Tollix::LockableGamePad* hook = INP_GetPadHook(slot)) {
        hook->Poll(10);
        hook->Update(10);
      }
    ASSERT_TRUE(m_Manager->UpdateFrame(20000, false));
  }
  inputtest::FakePad m_Pads[6];
};

TEST_F(PadForwardingTest, PresentPadsPostARecordEachFrameAndTriggersReportEveryChange) {
  for (inputtest::FakePad& p : m_Pads) APP_GetInputDeviceManager()->OnDeviceConnected(&p);
  Player* player = StartedPlayer(0x117);
  ASSERT_NE(player, nullptr);
  m_Entry.mu32_Flags.store(Plyx::kEntryActive | Plyx::kEntryInput);

  Frame();
  EXPECT_EQ(m_Renderer->WorkerCommandCount(), 4u) << "one record per pad 0 to 3, none for pads 4 and 5";
  EXPECT_EQ(m_Renderer->CommandCount(), 0u) << "the frame update may run on a worker: never the current list";
  m_Renderer->RunCommands();
  EXPECT_EQ(Number(player, u"n"), 0.0) << "records without changes call nothing";

  // Start and Select go down in one frame on pad 1.
  m_Pads[1].next[10] = 255;
  m_Pads[1].next[8] = 255;
  Frame();
  m_Renderer->RunCommands();
  EXPECT_EQ(Number(player, u"padNumber"), 1.0);
  EXPECT_EQ(Number(player, u"Start"), 1.0);
  EXPECT_EQ(Number(player, u"Select"), 2.0);

  // The left trigger of pad 2 goes to full: its events name pad 0.
  m_Pads[2].next[12] = 255;
  Frame();
  m_Renderer->RunCommands();
  EXPECT_EQ(Number(player, u"ShoulderLeft2Value"), 255.0);
  EXPECT_EQ(Number(player, u"padNumber"), 0.0);
  const double pressedAt = Number(player, u"ShoulderLeft2");
  EXPECT_GT(pressedAt, 2.0);

  // Back to zero: the value event says 0 and a press follows it again.
  m_Pads[2].next[12] = 0;
  Frame();
  m_Renderer->RunCommands();
  EXPECT_EQ(Number(player, u"ShoulderLeft2Value"), 0.0);
  EXPECT_GT(Number(player, u"ShoulderLeft2"), pressedAt);

  // Without the entry's input bit the player hears nothing.
  m_Entry.mu32_Flags.store(Plyx::kEntryActive);
  Frame();
  EXPECT_EQ(m_Renderer->WorkerCommandCount() + m_Renderer->CommandCount(), 0u);
}

}  // namespace
