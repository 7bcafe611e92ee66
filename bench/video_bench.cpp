// One 1280 x 720 clip played through the video player library as the game
// plays it: per frame the player's update (the decoder waits for the
// background decode of the frame, starts the next one and presents the
// frame's planes to the renderer) and the copy of the presented planes into
// the textures they are drawn from, row by row as the engine's video
// renderer uploads them before its draw (the colour conversion is the
// draw's shader, not timed here). Before timing, the whole clip is played
// once and every shown frame's planes are checked against the samples the
// clip was written with. No peer: no decoder of this container exists
// elsewhere. Reports milliseconds per frame and the allocations of a steady
// frame (library hook and operator new together; the target is none).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/benchmain.h"
#include "bench/countingnew.h"
#include "testsupport/video/videoallocator.h"
#include "testsupport/video/zvidwriter.h"
#include "videoplayer/decoderbink.h"
#include "videoplayer/filebuffered.h"
#include "videoplayer/player.h"

namespace {

class BenchVideoFile final : public videoplayer::File_Buffered {
 public:
  explicit BenchVideoFile(const std::vector<uint8_t>* bytes) : m_pBytes(bytes) {}
  ~BenchVideoFile() override { Close(); }
  const char* GetName() override { return "bench.zvid"; }
  const void* GetOpenName() override { return static_cast<File*>(this); }
  void GetIOMode(videoplayer::IOMode& mode) override {
    mode.mode = 2;
    mode.open = &videoplayer::Decoder_Bink_Base::FileIOOpen;
  }

 protected:
  bool Imp_Open(uint64_t* size) override {
    *size = m_pBytes->size();
    m_Cursor = 0;
    return true;
  }
  void Imp_Close() override {}
  bool Imp_Seek(uint64_t offset) override {
    m_Cursor = offset;
    return true;
  }
  bool Imp_Read(void* memory, int64_t length, int64_t* count) override {
    const uint64_t n = m_Cursor >= m_pBytes->size()
                           ? 0
                           : std::min<uint64_t>(static_cast<uint64_t>(length), m_pBytes->size() - m_Cursor);
    std::memcpy(memory, m_pBytes->data() + m_Cursor, n);
    m_Cursor += n;
    *count = static_cast<int64_t>(n);
    return true;
  }
  bool Imp_CreateBuffer(videoplayer::BufferRecord* buffer) override {
    buffer->alignment = 64;
    buffer->capacity = 0x10000;
    buffer->memory = m_Block;
    return true;
  }
  void Imp_DestroyBuffer(videoplayer::BufferRecord* buffer) override { *buffer = videoplayer::BufferRecord{}; }

 private:
  const std::vector<uint8_t>* m_pBytes;
  uint64_t m_Cursor = 0;
  alignas(64) uint8_t m_Block[0x10000];
};

// Plane memory kept by the renderer, as the engine's renderer keeps it, and
// the textures its planes are uploaded into.
class BenchVideoRenderer final : public videoplayer::Renderer {
 public:
  void SetColour(float, float, float, float) override {}
  void SetSourceRect(const videoplayer::Rect&) override {}
  videoplayer::Rect GetSourceRect() override { return {}; }
  void SetDestRect(const videoplayer::Rect&) override {}
  videoplayer::Rect GetDestRect() override { return {}; }
  bool Refresh() override { return true; }
  bool Configure(int32_t, int32_t, int32_t format, bool) override {
    m_Format = format;
    return true;
  }
  bool CreatePlane(void** memory, int32_t* pitch, int32_t set, int32_t plane, int32_t width, int32_t height) override {
    Plane& p = m_Planes[set][plane];
    p.pitch = (width + 15) & ~15;
    p.width = width;
    p.height = height;
    p.memory.resize(static_cast<size_t>(p.pitch) * height);
    p.texture.resize(static_cast<size_t>(width) * height);
    *memory = p.memory.data();
    *pitch = p.pitch;
    return true;
  }
  void Release() override { m_HasFrame = false; }
  void Present(int32_t set) override {
    m_Set = set;
    m_HasFrame = true;
  }
  bool HasFrame() override { return m_HasFrame; }
  int32_t GetFormat() override { return m_Format; }
  videoplayer::PlaneRecord* GetBackPlanes() override { return nullptr; }
  void CommitBackPlanes() override {}
  void CopyFrame(const videoplayer::PlaneRecord*) override {}

  // The presented set's planes into their textures.
  void Upload() {
    for (Plane& p : m_Planes[m_Set]) {
      for (int32_t y = 0; y < p.height; ++y)
        std::memcpy(p.texture.data() + static_cast<size_t>(y) * p.width, p.memory.data() + static_cast<size_t>(y) * p.pitch,
                    static_cast<size_t>(p.width));
    }
  }
  // Whether the uploaded planes hold frame `frame` of the clip (luma and
  // both chroma planes, every 7th sample).
  bool ShowsFrame(uint32_t frame) const {
    const int32_t planes[3][2] = {{videoplayer::kPlaneY, 0}, {videoplayer::kPlaneCr, 1}, {videoplayer::kPlaneCb, 2}};
    for (const auto& [plane, sample] : planes) {
      const Plane& p = m_Planes[m_Set][plane];
      if (p.texture.empty()) return false;
      for (size_t i = 0; i < p.texture.size(); i += 7) {
        const uint32_t x = static_cast<uint32_t>(i % p.width), y = static_cast<uint32_t>(i / p.width);
        if (p.texture[i] != testsupport::video::ZvidSample(frame, static_cast<uint32_t>(sample), x, y)) return false;
      }
    }
    return true;
  }

  struct Plane {
    std::vector<uint8_t> memory, texture;
    int32_t pitch = 0, width = 0, height = 0;
  };
  Plane m_Planes[2][5];
  int32_t m_Set = 0;
  int32_t m_Format = 0;
  bool m_HasFrame = false;
};

void BM_VideoFrame1280x720(benchmark::State& state) {
  ksvc::ScopedService<testsupport::video::TestVideoAllocator> allocator("videoplayer::Allocator");
  allocator->m_KeepTags = false;
  testsupport::video::ZvidSpec spec;
  spec.width = 1280;
  spec.height = 720;
  spec.frames = 24;
  const std::vector<uint8_t> bytes = testsupport::video::WriteZvid(spec);
  BenchVideoRenderer renderer;
  videoplayer::Player* player = videoplayer::Player::Create();
  player->SetRenderer(&renderer);
  videoplayer::Decoder_Bink* decoder = videoplayer::Decoder_Bink::Create();
  decoder->SetDecoderAffinity(3);
  BenchVideoFile file(&bytes);
  videoplayer::ExtractDesc desc;
  desc.decoder = decoder;
  desc.file = &file;
  player->QueueExtract(desc);
  // The whole clip once, each shown frame checked.
  player->Play();
  player->Update();  // opens the clip and shows frame 0
  for (uint32_t frame = 0; frame < spec.frames; ++frame) {
    if (frame) player->Update();
    renderer.Upload();
    if (!renderer.ShowsFrame(frame)) {
      std::fprintf(stderr, "frame %u: the shown planes are not the clip's\n", frame);
      state.SkipWithError("a shown frame differs from the clip");
      break;
    }
  }
  uint64_t steadyFrames = 0;
  uint64_t steadyAllocs = 0;
  int32_t wrongFrames = 0;
  for (auto _ : state) {
    if (!player->IsPlaying() || player->IsFinished()) {
      state.PauseTiming();
      player->Stop();
      player->Play();
      player->Update();  // opens the clip and shows frame 0
      renderer.Upload();
      state.ResumeTiming();
      continue;
    }
    const uint64_t before = allocator->m_Allocs.load() + g_BenchNews.load();
    const int32_t presented = player->m_PresentedFrames;
    player->Update();
    renderer.Upload();
    if (player->m_PresentedFrames != presented + 1 && !player->IsFinished()) ++wrongFrames;
    steadyAllocs += allocator->m_Allocs.load() + g_BenchNews.load() - before;
    ++steadyFrames;
  }
  if (wrongFrames) state.SkipWithError("a frame was not presented");
  state.counters["allocs_per_frame"] =
      benchmark::Counter(steadyFrames ? static_cast<double>(steadyAllocs) / static_cast<double>(steadyFrames) : 0.0);
  state.counters["steady_frames"] = benchmark::Counter(static_cast<double>(steadyFrames));
  videoplayer::Player::Destroy(player);
  videoplayer::ReleaseObject(decoder);
  videoplayer::Decoder_Bink_Base::StopStartedThreads();
  binkapi::BinkSetMemory(nullptr, nullptr);
}
BENCHMARK(BM_VideoFrame1280x720)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksWithTollix(argc, argv); }
