// The movie manager's tables (movie indexes, players, groups, the key to
// file name table) and the movie modifier's file in every version, both
// byte orders, damaged, and loaded through the world's kind registry.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/tests/servicestubs.h"
#include "engine/modifiers/tests/modifierstestsupport.h"
#include "kernel/config/configtext.h"
#include "kernel/game/gamedescriptor.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/modifiers/modifierwriters.h"
#include "testsupport/resource/recordchecks.h"
#include "testsupport/vazizir/plxwriter.h"
#include "ui/modifier_plx.h"
#include "ui/moviemanager.h"
#include "ui/plyxservices.h"

namespace {

using Plyx::MovieManager;

class MoviePlxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Loading = std::make_unique<modtest::KindLoading>();
    m_Manager = MovieManager::GetOrCreate();
    ASSERT_NE(m_Manager, nullptr);
  }
  void TearDown() override {
    MovieManager::Destroy();
    m_Loading.reset();
  }
  // Reads a payload on a fresh modifier; consumed gets the bytes taken.
  bool ReadPayload(Modifier_PLX& plx, std::vector<uint8_t> bytes, uint16_t version, bool big,
                   uint64_t* consumed = nullptr) {
    return modtest::ReadPayload(plx, std::move(bytes), version, big, consumed);
  }

  std::unique_ptr<modtest::KindLoading> m_Loading;
  MovieManager* m_Manager = nullptr;
};

TEST_F(MoviePlxTest, MovieIndexesAreHandedOutOnceAndReusedInOrder) {
  EXPECT_EQ(m_Manager->GetMovieIndexFromKey(big::InvalidKey), -1);
  EXPECT_EQ(m_Manager->RegisterMovieKey(big::InvalidKey), -1);
  EXPECT_EQ(m_Manager->RegisterMovieKey(0x500), 0);
  EXPECT_EQ(m_Manager->RegisterMovieKey(0x500), 0);
  EXPECT_EQ(m_Manager->GetMovieCount(), 16u);
  for (uint32_t k = 1; k < 64; ++k) ASSERT_EQ(m_Manager->RegisterMovieKey(0x500 + k), int32_t(k));
  // Past 64 the free mask has no bits: a growth hands out its first index
  // only, and the next growth skips the rest.
  EXPECT_EQ(m_Manager->RegisterMovieKey(0x600), 64);
  EXPECT_EQ(m_Manager->RegisterMovieKey(0x601), 80);
  EXPECT_EQ(m_Manager->GetMovieCount(), 96u);
  EXPECT_EQ(m_Manager->GetMovieIndexFromKey(0x601), 80);

  m_Manager->ReleaseMovie(3);
  EXPECT_EQ(m_Manager->GetMovieIndexFromKey(0x503), -1);
  EXPECT_EQ(m_Manager->RegisterMovieKey(0x700), 3);
  // Index 64 becomes the hint while nothing lower is free, until 3 frees.
  m_Manager->ReleaseMovie(64);
  m_Manager->ReleaseMovie(3);
  EXPECT_EQ(m_Manager->RegisterMovieKey(0x701), 3);
  EXPECT_EQ(m_Manager->RegisterMovieKey(0x702), 96);  // 81 to 95 were passed by
  EXPECT_EQ(m_Manager->GetMovieIndexFromKey(big::InvalidKey), -1);
}

TEST_F(MoviePlxTest, ThirtyTwoPlayersAtMostAndAReleasedSlotIsReused) {
  for (uint32_t i = 0; i < MovieManager::kMaxPlayers; ++i) {
    Plyx::Player* p = m_Manager->CreatePlayer(nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->mu32_Slot, i);
    EXPECT_EQ(p->Flags(), 0x115u);
  }
  EXPECT_EQ(m_Manager->CreatePlayer(nullptr), nullptr);
  m_Manager->ReleasePlayer(5);
  EXPECT_EQ(m_Manager->GetPlayer(5), nullptr);
  const Plyx::PlayerDesc desc{0x3, 1, 7};
  Plyx::Player* again = m_Manager->CreatePlayer(&desc);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->mu32_Slot, 5u);
  EXPECT_EQ(again->Flags(), 0x3u);
  EXPECT_EQ(m_Manager->GetPlayerCount(), 32u);
}

TEST_F(MoviePlxTest, TheSecondProjectsPlayerNineGetsLargerMemorySizes) {
  GameDescriptorList* previous = g_pGameDescriptorList;
  GameDescriptorList list;
  g_pGameDescriptorList = &list;
  for (const int32_t project : {-1, 0, 1}) {
    list.Select(project);
    MovieManager::Destroy();
    m_Manager = MovieManager::GetOrCreate();
    for (uint32_t i = 0; i < 11; ++i) ASSERT_NE(m_Manager->CreatePlayer(nullptr), nullptr);
    for (const uint32_t slot : {8u, 9u, 10u}) {
      const bool large = project == 1 && slot == 9;
      const Plyx::Player* p = m_Manager->GetPlayer(slot);
      EXPECT_EQ(p->mu32_FirstMemory, large ? 0x40000u : 0x20000u) << project << " " << slot;
      EXPECT_EQ(p->mu32_SecondMemory, 0x10000u);
    }
  }
  g_pGameDescriptorList = previous;
}

testsupport::PlxSetSpec SampleSet() {
  testsupport::PlxSetSpec s;
  s.movies = {{0xA001, 0x04, 0}, {0xA002, 0x2C, 0x1234}};
  s.groups = {{0x11, 2, 9}};
  s.players = {{"main", {0x01, 1, 0}, 0xA001, 0, 0, 0},
               {"hud with a rather long name", {0x4A, 1, 0}, 0xA002, 0xBEEF, 3, 7}};
  s.logLevel = 5;
  return s;
}

// Per version: flags added to the players and to the movie entries.
TEST_F(MoviePlxTest, MovieSetReadsEveryCurrentVersionInEitherByteOrder) {
  struct Case {
    uint16_t version;
    uint32_t playerAdds;
    uint32_t entryAdds;
  };
  const Case cases[] = {{5, 0x130, 0x40}, {6, 0x120, 0x40}, {7, 0x100, 0}, {8, 0, 0}};
  for (const Case& c : cases)
    for (bool big : {false, true}) {
      SCOPED_TRACE(c.version * 10 + big);
      MovieManager::Destroy();
      m_Manager = MovieManager::GetOrCreate();
      std::vector<uint8_t> bytes = testsupport::WritePlxMovieSet(SampleSet(), c.version, big);
      const size_t payload = bytes.size();
      bytes.push_back(0xAB);
      Modifier_PLX plx;
      uint64_t consumed = 0;
      ASSERT_TRUE(ReadPayload(plx, bytes, c.version, big, &consumed));
      EXPECT_EQ(consumed, payload);
      EXPECT_EQ(plx.mu32_Mode, 1u);
      EXPECT_EQ(plx.mu32_LogLevel, 5u);
      const int32_t first = m_Manager->GetMovieIndexFromKey(0xA001);
      const int32_t second = m_Manager->GetMovieIndexFromKey(0xA002);
      ASSERT_EQ(first, 0);
      ASSERT_EQ(second, 1);
      EXPECT_EQ(m_Manager->GetEntry(first)->Flags(), 0x04u | c.entryAdds);
      EXPECT_EQ(m_Manager->GetEntry(first)->mu32_Parameter, 256u);
      EXPECT_EQ(m_Manager->GetEntry(second)->mu32_LoadedFlags, 0x2Cu | c.entryAdds);
      EXPECT_EQ(m_Manager->GetEntry(second)->mu32_Parameter, 0x1234u);
      ASSERT_EQ(m_Manager->GetGroups().size(), 1u);
      EXPECT_EQ(m_Manager->GetGroups()[0].mu16_GroupId, 9);
      EXPECT_EQ(m_Manager->GetGroups()[0].mu16_PlayerCount, 2);
      ASSERT_EQ(m_Manager->GetPlayerCount(), 2u);
      const Plyx::Player* a = m_Manager->GetPlayer(0);
      const Plyx::Player* b = m_Manager->GetPlayer(1);
      EXPECT_EQ(a->Flags(), 0x01u | c.playerAdds);
      EXPECT_EQ(a->mi32_MovieIndex, first);
      EXPECT_EQ(a->m_TextureKey, big::InvalidKey);
      EXPECT_EQ(b->Flags(), 0x4Au | c.playerAdds);
      EXPECT_EQ(b->m_Desc.mu32_Flags, 0x4Au | c.playerAdds);
      EXPECT_EQ(b->mi32_MovieIndex, second);
      EXPECT_EQ(b->m_TextureKey, 0xBEEFu);
      EXPECT_EQ(b->mu16_Viewport, 3);
      EXPECT_EQ(b->mu8_StepLimit, 7);
    }
}

// The renderer as a player's texture key sees it: each texture asked for
// is a distinct stand-in; what the players give back is logged in order.
class TextureRenderer final : public ksvc::Registered<TextureRenderer, ksvc::RendererStub> {
 public:
  static constexpr const char* kImplementationName = "uitest::TextureRenderer";
  void RequestTexture(uint32_t key, Texture** holder) override {
    m_Requested.push_back(key);
    *holder = reinterpret_cast<Texture*>(&m_Textures[m_Requested.size() - 1]);
  }
  void ReleaseTexture(Texture** holder) override {
    m_Log += "release " + Name(*holder) + ";";
    *holder = nullptr;
  }
  void StopSharingRenderTarget(Texture* texture) override { m_Log += "unshare " + Name(texture) + ";"; }
  std::string Name(const void* texture) const {
    for (size_t i = 0; i < 4; ++i)
      if (texture == &m_Textures[i]) return std::to_string(m_Requested[i]);
    return "?";
  }
  Texture* Stand(size_t i) { return reinterpret_cast<Texture*>(&m_Textures[i]); }
  char m_Textures[4] = {};
  std::vector<uint32_t> m_Requested;
  std::string m_Log;
};

TEST_F(MoviePlxTest, APlayersTextureKeyIsAskedForAndGivenBackWithItsOwnPixels) {
  ksvc::ScopedService<TextureRenderer> renderer("renderer::ServicesInterface");
  testsupport::PlxSetSpec s = SampleSet();
  s.players[0].desc.flags |= Plyx::kPlayerTextureKey;
  s.players[0].textureKey = 0xCAFE;
  Modifier_PLX plx;
  ASSERT_TRUE(ReadPayload(plx, testsupport::WritePlxMovieSet(s, 8), 8, false));
  EXPECT_EQ(renderer->m_Requested, (std::vector<uint32_t>{0xCAFE, 0xBEEF}));
  const Plyx::Player* main = m_Manager->GetPlayer(0);
  // The main player draws into a target the texture shows, not the screen.
  EXPECT_EQ(main->GetKeyTexture(), renderer->Stand(0));
  EXPECT_TRUE(main->DrawsIntoTarget());
  EXPECT_FALSE(main->ShowsTargetOnScreen());
  EXPECT_EQ(m_Manager->GetPlayer(1)->GetKeyTexture(), renderer->Stand(1));
  EXPECT_EQ(renderer->m_Log, "");

  // A player without key keeps showing its target on screen.
  m_Manager->ReleasePlayer(1);
  Plyx::Player* plain = m_Manager->CreatePlayer(nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->GetKeyTexture(), nullptr);
  EXPECT_TRUE(plain->ShowsTargetOnScreen());
  MovieManager::Destroy();
  m_Manager = MovieManager::GetOrCreate();
  // Each texture stops showing the target before the player's reference
  // goes: materials may keep it.
  EXPECT_EQ(renderer->m_Log, "unshare 48879;release 48879;unshare 51966;release 51966;");
  EXPECT_EQ(renderer->m_Requested.size(), 2u);
}

// Versions 0 to 4, and 9 read as 2: switches, the owner's tail and the
// activate-all word.
TEST_F(MoviePlxTest, OldFormatRegistersMoviesAndMakesOnePlayerEach) {
  const std::vector<testsupport::PlxOldMovie> movies = {
      {0xB001, 1, 1, 0, 1}, {big::InvalidKey, 1, 1, 1, 1}, {0xB002, 0, 0, 1, 0}};
  // Absent switches: render thread set, restart clear.
  struct Case {
    uint16_t version;
    uint32_t first, second;  // entry flags of the two registered movies
  };
  const Case cases[] = {{0, 0x7E, 0x78}, {1, 0x7E, 0x78}, {2, 0x7E, 0x78}, {3, 0x76, 0x78}, {4, 0x77, 0x78}, {9, 0x7E, 0x78}};
  for (const Case& c : cases)
    for (bool big : {false, true})
      for (bool owner : {false, true}) {
        SCOPED_TRACE(c.version * 100 + big * 10 + owner);
        MovieManager::Destroy();
        m_Manager = MovieManager::GetOrCreate();
        int ownerObject = 0;
        Modifier_PLX plx;
        plx.Create(owner ? &ownerObject : nullptr, &plx);
        std::vector<uint8_t> bytes =
            testsupport::WritePlxOld(movies, c.version, owner, big::InvalidKey, 1, big);
        const size_t payload = bytes.size();
        bytes.push_back(0xAB);
        uint64_t consumed = 0;
        ASSERT_TRUE(ReadPayload(plx, bytes, c.version, big, &consumed));
        EXPECT_EQ(consumed, payload);
        EXPECT_EQ(plx.mu32_Mode, 1u);
        ASSERT_EQ(m_Manager->GetMovieIndexFromKey(0xB001), 0);
        ASSERT_EQ(m_Manager->GetMovieIndexFromKey(0xB002), 1);
        EXPECT_EQ(m_Manager->GetEntry(0)->Flags(), c.first);
        EXPECT_EQ(m_Manager->GetEntry(1)->Flags(), c.second);
        EXPECT_EQ(m_Manager->GetEntry(1)->mu32_LoadedFlags, c.second);
        ASSERT_EQ(m_Manager->GetPlayerCount(), 2u);
        EXPECT_EQ(m_Manager->GetPlayer(1)->mi32_MovieIndex, 1);
        EXPECT_EQ(m_Manager->GetPlayer(1)->Flags(), 0x115u);
      }
}

TEST_F(MoviePlxTest, SurplusPlayerRecordsAreReadPastWhenTheTableIsFull) {
  for (int i = 0; i < 31; ++i) ASSERT_NE(m_Manager->CreatePlayer(nullptr), nullptr);
  testsupport::PlxSetSpec s = SampleSet();
  s.players.push_back(s.players[1]);
  s.logLevel = 0x77;
  Modifier_PLX plx;
  uint64_t consumed = 0;
  const std::vector<uint8_t> bytes = testsupport::WritePlxMovieSet(s, 8);
  ASSERT_TRUE(ReadPayload(plx, bytes, 8, false, &consumed));
  EXPECT_EQ(consumed, bytes.size());
  EXPECT_EQ(plx.mu32_LogLevel, 0x77u);
  EXPECT_EQ(m_Manager->GetPlayerCount(), 32u);
  EXPECT_EQ(m_Manager->GetPlayer(31)->Flags(), 0x01u);
}

// Cut at every length, counts beyond the bytes and scrambled bytes: a
// refused file registers no movie and makes no player.
TEST_F(MoviePlxTest, DamagedFilesAreRefusedWithNothingHalfMade) {
  for (bool big : {false, true}) {
    std::vector<uint8_t> set = testsupport::WritePlxMovieSet(SampleSet(), 8, big);
    std::vector<uint8_t> old = testsupport::WritePlxOld({{0xB001}, {0xB002}}, 4, false, 0, 1, big);
    for (auto [bytes, version] : {std::pair{&set, uint16_t(8)}, std::pair{&old, uint16_t(4)}}) {
      for (size_t n = 0; n < bytes->size(); ++n) {
        Modifier_PLX plx;
        ASSERT_FALSE(ReadPayload(plx, modtest::Prefix(*bytes, n), version, big)) << n;
        ASSERT_EQ(m_Manager->GetMovieCount(), 0u) << n;
        ASSERT_EQ(m_Manager->GetPlayerCount(), 0u) << n;
      }
    }
    // Movie, group and player counts, and a name length, past the end.
    for (size_t at : {size_t(1), size_t(5), size_t(9), size_t(1 + 12 + 8 + 12 + 8)}) {
      std::vector<uint8_t> damaged = set;
      damaged[at + (big ? 0 : 3)] = 0x40;
      Modifier_PLX plx;
      EXPECT_FALSE(ReadPayload(plx, damaged, 8, big)) << at;
      EXPECT_EQ(m_Manager->GetMovieCount(), 0u);
      EXPECT_EQ(m_Manager->GetPlayerCount(), 0u);
    }
    restest::ReadDamagedVariants(set, big, [&](StreamReader& reader) {
      Modifier_PLX plx;
      plx.mu16_Version = 8;
      if (!plx.ReadFields(reader)) {
        EXPECT_EQ(m_Manager->GetPlayerCount(), 0u);
        return;
      }
      MovieManager::Destroy();
      m_Manager = MovieManager::GetOrCreate();
    });
  }
}

TEST_F(MoviePlxTest, KeyFileNameTableIsReadWholeOrNotAtAll) {
  for (bool big : {false, true}) {
    MovieManager::Destroy();
    m_Manager = MovieManager::GetOrCreate();
    std::vector<uint8_t> table =
        testsupport::WritePlxKeyFileNames({{"menu.swf", 0xC001}, {"Menu.swf", 0xC002}, {"hud.swf", 0xC003}}, big);
    restest::Reading whole(table, big);
    ASSERT_TRUE(m_Manager->ReadKeyFileNameTable(whole.reader));
    EXPECT_EQ(whole.Consumed(), table.size());
    EXPECT_EQ(m_Manager->FindKeyByFileName("Menu.swf"), 0xC002u);
    EXPECT_EQ(m_Manager->FindKeyByFileName("hud.swf"), 0xC003u);
    EXPECT_EQ(m_Manager->FindKeyByFileName("HUD.SWF"), big::InvalidKey);
    // A count beyond the bytes, or a cut table, leaves the table as it was.
    std::vector<uint8_t> lying = table;
    lying[big ? 3 : 0] = 4;
    restest::Reading r(lying, big);
    EXPECT_FALSE(m_Manager->ReadKeyFileNameTable(r.reader));
    restest::ExpectEveryTruncationRefused(table, big,
                                          [&](StreamReader& reader) { return m_Manager->ReadKeyFileNameTable(reader); });
    EXPECT_EQ(m_Manager->GetKeyFileNameCount(), 3u);
    EXPECT_EQ(m_Manager->FindKeyByFileName("menu.swf"), 0xC001u);
  }
}

// The manager loads the table named by the configuration on creation; a
// damaged resource leaves it empty.
TEST_F(MoviePlxTest, TheConfiguredKeyFileNameTableLoadsWithTheManager) {
  const auto file = [](const std::vector<uint8_t>& payload) {
    return testsupport::ResourceFileWriter(0, 0).Bytes(payload.data(), payload.size()).Build();
  };
  const std::vector<uint8_t> table = testsupport::WritePlxKeyFileNames({{"menu.swf", 0xC001}});
  m_Loading->files.Add(0xC0DE, file(table));
  m_Loading->files.Add(0xC0DF, file(modtest::Prefix(table, table.size() - 1)));
  for (auto [text, count] : {std::pair{"PLX_MapKeyFilename = 0xC0DE\n", 1u}, {"PLX_MapKeyFilename = 0xC0DF\n", 0u},
                             {"Other = 0xC0DE\n", 0u}}) {
    SCOPED_TRACE(text);
    MovieManager::Destroy();
    CFG_LoadText(text, static_cast<uint32_t>(std::strlen(text)));
    m_Manager = MovieManager::GetOrCreate();
    CFG_Free(0);
    ASSERT_NE(m_Manager, nullptr);
    EXPECT_EQ(m_Manager->GetKeyFileNameCount(), count);
    EXPECT_EQ(m_Manager->FindKeyByFileName("menu.swf"), count == 1 ? 0xC001u : big::InvalidKey);
  }
}

// Through the kind registry: the factory is installed, the first movie set
// becomes the main modifier, mode-2 modifiers bind to their group's free
// players, and the last modifier takes the manager with it.
TEST_F(MoviePlxTest, LoadedModifiersRegisterWithTheManagerAndHoldIt) {
  MovieManager::Destroy();
  const auto file = [](const std::vector<uint8_t>& payload) {
    return modtest::WriteKindFile("PLX", Modifier_PLX::kKind, 8, payload);
  };
  m_Loading->files.Add(0xD001, file(testsupport::WritePlxMovieSet(SampleSet(), 8)));
  testsupport::PlxSetSpec second;
  second.movies = {{0xA003, 0x04, 0}};
  second.groups = SampleSet().groups;
  m_Loading->files.Add(0xD002, file(testsupport::WritePlxMovieSet(second, 8)));
  m_Loading->files.Add(0xD003, file(testsupport::WritePlxSinglePlayer(9, 0xA002, {1, 0x5150, 0, 0})));
  m_Loading->files.Add(0xD004, file(testsupport::WritePlxSinglePlayer(9, 0xA001, {})));
  m_Loading->files.Add(0xD005, file(testsupport::WritePlxSinglePlayer(9, 0xA001, {})));

  int owner = 0;
  auto* main = Modifier::As<Modifier_PLX>(m_Loading->Load(Modifier_PLX::kKind, 0xD001, &owner));
  auto* other = Modifier::As<Modifier_PLX>(m_Loading->Load(Modifier_PLX::kKind, 0xD002, &owner));
  ASSERT_NE(main, nullptr);
  ASSERT_NE(other, nullptr);
  MovieManager* manager = MovieManager::Get();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetMainModifier(), main);
  // Only players with flag 0x01 show the main modifier.
  ASSERT_NE(manager->FindPlayerModifiers(manager->GetPlayer(0)), nullptr);
  EXPECT_EQ(*manager->FindPlayerModifiers(manager->GetPlayer(0)), std::vector<Modifier_PLX*>{main});
  EXPECT_TRUE(manager->FindPlayerModifiers(manager->GetPlayer(1))->empty());

  manager->ResolveAfterLoad();
  const std::vector<Plyx::Player*>* group = manager->FindGroupPlayers(9);
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->size(), 2u);
  Modifier_PLX* singles[3];
  for (int i = 0; i < 3; ++i) {
    singles[i] = Modifier::As<Modifier_PLX>(m_Loading->Load(Modifier_PLX::kKind, 0xD003 + i, &owner));
    ASSERT_NE(singles[i], nullptr);
    EXPECT_EQ(singles[i]->mu32_Mode, 2u);
  }
  manager->BindGroupModifiers();
  EXPECT_EQ(singles[0]->mp_Attached, (*group)[0]);
  EXPECT_EQ((*group)[0]->mi32_MovieIndex, manager->GetMovieIndexFromKey(0xA002));
  EXPECT_EQ(singles[1]->mp_Attached, (*group)[1]);
  EXPECT_EQ(singles[2]->mp_Attached, nullptr);  // no free player left
  EXPECT_EQ(*manager->FindPlayerModifiers((*group)[1]), std::vector<Modifier_PLX*>{singles[1]});
  // The first one gone, the third takes its player on the next frame.
  singles[0]->Unregister(true);
  manager->BindGroupModifiers();
  EXPECT_EQ(singles[1]->mp_Attached, (*group)[0]);
  EXPECT_EQ(singles[2]->mp_Attached, (*group)[1]);

  main->Unregister(true);
  EXPECT_EQ(manager->GetMainModifier(), nullptr);
  EXPECT_TRUE(manager->FindPlayerModifiers(manager->GetPlayer(0))->empty());
  other->Unregister(true);
  singles[1]->Unregister(true);
  ASSERT_EQ(MovieManager::Get(), manager);
  singles[2]->Unregister(true);
  EXPECT_EQ(MovieManager::Get(), nullptr);
}

// The renderer as single-player modifiers see it: each projector is a
// record of the surface and background it was given.
class ProjectorRenderer final : public ksvc::Registered<ProjectorRenderer, ksvc::RendererStub> {
 public:
  static constexpr const char* kImplementationName = "uitest::ProjectorRenderer";
  struct Made {
    MovieSurfaceSink* sink = nullptr;
    uint32_t surfaces = 0, word = 0, key = 0;
    float width = 0.0f, height = 0.0f;
    bool destroyed = false;
    char instance = 0;
  };
  static Made* MadeOf(renderer::MovieProjectorHandle* handle) { return reinterpret_cast<Made*>(handle); }
  renderer::MovieProjectorHandle* CreateMovieProjector(MovieSurfaceSink* sink) override {
    m_Made.push_back(Made{});
    m_Made.back().sink = sink;
    return reinterpret_cast<renderer::MovieProjectorHandle*>(&m_Made.back());
  }
  void DestroyMovieProjector(renderer::MovieProjectorHandle* projector) override { MadeOf(projector)->destroyed = true; }
  void SetMovieProjectorSurface(renderer::MovieProjectorHandle* projector, uint32_t word, uint32_t key, float width,
                                float height) override {
    Made& made = *MadeOf(projector);
    ++made.surfaces;
    made.word = word;
    made.key = key;
    made.width = width;
    made.height = height;
  }
  renderer::InstanceHandle* GetMovieProjectorInstance(renderer::MovieProjectorHandle* projector) override {
    return reinterpret_cast<renderer::InstanceHandle*>(&MadeOf(projector)->instance);
  }
  std::deque<Made> m_Made;
};

// A single-player block names a group, a movie and the surface its
// projector shows, then the log level, in either byte order; a panel's
// size is stored only without a visual key. Modifiers of other modes keep
// no projector.
TEST_F(MoviePlxTest, ASinglePlayerBlockGivesItsSurfaceToItsOwnersProjector) {
  ksvc::ScopedService<ProjectorRenderer> renderer("renderer::ServicesInterface");
  const struct {
    testsupport::PlxSurface surface;
    uint32_t logLevel;
  } cases[] = {{{7, 0, 4.0f, 2.25f}, 3}, {{8, 0x5150, 0.0f, 0.0f}, 9}};
  int owner = 0;
  Modifier_PLX prototype;
  for (const bool big : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << big << " " << c.surface.visualKey);
      const std::vector<uint8_t> payload = testsupport::WritePlxSinglePlayer(12, 0xA001, c.surface, c.logLevel, big);
      auto* plx = Modifier::As<Modifier_PLX>(prototype.Create(&owner, nullptr));
      ASSERT_NE(plx, nullptr);
      uint64_t consumed = 0;
      ASSERT_TRUE(ReadPayload(*plx, payload, 8, big, &consumed));
      EXPECT_EQ(consumed, payload.size());
      EXPECT_EQ(plx->mu32_Mode, 2u);
      EXPECT_EQ(plx->mu32_GroupId, 12u);
      EXPECT_EQ(plx->m_MovieKey, 0xA001u);
      EXPECT_EQ(plx->mu32_LogLevel, c.logLevel) << "read past the surface";
      const ProjectorRenderer::Made& made = renderer->m_Made.back();
      EXPECT_EQ(made.sink, static_cast<renderer::ServicesInterface::MovieSurfaceSink*>(plx));
      EXPECT_EQ(made.surfaces, 1u);
      EXPECT_EQ(made.word, c.surface.word);
      EXPECT_EQ(made.key, c.surface.visualKey);
      EXPECT_EQ(made.width, c.surface.width);
      EXPECT_EQ(made.height, c.surface.height);
      EXPECT_EQ(plx->GetCapabilities(), Modifier_PLX::kCapabilitiesWithProjector);
      EXPECT_EQ(plx->GetVisualInstance(), &made.instance) << "the world places the surface's instance";
      plx->Unregister(true);
      EXPECT_TRUE(renderer->m_Made.back().destroyed);
    }

  // A movie set loaded for an object lets its projector go; a modifier
  // without owner never has one.
  m_Loading->files.Add(0xD1F0, modtest::WriteKindFile("PLX", Modifier_PLX::kKind, 8,
                                                      testsupport::WritePlxMovieSet(SampleSet(), 8)));
  const size_t before = renderer->m_Made.size();
  auto* set = Modifier::As<Modifier_PLX>(m_Loading->Load(Modifier_PLX::kKind, 0xD1F0, &owner));
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(renderer->m_Made.size(), before + 1);
  EXPECT_TRUE(renderer->m_Made.back().destroyed);
  EXPECT_EQ(set->GetProjector(), nullptr);
  EXPECT_EQ(set->GetCapabilities(), Modifier_PLX::kCapabilities);
  EXPECT_EQ(set->GetVisualInstance(), nullptr);
  Modifier* ownerless = prototype.Create(nullptr, nullptr);
  ASSERT_NE(ownerless, nullptr);
  EXPECT_EQ(renderer->m_Made.size(), before + 1);
  ownerless->Unregister(true);
  set->Unregister(true);
}

// Cut or damaged single-player blocks: a cut one is refused, and a refused
// one leaves the modifier as it was and its projector without surface; a
// stored one that is refused takes its projector with it.
TEST_F(MoviePlxTest, DamagedSinglePlayerBlocksLeaveNothingHalfMade) {
  ksvc::ScopedService<ProjectorRenderer> renderer("renderer::ServicesInterface");
  int owner = 0;
  Modifier_PLX prototype;
  for (const bool big : {false, true}) {
    const std::vector<uint8_t> payload = testsupport::WritePlxSinglePlayer(12, 0xA001, {7, 0, 4.0f, 2.0f}, 3, big);
    std::vector<std::vector<uint8_t>> damaged;
    for (size_t n = 0; n < payload.size(); ++n) damaged.push_back(modtest::Prefix(payload, n));
    uint32_t seed = 12345;
    for (int i = 0; i < 64; ++i) {
      std::vector<uint8_t> bytes = payload;
      seed = seed * 1103515245u + 12345u;
      bytes[(seed >> 8) % bytes.size()] ^= static_cast<uint8_t>(seed >> 24 | 1);
      damaged.push_back(bytes);
    }
    for (size_t i = 0; i < damaged.size(); ++i) {
      SCOPED_TRACE(testing::Message() << big << " case " << i);
      auto* plx = Modifier::As<Modifier_PLX>(prototype.Create(&owner, nullptr));
      ASSERT_NE(plx, nullptr);
      const bool read = ReadPayload(*plx, damaged[i], 8, big);
      if (i < payload.size()) {
        EXPECT_FALSE(read) << "cut at " << i;
      }
      if (!read) {
        EXPECT_EQ(plx->mu32_Mode, 0u);
        EXPECT_EQ(plx->mu32_GroupId, 0u);
        EXPECT_EQ(plx->m_MovieKey, big::InvalidKey);
        EXPECT_EQ(plx->mu32_LogLevel, 0u);
        EXPECT_EQ(renderer->m_Made.back().surfaces, 0u);
      }
      plx->Unregister(true);
    }
  }
  const std::vector<uint8_t> payload = testsupport::WritePlxSinglePlayer(12, 0xA001, {7, 0, 4.0f, 2.0f}, 3);
  m_Loading->files.Add(0xD2F0, modtest::WriteKindFile("PLX", Modifier_PLX::kKind, 8,
                                                      modtest::Prefix(payload, payload.size() - 1)));
  EXPECT_EQ(m_Loading->Load(Modifier_PLX::kKind, 0xD2F0, &owner), nullptr);
  EXPECT_TRUE(renderer->m_Made.back().destroyed);
  EXPECT_EQ(renderer->m_Made.back().surfaces, 0u);
}

// The engine frame runs the update once: directly from 18 ms on, else as
// a job (never without a scheduler); the services read and write entry and
// player flags and answer neutrally without a manager.
TEST_F(MoviePlxTest, FrameUpdateAndServicesFollowTheManager) {
  ui::PlyxServices services;
  Plyx::Player* player = m_Manager->CreatePlayer(nullptr);
  ASSERT_NE(player, nullptr);
  const int32_t index = m_Manager->RegisterMovieKey(0xE001);
  player->mi32_MovieIndex = index;
  ASSERT_NE(m_Manager->CreatePlayer(nullptr), nullptr);

  // The call of a frame that is not the one to run the update leaves the
  // stored time alone (the job may be reading it on the worker).
  struct Case {
    uint32_t us;
    bool asJob;
    uint32_t ran;
    uint32_t stored;
  };
  for (const Case& c : {Case{17999, false, 0, 0}, Case{18000, true, 0, 0}, Case{17999, true, 0, 17999},
                        Case{18000, false, 1, 18000}}) {
    EXPECT_EQ(services.UpdateFrame(c.us, c.asJob), c.ran) << c.us << c.asJob;
    EXPECT_EQ(m_Manager->GetFrameTime(), c.stored) << c.us << c.asJob;
  }
  EXPECT_EQ(services.GetMovieManager(), m_Manager);

  m_Manager->GetEntry(index)->mu32_Flags.fetch_or(Plyx::kEntryBackground);
  EXPECT_EQ(services.PlayerMovieDrawsBackground(0), 1u);
  EXPECT_EQ(services.PlayerMovieDrawsBackground(1), 0u);   // no movie
  EXPECT_EQ(services.PlayerMovieDrawsBackground(31), 0u);  // empty slot
  services.SetPlayerFlags(0, 0x80, true);
  services.SetPlayerFlags(0, 0x04, false);
  EXPECT_EQ(services.GetPlayerFlags(0), 0x191u);
  EXPECT_EQ(services.GetPlayerMovieFlags(0), 0u) << "no movie attached";
  EXPECT_EQ(services.GetMovieIndexFromKey(0xE001), index);

  services.Destroy();
  EXPECT_FALSE(services.Exists());
  EXPECT_EQ(services.GetMovieIndexFromKey(0xE001), -1);
  EXPECT_EQ(services.GetPlayerFlags(0), 0u);
  EXPECT_EQ(services.UpdateFrame(20000, false), 0u);
}

}  // namespace
