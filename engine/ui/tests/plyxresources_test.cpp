// Data files and images the player asks the engine for: key names, names
// of the key-to-file-name table, the bytes copied out only into room
// enough, images by key or decoded from registered streams, the names of
// streams players do not fetch, and the loader protocol the library drives
// them through.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/kernel/tests/servicestubs.h"
#include "engine/modifiers/tests/modifierstestsupport.h"
#include "kernel/config/configtext.h"
#include "kernel/stream/memorystream.h"
#include "storage/big/preloader.h"
#include "storage/photo/photojpeg.h"
#include "testsupport/plyx/demomenu.h"
#include "testsupport/resource/recordchecks.h"
#include "testsupport/vazizir/plxwriter.h"
#include "ui/moviemanager.h"
#include "ui/plyxresources.h"
#include "ui/streamregistry.h"
#include "kernel/facades/velmora.h"
#include "world/logicgraph.h"
#include "world/logicruntime.h"
#include "world/worldmanager.h"

namespace {

using Plyx::PlyxDataResource;

class PlyxResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Loading = std::make_unique<modtest::KindLoading>();
    const auto file = [](const std::vector<uint8_t>& payload) {
      return testsupport::ResourceFileWriter(0, 0).Bytes(payload.data(), payload.size()).Build();
    };
    m_Loading->files.Add(0xAB12CD34, file({'h', 'e', 'x'}));
    m_Loading->files.Add(0xC001, file({'t', 'a', 'b', 'l', 'e'}));
    m_Loading->files.Add(0xC0DE, file(testsupport::WritePlxKeyFileNames({{"data/Menu.txt", 0xC001}})));
    const char* text = "PLX_MapKeyFilename = 0xC0DE\n";
    CFG_LoadText(text, static_cast<uint32_t>(std::strlen(text)));
    ASSERT_NE(Plyx::MovieManager::GetOrCreate(), nullptr);
    CFG_Free(0);
  }
  void TearDown() override {
    Plyx::MovieManager::Destroy();
    m_Loading.reset();
  }
  static std::string Bytes(PlyxDataResource& resource) {
    uint32_t size = 0;
    if (resource.GetSize(&size) != 0) return "<none>";
    std::string out(size, '\0');
    uint32_t read = 0;
    if (resource.Read(reinterpret_cast<uint8_t*>(out.data()), size, &read) != 0 || read != size) return "<unread>";
    return out;
  }

  std::unique_ptr<modtest::KindLoading> m_Loading;
};

TEST_F(PlyxResourcesTest, NamesAreKeysOrTableEntries) {
  const struct {
    const char* name;
    int32_t status;
    const char* bytes;
  } cases[] = {
      {"AB12cd34", 0, "hex"},            // digits of either case spell the key
      {"", -1, "<none>"},                // an empty name is key 0, the engine's "no key"
      {"data/Menu.txt", 0, "table"},     // found in the manager's table
      {"data/menu.txt", -1, "<none>"},   // the table compares exactly
      {"0xAB12CD34", -1, "<none>"},      // "x" is no digit: a name, and unknown
      {"ABCDEF01", 0, "<none>"},         // a key without a resource loads nothing
      {"0123456789012345678901234567890123456789012345678901234567890123", -1, "<none>"},  // 64 characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlyxDataResource resource;
    EXPECT_EQ(resource.Load(c.name), c.status);
    EXPECT_EQ(Bytes(resource), c.bytes);
    EXPECT_EQ(resource.HasFailed(), std::string(c.bytes) == "<none>");
  }
}

TEST_F(PlyxResourcesTest, ReadCopiesOnlyIntoRoomEnoughAndLeavesItsOutputsOtherwise) {
  PlyxDataResource failed;
  ASSERT_EQ(failed.Load("nothing.txt"), -1);
  uint8_t buffer[8] = {};
  uint32_t size = 77;
  EXPECT_EQ(failed.Read(buffer, sizeof buffer, &size), -1);
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(failed.GetSize(&size), -1);

  PlyxDataResource loaded;
  ASSERT_EQ(loaded.Load("data/Menu.txt"), 0);
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(loaded.Read(buffer, 4, &size), -1) << "five bytes do not fit four";
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(loaded.Read(buffer, 5, &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(std::memcmp(buffer, "table", 5), 0);
  const uint8_t* direct = buffer;
  EXPECT_EQ(loaded.GetBytes(&direct), plyx::PlyxLoader::kCopyOut);
  EXPECT_EQ(direct, nullptr);
}

TEST_F(PlyxResourcesTest, TheLibraryLoadsThroughTheEnginesByteLoaders) {
  // The manager installed its services: a URL becomes a data resource.
  plyx::PlyxHostServices* services = plyx::PlyxLib::HostServices();
  ASSERT_NE(services, plyx::PlyxLib::DefaultHostServices());
  const struct {
    const char16_t* url;
    bool done;
    const char* bytes;
  } cases[] = {{u"data/Menu.txt", true, "table"}, {u"data/Men\u0175.txt", false, ""}, {u"missing", false, ""}};
  for (const auto& c : cases) {
    plyx::PlyxLoader* loader = services->CreateByteLoader();
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->Begin(c.url), c.done);
    if (c.done) {
      EXPECT_EQ(loader->Poll(), plyx::PlyxLoader::kDone);
      EXPECT_EQ(Bytes(*static_cast<PlyxDataResource*>(loader)), c.bytes);
    }
    services->ReleaseByteLoader(loader);
  }
}

// The renderer as image resources see it: textures stand for records that
// say whether they can be drawn, whether they were registered, their size
// and the pixels they were made of; what goes back is logged.
class ImageRenderer final : public ksvc::Registered<ImageRenderer, ksvc::RendererStub> {
 public:
  static constexpr const char* kImplementationName = "uitest::ImageRenderer";
  struct Stand {
    uint32_t key = 0;
    bool ready = false;
    bool registered = false;
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
  };
  // Keys with a resource: its texture's readiness and size.
  std::map<uint32_t, Stand> m_Known;
  std::deque<Stand> m_Stands;
  std::vector<uint32_t> m_Requested;
  std::string m_Log;

  static Stand* Of(const Texture* t) { return reinterpret_cast<Stand*>(const_cast<Texture*>(t)); }
  void RequestTexture(uint32_t key, Texture** holder) override {
    m_Requested.push_back(key);
    const auto known = m_Known.find(key);
    if (known == m_Known.end()) return;  // no resource: the holder stays empty
    m_Stands.push_back(known->second);
    *holder = reinterpret_cast<Texture*>(&m_Stands.back());
  }
  void ReleaseTexture(Texture** holder) override {
    const Stand* stand = Of(*holder);
    m_Log += (stand->key != 0 ? std::to_string(stand->key) : std::string("pixels")) + " released;";
    *holder = nullptr;
  }
  bool IsTextureReady(const Texture* t) override { return Of(t)->ready; }
  void RegisterTexture(Texture* t) override { Of(t)->registered = true; }
  bool GetTextureSize(const Texture* t, uint32_t* w, uint32_t* h) override {
    *w = Of(t)->width;
    *h = Of(t)->height;
    return true;
  }
  Texture* CreateTextureFromPixels(const uint32_t* pixels, uint32_t w, uint32_t h) override {
    Stand stand;
    stand.ready = true;
    stand.width = w;
    stand.height = h;
    stand.pixels.assign(pixels, pixels + size_t{w} * h);
    m_Stands.push_back(stand);
    return reinterpret_cast<Texture*>(&m_Stands.back());
  }
  void UpdateTextures() override {
    m_Log += "textures;";
    m_TextureThreads.push_back(std::this_thread::get_id());
  }
  std::vector<std::thread::id> m_TextureThreads;
};

// An 8 x 8 JPEG: the top four rows red, the bottom four blue.
std::vector<uint8_t> RedOverBlueJpeg() {
  std::vector<uint8_t> rgb(8 * 8 * 3);
  for (size_t i = 0; i < 64; ++i) rgb[i * 3 + (i < 32 ? 0 : 2)] = 255;
  std::vector<uint8_t> out(4096);
  PhotoJpegJob job;
  job.m_pPixels = rgb.data();
  job.mi32_Width = job.mi32_Height = 8;
  job.mi32_Components = 3;
  job.mi32_Quality = 100;
  job.m_pData = out.data();
  job.mu32_DataSize = static_cast<uint32_t>(out.size());
  job.mu64_PixelsSize = rgb.size();
  PhotoJpeg_Encode(&job);
  EXPECT_EQ(job.mi32_Failed, 0);
  out.resize(job.mi32_Failed == 0 ? static_cast<size_t>(job.mi32_CompressedSize) : 0);
  return out;
}

class PlyxImagesTest : public PlyxResourcesTest {
 protected:
  void SetUp() override {
    PlyxResourcesTest::SetUp();
    mb_MadeWaiters = LoadWaiterRegistry::Get() == nullptr;
    LoadWaiterRegistry::CreateWaiterRegistry();
    m_Renderer->m_Known[0x0D0001B8] = {0x0D0001B8, true, false, 16, 8, {}};
    m_Renderer->m_Known[0xABCD] = {0xABCD, false, false, 32, 32, {}};
  }
  void TearDown() override {
    if (mb_MadeWaiters) LoadWaiterRegistry::DestroyWaiterRegistry();
    PlyxResourcesTest::TearDown();
  }
  Plyx::StreamRegistry& Streams() { return Plyx::MovieManager::Get()->GetStreams(); }

  ksvc::ScopedService<ImageRenderer> m_Renderer{"renderer::ServicesInterface"};
  bool mb_MadeWaiters = false;
};

TEST_F(PlyxImagesTest, ImageNamesAreKeysOrNameRegisteredStreams) {
  std::vector<uint8_t> jpeg = RedOverBlueJpeg();
  MemoryStream open(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  MemoryStream closed;
  const uint32_t openHandle = Streams().Register(&open);
  const uint32_t closedHandle = Streams().Register(&closed);
  ASSERT_NE(openHandle, closedHandle);
  const std::string openName = Plyx::StreamRegistry::MakeName(openHandle, "photo.jpg");
  const struct {
    std::string name;
    int32_t status;
    uint32_t requested;  // 0: no texture asked for
    bool texture;
  } cases[] = {
      {"0d0001B8", 0, 0x0D0001B8, true},
      {"0x0D0001B8", -1, 0, false},  // "x" is no digit: a stream name without stream
      {"", -1, 0, false},            // key 0 is the engine's "no key"
      {openName, 0, 0, true},
      {Plyx::StreamRegistry::MakeName(closedHandle, "photo.jpg"), -1, 0, false},
      {Plyx::StreamRegistry::MakeName(openHandle + 100, "photo.jpg"), -1, 0, false},  // never given out
      {"^" + openName.substr(3), -1, 0, false},                                         // six digits
      {"photo.jpg", -1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_Renderer->m_Requested.clear();
    Plyx::PlyxImageResource image;
    EXPECT_EQ(image.Load(c.name.c_str()), c.status);
    EXPECT_EQ(m_Renderer->m_Requested, c.requested ? std::vector<uint32_t>{c.requested} : std::vector<uint32_t>{});
    EXPECT_EQ(image.Key(), c.requested ? c.requested : big::InvalidKey);
    EXPECT_EQ(image.IsLoaded(), c.texture);
    EXPECT_EQ(image.GetTexture() != nullptr, c.texture);
    EXPECT_FALSE(image.IsWaiting());
  }
  // A key's texture that can be drawn is registered at once.
  Plyx::PlyxImageResource byKey;
  ASSERT_EQ(byKey.Load("0D0001B8"), 0);
  EXPECT_TRUE(byKey.IsRegistered());
  EXPECT_TRUE(ImageRenderer::Of(byKey.GetTexture())->registered);
  uint32_t width = 0, height = 0;
  EXPECT_EQ(byKey.GetImageSize(&width, &height), 0);
  EXPECT_EQ(width * 100 + height, 1608u);
  Streams().Unregister(openHandle);
  Streams().Unregister(closedHandle);
  EXPECT_EQ(Streams().Count(), 0u);
}

TEST_F(PlyxImagesTest, AStreamImageIsDecodedUpsideDownAndAnUndecodableOneHasNoTexture) {
  std::vector<uint8_t> jpeg = RedOverBlueJpeg();
  ASSERT_FALSE(jpeg.empty());
  MemoryStream stream(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  stream.Seek(5);  // read from the start whatever the position
  const uint32_t handle = Streams().Register(&stream);
  Plyx::PlyxImageResource image;
  ASSERT_EQ(image.Load(Plyx::StreamRegistry::MakeName(handle, "shot.jpg").c_str()), 0);
  ASSERT_NE(image.GetTexture(), nullptr);
  const ImageRenderer::Stand* made = ImageRenderer::Of(image.GetTexture());
  ASSERT_EQ(made->width, 8u);
  ASSERT_EQ(made->height, 8u);
  EXPECT_FALSE(made->registered) << "a texture made of pixels stays out of the registry";
  // The decoder gives the bottom row first: flipped, the texture's top
  // rows are the image's red ones. Words 0xAARRGGBB.
  for (uint32_t y : {0u, 1u, 6u, 7u}) {  // away from the colour edge, which the coding blurs
    const uint32_t texel = made->pixels[size_t{y} * 8 + 3];
    const uint32_t red = texel >> 16 & 0xFF, blue = texel & 0xFF;
    EXPECT_EQ(texel >> 24, 0xFFu);
    if (y < 4)
      EXPECT_TRUE(red > 200 && blue < 60) << y << " " << std::hex << texel;
    else
      EXPECT_TRUE(blue > 200 && red < 60) << y << " " << std::hex << texel;
  }
  EXPECT_TRUE(image.IsDone());
  EXPECT_FALSE(image.HasFailed());

  std::vector<uint8_t> garbage = {0xFF, 0xD8, 0x12, 0x34, 0x56};
  MemoryStream broken(garbage.data(), static_cast<uint32_t>(garbage.size()));
  Plyx::PlyxImageResource none;
  EXPECT_EQ(none.Load(Plyx::StreamRegistry::MakeName(Streams().Register(&broken), "b.jpg").c_str()), 0);
  EXPECT_EQ(none.GetTexture(), nullptr);
  EXPECT_TRUE(none.HasFailed());
  uint32_t width = 7, height = 7;
  EXPECT_EQ(none.GetImageSize(&width, &height), -1);
  EXPECT_EQ(width, 7u);
  Streams().Unregister(handle);
}

// A key whose texture is not ready waits in the world's list until its
// reset: it is registered then, and loads later, or fails without texture.
TEST_F(PlyxImagesTest, AKeyNotReadyWaitsForTheNextResetAndIsRegisteredThen) {
  Plyx::PlyxImageResource later, missing;
  ASSERT_EQ(later.Load("ABCD"), 0);
  ASSERT_EQ(missing.Load("DEAD"), 0);
  EXPECT_TRUE(later.IsWaiting());
  EXPECT_TRUE(missing.IsWaiting());
  EXPECT_FALSE(later.IsLoaded());
  EXPECT_EQ(later.GetTexture(), nullptr);
  EXPECT_FALSE(later.HasFailed());
  EXPECT_EQ(later.PollTexture(), 0);
  EXPECT_TRUE(later.IsRegistered()) << "polled once: the registry provides it";
  LoadWaiterRegistry::ResetGlobal();
  EXPECT_FALSE(later.IsWaiting());
  EXPECT_FALSE(later.HasFailed()) << "its texture is there, on its way to the device";
  EXPECT_TRUE(missing.HasFailed());
  EXPECT_FALSE(missing.IsRegistered());
  ImageRenderer::Stand* stand = ImageRenderer::Of(reinterpret_cast<Texture*>(&m_Renderer->m_Stands.back()));
  ASSERT_EQ(stand->key, 0xABCDu);
  stand->ready = true;
  EXPECT_TRUE(later.IsLoaded());
  EXPECT_EQ(later.PollTexture(), 1);
  // Destroying a waiting image takes it out of the list.
  {
    Plyx::PlyxImageResource gone;
    ASSERT_EQ(gone.Load("DEAD"), 0);
    EXPECT_EQ(LoadWaiterRegistry::Get()->GetSlotCount(), 1u);
  }
  EXPECT_EQ(LoadWaiterRegistry::Get()->GetSlotCount(), 0u);
}

// The logic graphs' subsystem, which a resize resets.
class LogicGraphs final : public velmora::RuntimeServices {
 public:
  static constexpr const char* kImplementationName = "uitest::LogicGraphs";
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &ksvc::TestDescriptor<LogicGraphs>(); }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<velmora::RuntimeServices>(this, id); }
  velmora::NodeType* CreateNodeType(uint8_t, uint8_t) override { return nullptr; }
  void RunFrame(velmora::Runtime*, float) override {}
  void ResetAll(velmora::Runtime*) override {
    *mp_Log += "graphs;";
    m_Threads.push_back(std::this_thread::get_id());
  }
  std::string* mp_Log = nullptr;
  std::vector<std::thread::id> m_Threads;
};

std::string* g_HookLog = nullptr;

// The back buffer changes size on the render thread. The preloader's queue,
// the logic graphs' list and the texture registry belong to the main
// thread: their refresh waits in the world's deferred calls until the main
// thread runs them, once for any number of resizes. An image whose texture
// is still on its way keeps waiting (the world's loading passes settle it).
TEST_F(PlyxImagesTest, AResizeHandsTheRefreshToTheMainThreadAndKeepsAWaitingImage) {
  const bool madeRuntime = velmora::GetRuntime() == nullptr;
  velmora::CreateRuntime();
  ksvc::ScopedService<LogicGraphs> graphs("velmora::RuntimeServices");
  ASSERT_NE(graphs.Get(), nullptr);
  graphs->mp_Log = &m_Renderer->m_Log;
  g_HookLog = &m_Renderer->m_Log;
  const loa::ProgressHook previousHook = loa::g_pInterface->GetProgressHook();
  loa::g_pInterface->SetProgressHook([](int32_t value) { *g_HookLog += "hold " + std::to_string(value) + ";"; });
  {
    WorldManager world;
    Plyx::PlyxImageResource waiting;
    ASSERT_EQ(waiting.Load("ABCD"), 0);
    ASSERT_TRUE(waiting.IsWaiting());
    // A load the main thread asked for and has not run yet.
    Plyx::PlyxBlob* blob = nullptr;
    loa::g_pInterface->RequestLoad(0xAB12CD34, reinterpret_cast<void**>(&blob), &Plyx::PlyxBlob::Load, 0, 0, true,
                                   big::InvalidKey);
    m_Renderer->m_Log.clear();

    std::thread render([] {
      Plyx::MovieManager::Get()->OnDisplayResize();
      Plyx::MovieManager::Get()->OnDisplayResize();
    });
    render.join();
    EXPECT_EQ(m_Renderer->m_Log, "") << "nothing of the main thread's is touched on the render thread";
    EXPECT_EQ(blob, nullptr);
    EXPECT_TRUE(Plyx::MovieManager::Get()->IsResizePending());

    world.FlushDeferredCalls();
    EXPECT_EQ(m_Renderer->m_Log, "hold 1;graphs;textures;hold 0;");
    ASSERT_NE(blob, nullptr) << "the preloader's pending load ran while it was held";
    EXPECT_EQ(graphs->m_Threads, std::vector<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(m_Renderer->m_TextureThreads, std::vector<std::thread::id>{std::this_thread::get_id()});
    EXPECT_TRUE(waiting.IsWaiting()) << "its texture is still on its way";
    EXPECT_FALSE(waiting.HasFailed());
    EXPECT_FALSE(Plyx::MovieManager::Get()->IsResizePending());
    // Nothing more without a new resize; the next one is handed over again.
    world.FlushDeferredCalls();
    Plyx::MovieManager::Get()->UpdateFrame(20000, false);
    EXPECT_EQ(m_Renderer->m_Log, "hold 1;graphs;textures;hold 0;");
    Plyx::MovieManager::Get()->OnDisplayResize();
    world.FlushDeferredCalls();
    EXPECT_EQ(graphs->m_Threads.size(), 2u);
    Plyx::PlyxBlob::Release(blob);
  }
  // Without a world the next frame update runs it.
  Plyx::MovieManager::Get()->OnDisplayResize();
  EXPECT_EQ(graphs->m_Threads.size(), 2u);
  Plyx::MovieManager::Get()->UpdateFrame(20000, false);
  EXPECT_EQ(graphs->m_Threads.size(), 3u);
  loa::g_pInterface->SetProgressHook(previousHook);
  g_HookLog = nullptr;
  if (madeRuntime) velmora::DestroyRuntime();
}

// With the logic graphs' own runtime services bound, the refresh after a
// resize releases the load waiters: a waiting image is settled with what
// it has, and the waiter list is empty.
TEST_F(PlyxImagesTest, AResizeReleasesTheLoadWaitersThroughTheLogicGraphRuntime) {
  const bool madeRuntime = velmora::GetRuntime() == nullptr;
  velmora::CreateRuntime();
  com::Bind(world::g_LogicGraphRuntimeDescriptor, world::g_LogicGraphRuntimeDescriptor.m_Factory(nullptr),
            "velmora::RuntimeServices");
  {
    WorldManager world;
    Plyx::PlyxImageResource waiting;
    ASSERT_EQ(waiting.Load("ABCD"), 0);
    ASSERT_TRUE(waiting.IsWaiting());
    ASSERT_EQ(LoadWaiterRegistry::Get()->GetSlotCount(), 1u);
    std::thread render([] { Plyx::MovieManager::Get()->OnDisplayResize(); });
    render.join();
    EXPECT_TRUE(waiting.IsWaiting()) << "released on the main thread only";
    world.FlushDeferredCalls();
    EXPECT_FALSE(waiting.IsWaiting());
    EXPECT_EQ(LoadWaiterRegistry::Get()->GetSlotCount(), 0u);
  }
  com::Unbind(world::g_LogicGraphRuntimeDescriptor);
  if (madeRuntime) velmora::DestroyRuntime();
}

TEST_F(PlyxImagesTest, TheLibrarysResourceLoadersAreImagesAndGiveTheirTexturesBack) {
  plyx::PlyxHostServices* services = plyx::PlyxLib::HostServices();
  const struct {
    const char16_t* url;
    bool begun;
    int32_t state;  // after the start
  } cases[] = {{u"0D0001B8", true, plyx::PlyxLoader::kDone},
               {u"ABCD", true, plyx::PlyxLoader::kRunning},
               {u"0D0001B\u0175", false, plyx::PlyxLoader::kFailed},
               {u"no stream.jpg", false, plyx::PlyxLoader::kFailed}};
  for (const auto& c : cases) {
    plyx::PlyxLoader* loader = services->CreateResourceLoader();
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->Begin(c.url), c.begun);
    EXPECT_EQ(loader->Poll(), c.state);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(1);
    uint32_t size = 5;
    EXPECT_EQ(loader->GetSize(&size), -1) << "an image has no bytes";
    EXPECT_EQ(loader->GetBytes(&bytes), -1);
    EXPECT_EQ(bytes, nullptr);
    services->ReleaseResourceLoader(loader);
  }
  EXPECT_EQ(m_Renderer->m_Log, std::to_string(0x0D0001B8) + " released;" + std::to_string(0xABCD) + " released;");
}

// A movie loaded again for a new language may ask for files on a thread
// that had no request ring of the preloader: it gets one for that time.
TEST_F(PlyxResourcesTest, ALanguageReloadOnAThreadWithoutRingLeavesItAsItWas) {
  Plyx::Player* player = Plyx::MovieManager::Get()->CreatePlayer(nullptr);
  ASSERT_NE(player, nullptr);
  // Bytes and record as the movie loader makes them: the player frees them
  // when it lets the movie go.
  const std::vector<uint8_t> movie = plyx::testsupport::DemoMenuMovie();
  Plyx::MovieEntry entry;
  auto* bytes = new uint8_t[movie.size()];
  std::memcpy(bytes, movie.data(), movie.size());
  ASSERT_EQ(player->SetMovieAndLoad(new Plyx::MovieData{bytes, static_cast<uint32_t>(movie.size()), &entry}), 0);
  ASSERT_TRUE(player->IsStarted());
  for (const bool ownRing : {false, true}) {
    int32_t result = -99;
    bool attachedAfter = !ownRing;
    std::thread worker([&] {
      if (ownRing && !loa::AttachThread()) return;
      result = player->SetLanguage(ownRing ? Plyx::Player::kEnglish : Plyx::Player::kRussian);
      attachedAfter = loa::IsThreadAttached();
      if (ownRing) loa::DetachThread();
    });
    worker.join();
    EXPECT_EQ(result, 0) << ownRing;
    EXPECT_EQ(attachedAfter, ownRing) << "a ring the thread had stays, one made for the reload goes";
    EXPECT_TRUE(player->IsStarted()) << ownRing;
  }
  EXPECT_EQ(player->GetLanguageIndex(), Plyx::Player::kEnglish);
  EXPECT_TRUE(loa::IsThreadAttached()) << "the test's own thread keeps its ring";
  player->SetMovie(nullptr);
}

// Players do not fetch JPEG files named by an open registered stream.
TEST_F(PlyxImagesTest, PlayersLeaveOpenStreamJpegsToTheEngine) {
  Plyx::Player* player = Plyx::MovieManager::Get()->CreatePlayer(nullptr);
  ASSERT_NE(player, nullptr);
  uint8_t byte = 0;
  MemoryStream open(&byte, 1);
  MemoryStream closed;
  const uint32_t handle = Streams().Register(&open);
  const std::string name = Plyx::StreamRegistry::MakeName(handle, "a");
  const struct {
    std::string url;
    bool load;
  } cases[] = {
      {name + ".JPG", false},
      {name + ".jpg", false},
      {name + ".png", true},
      {name + ".jpg.png", true},
      {name + ".jpeg", true},
      {"^" + name.substr(3) + ".jpg", true},  // six digits
      {Plyx::StreamRegistry::MakeName(Streams().Register(&closed), "a.jpg"), true},
      {Plyx::StreamRegistry::MakeName(handle + 1000, "a.jpg"), true},
      {"a.jpg", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(player->FilterExternalLoad(true, c.url.c_str()), c.load) << c.url;
    EXPECT_FALSE(player->FilterExternalLoad(false, c.url.c_str())) << c.url;
  }
  Streams().Unregister(handle);
  EXPECT_TRUE(player->FilterExternalLoad(true, (name + ".jpg").c_str())) << "no longer registered";
}

}  // namespace
