// The disk-access scheduler: chunked reads in elevator order within their
// deadlines, cancellation, completion and waiting, the file-system read
// scheduler over an open-file registry, and the name-prefix table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "bfztestsupport.h"
#include "storage/big/implementationfilesys.h"
#include "storage/diskaccess/filesysreadscheduler.h"
#include "storage/diskaccess/genericscheduler.h"
#include "win32/file.h"

namespace {

using DiskAccess::Request;

// A scheduler whose file layer records every read and fills the
// destination with the low byte of the position; its clock is a counter
// that each read advances by a millisecond.
class DiskRecordingScheduler final : public DiskAccess::GenericScheduler {
 public:
  struct Read {
    uintptr_t file;
    uint64_t position;
    uint64_t length;
  };
  explicit DiskRecordingScheduler(DiskAccess::CostModel* model) : GenericScheduler(model, kChunkSize) {}

  double Now() override { return mf64_Clock; }
  bool ReadAt(void* destination, uint64_t length, uintptr_t file, uint64_t position) override {
    m_Reads.push_back(Read{file, position, length});
    mf64_Clock += 0.001;
    auto* out = static_cast<uint8_t*>(destination);
    for (uint64_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(position + i);
    if (mu64_FailAt == position) return false;
    if (m_CancelWhileReading) Cancel(m_CancelWhileReading);
    return true;
  }
  void Drain() {
    for (int guard = 0; Step() && guard < 10000; ++guard) {
    }
  }

  std::vector<Read> m_Reads;
  double mf64_Clock = 0.0;
  uint64_t mu64_FailAt = ~uint64_t{0};
  uintptr_t m_CancelWhileReading = 0;
};

Request DiskRequestOf(uintptr_t file, uint64_t position, uint64_t size, int32_t cls = 5, double budget = 1.0) {
  Request r;
  r.m_File = file;
  r.mu64_Position = position;
  r.mu64_Size = size;
  r.mi32_Class = cls;
  r.mf64_Budget = budget;
  return r;
}

struct DiskCompletionLog {
  static inline std::vector<std::pair<uintptr_t, uintptr_t>> s_Calls;
  static void Record(uintptr_t a, uintptr_t b) { s_Calls.emplace_back(a, b); }
};

TEST(DiskAccessScheduler, ServesChunksInElevatorOrderWithinTheirDeadlines) {
  DiskRecordingScheduler scheduler(new DiskAccess::DistanceCostModel(100.0, 20.0, 0.015));
  std::vector<uint8_t> prime(1), a(0x18000), b(0x8000), c(0x10000);
  // The head starts at 0x80000: a one-byte read there.
  scheduler.Submit(DiskRequestOf(7, 0x80000, 1), reinterpret_cast<uintptr_t>(prime.data()));
  scheduler.Drain();
  ASSERT_TRUE(scheduler.Wait(reinterpret_cast<uintptr_t>(prime.data())));
  scheduler.m_Reads.clear();

  DiskCompletionLog::s_Calls.clear();
  Request ra = DiskRequestOf(7, 0x100000, a.size());
  ra.m_Argument1 = 1;
  ra.m_Argument2 = 11;
  ra.mp_Complete = &DiskCompletionLog::Record;
  Request rc = DiskRequestOf(7, 0x200000, c.size());
  rc.m_Argument1 = 3;
  rc.mp_Complete = &DiskCompletionLog::Record;
  Request rb = DiskRequestOf(7, 0x10000, b.size());
  rb.m_Argument1 = 2;
  rb.mp_Complete = &DiskCompletionLog::Record;
  scheduler.Submit(rb, reinterpret_cast<uintptr_t>(b.data()));
  scheduler.Submit(ra, reinterpret_cast<uintptr_t>(a.data()));
  scheduler.Submit(rc, reinterpret_cast<uintptr_t>(c.data()));
  EXPECT_EQ(scheduler.GetStatus(reinterpret_cast<uintptr_t>(a.data())), DiskAccess::kSubmitted);
  scheduler.Drain();

  // Ahead of the head first, nearest first, in chunks of 0x8000; then the
  // sweep restarts at the lowest offset.
  const uint64_t expected[] = {0x100000, 0x108000, 0x110000, 0x200000, 0x208000, 0x10000};
  ASSERT_EQ(scheduler.m_Reads.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(scheduler.m_Reads[i].position, expected[i]) << i;
    EXPECT_EQ(scheduler.m_Reads[i].length, 0x8000u) << i;
  }
  // Every chunk lands at its place in the destination.
  EXPECT_EQ(a[0x8000], static_cast<uint8_t>(0x108000));
  EXPECT_EQ(a[0x17FFF], static_cast<uint8_t>(0x117FFF));
  // Completions come in serving order, each well before its deadline
  // (budget 1 s; each read takes 1 ms of the scheduler's clock).
  ASSERT_EQ(DiskCompletionLog::s_Calls.size(), 3u);
  EXPECT_EQ(DiskCompletionLog::s_Calls[0], (std::pair<uintptr_t, uintptr_t>{1, 11}));
  EXPECT_EQ(DiskCompletionLog::s_Calls[1].first, 3u);
  EXPECT_EQ(DiskCompletionLog::s_Calls[2].first, 2u);
  EXPECT_LT(scheduler.mf64_Clock, 1.0);
  EXPECT_EQ(scheduler.GetBytesRead(), 1u + 0x30000u);
  EXPECT_EQ(scheduler.GetLargestCandidateCount(), 3u);

  for (auto* buffer : {&a, &b, &c}) {
    const uintptr_t id = reinterpret_cast<uintptr_t>(buffer->data());
    EXPECT_EQ(scheduler.GetStatus(id), DiskAccess::kCompleted);
    EXPECT_TRUE(scheduler.Wait(id));
    EXPECT_FALSE(scheduler.Wait(id));  // forgotten after one wait
    EXPECT_EQ(scheduler.GetStatus(id), DiskAccess::kAbsent);
  }
}

TEST(DiskAccessScheduler, OrdersByClassThenByDistanceFromTheHead) {
  struct Case {
    uint64_t head;
    uint64_t first, second;
    int32_t firstClass, secondClass;
    uint64_t served;
  };
  const Case cases[] = {
      {60, 100, 50, 5, 5, 100},     // ahead of the head first
      {120, 100, 50, 5, 5, 50},     // nothing ahead: the lowest offset
      {60, 100, 50, 5, 0, 50},      // a lower class wherever it lies
      {60, 50, 100, 0, 5, 50},
  };
  for (const Case& c : cases) {
    DiskRecordingScheduler scheduler(new DiskAccess::LinearCostModel(10000000.0, 0.012));
    uint8_t prime = 0, x[8], y[8];
    scheduler.Submit(DiskRequestOf(3, c.head, 1), reinterpret_cast<uintptr_t>(&prime));
    scheduler.Drain();
    scheduler.m_Reads.clear();
    scheduler.Submit(DiskRequestOf(3, c.first, 8, c.firstClass), reinterpret_cast<uintptr_t>(x));
    scheduler.Submit(DiskRequestOf(3, c.second, 8, c.secondClass), reinterpret_cast<uintptr_t>(y));
    scheduler.Drain();
    ASSERT_EQ(scheduler.m_Reads.size(), 2u);
    EXPECT_EQ(scheduler.m_Reads[0].position, c.served) << c.head << " " << c.first << " " << c.second;
  }
}

TEST(DiskAccessScheduler, CancelledFailedAndEmptyRequestsEndAsTheySay) {
  DiskRecordingScheduler scheduler(new DiskAccess::LinearCostModel(10000000.0, 0.012));
  std::vector<uint8_t> big(0x9000), failing(16), empty(1), waiting(4);
  const uintptr_t bigId = reinterpret_cast<uintptr_t>(big.data());
  // A cancel that arrives while a chunk is read: the read finishes, the step
  // fails and the request is gone.
  scheduler.m_CancelWhileReading = bigId;
  scheduler.Submit(DiskRequestOf(1, 0, big.size()), bigId);
  scheduler.Drain();
  EXPECT_EQ(scheduler.m_Reads.size(), 1u);
  EXPECT_EQ(scheduler.GetStatus(bigId), DiskAccess::kAbsent);
  EXPECT_FALSE(scheduler.Wait(bigId));
  EXPECT_FALSE(scheduler.Cancel(bigId));
  scheduler.m_CancelWhileReading = 0;

  // A failed read cancels the request.
  scheduler.mu64_FailAt = 0x500;
  scheduler.Submit(DiskRequestOf(1, 0x500, failing.size()), reinterpret_cast<uintptr_t>(failing.data()));
  scheduler.Drain();
  EXPECT_FALSE(scheduler.Wait(reinterpret_cast<uintptr_t>(failing.data())));

  // A request of size 0 completes on its first step without a read.
  scheduler.m_Reads.clear();
  scheduler.Submit(DiskRequestOf(1, 0x900, 0), reinterpret_cast<uintptr_t>(empty.data()));
  scheduler.Drain();
  EXPECT_TRUE(scheduler.m_Reads.empty());
  EXPECT_TRUE(scheduler.Wait(reinterpret_cast<uintptr_t>(empty.data())));

  // Cancelled while still submitted: never read.
  const uintptr_t waitingId = reinterpret_cast<uintptr_t>(waiting.data());
  scheduler.Submit(DiskRequestOf(1, 0xA00, 4), waitingId);
  EXPECT_TRUE(scheduler.Cancel(waitingId));
  scheduler.Drain();
  EXPECT_TRUE(scheduler.m_Reads.empty());
  EXPECT_FALSE(scheduler.Wait(waitingId));
  EXPECT_FALSE(scheduler.Cancel(0x1234));
}

TEST(DiskAccessScheduler, ItsThreadReadsHostFilesAndWakesWaiters) {
  bfztest::TempFolder folder;
  const std::vector<uint8_t> data = vazizirtest::SampleData(0x14000, 3);
  const std::string path = folder.Write("data.bin", data);
  win32::HANDLE file = win32::CreateFileA(path.c_str(), win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                                          win32::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, win32::INVALID_HANDLE_VALUE);
  {
    DiskAccess::GenericScheduler scheduler(new DiskAccess::DistanceCostModel(100.0, 20.0, 0.015), 0x8000);
    ASSERT_TRUE(scheduler.Start());
    std::vector<uint8_t> whole(0x13000), tail(0x100);
    scheduler.Submit(DiskRequestOf(reinterpret_cast<uintptr_t>(file), 0x1000, whole.size(), 5, 0.02),
                     reinterpret_cast<uintptr_t>(whole.data()));
    scheduler.Submit(DiskRequestOf(reinterpret_cast<uintptr_t>(file), 0x13F00, tail.size(), 5, 0.02),
                     reinterpret_cast<uintptr_t>(tail.data()));
    EXPECT_TRUE(scheduler.Wait(reinterpret_cast<uintptr_t>(whole.data())));
    EXPECT_TRUE(scheduler.Wait(reinterpret_cast<uintptr_t>(tail.data())));
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), data.begin() + 0x1000));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), data.begin() + 0x13F00));
    // Past the end of the file: a short read fails the request.
    std::vector<uint8_t> beyond(0x200);
    scheduler.Submit(DiskRequestOf(reinterpret_cast<uintptr_t>(file), 0x13F00, beyond.size()),
                     reinterpret_cast<uintptr_t>(beyond.data()));
    EXPECT_FALSE(scheduler.Wait(reinterpret_cast<uintptr_t>(beyond.data())));
  }
  win32::CloseHandle(file);
}

TEST(FileSysReadScheduler, ReadsKeysThroughTheRegistry) {
  bfztest::TempFolder folder;
  const std::vector<uint8_t> data = vazizirtest::SampleData(0x9000, 8);
  const std::string cfg = folder.Write("roots.cfg", {'/', '/', ' ', '/', '/', 'h', ' ', '<', '*', '>', '\n'});
  const std::string base = cfg.substr(0, cfg.size() - 9);
  std::filesystem::create_directories(base + "h");
  folder.Write("h/f^00000042.bin", data);
  {
    big::ImplementationFileSys fs;
    fs.SetBasePath(base.c_str());
    ASSERT_TRUE(fs.Open("roots.cfg"));
    big::FileSysReadScheduler* scheduler = nullptr;
    Request header;
    ASSERT_TRUE(fs.GetRequestSource()->Describe(0x10, &scheduler, &header));
    EXPECT_EQ(header.mi32_Class, -1);
    EXPECT_EQ(header.mu64_Size, 0x10u);
    // Key in the high word, offset in the low word.
    std::vector<uint8_t> head(0x10), middle(0x8800), missing(4);
    header.mu64_Position = uint64_t{0x42} << 32;
    scheduler->Submit(header, reinterpret_cast<uintptr_t>(head.data()));
    header.mu64_Position = uint64_t{0x42} << 32 | 0x700;
    header.mu64_Size = middle.size();
    scheduler->Submit(header, reinterpret_cast<uintptr_t>(middle.data()));
    header.mu64_Position = uint64_t{0x43} << 32;
    header.mu64_Size = missing.size();
    scheduler->Submit(header, reinterpret_cast<uintptr_t>(missing.data()));
    EXPECT_TRUE(scheduler->Wait(reinterpret_cast<uintptr_t>(head.data())));
    EXPECT_TRUE(scheduler->Wait(reinterpret_cast<uintptr_t>(middle.data())));
    EXPECT_FALSE(scheduler->Wait(reinterpret_cast<uintptr_t>(missing.data())));
    EXPECT_TRUE(std::equal(head.begin(), head.end(), data.begin()));
    EXPECT_TRUE(std::equal(middle.begin(), middle.end(), data.begin() + 0x700));
    // Past the file's end: fewer bytes than asked fail the request.
    std::vector<uint8_t> over(0x20);
    header.mu64_Position = uint64_t{0x42} << 32 | 0x8FF0;
    header.mu64_Size = over.size();
    scheduler->Submit(header, reinterpret_cast<uintptr_t>(over.data()));
    EXPECT_FALSE(scheduler->Wait(reinterpret_cast<uintptr_t>(over.data())));

    // The bound file system names the file a script opened.
    big::Interface* saved = big::g_pInterface;
    big::g_pInterface = &fs;
    Tollix::String name;
    const big::Key key = 0x42, absent = 0x43;
    EXPECT_STREQ(big::FileNameOf(&key, name).CStr(), "f.bin");
    EXPECT_STREQ(big::FileNameOf(&absent, name).CStr(), "0x00000043 not found");
    big::g_pInterface = saved;
  }
}

// The submission stamp replaces the file-handle word: 1, 2, ... in order.
TEST(FileSysReadScheduler, StampsSubmissionsInOrder) {
  struct Recording final : big::FileSysReadScheduler {
    using FileSysReadScheduler::FileSysReadScheduler;
    bool ReadAt(void*, uint64_t, uintptr_t file, uint64_t) override {
      m_Files.push_back(file);
      return true;
    }
    std::vector<uintptr_t> m_Files;
  };
  big::OpenFileRegistry registry(nullptr);
  Recording scheduler(&registry);
  uint8_t x[4], y[4];
  Request r = DiskRequestOf(0x999, 0, 4, -1);
  scheduler.Submit(r, reinterpret_cast<uintptr_t>(x));
  scheduler.Submit(r, reinterpret_cast<uintptr_t>(y));
  while (scheduler.Step()) {
  }
  // Arrival order for class -1 requests.
  EXPECT_EQ(scheduler.m_Files, (std::vector<uintptr_t>{1, 2}));
}

TEST(DiskAccessNamePrefixes, FindsTheFirstMatchingNameInInsertionOrder) {
  DiskAccess::NamePrefixTable noCase(false), withCase(true);
  for (auto* t : {&noCase, &withCase}) {
    t->Add("SndStream_", 1);
    t->Add("Snd", 2);
    t->Add("SndStream_", 3);  // already there: ignored
  }
  EXPECT_EQ(noCase.Find("sndstream_common", 10), 1u);
  EXPECT_EQ(withCase.Find("sndstream_common", 10), 0u);
  EXPECT_EQ(withCase.Find("SndStream_x", 10), 1u);
  EXPECT_EQ(noCase.Find("SNDx", 3), 1u);  // the first name whose first 3 characters match
  EXPECT_EQ(noCase.Find("Mip0_", 5), 0u);
}

}  // namespace
