/*
 * Supplies both ends of the playback path and the services between them. The fixture binds an
 * allocator and a logger for the life of each test and builds extracts from generated clip bytes.
 * The player and decoder read those bytes through MemoryFile and write the decoded planes into
 * memory that RecordingRenderer handed out. ShowsFrame then compares that memory with the clip
 * generator's own formula, so a test can name the exact frame on show.
 */
#pragma once
// Doubles for the video player library's tests: hooks bound by name, a
// file over bytes in memory, a renderer that keeps plane memory in vectors,
// a manual clock, and a fixture that restores the library's process-wide
// state.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bink/bink.h"
#include "servicestubs.h"
#include "testsupport/video/videoallocator.h"
#include "testsupport/video/zvidwriter.h"
#include "videoplayer/decoderbink.h"
#include "videoplayer/filebuffered.h"
#include "videoplayer/interfaces.h"
#include "videoplayer/player.h"

namespace vptest {

using TestAllocator = testsupport::video::TestVideoAllocator;

class TestLogger final : public videoplayer::Logger {
 public:
  static constexpr const char* kImplementationName = "vptest::Logger";
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &ksvc::TestDescriptor<TestLogger>(); }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<videoplayer::Logger>(this, id); }
  void Log(int32_t level, const char* format, va_list arguments) override {
    // vsnprintf cuts a longer message to 511 characters and still ends it with a null, so such a
    // line is stored shortened and its full text would not match in Count.
    char text[512];
    std::vsnprintf(text, sizeof(text), format, arguments);
    m_Lines.push_back(std::string(level == 0 ? "I " : "E ") + text);
  }
  // Compares whole lines, prefix included: \"I \" for level 0 and \"E \" for any other level.
  int32_t Count(const std::string& line) const {
    int32_t n = 0;
    for (const std::string& l : m_Lines) n += l == line ? 1 : 0;
    return n;
  }
  std::vector<std::string> m_Lines;
};

// A file over bytes in memory, read in blocks; counts the raw accesses.
class MemoryFile final : public videoplayer::File_Buffered {
 public:
  explicit MemoryFile(std::vector<uint8_t> bytes, int32_t capacity = 4096, int32_t alignment = 64)
      : m_Bytes(std::move(bytes)), m_Capacity(capacity), m_Alignment(alignment) {}
  // Closing has to happen here: once the base destructor runs, virtual calls no longer reach this
  // class's Imp_ functions and m_Block is already gone.
  ~MemoryFile() override { Close(); }
  const char* GetName() override { return "clip.zvid"; }
  // The void pointer loses its type, so it is made from a File* first; whoever converts it back
  // must use File* as well.
  const void* GetOpenName() override { return static_cast<File*>(this); }
  void GetIOMode(videoplayer::IOMode& mode) override {
    mode.mode = m_Mode;
    // The open function is given only in mode 2 with m_GiveOpen set; any other combination yields
    // null.
    mode.open = m_Mode == 2 && m_GiveOpen ? &videoplayer::Decoder_Bink_Base::FileIOOpen : nullptr;
  }

  std::vector<uint8_t> m_Bytes;
  // The raw source serves at most this many bytes (a source shorter than it says).
  uint64_t m_RawEnd = ~uint64_t{0};
  int32_t m_Capacity;
  int32_t m_Alignment;
  int32_t m_Mode = 2;
  bool m_GiveOpen = true;
  int32_t m_RawReads = 0;
  int32_t m_RawSeeks = 0;
  // Position in the raw source, moved by raw seeks and reads only. It is separate from the
  // position the file's user sees, which can move within a buffered block without touching this
  // one.
  uint64_t m_Cursor = 0;
  std::vector<uint8_t> m_Block;

 protected:
  bool Imp_Open(uint64_t* size) override {
    *size = m_Bytes.size();
    m_Cursor = 0;
    return true;
  }
  void Imp_Close() override {}
  bool Imp_Seek(uint64_t offset) override {
    ++m_RawSeeks;
    m_Cursor = offset;
    return true;
  }
  bool Imp_Read(void* memory, int64_t length, int64_t* count) override {
    ++m_RawReads;
    const uint64_t end = std::min<uint64_t>(m_Bytes.size(), m_RawEnd);
    // Testing the cursor first keeps end - m_Cursor from wrapping around, as both are unsigned.
    // With 1000 bytes, a cursor at 960 and a request for 64, n is 40. A short or empty read still
    // returns true, and only the count tells.
    const uint64_t n = m_Cursor >= end ? 0 : std::min<uint64_t>(static_cast<uint64_t>(length), end - m_Cursor);
    std::memcpy(memory, m_Bytes.data() + m_Cursor, n);
    m_Cursor += n;
    *count = static_cast<int64_t>(n);
    return true;
  }
  // The record points into m_Block, so the vector must not be resized until Imp_DestroyBuffer has
  // emptied the record again.
  bool Imp_CreateBuffer(videoplayer::BufferRecord* buffer) override {
    m_Block.assign(static_cast<size_t>(m_Capacity), 0);
    buffer->alignment = m_Alignment;
    buffer->capacity = m_Capacity;
    buffer->memory = m_Block.data();
    return true;
  }
  void Imp_DestroyBuffer(videoplayer::BufferRecord* buffer) override {
    m_Block.clear();
    *buffer = videoplayer::BufferRecord{};
  }
};

// Keeps plane memory per set and plane; records what the player asks.
class RecordingRenderer final : public videoplayer::Renderer {
 public:
  void SetColour(float, float, float, float) override {}
  void SetSourceRect(const videoplayer::Rect& rect) override { m_Source = rect; }
  videoplayer::Rect GetSourceRect() override { return m_Source; }
  void SetDestRect(const videoplayer::Rect& rect) override { m_Dest = rect; }
  videoplayer::Rect GetDestRect() override { return m_Dest; }
  bool Refresh() override { return true; }
  bool Configure(int32_t width, int32_t height, int32_t format, bool) override {
    ++m_Configures;
    // An unchanged configuration keeps the planes and the frame on show. Otherwise Release runs
    // before the new values are stored, because it resets m_Configured and m_Format.
    if (m_Configured && width == m_Width && height == m_Height && format == m_Format) return true;
    Release();
    m_Configured = true;
    m_Width = width;
    m_Height = height;
    m_Format = format;
    return true;
  }
  bool CreatePlane(void** memory, int32_t* pitch, int32_t set, int32_t plane, int32_t width, int32_t height) override {
    ++m_PlanesCreated;
    // Rounds the row length up to a multiple of 16: 32 stays 32, while 33 becomes 48. Rows may
    // thus carry padding, and readers must step by the pitch and not by the width.
    m_Pitch[set][plane] = (width + 15) & ~15;
    // The memory handed out stays valid until Release or until the same set and plane is created
    // again; creating another plane does not move it.
    m_Planes[set][plane].assign(static_cast<size_t>(m_Pitch[set][plane]) * height, 0);
    *memory = m_Planes[set][plane].data();
    *pitch = m_Pitch[set][plane];
    return true;
  }
  // m_PresentedSet keeps its old value, so it means something only while m_HasFrame is true.
  void Release() override {
    ++m_Releases;
    m_Configured = false;
    m_HasFrame = false;
    m_Format = 1;
    for (auto& set : m_Planes) {
      for (auto& plane : set) plane.clear();
    }
  }
  // Only notes which set is on show and copies nothing, so ShowsFrame sees whatever that set's
  // memory holds when it is called.
  void Present(int32_t set) override {
    m_HasFrame = true;
    m_PresentedSet = set;
    ++m_Presents;
  }
  bool HasFrame() override { return m_HasFrame; }
  int32_t GetFormat() override { return m_Format; }
  videoplayer::PlaneRecord* GetBackPlanes() override { return m_Back; }
  void CommitBackPlanes() override {}
  void CopyFrame(const videoplayer::PlaneRecord*) override {}

  // Whether the presented set's luma holds 0-based frame `frame`.
  bool ShowsFrame(uint32_t frame) const {
    const std::vector<uint8_t>& luma = m_Planes[m_PresentedSet][videoplayer::kPlaneY];
    if (!m_HasFrame || luma.empty()) return false;
    for (int32_t y = 0; y < m_Height; ++y) {
      for (int32_t x = 0; x < m_Width; ++x) {
        // Every visible pixel must match exactly; padding beyond m_Width is not compared.
        if (luma[static_cast<size_t>(y) * m_Pitch[m_PresentedSet][0] + x] !=
            testsupport::video::ZvidSample(frame, 0, static_cast<uint32_t>(x), static_cast<uint32_t>(y))) {
          return false;
        }
      }
    }
    return true;
  }

  videoplayer::Rect m_Source;
  videoplayer::Rect m_Dest;
  videoplayer::PlaneRecord m_Back[videoplayer::kPlaneCount];
  std::vector<uint8_t> m_Planes[2][5];
  int32_t m_Pitch[2][5] = {};
  bool m_Configured = false;
  bool m_HasFrame = false;
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  int32_t m_Format = 1;
  int32_t m_PresentedSet = 0;
  int32_t m_Presents = 0;
  int32_t m_Releases = 0;
  int32_t m_Configures = 0;
  int32_t m_PlanesCreated = 0;
};

// Time moves only when a test sets it. GetTime returns m_Time whether or not the clock is running
// or paused.
class ManualClock final : public videoplayer::Clock {
 public:
  void Reset(bool running, int32_t pauseCount, double time) override {
    m_Running = running;
    m_PauseCount = pauseCount < 0 ? 0 : pauseCount;
    m_Time = time;
  }
  void Start() override { m_Running = true; }
  void Stop() override { m_Running = false; }
  // Pauses nest by counting. A resume at 0 would give -1 and is held at 0, so it cannot cancel a
  // later pause.
  void Pause(bool on) override { SetPauseCount(on ? m_PauseCount + 1 : m_PauseCount - 1); }
  void SetPauseCount(int32_t count) override { m_PauseCount = count < 0 ? 0 : count; }
  void SetTime(double seconds) override { m_Time = seconds; }
  double GetTime() override { return m_Time; }
  bool IsRunning() override { return m_Running; }
  bool IsPaused() override { return m_PauseCount > 0; }
  bool m_Running = false;
  int32_t m_PauseCount = 0;
  double m_Time = 0.0;
};

// Binds the hooks, and restores the video library layer's memory functions
// and the started background threads at the end.
class VideoPlayerTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the allocator and logger are still bound
  // while the threads stop. The threads go first, so none of them is running when the memory
  // functions are reset.
  void TearDown() override {
    videoplayer::Decoder_Bink_Base::StopStartedThreads();
    binkapi::BinkSetMemory(nullptr, nullptr);
  }

  // An extract over a ZVID clip, decoder (thread 1) and file owned by the player.
  videoplayer::ExtractDesc ClipExtract(const testsupport::video::ZvidSpec& spec, bool affinity = true) {
    return ExtractOver(testsupport::video::WriteZvid(spec), affinity);
  }
  // Takes any bytes, which lets a test pass a damaged clip or no clip at all; opening it is left
  // to the player.
  videoplayer::ExtractDesc ExtractOver(std::vector<uint8_t> bytes, bool affinity = true) {
    videoplayer::ExtractDesc desc;
    videoplayer::Decoder_Bink* decoder = videoplayer::Decoder_Bink::Create();
    if (affinity) decoder->SetDecoderAffinity(1);
    desc.decoder = decoder;
    MemoryFile* file = new MemoryFile(std::move(bytes));
    // The file comes from plain new, so its release function must be a matching delete. The
    // extract calls it because ownsFile is set.
    file->m_Release = [](videoplayer::File* f) { delete f; };
    desc.file = file;
    desc.ownsDecoder = true;
    desc.ownsFile = true;
    return desc;
  }

  ksvc::ScopedService<TestAllocator> m_Allocator{"videoplayer::Allocator"};
  ksvc::ScopedService<TestLogger> m_Logger{"videoplayer::Logger"};
};

}  // namespace vptest
