// The player's frame, tag stream, quad batching, Date fields, pixel surfaces and input dispatch. Frame: Advance and Render of a movie of 500 sprites, each
// moving its own square every frame, through a port that counts every
// host call and makes vertex buffers of nothing. Reported in ns per frame
// and host calls per frame (no peer: no other player is packaged). The
// first frames build the meshes; the timed frames must draw all 500
// squares from the mesh cache without tessellating again, and every square
// must have moved in its sprite at each timed frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/benchquick.h"
#include "bench/benchrun.h"
#include "bench/benchstats.h"
#include "bench/plyxbenchhost.h"
#include "plyx/classes/natives/datenatives.h"
#include "plyx/classes/natives/pixelsurface.h"
#include "plyx/classes/shapes/focusdispatch.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/core/port/portlayer.h"
#include "plyx/core/render/displaydraw.h"
#include "plyx/host/movieinstance.h"
#include "plyx/host/plyxapi.h"
#include "plyx/host/renderbridge.h"
#include "plyx/host/runtime/plyxmem.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace {

using plyxbench::Clock;
using plyxbench::NsSince;
using plyx::authoring::SwfFillStyle;
using plyx::authoring::SwfPlace;
using plyx::authoring::SwfRect;
using plyx::authoring::SwfShape;
using plyx::authoring::SwfShapeRecord;
using plyx::authoring::SwfWriter;

constexpr int kSprites = 500;

// Counts the drawing calls; vertex buffers are handles of nothing.
class DrawPort final : public plyxbench::QuietPort {
 public:
  uint64_t calls = 0;
  uint64_t draws = 0;
  uint64_t buffers = 0;
  void* CreateVertexBuffer(plyx::HostContext*, const void*, uint32_t, uint32_t) override {
    ++calls;
    ++buffers;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + 16 * buffers));
  }
  void ReleaseRenderResource(plyx::HostContext*, void*) override { ++calls; }
  void FlushPrimitives(plyx::HostContext*) override { ++calls; }
  void SetColor(plyx::HostContext*, uint8_t, uint8_t, uint8_t, uint8_t) override { ++calls; }
  void SetTexture(plyx::HostContext*, void*, bool, uint8_t, uint8_t) override { ++calls; }
  void SetRamp(plyx::HostContext*, void*, uint32_t) override { ++calls; }
  void SetColorTransform(plyx::HostContext*, const plyx::ColorTransform*, int32_t) override { ++calls; }
  void SetTransform2D(plyx::HostContext*, int32_t, const float*) override { ++calls; }
  void DrawVertexBuffer(plyx::HostContext*, void*, uint32_t, bool, int32_t) override {
    ++calls;
    ++draws;
  }
  void EndMovieRender(plyx::HostContext*) override { ++calls; }
};

class AlwaysDraw final : public plyx::PlyxHost {
 public:
  bool BeginFrame() override { return true; }
  void EndFrame() override {}
  int32_t HostTimeService(int64_t*) override { return -1; }
  int32_t HostTimeService(const int64_t*, int64_t*) override { return -1; }
};

SwfPlace At(uint16_t depth, uint16_t character, int32_t tx, int32_t ty, bool move) {
  SwfPlace p;
  p.move = move;
  p.depth = depth;
  p.character = move ? -1 : character;
  p.hasMatrix = true;
  p.matrix.tx = tx;
  p.matrix.ty = ty;
  return p;
}

// kSprites sprites on a grid, each moving its square by 200 twips every
// frame (a two-frame loop).
void WriteMovingSprites(SwfWriter& w) {
  SwfShape square;
  SwfFillStyle fill;
  fill.rgba = 0xFF2080FFu;
  square.fills.push_back(fill);
  square.records = {SwfShapeRecord::Move(0, 0), SwfShapeRecord::Styles(1, -1, -1), SwfShapeRecord::Line(400, 0),
                    SwfShapeRecord::Line(0, 400), SwfShapeRecord::Line(-400, 0), SwfShapeRecord::Line(0, -400)};
  w.DefineShapeTag(32, 1, SwfRect{0, 400, 0, 400}, square);
  w.DefineSprite(2, 2,
                 SwfWriter::Tags()
                     .PlaceObject2(At(1, 1, 0, 0, false))
                     .ShowFrame()
                     .PlaceObject2(At(1, 1, 200, 0, true))
                     .ShowFrame()
                     .End()
                     .Bytes());
  for (int i = 0; i < kSprites; ++i)
    w.PlaceObject2(At(static_cast<uint16_t>(i + 1), 2, (i % 25) * 700, (i / 25) * 700, false));
}

std::vector<uint8_t> SpritesMovie() {
  SwfWriter w("UEF", 8, SwfRect{0, 20000, 0, 20000}, 30 << 8, 1);
  WriteMovingSprites(w);
  w.ShowFrame().End();
  return w.Finish();
}

// The horizontal position of each sprite's square within its sprite, in
// depth order.
std::vector<int32_t> SquarePositions(plyx::SpriteInstance* root) {
  std::vector<int32_t> xs;
  for (plyx::DisplayNode* n = root->Node() ? root->Node()->firstChild : nullptr; n; n = n->next)
    if (n->firstChild) xs.push_back(n->firstChild->transform.matrix.tx);
  return xs;
}

void BM_AdvanceAndRender500Sprites(benchmark::State& state) {
  plyxbench::InstallHostMemory<256>();
  plyx::MemContext pooled;
  plyx::PlyxMem::CreatePoolSet(&pooled);
  DrawPort port;
  AlwaysDraw frames;
  plyx::HostContext host;
  host.port = &port;
  host.memContext = &pooled;
  host.host = &frames;
  plyx::HostPlayer* player = plyx::HostPlayer::Create(&host);
  if (!player) std::abort();
  const std::vector<uint8_t> movie = SpritesMovie();
  plyx::SpriteInstance* root = plyx::SpriteInstance::Create(player, 0);
  if (!root || !root->LoadFromMemory(movie.data(), movie.size(), plyx::SpriteInstance::kBorrow)) std::abort();
  player->AddLevelRoot(root);
  // The start and two frames build every mesh the movie needs.
  for (int i = 0; i < 3; ++i) player->Advance(false, false, 1);
  if (port.draws < kSprites) {
    state.SkipWithError("the sprites were not drawn");
    return;
  }
  const uint64_t buffersBefore = port.buffers;
  std::vector<double> ns;
  uint64_t calls = 0, draws = 0, frameCount = 0;
  std::vector<int32_t> before = SquarePositions(root), after;
  for (auto _ : state) {
    const uint64_t c0 = port.calls, d0 = port.draws;
    const auto t0 = Clock::now();
    if (player->Advance(false, false, 1) != 1) {
      state.SkipWithError("the frame was not drawn");
      break;
    }
    ns.push_back(NsSince(t0, 1));
    // Every sprite's square moved since the frame before.
    state.PauseTiming();
    after = SquarePositions(root);
    bool moved = after.size() == static_cast<size_t>(kSprites) && before.size() == after.size();
    for (size_t i = 0; moved && i < after.size(); ++i) moved = after[i] != before[i];
    if (!moved) {
      state.SkipWithError("the sprites did not move");
      break;
    }
    before.swap(after);
    state.ResumeTiming();
    calls += port.calls - c0;
    draws += port.draws - d0;
    ++frameCount;
  }
  if (frameCount) {
    state.counters["ns_per_frame"] = Median(ns);
    state.counters["host_calls_per_frame"] = static_cast<double>(calls) / static_cast<double>(frameCount);
    state.counters["draws_per_frame"] = static_cast<double>(draws) / static_cast<double>(frameCount);
    state.counters["buffers_made_while_timed"] = static_cast<double>(port.buffers - buffersBefore);
  }
  plyx::HostPlayer::Destroy(player);
  plyx::PlyxMem::DestroyPoolSet(&pooled);
}
BENCHMARK(BM_AdvanceAndRender500Sprites)->Iterations(benchquick::Rounds(200))->Unit(benchmark::kMicrosecond);

// ---- the host half's overhead

// Every root frame adds one to the root's variable n, so both drivers can
// show they ran the same frames.
std::vector<uint8_t> CountingSpritesMovie() {
  const std::vector<uint8_t> count = {0x96, 0x05, 0x00, 0x00, '/', ':', 'n', 0x00,  // push "/:n"
                                      0x96, 0x05, 0x00, 0x00, '/', ':', 'n', 0x00,  // push "/:n"
                                      0x1C,                                           // get
                                      0x96, 0x05, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00,  // push 0
                                      0x61, 0x50, 0x1D, 0x00};  // or 0 (undefined counts as 0), increment, set
  // The root's two frames loop, each counting once; the 500 sprites move
  // their squares as in the frame benchmark above.
  SwfWriter w("UEF", 8, SwfRect{0, 20000, 0, 20000}, 30 << 8, 2);
  WriteMovingSprites(w);
  w.DoAction(count).ShowFrame().DoAction(count).ShowFrame().End();
  return w.Finish();
}

// The core's clock moves a frame on per advance, as the movie instance's
// does from the deltas it is given.
class SteppedPort final : public plyxbench::QuietPort {
 public:
  int64_t GetTimeMs(plyx::HostContext*) override { return now; }
  int64_t now = 0;
};

constexpr uint64_t kFrameMicroseconds = 33334;

// The same movie driven frame by frame through the core directly and
// through the public handle, the two frames of each round timed one after
// the other so that the machine's load falls on both alike.
void BM_HostHalfOverhead(benchmark::State& state) {
  plyxbench::InstallHostMemory<256>();
  if (plyx::PlyxLib::AddRef() != 0) std::abort();
  const std::vector<uint8_t> movie = CountingSpritesMovie();
  {
    // The core, with a port whose clock moves as the movie instance's does.
    plyx::MemContext memory;
    SteppedPort port;
    plyx::HostContext host;
    host.port = &port;
    host.memContext = &memory;
    host.options = 0x511;
    plyx::HostPlayer* core = plyx::HostPlayer::Create(&host);
    if (!core) std::abort();
    core->SetCurrentContext(core->Security().FindOrCreateContext("", 1, plyx::SecurityManager::kReuse));
    plyx::SpriteInstance* root = plyx::SpriteInstance::Create(core, 0);
    if (!root || !root->LoadFromMemory(movie.data(), movie.size(), 2)) std::abort();
    core->AddLevelRoot(root);
    uint64_t frames = 0;
    auto coreFrame = [&](bool settle) {
      if (!settle) port.now = static_cast<int64_t>((++frames * kFrameMicroseconds) / 1000);
      core->EnterHostCall();
      core->Advance(true, false, 1);
      core->LeaveHostCall();
      if (settle) return;
      core->EnterHostCall();
      core->Render();
      core->LeaveHostCall();
    };
    // The handle's load settles with two zero-time advances: the same here.
    coreFrame(true);
    coreFrame(true);

    plyx::PlyxApiPlayer player;
    if (player.LoadFromMemory(movie.data(), static_cast<uint32_t>(movie.size()), 0) < 0) std::abort();

    std::vector<double> coreNs, apiNs;
    auto timeCore = [&] {
      const auto t0 = Clock::now();
      coreFrame(false);
      coreNs.push_back(NsSince(t0, 1));
    };
    auto timeApi = [&] {
      const auto t0 = Clock::now();
      player.Advance(kFrameMicroseconds, 0, 1);
      player.Render();
      apiNs.push_back(NsSince(t0, 1));
    };
    // Which one runs first changes every round.
    bool coreFirst = true;
    for (auto _ : state) {
      if (coreFirst) {
        timeCore();
        timeApi();
      } else {
        timeApi();
        timeCore();
      }
      coreFirst = !coreFirst;
    }
    plyx::ScriptValue n;
    core->GetMemberByName(root->Object(), "n", &n);
    const double coreCount = core->ToNumber(n);
    n.Clear();
    double apiCount = -1.0;
    plyx::PlayerCoreApi::GetVariable(player.Impl()->Movie()->Core(), u"n", &apiCount, nullptr);
    state.counters["core_ns_per_frame"] = Median(coreNs);
    state.counters["api_ns_per_frame"] = Median(apiNs);
    state.counters["ratio"] = Median(apiNs) / Median(coreNs);
    // The fastest frames are the ones no other process interrupted.
    const double coreMin = *std::min_element(coreNs.begin(), coreNs.end());
    const double apiMin = *std::min_element(apiNs.begin(), apiNs.end());
    state.counters["ratio_of_fastest"] = apiMin / coreMin;
    state.counters["frames_counted"] = apiCount;
    if (apiCount != coreCount || apiCount < static_cast<double>(frames)) {
      state.SkipWithError("the two drivers ran different frames");
    }
    plyx::HostPlayer::Destroy(core);
  }
  plyx::PlyxLib::Release();
}
BENCHMARK(BM_HostHalfOverhead)->Iterations(benchquick::Rounds(500))->Unit(benchmark::kMicrosecond);

// The tag stream of a movie of 10,000 tags (2,500 sprite definitions, each
// followed by three frames) arriving in blocks of 8 KB as a transfer
// delivers it: after each block the frames loaded are counted from where
// the last count stopped, then the timeline is read to its last frame.
// Checked first: the frames are counted exactly once each, and every
// dictionary entry points into the movie's own buffer (no copies).
constexpr int kTagUnits = 2500;
constexpr int kTags = kTagUnits * 4;

std::vector<uint8_t> TagMovie() {
  SwfWriter w("UEF", 8, SwfRect{0, 2000, 0, 2000}, 30 << 8, kTagUnits * 3);
  const std::vector<uint8_t> body = SwfWriter::Tags().ShowFrame().End().Bytes();
  for (int i = 0; i < kTagUnits; ++i) w.DefineSprite(static_cast<uint16_t>(i + 1), 1, body).ShowFrame().ShowFrame().ShowFrame();
  w.End();
  return w.Finish();
}

// Streams the movie into a new level root; false when a check fails.
bool StreamTags(plyx::HostPlayer* player, const std::vector<uint8_t>& movie, bool check) {
  plyx::SpriteInstance* root = plyx::SpriteInstance::Create(player, 1);
  if (!root) return false;
  auto* buffer = static_cast<uint8_t*>(plyx::MemContext::Alloc(player->Context(), movie.size() + 2));
  if (!buffer) return false;
  std::memcpy(buffer, movie.data(), movie.size());
  const int32_t size = static_cast<int32_t>(movie.size());
  root->AttachStream(buffer, 8, size);
  for (int32_t at = 8; at < size - 1;) {
    at = at + 8192 < size - 1 ? at + 8192 : size - 1;
    root->StreamGrew(at);
  }
  bool ok = true;
  if (check) ok = root->FramesLoaded() == kTagUnits * 3;
  root->StreamGrew(size);
  root->GotoFrame(kTagUnits * 3 - 1, false);
  if (check) {
    ok = ok && root->CurrentFrame() == kTagUnits * 3 - 1;
    for (int i = 1; ok && i <= kTagUnits; ++i) {
      const plyx::CharacterDef* def = root->FindCharacter(static_cast<uint16_t>(i));
      ok = def && def->data >= buffer && def->data + def->dataLength <= buffer + size;
    }
  }
  plyx::SpriteInstance::Destroy(root);
  return ok;
}

void BM_TagStreamScan(benchmark::State& state) {
  plyxbench::InstallHostMemory<256>();
  plyxbench::QuietPlayer quiet;
  plyx::HostPlayer* player = quiet.player;
  const std::vector<uint8_t> movie = TagMovie();
  if (!StreamTags(player, movie, true)) {
    state.SkipWithError("frames counted more than once or dictionary entries copied");
    return;
  }
  std::vector<double> ns;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    StreamTags(player, movie, false);
    ns.push_back(NsSince(t0, kTags));
  }
  if (!ns.empty()) state.counters["ns_per_tag"] = Median(ns);
}
BENCHMARK(BM_TagStreamScan)->Iterations(benchquick::Rounds(50))->Unit(benchmark::kMicrosecond);

// The render bridge's batching: 10,000 single textured quads drawn one by
// one go to the host as one draw per scratch buffer. Reported as host
// draws per scratch buffer taken (1 is the target) and ns per quad.
class ScratchCountingHost final : public zev::PlyxHost {
 public:
  int32_t DrawPrimitives(const void*, uint32_t, uint32_t, uint32_t) override {
    ++draws;
    return 0;
  }
  void* GetScratchVertices(uint32_t* capacity) override {
    ++buffers;
    *capacity = static_cast<uint32_t>(scratch.size() / kScratchVertexSize);
    return scratch.data();
  }
  int32_t DrawScratchVertices(const void*, uint32_t count) override {
    ++draws;
    vertices += count;
    return 0;
  }
  int32_t SetColor(const uint8_t*) override { return 0; }
  int32_t SetTexture(const zev::PlyxBitmap*, uint32_t) override { return 0; }
  bool IsVertexFormatSupported(uint32_t) override { return true; }
  std::vector<uint8_t> scratch = std::vector<uint8_t>(768 * kScratchVertexSize);
  uint64_t draws = 0;
  uint64_t buffers = 0;
  uint64_t vertices = 0;
};

constexpr int kQuads = 10000;

void DrawQuads(plyx::PlyxRenderContext& rc, plyx::PlyxVertexStorage* quad) {
  rc.BeginRender();
  rc.SetTexture(nullptr, 1, true);
  for (int i = 0; i < kQuads; ++i) rc.DrawVertices(quad, 6, false, true);
  rc.EndRender();
}

void BM_RenderBridgeQuads(benchmark::State& state) {
  plyxbench::InstallHostMemory<256>();
  plyx::MemContext memory;
  ScratchCountingHost host;
  plyx::PlyxRenderTarget target;
  target.host = &host;
  plyx::PlyxRenderContext rc(&memory, &target);
  plyx::PlyxVertexStorage* quad = rc.AllocVertices(6, false);
  const float xy[12] = {0, 0, 8, 0, 0, 8, 8, 0, 8, 8, 0, 8};
  if (!quad || !rc.FillVertices(quad, xy, 6)) std::abort();
  // Every quad must reach the host, batched.
  DrawQuads(rc, quad);
  if (host.vertices != uint64_t{kQuads} * 6 || host.draws != host.buffers) {
    state.SkipWithError("quads lost or drawn one by one");
    rc.FreeVertices(quad);
    return;
  }
  std::vector<double> ns;
  host.draws = host.buffers = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    DrawQuads(rc, quad);
    ns.push_back(NsSince(t0, kQuads));
  }
  state.counters["draws_per_scratch_buffer"] =
      host.buffers ? static_cast<double>(host.draws) / static_cast<double>(host.buffers) : 0.0;
  if (!ns.empty()) state.counters["ns_per_quad"] = Median(ns);
  rc.FreeVertices(quad);
}
BENCHMARK(BM_RenderBridgeQuads)->Iterations(benchquick::Rounds(100))->Unit(benchmark::kMicrosecond);

// Date fields of 10^6 times spread over +-10^14 ms (1970 +- 3000 years)
// against the standard library's civil calendar; every field is compared
// first, then both are timed and the ratio reported (target: at most 2).
std::vector<int64_t> DateTimes() {
  std::vector<int64_t> times(benchquick::Pick<size_t>(1000000, 10000));
  uint64_t x = 88172645463325252ull;
  for (int64_t& t : times) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    t = static_cast<int64_t>(x % 200000000000000ull) - 100000000000000;
  }
  return times;
}

struct CivilFields {
  int64_t year;
  int32_t month, date, weekDay, hours, minutes, seconds, ms;
};

CivilFields Civil(int64_t t) {
  using namespace std::chrono;
  const sys_time<milliseconds> tp{milliseconds{t}};
  const sys_days day = floor<days>(tp);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> hms{tp - day};
  return CivilFields{static_cast<int>(ymd.year()), static_cast<int32_t>(static_cast<unsigned>(ymd.month())) - 1,
                     static_cast<int32_t>(static_cast<unsigned>(ymd.day())),
                     static_cast<int32_t>(weekday{day}.c_encoding()), static_cast<int32_t>(hms.hours().count()),
                     static_cast<int32_t>(hms.minutes().count()), static_cast<int32_t>(hms.seconds().count()),
                     static_cast<int32_t>(hms.subseconds().count())};
}

void BM_DateFieldsAgainstChrono(benchmark::State& state) {
  const std::vector<int64_t> times = DateTimes();
  for (int64_t t : times) {
    const plyx::Date::Fields f = plyx::Date::FieldsOf(static_cast<double>(t));
    const CivilFields c = Civil(t);
    if (f.year != c.year || f.month != c.month || f.date != c.date || f.weekDay != c.weekDay || f.hours != c.hours ||
        f.minutes != c.minutes || f.seconds != c.seconds || f.ms != c.ms) {
      state.SkipWithError("the calendars disagree");
      return;
    }
  }
  std::vector<double> ours, peer;
  for (auto _ : state) {
    int64_t sum = 0;
    auto t0 = Clock::now();
    for (int64_t t : times) {
      const plyx::Date::Fields f = plyx::Date::FieldsOf(static_cast<double>(t));
      sum += f.year + f.month + f.date + f.weekDay + f.hours + f.minutes + f.seconds + f.ms;
    }
    benchmark::DoNotOptimize(sum);
    ours.push_back(NsSince(t0, static_cast<double>(times.size())));
    sum = 0;
    t0 = Clock::now();
    for (int64_t t : times) {
      const CivilFields c = Civil(t);
      sum += c.year + c.month + c.date + c.weekDay + c.hours + c.minutes + c.seconds + c.ms;
    }
    benchmark::DoNotOptimize(sum);
    peer.push_back(NsSince(t0, static_cast<double>(times.size())));
  }
  state.counters["ns_per_time"] = Median(ours);
  state.counters["chrono_ns_per_time"] = Median(peer);
  state.counters["ratio_to_chrono"] = Median(ours) / Median(peer);
}
BENCHMARK(BM_DateFieldsAgainstChrono)->Iterations(benchquick::Rounds(20))->Unit(benchmark::kMillisecond);

// fillRect and copyPixels of a 512 x 512 surface (no peer), in ns per
// pixel: a fill, a copy between bitmaps of one kind, a transparent bitmap
// composited over an opaque one, and a copy within one bitmap onto an
// overlapping place (through a copy of the source rectangle).
void BM_PixelSurfaceFillAndCopy(benchmark::State& state) {
  plyxbench::InstallHostMemory<256>();
  plyx::MemContext pooled;
  plyx::PlyxMem::CreatePoolSet(&pooled);
  constexpr int32_t kSide = 512;
  constexpr double kPixels = static_cast<double>(kSide) * kSide;
  plyx::PixelSurface* a = plyx::PixelSurface::Create(nullptr, &pooled, kSide, kSide);
  plyx::PixelSurface* b = plyx::PixelSurface::Create(nullptr, &pooled, kSide, kSide);
  if (!a || !b) std::abort();
  const plyx::FixedRect all{0, kSide, 0, kSide};
  a->Fill(all, plyx::Premultiply(0xFF336699u, 0x80));
  b->Fill(all, 0xFF000000u);
  plyx::SurfaceCopyPixels(&pooled, *a, true, all, *b, false, 0, 0, nullptr);
  // The composite of 0x80 over black: the source channels themselves.
  if (*b->At(kSide - 1, kSide - 1) != (plyx::Premultiply(0xFF336699u, 0x80) | 0xFF000000u)) {
    state.SkipWithError("the composite is wrong");
    return;
  }
  std::vector<double> fill, copy, blend, overlap;
  for (auto _ : state) {
    auto t0 = Clock::now();
    a->Fill(all, 0x80402010u);
    fill.push_back(NsSince(t0, kPixels));
    t0 = Clock::now();
    plyx::SurfaceCopyPixels(&pooled, *a, true, all, *b, true, 0, 0, nullptr);
    copy.push_back(NsSince(t0, kPixels));
    t0 = Clock::now();
    plyx::SurfaceCopyPixels(&pooled, *a, true, all, *b, false, 0, 0, nullptr);
    blend.push_back(NsSince(t0, kPixels));
    t0 = Clock::now();
    plyx::SurfaceCopyPixels(&pooled, *a, true, all, *a, true, 1, 1, nullptr);
    overlap.push_back(NsSince(t0, (kSide - 1.0) * (kSide - 1.0)));
    benchmark::DoNotOptimize(*b->At(7, 7));
  }
  state.counters["fill_ns_per_pixel"] = Median(fill);
  state.counters["copy_ns_per_pixel"] = Median(copy);
  state.counters["composite_ns_per_pixel"] = Median(blend);
  state.counters["overlap_copy_ns_per_pixel"] = Median(overlap);
  plyx::PixelSurface::Destroy(a);
  plyx::PixelSurface::Destroy(b);
  plyx::PlyxMem::DestroyPoolSet(&pooled);
}
BENCHMARK(BM_PixelSurfaceFillAndCopy)->Iterations(benchquick::Rounds(100))->Unit(benchmark::kMicrosecond);

// Input dispatch: 1000 pointer events (moves across a grid of 200
// DefineButton2 buttons, a press and a release every tenth event) queued
// and dispatched; every button counts its rollOver, rollOut, press and
// release calls through a native method. Reported in ns per event and
// script calls per event (no peer: no other player is packaged). Checked
// first: a move onto a button calls its rollOver, leaving it its rollOut.
uint64_t g_buttonCalls = 0;
void CountCall(plyx::NativeCall&, uint32_t) { ++g_buttonCalls; }

void BM_PointerDispatch200Buttons(benchmark::State& state) {
  constexpr int kButtons = 200;
  constexpr int kEvents = 1000;
  plyxbench::InstallHostMemory<256>();
  plyxbench::QuietPlayer quiet;
  plyx::HostPlayer* player = quiet.player;
  player->SetCurrentContext(
      player->Security().FindOrCreateContext("http://www.example.com/m.swf", 1, plyx::SecurityManager::kReuse));
  SwfWriter w("UEF", 8, SwfRect{0, 20000, 0, 20000}, 30 << 8, 1);
  SwfShape square;
  square.fills.push_back(SwfFillStyle{});
  square.records = {SwfShapeRecord::Move(0, 0), SwfShapeRecord::Styles(1, -1, -1), SwfShapeRecord::Line(600, 0),
                    SwfShapeRecord::Line(0, 600), SwfShapeRecord::Line(-600, 0), SwfShapeRecord::Line(0, -600)};
  w.DefineShapeTag(32, 1, SwfRect{0, 600, 0, 600}, square);
  plyx::authoring::SwfButtonRecord up;
  up.flags = 1 | 8;
  up.character = 1;
  w.DefineButton2(2, false, {up}, {});
  for (int i = 0; i < kButtons; ++i)
    w.PlaceObject2(At(static_cast<uint16_t>(i + 1), 2, (i % 20) * 1000, (i / 20) * 1000, false));
  w.ShowFrame().End();
  const std::vector<uint8_t> movie = w.Finish();
  plyx::SpriteInstance* root = plyx::SpriteInstance::Create(player, 0);
  if (!root || !root->LoadFromMemory(movie.data(), movie.size(), plyx::SpriteInstance::kBorrow)) std::abort();
  player->AddLevelRoot(root);
  player->Advance(false, true, 1);
  int buttons = 0;
  for (plyx::DisplayNode* n = root->Node()->firstChild; n; n = n->next) {
    if (n->Kind() != plyx::kCharButton || !n->sprite) continue;
    ++buttons;
    for (const char* name : {"onRollOver", "onRollOut", "onPress", "onRelease"}) {
      plyx::ScriptValue fn;
      if (!player->SetNewObject(&fn, true)) std::abort();
      fn.GetObject()->SetNativeHandler(&CountCall);
      n->sprite->Object()->SetMember(name, fn, false, 0, false);
      fn.Clear();
    }
  }
  auto send = [&](int32_t code, int32_t x, int32_t y) {
    plyx::FocusDispatch::PointerInput(player, 0, 0, x, y, code, 0);
  };
  // The check: onto button 0 and off it again.
  g_buttonCalls = 0;
  send(plyx::FocusDispatch::kPointerMove, 300, 300);
  player->RunPendingWork();
  const uint64_t over = g_buttonCalls;
  send(plyx::FocusDispatch::kPointerMove, 800, 800);
  player->RunPendingWork();
  if (buttons != kButtons || over != 1 || g_buttonCalls != 2) {
    state.SkipWithError("the buttons did not answer the pointer");
    return;
  }
  std::vector<double> ns;
  uint64_t calls = 0, rounds = 0;
  for (auto _ : state) {
    g_buttonCalls = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < kEvents; ++i) {
      const int b = (i * 7) % kButtons;
      const int32_t x = (b % 20) * 1000 + 300, y = (b / 20) * 1000 + 300;
      const int32_t code = i % 10 == 4   ? plyx::FocusDispatch::kPointerDown
                           : i % 10 == 5 ? plyx::FocusDispatch::kPointerUp
                                         : plyx::FocusDispatch::kPointerMove;
      send(code, code == plyx::FocusDispatch::kPointerMove ? x : (((i - 1) * 7) % kButtons % 20) * 1000 + 300,
           code == plyx::FocusDispatch::kPointerMove ? y : (((i - 1) * 7) % kButtons / 20) * 1000 + 300);
      if (i % 50 == 49) player->RunPendingWork();
    }
    player->RunPendingWork();
    ns.push_back(NsSince(t0, kEvents));
    calls += g_buttonCalls;
    ++rounds;
  }
  if (rounds) {
    state.counters["ns_per_event"] = Median(ns);
    state.counters["script_calls_per_event"] =
        static_cast<double>(calls) / static_cast<double>(rounds * static_cast<uint64_t>(kEvents));
  }
}
BENCHMARK(BM_PointerDispatch200Buttons)->Iterations(benchquick::Rounds(20))->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarks(argc, argv); }
