// Event tracks: one player advancing 10,000 looping position tracks over
// 60 frames (each frame applies every track's key to its object), and
// reading a 1 MB event-track list. No peer. Counters: nanoseconds per
// track per frame and the allocations of the frames (target 0; a run that
// allocates reports an error); megabytes read per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "animation/eventtrack.h"
#include "animation/eventtracklist.h"
#include "animation/eventtrackplayer.h"
#include "bench/benchrun.h"
#include "bench/countingnew.h"
#include "kernel/big/fileheader.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/anim/eventlistwriter.h"
#include "tollix/core/initializer.h"
#include "world/gao.h"

namespace {

constexpr int kTracks = 10000;
constexpr int kObjects = 100;
constexpr int kFrames = 60;

// Setup and one checking advance run before the measured loop, so any allocation they make stays
// out of the counts.
void BM_AdvanceTracks(benchmark::State& state) {
  std::vector<std::unique_ptr<Gao>> objects;
  anim::EventObjectTable table;
  for (int i = 0; i < kObjects; ++i) {
    objects.push_back(std::make_unique<Gao>());
    // The table takes raw pointers; growing the vector moves the unique_ptrs but not the objects,
    // so these addresses stay valid.
    table.Add({static_cast<uint16_t>(i), anim::EventObjectTable::kObject, objects.back().get(), 0});
  }
  auto* list = new anim::EventTrackList;
  for (int i = 0; i < kTracks; ++i) {
    auto* track = static_cast<anim::PositionTrack*>(anim::EventTrack::Create(anim::EventTrack::kPosition, 3));
    track->m_Flags = anim::EventTrack::kAutoStart | anim::EventTrack::kLoop;
    // With 10,000 tracks over 100 objects, tracks i, i + 100, i + 200 and so on share an object,
    // 100 tracks to each.
    track->m_ObjectIndex = static_cast<uint32_t>(i % kObjects);
    // Spans run from 20 to 36, so the three keys lie at 0, span and 2 * span, the last at 72 at
    // most, and the tracks do not all loop together.
    const uint16_t span = static_cast<uint16_t>(20 + i % 17);
    for (uint16_t k = 0; k < 3; ++k) {
      track->KeyAt(k)->m_Time = static_cast<uint16_t>(k * span);
      // x equals the key index, so it is 0 at the first key; the check after the first advance
      // relies on that.
      track->KeyAt(k)->m_Value = {static_cast<float>(k), static_cast<float>(i % 7), 0.0f};
    }
    list->m_Tracks.push_back(track);
  }
  // Declared after the objects and the table, so it is destroyed before them.
  anim::EventTrackPlayer player;
  player.SetTrackList(objects[0].get(), list, 0, &table);  // without a preloader the player owns it
  // Check first: one frame moves every object off its first key.
  player.Advance(1.0f / 60);
  for (const auto& object : objects)
    if (!(object->GetGlobalPos().x > 0.0f)) state.SkipWithError("an object was not moved");
  uint64_t allocations = 0;
  double micros = 0.0;
  int64_t frames = 0;
  for (auto _ : state) {
    const uint64_t before = g_BenchNews.load();
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) player.Advance(1.0f / 60);
    micros += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    allocations += g_BenchNews.load() - before;
    frames += kFrames;
  }
  if (allocations != 0) state.SkipWithError("advancing tracks allocated");
  // Microseconds times 1000 gives nanoseconds: 6000 us for one iteration of 60 frames is 6,000,000
  // / (60 * 10,000) = 10 ns. A run skipped by the check above never enters the loop, hence the
  // guard against zero frames.
  state.counters["ns_per_track_frame"] = frames > 0 ? micros * 1000.0 / (static_cast<double>(frames) * kTracks) : 0.0;
  state.counters["allocs"] = static_cast<double>(allocations);
  player.StopAll();
}
BENCHMARK(BM_AdvanceTracks)->Unit(benchmark::kMillisecond);

// About 1 MB: position tracks of 60 curved keys each.
std::vector<uint8_t> MegabyteList(uint32_t* trackCount) {
  constexpr uint16_t kKeys = 60;
  // 1,048,576 / 3660 rounds down to 286 tracks.
  const uint32_t tracks = 1024 * 1024 / (kKeys * 60 + 60);
  animtest::EventListWriter w(36, false);
  w.Header(tracks, 0, 1.0f / 60);
  for (uint32_t t = 0; t < tracks; ++t) {
    w.Entry(t, kKeys, anim::EventTrack::kPosition);
    for (uint16_t k = 0; k < kKeys; ++k) {
      w.Key(anim::EventKey::kCurved, 2);
      w.W().U32(2).U32(2).Vec3(1, 0, 0).Vec3(2, 0, 0).Vec3(static_cast<float>(k), 0, 0);
    }
    w.Reserved();
  }
  *trackCount = tracks;
  return w.Tail(0).Build();
}

void BM_ReadList(benchmark::State& state) {
  uint32_t tracks = 0;
  std::vector<uint8_t> file = MegabyteList(&tracks);
  for (auto _ : state) {
    // A new stream per iteration starts reading at the first byte again, and the list is new too,
    // so its destruction is timed as well.
    MemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
    StreamReader reader(&stream, false);
    big::FileHeader header(false);
    anim::EventTrackList list;
    // The header must be read first, as the list read takes it; the count comparison catches a
    // list that came out short.
    if (header.Read(reader) == 0 || !anim::EventTrackList::Read(&list, reader, header) ||
        list.m_Tracks.size() != tracks) {
      state.SkipWithError("the list was not read");
      // SkipWithError does not leave the loop by itself.
      break;
    }
    benchmark::DoNotOptimize(list.m_Duration);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
  state.counters["bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_ReadList)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  Tollix::StartUp();
  // The status is kept so that shutdown can run before it is returned.
  const int status = RunBenchmarks(argc, argv);
  Tollix::Shutdown();
  return status;
}
