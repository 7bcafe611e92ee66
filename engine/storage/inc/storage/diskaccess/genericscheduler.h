#pragma once
// DiskAccess::GenericScheduler: asynchronous reads of byte ranges of open
// files, served on one thread of its own ("DiskAccess::GenericScheduler").
// A caller submits a request with a time budget and an identifier (the
// address of its destination buffer), then asks for its state or waits for
// it. Each request is read in chunks of at most the chunk size, so that a
// nearer deadline waits for one chunk at most; the order comes from a disk
// cost model: lowest class first, then the nearest range at or after the
// head (a one-directional elevator that restarts at the lowest offset).
//
// The clock (Now) and the file layer (ReadAt) are virtual: the engine reads
// the timer and Win32 files, tests substitute their own.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/thread/enginethread.h"

namespace DiskAccess {

using CompletionFunction = void (*)(uintptr_t argument1, uintptr_t argument2);

struct Request {
  uintptr_t m_Argument1 = 0;
  uintptr_t m_Argument2 = 0;
  double mf64_Budget = 0.0;  // seconds; the deadline once submitted
  uintptr_t m_File = 0;      // a file handle, pointer-sized
  uint32_t mu32_Word = 0;
  uint64_t mu64_Position = 0;
  uint64_t mu64_Size = 0;
  int32_t mi32_Class = 0;  // -1: arrival order when nothing else waits
  CompletionFunction mp_Complete = nullptr;
};

// Request states answered by GetStatus.
enum Status : uint32_t { kSubmitted = 0, kAccepted = 1, kReading = 2, kCompleted = 3, kAbsent = 4 };

struct HeadPosition {
  uintptr_t m_File = 0;
  uint64_t mu64_Offset = 0;
};

struct Candidate {
  uintptr_t m_Id = 0;
  HeadPosition m_Position;  // the start of the range still to read
  uint64_t mu64_Size = 0;   // bytes still to read
  int32_t mi32_Class = 0;
  double mf64_SecondsLeft = 0.0;
  double mf64_Estimate = 0.0;  // accumulated completion time of a schedule
};

class CostModel {
 public:
  virtual ~CostModel() = default;
  // Orders the candidates so that the one to serve next is last: class
  // descending, then distance from the head descending.
  virtual void Sort(std::vector<Candidate>& candidates, const HeadPosition& head);
  // Sorts the schedule, then accumulates, in serving order, each entry's
  // completion time from the head.
  virtual void Estimate(std::vector<Candidate>& schedule, const HeadPosition& head);
  // Distance from b to a; a range behind b reads as a very large value.
  virtual uint64_t Distance(const HeadPosition& a, const HeadPosition& b) = 0;
  virtual double Time(uint64_t distance, uint64_t size) = 0;
};

// Time = size / rate + fixed, whatever the distance.
class LinearCostModel final : public CostModel {
 public:
  LinearCostModel(double rate, double fixed) : mf64_Rate(rate), mf64_Fixed(fixed) {}
  uint64_t Distance(const HeadPosition& a, const HeadPosition& b) override;
  double Time(uint64_t distance, uint64_t size) override;

 private:
  double mf64_Rate, mf64_Fixed;
};

// Time = size / transfer + a seek: the full seek for another file or a
// range behind the head, else min(seek, distance / seekRate).
class DistanceCostModel final : public CostModel {
 public:
  DistanceCostModel(double seekRate, double transfer, double seek)
      : mf64_SeekRate(seekRate), mf64_Transfer(transfer), mf64_Seek(seek) {}
  uint64_t Distance(const HeadPosition& a, const HeadPosition& b) override;
  double Time(uint64_t distance, uint64_t size) override;

 private:
  double mf64_SeekRate, mf64_Transfer, mf64_Seek;
};

class GenericScheduler : public EngineThread {
 public:
  static constexpr uint32_t kChunkSize = 0x8000;

  // Takes the cost model.
  GenericScheduler(CostModel* model, uint32_t chunkSize);
  ~GenericScheduler() override;

  virtual void Submit(const Request& request, uintptr_t id);
  uint32_t GetStatus(uintptr_t id);
  // Blocks until the request completed, forgets it and answers true; false
  // when it is absent or becomes absent (cancelled, failed).
  bool Wait(uintptr_t id);
  bool Cancel(uintptr_t id);
  // Starts the scheduler thread.
  bool Start();
  uint32_t Run() override;
  // One turn of the thread's loop without waiting: cancellations,
  // submissions, then one chunk of the chosen request. False when nothing
  // was active. Tests drive the scheduler with it instead of the thread.
  bool Step();

  virtual double Now();
  // Moves to the position and reads exactly length bytes (the read step
  // then records the head); the engine's reads go to Win32 file handles.
  virtual bool ReadAt(void* destination, uint64_t length, uintptr_t file, uint64_t position);

  // Statistics.
  uint64_t GetBytesRead();
  uint32_t GetLargestCandidateCount();
  double GetWaitSeconds();

 protected:
  struct Active {
    Request m_Request;  // mf64_Budget holds the deadline
    uint64_t mu64_Read = 0;
    uint32_t mu32_State = kAccepted;
  };

  // Under the mutex.
  void ApplyCancellations();
  void AcceptSubmissions();
  bool PickNext(uintptr_t* id, double* secondsLeft, std::unique_lock<std::mutex>& lock);
  bool ReadStep(uintptr_t id, std::unique_lock<std::mutex>& lock);
  void Complete(uintptr_t id);
  void CancelLocked(uintptr_t id);
  // What PickNext plans with; the arrival-order scheduler leaves out its
  // queued requests.
  virtual bool IsPlanned(const Active&) const { return true; }
  // The arrival-order scheduler's choice when only queued requests are
  // active; false to plan.
  virtual bool PickQueued(uintptr_t*, double*) { return false; }
  virtual void OnAccepted(uintptr_t, const Active&) {}
  virtual void OnRemoved(uintptr_t) {}
  // Under the mutex: the start of the last chunk read, and the byte count.
  void RecordHead(uintptr_t file, uint64_t offset, uint64_t bytes);

  std::mutex m_Mutex;
  std::unordered_map<uintptr_t, Active> m_Active;
  HeadPosition m_Head;

 private:
  // The thread is started only through Start() above, with its own name,
  // processor and priority; the general form stays hidden.
  using EngineThread::Start;
  void Plan(std::vector<Candidate>& sorted, std::vector<Candidate>& plan);
  bool TurnLocked(std::unique_lock<std::mutex>& lock);

  std::unique_ptr<CostModel> mp_Model;
  uint32_t mu32_ChunkSize;
  std::vector<std::pair<uintptr_t, Request>> m_Submissions;
  std::unordered_map<uintptr_t, Request> m_Completed;
  std::vector<uintptr_t> m_Cancellations;
  std::condition_variable m_Wake;
  std::condition_variable m_Done;
  bool mb_Stop = false;
  uint64_t mu64_BytesRead = 0;
  uint32_t mu32_LargestCandidates = 0;
  double mf64_WaitSeconds = 0.0;
};

// Serves requests of class -1 in arrival order, and only when every active
// request is such a request; the others are planned as usual.
class ArrivalOrderScheduler : public GenericScheduler {
 public:
  using GenericScheduler::GenericScheduler;

 protected:
  bool IsPlanned(const Active& active) const override { return active.m_Request.mi32_Class != -1; }
  bool PickQueued(uintptr_t* id, double* secondsLeft) override;
  void OnAccepted(uintptr_t id, const Active& active) override;
  void OnRemoved(uintptr_t id) override;

 private:
  std::deque<uintptr_t> m_Queue;
};

// One scheduler per drive of the folder file systems that read through the
// disk-access scheduler: the distance-aware cost model, 0x8000-byte chunks,
// its thread started when it is made. The drive text of a path is its
// beginning up to and including the first ":"; paths without one share the
// scheduler of the empty drive text.
class DriveSchedulers {
 public:
  GenericScheduler* Get(const std::string& path);
  void Clear();

 private:
  std::mutex m_Mutex;
  std::unordered_map<std::string, std::unique_ptr<GenericScheduler>> m_Schedulers;
};

// Name-prefix table: {name, value} in insertion order; a lookup answers
// the value of the first name that matches the first length characters
// of the text, with or without regard to case.
class NamePrefixTable {
 public:
  explicit NamePrefixTable(bool caseSensitive) : mb_CaseSensitive(caseSensitive) {}
  void Add(const char* name, uintptr_t value);
  // Null (0) when no name matches.
  uintptr_t Find(const char* text, size_t length) const;

 private:
  std::vector<std::pair<std::string, uintptr_t>> m_Entries;
  bool mb_CaseSensitive;
};

}  // namespace DiskAccess
