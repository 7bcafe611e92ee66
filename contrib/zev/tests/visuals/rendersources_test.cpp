// Texture render sources: the Perlin noise generator against hand-computed
// lattice values and its edge cases, and the generator block of texture
// resources written by hand (every kind, both byte orders, damaged input).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../bytewriter.h"
#include "../device/createdsupport.h"
#include "../core/coresupport.h"
#include "../device/support.h"
#include "../materials/texturepayloads.h"
#include "core/frame/renderer.h"
#include "core/frame/rendererservices.h"
#include "zev/videomanager.h"
#include "device/graphicsdevice.h"
#include "device/renderstates.h"
#include "kernel/color/color32.h"
#include "kernel/hooks/usermanager.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "core/base/texture.h"
#include "materials/textureload.h"
#include "testsupport/vazizir/demotext.h"
#include "testsupport/video/inertplayercontrol.h"
#include "visuals/rendersources.h"
#include "texturedinstance.h"
#include "visuals/visualinstance.h"
#include "core/base/servicehandles.h"

namespace {

using zev::PerlinNoiseSource;

// The lattice hash with 64-bit arithmetic cut to 32 bits at each step, so
// that the generator's wrap-around is checked, not restated.
float SourcesLattice(int64_t k) {
  const uint64_t w = static_cast<uint64_t>(k) & 0xFFFFFFFFu;
  const uint64_t m = ((w << 13) ^ w) & 0xFFFFFFFFu;
  const uint64_t inner = (m * m % 0x100000000u * 15731u + 789221u) % 0x100000000u;
  const uint64_t mixed = ((m * inner + 0x100000000u - 771171059u) % 0x100000000u) & 0x7FFFFFFFu;
  return 1.0f - static_cast<float>(mixed) / 1073741824.0f;
}

TEST(PerlinNoise, LatticePointsTakeTheirCornerValueWithWrapAround) {
  PerlinNoiseSource noise(nullptr);
  noise.ms32_Octaves = 1;
  noise.mf_Frequency = 1.0f;
  noise.mf_Scale = 1.0f;
  noise.mf_Amplitude = 2.0f;
  const struct {
    int32_t seed;
    uint32_t x, y;
  } cases[] = {{0, 3, 2}, {5, 0, 0}, {-7, 11, 900}, {0x7FFFFF00, 40, 1000}};
  for (const auto& c : cases) {
    noise.ms32_Seed = c.seed;
    const int64_t base = int64_t{c.x} + c.seed + int64_t{c.y} * 8997587;
    EXPECT_FLOAT_EQ(noise.Noise(c.x, c.y), 2.0f * SourcesLattice(base)) << c.seed << " " << c.x << " " << c.y;
  }
  // Half-way between corners the cosine weights are one half each.
  noise.ms32_Seed = 0;
  noise.mf_Frequency = 0.5f;
  const int64_t base = 1 + 1 * 8997587;
  const float mid = (SourcesLattice(base) + SourcesLattice(base + 1) + SourcesLattice(base + 8997587) +
                     SourcesLattice(base + 8997588)) *
                    0.25f * 2.0f;
  EXPECT_NEAR(noise.Noise(3, 3), mid, 1e-5f);
}

TEST(PerlinNoise, FortyOctavesSumThirtyTwo) {
  PerlinNoiseSource noise(nullptr), clamped(nullptr), fewer(nullptr);
  for (PerlinNoiseSource* n : {&noise, &clamped, &fewer}) {
    n->mf_Persistence = 1.0f;  // every octave counts fully
    n->mf_Frequency = 0.37f;
  }
  noise.ms32_Octaves = 40;
  clamped.ms32_Octaves = 32;
  fewer.ms32_Octaves = 31;
  EXPECT_EQ(noise.EffectiveOctaves(), 32u);
  bool octavesMatter = false;
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 6; ++x) {
      EXPECT_EQ(noise.Noise(x, y), clamped.Noise(x, y)) << x << " " << y;
      octavesMatter = octavesMatter || fewer.Noise(x, y) != clamped.Noise(x, y);
    }
  EXPECT_TRUE(octavesMatter);
}

TEST(PerlinNoise, FlatAndSpreadImages) {
  constexpr uint32_t kLow = 0xFF102030u, kHigh = 0xFFF0E0D0u;
  const uint32_t halfway = Color32::Lerp(Color32(kLow), Color32(kHigh), 0.5f).mu32_Value;
  const struct {
    int32_t octaves;
    uint32_t normalise;
    float offset, multiplier;
    uint32_t expected;  // every pixel; 0 = not flat
  } cases[] = {
      {0, 0, 0.25f, 2.0f, halfway},  // no octaves: the blend of offset x multiplier
      {0, 1, 0.25f, 2.0f, kLow},     // maximum = minimum normalises to 0, not NaN
      {-3, 1, 0.0f, 1.0f, kLow},
      {5, 1, 0.0f, 1.0f, 0},         // normalised noise reaches both colours
  };
  for (const auto& c : cases) {
    PerlinNoiseSource noise(nullptr);
    noise.ms32_Octaves = c.octaves;
    noise.mu32_NoiseFlags = c.normalise;
    noise.mf_Offset = c.offset;
    noise.mf_Multiplier = c.multiplier;
    noise.mu32_Low = kLow;
    noise.mu32_High = kHigh;
    constexpr uint32_t kSide = 16, kPitch = kSide * 4 + 8;  // rows with padding
    std::vector<uint8_t> pixels(kPitch * kSide, 0xAB);
    noise.Fill(pixels.data(), kSide, kSide, kPitch);
    bool sawLow = false, sawHigh = false;
    for (uint32_t y = 0; y < kSide; ++y) {
      EXPECT_EQ(pixels[y * kPitch + kSide * 4], 0xAB) << "the padding stays";
      for (uint32_t x = 0; x < kSide; ++x) {
        uint32_t p;
        std::memcpy(&p, &pixels[y * kPitch + x * 4], 4);
        if (c.expected) {
          EXPECT_EQ(p, c.expected) << c.octaves << " " << x << " " << y;
        }
        sawLow = sawLow || p == kLow;
        sawHigh = sawHigh || p == kHigh;
      }
    }
    if (!c.expected) {
      EXPECT_TRUE(sawLow && sawHigh);
    }
  }
}

class PerlinOnDevice : public zevtest::DeviceFixture {};

TEST_F(PerlinOnDevice, TheFirstViewAndEveryResetWriteTheTexturesLevel) {
  Texture* texture = new Texture();
  texture->SetLoadState(Texture::kGenerated, zev::kSourcePerlinNoise);
  texture->m_width = 8;
  texture->m_height = 4;
  ASSERT_TRUE(texture->CreateDeviceTexture(m_device));
  PerlinNoiseSource noise(texture);
  noise.ms32_Octaves = 0;
  noise.mf_Offset = 1.0f;  // the high colour everywhere
  noise.mu32_High = 0xFF00FF00u;
  const auto pixelsAre = [texture](uint32_t expected) {
    void* bits = nullptr;
    int32_t pitch = 0;
    if (!texture->Lock(&bits, &pitch, 0, 1, 0)) return false;
    bool all = true;
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 8; ++x) {
        uint32_t p;
        std::memcpy(&p, static_cast<uint8_t*>(bits) + y * pitch + x * 4, 4);
        all = all && p == expected;
      }
    texture->Unlock();
    return all;
  };
  // The first view that finds the device texture makes the image; later
  // views keep it; a reset makes it again.
  noise.Update(0.0f, nullptr);
  EXPECT_TRUE(pixelsAre(0xFF00FF00u));
  noise.mu32_High = 0xFF0000FFu;
  noise.Update(0.0f, nullptr);
  EXPECT_TRUE(pixelsAre(0xFF00FF00u));
  noise.Reset(0, nullptr);
  EXPECT_TRUE(pixelsAre(0xFF0000FFu));
  texture->Destroy();
}

// ---- the generator block of texture resources

class RenderSourceLoad : public ::testing::Test {
 protected:
  void SetUp() override { zev::CreateRenderSourcePrototypes(m_Prototypes); }
  static std::vector<uint8_t> Payload(const std::vector<uint8_t>& generator, bool swap) {
    zevtest::Description d;
    d.flags = Texture::kGenerated;
    d.generator = generator;
    return zevtest::WriteDescription(d, swap);
  }
  bool Read(Texture* t, const std::vector<uint8_t>& bytes, bool swap) const {
    MemoryStream stream(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    StreamReader reader(&stream, swap);
    return TextureResources::LoadTexture(t, reader, 19, &m_Prototypes);
  }
  // A "VideoPlayer" texture of a version naming a video key.
  static std::vector<uint8_t> VideoBlock(uint32_t version, uint32_t key) {
    zevtest::PayloadWriter w(false);
    w.U32(zev::kSourceVideoPlayer);
    w.U32(version);
    w.U32(key);
    if (version <= 2) {
      w.U32(0);
      w.U32(0);
    }
    for (float f : {0.0f, 0.5f, 1.0f, 0.25f, 2.0f, 3.0f, 4.0f, 5.0f}) w.F32(f);
    return Payload(w.bytes, false);
  }
  static std::vector<uint8_t> PerlinBlock(bool swap) {
    zevtest::PayloadWriter w(swap);
    w.U32(zev::kSourcePerlinNoise);
    w.U32(1);  // version
    w.U32(40);
    w.F32(0.75f);
    w.F32(0.125f);
    w.F32(3.0f);
    w.U32(0xFFFFFFF6u);  // seed -10
    w.F32(2.0f);
    w.F32(-0.5f);
    w.U32(0xFF112233u);
    w.U32(0xFF445566u);
    w.F32(4.0f);
    w.U32(1);
    return w.bytes;
  }
  zev::RenderSourcePrototypes m_Prototypes;
};

TEST_F(RenderSourceLoad, EveryKindReadsItsParametersInBothByteOrders) {
  for (bool swap : {false, true}) {
    Texture perlin;
    ASSERT_TRUE(Read(&perlin, Payload(PerlinBlock(swap), swap), swap));
    auto* noise = dynamic_cast<PerlinNoiseSource*>(perlin.GetRenderSource());
    ASSERT_NE(noise, nullptr);
    EXPECT_EQ(noise->mp_Texture, &perlin);
    EXPECT_EQ(noise->ms32_Octaves, 40);
    EXPECT_EQ(noise->EffectiveOctaves(), 32u);
    EXPECT_EQ(noise->mf_Persistence, 0.75f);
    EXPECT_EQ(noise->mf_Frequency, 0.125f);
    EXPECT_EQ(noise->mf_Amplitude, 3.0f);
    EXPECT_EQ(noise->ms32_Seed, -10);
    EXPECT_EQ(noise->mf_Scale, 2.0f);
    EXPECT_EQ(noise->mf_Offset, -0.5f);
    EXPECT_EQ(noise->mu32_Low, 0xFF112233u);
    EXPECT_EQ(noise->mu32_High, 0xFF445566u);
    EXPECT_EQ(noise->mf_Multiplier, 4.0f);
    EXPECT_EQ(noise->mu32_NoiseFlags, 1u);
    EXPECT_TRUE(noise->mu32_Flags & zev::TextureRenderSource::kSingleShot);
    EXPECT_EQ(perlin.m_dataKey, 0xDA7Au) << "the fields after the block are read in place";

    // Kinds without parameters of their own (unknown, none) become view
    // points with the default number; nothing is read for them.
    const struct {
      uint32_t kind;
      std::vector<uint32_t> words;
      int32_t viewPoint;
    } viewPoints[] = {{2, {1, 7}, 7}, {9, {}, 1}, {0, {}, 1}};
    for (const auto& v : viewPoints) {
      zevtest::PayloadWriter w(swap);
      w.U32(v.kind);
      for (uint32_t word : v.words) w.U32(word);
      Texture t;
      ASSERT_TRUE(Read(&t, Payload(w.bytes, swap), swap)) << v.kind;
      auto* source = dynamic_cast<zev::ViewPointSource*>(t.GetRenderSource());
      ASSERT_NE(source, nullptr) << v.kind;
      EXPECT_EQ(source->ms32_ViewPoint, v.viewPoint);
      EXPECT_EQ(t.m_generator->kind, uint32_t{zev::kSourceViewPoint});
      EXPECT_TRUE(t.m_flags & zev::TextureRenderSource::kWithoutDevice) << "drawn without a device texture";
      EXPECT_EQ(t.m_dataKey, 0xDA7Au) << v.kind;
    }

    // A photo displayer reads its one word and draws once per change.
    {
      zevtest::PayloadWriter w(swap);
      w.U32(zev::kSourcePhotoDisplayer);
      w.U32(0x1234);
      Texture t;
      ASSERT_TRUE(Read(&t, Payload(w.bytes, swap), swap));
      auto* displayer = dynamic_cast<zev::PhotoDisplayerSource*>(t.GetRenderSource());
      ASSERT_NE(displayer, nullptr);
      EXPECT_EQ(displayer->mp_Texture, &t);
      EXPECT_TRUE(displayer->mu32_Flags & zev::TextureRenderSource::kSingleShot);
      EXPECT_EQ(t.m_dataKey, 0xDA7Au);
    }

    // Video players: a key from version 3, three ignored words before.
    for (uint32_t version : {2u, 3u}) {
      zevtest::PayloadWriter w(swap);
      w.U32(zev::kSourceVideoPlayer);
      w.U32(version);
      w.U32(0x7777);
      if (version == 2) {
        w.U32(0x8888);
        w.U32(0x9999);
      }
      for (float f : {0.0f, 0.5f, 1.0f, 0.25f, 2.0f, 3.0f, 4.0f, 5.0f}) w.F32(f);
      Texture t;
      ASSERT_TRUE(Read(&t, Payload(w.bytes, swap), swap)) << version;
      auto* video = dynamic_cast<zev::VideoPlayerSource*>(t.GetRenderSource());
      ASSERT_NE(video, nullptr);
      EXPECT_EQ(video->mu32_VideoKey, version == 3 ? 0x7777u : 0xFFFFFFFFu);
      EXPECT_EQ(video->mf_Source[3], 0.25f);
      EXPECT_EQ(video->mf_Destination[0], 2.0f);
      EXPECT_EQ(t.m_dataKey, 0xDA7Au) << version;
    }

    zevtest::PayloadWriter plyx(swap);
    plyx.U32(zev::kSourcePlyx);
    plyx.U32(1);
    Texture movie;
    ASSERT_TRUE(Read(&movie, Payload(plyx.bytes, swap), swap));
    EXPECT_NE(dynamic_cast<zev::PlyxSource*>(movie.GetRenderSource()), nullptr);
    EXPECT_TRUE(movie.m_flags & zev::TextureRenderSource::kWithoutDevice);

    zevtest::PayloadWriter tracker(swap);
    tracker.U32(zev::kSourceCameraTracker);
    for (uint32_t word : {1u, 2u, 0xFFFFFFFFu, 0x1234u}) tracker.U32(word);  // version, mode, int, key
    for (float f : {0.5f, 0.25f, 0.125f, 2.0f, 8.0f}) tracker.F32(f);
    tracker.U32(9);
    tracker.U32(1);  // an image follows
    for (uint32_t word : {2u, 1u, 3u, 0xAABBCCDDu, 0x01020304u}) tracker.U32(word);
    Texture tracked;
    ASSERT_TRUE(Read(&tracked, Payload(tracker.bytes, swap), swap));
    auto* camera = dynamic_cast<zev::CameraTrackerSource*>(tracked.GetRenderSource());
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->mu8_Mode, 2);
    EXPECT_EQ(camera->ms32_Value, -1);
    EXPECT_EQ(camera->mu8_KeySet, 1);
    const float values[5] = {8.0f, 0.5f, 0.25f, 0.125f, 2.0f};  // the first is stored last
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(camera->mf_Values[i], values[i]) << i;
    ASSERT_EQ(camera->mu32_ImageLoaded, 1u);
    EXPECT_EQ(camera->mp_ImagePixels[1], 0x01020304u);
    EXPECT_EQ(tracked.m_dataKey, 0xDA7Au);
  }
}

// A loaded video as the video manager would hand it out: it records what
// its source asks of it.
class SourcesRecordingVideo final : public zev::VideoObject {
 public:
  void DrawToTexture(zev::RenderContext& context, Texture* texture, float step) override {
    m_Log.push_back("draw");
    mp_DrawnFor = &context;
    mp_DrawnInto = texture;
    mf_Step = step;
  }
  bool HasExtract() const override { return mb_HasExtract; }
  void SetSourceRect(const float rect[4]) override {
    m_Log.push_back("source");
    for (int i = 0; i < 4; ++i) mf_Source[i] = rect[i];
  }
  void SetDestRect(const float rect[4]) override {
    m_Log.push_back("dest");
    for (int i = 0; i < 4; ++i) mf_Dest[i] = rect[i];
  }
  void Open() override { m_Log.push_back("open"); }
  renderer::VideoPlayerControl* GetPlayerControl() override { return mp_Control; }

  std::vector<std::string> m_Log;
  zev::RenderContext* mp_DrawnFor = nullptr;
  renderer::VideoPlayerControl* mp_Control = nullptr;
  Texture* mp_DrawnInto = nullptr;
  float mf_Step = -1.0f;
  bool mb_HasExtract = false;
  float mf_Source[4] = {};
  float mf_Dest[4] = {};
};

// A video manager bound as "vip::ManagerInterface" while it lives.
class SourcesVideoManager final : public zev::VideoManagerInterface {
 public:
  struct Request {
    uint32_t key;
    zev::VideoObject** out;
    uint32_t type;
  };
  SourcesVideoManager() { zev::g_pVideoManager.Set(this); }
  ~SourcesVideoManager() override { zev::g_pVideoManager.Set(nullptr); }
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<zev::VideoManagerInterface>(this, id); }
  void Update() override {}
  bool IsScreenVideoPlaying(uint32_t) override { return false; }
  void RenderScreenVideo(zev::RenderContext&, uint32_t, const renderer::Viewport&, float) override {}
  void RenderFrame() override { m_FrameUnderLock.push_back(mp_Watched && mp_Watched->IsLockedByCurrentThread()); }
  void ReleaseVideo(zev::VideoObject* video) override { m_Released.push_back(video); }
  void RequestVideo(uint32_t key, zev::VideoObject** out, uint32_t type) override {
    m_Requests.push_back({key, out, type});
  }
  void CancelVideoRequest(zev::VideoObject** out) override { m_Cancelled.push_back(out); }

  std::vector<Request> m_Requests;
  std::vector<zev::VideoObject*> m_Released;
  std::vector<zev::VideoObject**> m_Cancelled;
  std::vector<bool> m_FrameUnderLock;
  // The renderer whose hold a frame records.
  zev::Renderer* mp_Watched = nullptr;
};

// The video of a "VideoPlayer" texture: asked of the video manager as a
// texture video from version 3 on (never for the invalid key or without a
// manager), drawn into the texture, opened on the source's rectangles by a
// reset, and handed back when the source lets go of it.
TEST_F(RenderSourceLoad, AVideoPlayerTextureRequestsDrawsResetsAndReleasesItsVideo) {
  {
    // No manager: the key is kept, nothing is asked.
    Texture t;
    ASSERT_TRUE(Read(&t, VideoBlock(3, 0x7777), false));
    EXPECT_EQ(dynamic_cast<zev::VideoPlayerSource*>(t.GetRenderSource())->mu32_VideoKey, 0x7777u);
  }
  SourcesVideoManager videos;
  const struct {
    uint32_t version, key;
    bool requested;
  } loads[] = {{3, 0x7777, true}, {4, 0x1234, true}, {3, 0xFFFFFFFFu, false}, {2, 0x7777, false}};
  for (const auto& l : loads) {
    videos.m_Requests.clear();
    videos.m_Cancelled.clear();
    zev::VideoObject** requestedInto = nullptr;
    {
      Texture t;
      ASSERT_TRUE(Read(&t, VideoBlock(l.version, l.key), false)) << l.version;
      auto* source = dynamic_cast<zev::VideoPlayerSource*>(t.GetRenderSource());
      ASSERT_NE(source, nullptr);
      ASSERT_EQ(videos.m_Requests.size(), l.requested ? 1u : 0u) << l.version << " " << l.key;
      if (l.requested) {
        EXPECT_EQ(videos.m_Requests[0].key, l.key);
        EXPECT_EQ(videos.m_Requests[0].out, &source->mp_Video) << "loaded into the source's video field";
        EXPECT_EQ(videos.m_Requests[0].type, zev::VideoPlayerSource::kTextureVideo);
        requestedInto = videos.m_Requests[0].out;
      }
      EXPECT_TRUE(videos.m_Cancelled.empty());
    }
    // A source going away before its video arrived withdraws the request,
    // so the load never completes into freed memory.
    ASSERT_EQ(videos.m_Cancelled.size(), l.requested ? 1u : 0u) << l.version << " " << l.key;
    if (l.requested) {
      EXPECT_EQ(videos.m_Cancelled[0], requestedInto);
    }
  }

  Texture texture;
  ASSERT_TRUE(Read(&texture, VideoBlock(3, 0x7777), false));
  auto* source = dynamic_cast<zev::VideoPlayerSource*>(texture.GetRenderSource());
  ASSERT_NE(source, nullptr);
  // The video draws inside the view of the renderer the registry hands on,
  // with no process renderer.
  zev::Renderer* renderer = zev::RendererStartup();
  ASSERT_NE(renderer, nullptr);
  std::optional<zevcoretest::WithoutProcessRenderer> cleared(std::in_place);
  source->Update(0.25f, &renderer->GetContext());  // not loaded yet: nothing to draw
  SourcesRecordingVideo video;
  *videos.m_Requests.back().out = &video;  // the load completes
  source->Update(0.25f, &renderer->GetContext());
  EXPECT_EQ(video.m_Log, std::vector<std::string>{"draw"});
  EXPECT_EQ(video.mp_DrawnFor, &renderer->GetContext());
  EXPECT_EQ(video.mp_DrawnInto, &texture);
  EXPECT_EQ(video.mf_Step, 0.25f) << "the video moves on by the view's step";

  // Reset 0 opens on the rectangles; reset 1 of a video with an extract
  // only clears the updated bit; without one it also renders a frame.
  const struct {
    uint32_t value;
    bool extract;
    std::vector<std::string> log;
    size_t frames;
  } resets[] = {{0, true, {"source", "dest", "open"}, 0},
                {1, true, {}, 0},
                {1, false, {"source", "dest", "open"}, 1}};
  for (const auto& r : resets) {
    video.m_Log.clear();
    videos.m_FrameUnderLock.clear();
    video.mb_HasExtract = r.extract;
    source->mu32_Flags |= zev::TextureRenderSource::kUpdated;
    source->Reset(r.value, &renderer->GetContext());
    EXPECT_FALSE(source->mu32_Flags & zev::TextureRenderSource::kUpdated) << r.value;
    EXPECT_EQ(video.m_Log, r.log) << r.value << " " << r.extract;
    EXPECT_EQ(videos.m_FrameUnderLock.size(), r.frames) << r.value << " " << r.extract;
  }
  EXPECT_EQ(video.mf_Source[1], 0.5f);
  EXPECT_EQ(video.mf_Source[3], 0.25f);
  EXPECT_EQ(video.mf_Dest[0], 2.0f);
  EXPECT_EQ(video.mf_Dest[3], 5.0f);
  cleared.reset();
  zev::RendererShutdown(renderer);

  // Release hands an owned video back once; a video the source does not
  // own is only forgotten; destruction releases too.
  source->Release();
  source->Release();
  EXPECT_EQ(videos.m_Released, std::vector<zev::VideoObject*>{&video});
  EXPECT_EQ(source->mp_Video, nullptr);
  source->mp_Video = &video;
  source->mu8_OwnsVideo = 0;
  source->Release();
  EXPECT_EQ(source->mp_Video, nullptr);
  EXPECT_EQ(videos.m_Released.size(), 1u);
  {
    zev::VideoPlayerSource owned(nullptr);
    owned.mp_Video = &video;
  }
  EXPECT_EQ(videos.m_Released.size(), 2u) << "destruction releases an owned video";
}

// A reset that renders a whole frame lets go of the caller's hold on the
// renderer around it, and takes it again.
TEST(VideoPlayerSource, AFrameRenderedByAResetRunsWithoutTheCallersLock) {
  ASSERT_EQ(zev::Renderer::s_pInstance, nullptr);
  zev::Renderer* renderer = zev::RendererStartup();
  ASSERT_NE(renderer, nullptr);
  SourcesVideoManager videos;
  videos.mp_Watched = renderer;
  SourcesRecordingVideo video;
  zev::VideoPlayerSource source(nullptr);
  source.mp_Video = &video;
  source.mu8_OwnsVideo = 0;
  {
    // The hold let go is that of the renderer handed over.
    const zevcoretest::WithoutProcessRenderer cleared;
    renderer->Lock();
    source.Reset(1, &renderer->GetContext());
    EXPECT_TRUE(renderer->IsLockedByCurrentThread()) << "held again after the frame";
    renderer->Unlock();
    // A caller without the lock is not unlocked.
    source.Reset(1, &renderer->GetContext());
  }
  EXPECT_EQ(videos.m_FrameUnderLock, (std::vector<bool>{false, false}));
  EXPECT_FALSE(renderer->IsLockedByCurrentThread());
  zev::RendererShutdown(renderer);
}

// A "Camera Tracker" source registers its (idle) hook with the user manager
// and holds the device's shared point sampler while it lives.
class CameraTrackerOnDevice : public zevtest::CreatedDevice {};

TEST_F(CameraTrackerOnDevice, RegistersItsHookAndHoldsTheSharedSamplerWhileItLives) {
  ASSERT_NE(Create(), nullptr);
  ASSERT_NE(zev::g_pGfxDevice, nullptr);
  TarskUserManagerImplementation users;
  com::Component* previous = g_pTarskUserManager.GetComponent();
  g_pTarskUserManager.Set(&users);
  zev::SamplerStateDesc point;
  point.mu8_Filter = point.mu8_AddressU = point.mu8_AddressV = point.mu8_AddressW = 0;
  zev::SamplerState* shared = zev::g_pGfxDevice->SamplerStateFor(point);
  ASSERT_NE(shared, nullptr);
  const int16_t references = shared->ms16_RefCount;
  {
    Texture texture;
    texture.m_format = 7;
    zev::CameraTrackerSource tracker(&texture, zev::g_pGfxDevice);
    EXPECT_EQ(texture.m_format, 0) << "32-bit ARGB";
    EXPECT_EQ(users.GetUserCount(), 0u) << "registered by the main thread's hand-over, not where it is made";
    zev::RegisterPendingSourceHooks();
    ASSERT_EQ(users.GetUserCount(), 1u);
    EXPECT_EQ(users.GetEntry(0)->m_pUser, &tracker.m_Hook);
    EXPECT_EQ(users.GetEntry(0)->mu32_Mask, zev::CameraTrackerSource::kHookMask);
    EXPECT_EQ(tracker.mp_Sampler, shared) << "the cache's one point sampler";
    EXPECT_EQ(shared->ms16_RefCount, references + 1);
  }
  EXPECT_EQ(users.GetUserCount(), 0u) << "unregistered as it went";
  EXPECT_EQ(shared->ms16_RefCount, references) << "its sampler reference dropped";
  // Without a user manager nothing is registered and nothing fails.
  g_pTarskUserManager.Set(nullptr);
  {
    zev::CameraTrackerSource alone(nullptr);
    zev::RegisterPendingSourceHooks();
  }
  {
    // A source made from a prototype is made on the prototype's device,
    // whatever the process-wide one is.
    zev::CameraTrackerSource prototype(nullptr, zev::g_pGfxDevice);
    std::optional<zevtest::WithoutProcessDevice> cleared(std::in_place);
    Texture texture;
    std::unique_ptr<zev::TextureRenderSource> made(prototype.Create(&texture));
    cleared.reset();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(static_cast<zev::CameraTrackerSource*>(made.get())->mp_Sampler, shared);
    EXPECT_EQ(shared->ms16_RefCount, references + 2) << "the prototype's and the made source's";
    zev::RegisterPendingSourceHooks();
  }
  g_pTarskUserManager.Set(previous);
  zev::ReleaseState(shared);
}

// Sources are made on the loading thread; the user manager is the main
// thread's. Hooks wait for the main thread and are registered there in the
// order the sources were made; a source gone before that never registers.
TEST(CameraTrackerHooks, SourcesMadeOnAnotherThreadRegisterOnTheMainThreadOnly) {
  TarskUserManagerImplementation users;
  com::Component* previous = g_pTarskUserManager.GetComponent();
  g_pTarskUserManager.Set(&users);
  zev::RegisterPendingSourceHooks();  // whatever an earlier test left waiting
  const uint32_t before = users.GetUserCount();

  std::unique_ptr<zev::CameraTrackerSource> kept[2];
  std::thread loader([&] {
    kept[0] = std::make_unique<zev::CameraTrackerSource>(nullptr);
    zev::CameraTrackerSource gone(nullptr);  // destroyed before the main thread sees it
    kept[1] = std::make_unique<zev::CameraTrackerSource>(nullptr);
  });
  loader.join();
  EXPECT_EQ(users.GetUserCount(), before) << "nothing registered from the loading thread";

  zev::RegisterPendingSourceHooks();
  ASSERT_EQ(users.GetUserCount(), before + 2);
  EXPECT_EQ(users.GetEntry(before)->m_pUser, &kept[0]->m_Hook);
  EXPECT_EQ(users.GetEntry(before + 1)->m_pUser, &kept[1]->m_Hook);
  EXPECT_EQ(users.GetEntry(before + 1)->mu32_Mask, zev::CameraTrackerSource::kHookMask);
  zev::RegisterPendingSourceHooks();
  EXPECT_EQ(users.GetUserCount(), before + 2) << "registered once";
  kept[0].reset();
  kept[1].reset();
  EXPECT_EQ(users.GetUserCount(), before);

  // A source still waiting is struck out when it goes, from any place in
  // the queue.
  {
    auto first = std::make_unique<zev::CameraTrackerSource>(nullptr);
    auto middle = std::make_unique<zev::CameraTrackerSource>(nullptr);
    auto last = std::make_unique<zev::CameraTrackerSource>(nullptr);
    middle.reset();
    last.reset();
    auto after = std::make_unique<zev::CameraTrackerSource>(nullptr);
    zev::RegisterPendingSourceHooks();
    ASSERT_EQ(users.GetUserCount(), before + 2);
    EXPECT_EQ(users.GetEntry(before)->m_pUser, &first->m_Hook);
    EXPECT_EQ(users.GetEntry(before + 1)->m_pUser, &after->m_Hook);
  }
  EXPECT_EQ(users.GetUserCount(), before);
  g_pTarskUserManager.Set(previous);
}

// The demo's texture for a viewpoint to draw into: its description reads
// back as a texture of the size written with a "ViewPoint" source of the
// number written and no pixel data; cut anywhere, it loads nothing.
TEST_F(RenderSourceLoad, TheDemosViewpointTextureReadsBackAsAViewpointOfItsNumberAndSize) {
  constexpr size_t kHeader = 32;  // the resource file's header, before the payload
  const std::vector<uint8_t> file = vazizirtest::DemoViewpointTexture(96, 48, 5);
  ASSERT_GT(file.size(), kHeader);
  const std::vector<uint8_t> payload(file.begin() + kHeader, file.end());
  Texture t;
  ASSERT_TRUE(Read(&t, payload, false));
  auto* source = dynamic_cast<zev::ViewPointSource*>(t.GetRenderSource());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->ms32_ViewPoint, 5);
  EXPECT_EQ(t.m_width, 96u);
  EXPECT_EQ(t.m_height, 48u);
  EXPECT_TRUE(t.m_flags & Texture::kGenerated);
  EXPECT_TRUE(t.m_flags & zev::TextureRenderSource::kWithoutDevice) << "drawn without pixels of its own";
  EXPECT_FALSE(t.m_flags & Texture::kPixelData);
  EXPECT_EQ(t.m_dataKey, 0xFFFFFFFFu) << "no pixel data named";
  for (size_t cut = 0; cut < payload.size(); ++cut) {
    Texture damaged;
    EXPECT_FALSE(Read(&damaged, std::vector<uint8_t>(payload.begin(), payload.begin() + cut), false)) << cut;
    EXPECT_EQ(damaged.GetRenderSource(), nullptr) << cut;
  }
}

TEST_F(RenderSourceLoad, DamagedParametersLoadNothingAndChangeNothing) {
  const std::vector<uint8_t> good = Payload(PerlinBlock(false), false);
  // Cut anywhere inside the block or after it.
  for (size_t cut = 50; cut < good.size(); ++cut) {
    Texture t;
    EXPECT_FALSE(Read(&t, std::vector<uint8_t>(good.begin(), good.begin() + cut), false)) << cut;
    EXPECT_EQ(t.m_flags, 0u) << cut;
    EXPECT_EQ(t.GetRenderSource(), nullptr) << cut;
  }
  // A photo displayer cut inside its one word, or anywhere after it.
  {
    zevtest::PayloadWriter w(false);
    w.U32(zev::kSourcePhotoDisplayer);
    w.U32(0xA5C3E1F7u);
    const std::vector<uint8_t> photo = Payload(w.bytes, false);
    const uint8_t word[] = {0xF7, 0xE1, 0xC3, 0xA5};
    const auto at = std::search(photo.begin(), photo.end(), std::begin(word), std::end(word));
    ASSERT_NE(at, photo.end());
    Texture whole;
    ASSERT_TRUE(Read(&whole, photo, false));
    for (size_t cut = static_cast<size_t>(at - photo.begin()); cut < photo.size(); ++cut) {
      Texture t;
      EXPECT_FALSE(Read(&t, std::vector<uint8_t>(photo.begin(), photo.begin() + cut), false)) << cut;
      EXPECT_EQ(t.GetRenderSource(), nullptr) << cut;
    }
  }
  // An embedded image larger than what follows is refused before anything
  // is allocated for it.
  const uint32_t sides[][2] = {{0x10000, 0x10000}, {4096, 4096}, {4, 4}, {5000, 1}};
  for (const auto& side : sides) {
    zevtest::PayloadWriter w(false);
    w.U32(zev::kSourceCameraTracker);
    for (uint32_t i = 0; i < 4; ++i) w.U32(0);
    for (uint32_t i = 0; i < 5; ++i) w.F32(1.0f);
    w.U32(0);
    w.U32(1);
    w.U32(side[0]);
    w.U32(side[1]);
    w.U32(0);
    w.Fill(12, 0);  // three pixels' worth, then the 36 bytes after the block
    Texture t;
    EXPECT_FALSE(Read(&t, Payload(w.bytes, false), false)) << side[0];
    EXPECT_EQ(t.GetRenderSource(), nullptr);
  }
}

// Scripts find a video player through what a modifier shows: the first
// "VideoPlayer" texture among the instance's materials whose video has a
// player. Other textures, a video without a player, a texture without its
// video yet and anything that is not a visual instance give none.
TEST_F(RenderSourceLoad, TheServicesFindTheVideoPlayerOfAnInstancesMaterialTextures) {
  Texture plain, noise, video;
  ASSERT_TRUE(Read(&noise, Payload(PerlinBlock(false), false), false));
  ASSERT_TRUE(Read(&video, VideoBlock(3, 0x7777), false));
  auto* source = dynamic_cast<zev::VideoPlayerSource*>(video.GetRenderSource());
  ASSERT_NE(source, nullptr);
  source->mu8_OwnsVideo = 0;

  // Entry 0 draws with the plain and the noise texture, entry 2 with the
  // video; entry 1 is empty.
  zevtest::TexturedInstance shown({{&plain, &noise}, {}, {&video}});
  VisualInstance& instance = shown.instance;

  zev::RendererServices services;
  EXPECT_EQ(services.FindVideoPlayer(zev::InstanceHandleOf(&instance)), nullptr) << "the video is not loaded yet";
  SourcesRecordingVideo loaded;
  source->mp_Video = &loaded;
  EXPECT_EQ(services.FindVideoPlayer(zev::InstanceHandleOf(&instance)), nullptr) << "a video without a player";
  videotest::InertPlayerControl control;
  loaded.mp_Control = &control;
  EXPECT_EQ(services.FindVideoPlayer(zev::InstanceHandleOf(&instance)), &control);
  EXPECT_TRUE(loaded.m_Log.empty()) << "finding a player draws and opens nothing";
  EXPECT_EQ(services.FindVideoPlayer(nullptr), nullptr);
  VisualInstance bare;
  EXPECT_EQ(services.FindVideoPlayer(zev::InstanceHandleOf(&bare)), nullptr) << "no materials";
  zevtest::TexturedInstance other({{&plain}, {&noise}});
  EXPECT_EQ(services.FindVideoPlayer(zev::InstanceHandleOf(&other.instance)), nullptr) << "no video texture";
  source->mp_Video = nullptr;
}

}  // namespace
