#pragma once
// big::FileSysReadScheduler: the asynchronous read scheduler of the VazIzir
// file system over mounted roots. It serves requests in arrival order first
// and reads through the file system's open-file registry: a request's
// position carries the file's key in its high 32 bits and the byte offset
// in its low 32 bits. Every submission is stamped with a counter (1 for
// the first) in place of the file-handle word.
//
// big::FileSysRequestSource hands the scheduler to the file objects.
#include <atomic>

#include "kernel/big/interface.h"
#include "storage/big/openfileregistry.h"
#include "storage/diskaccess/genericscheduler.h"

namespace big {

class FileSysReadScheduler : public DiskAccess::ArrivalOrderScheduler {
 public:
  static constexpr double kRate = 10000000.0;
  static constexpr double kFixedTime = 0.012;

  explicit FileSysReadScheduler(OpenFileRegistry* registry);

  void Submit(const DiskAccess::Request& request, uintptr_t id) override;
  // Opens the key for reading, seeks to the offset when it is not 0, reads
  // exactly the length, closes.
  bool ReadAt(void* destination, uint64_t length, uintptr_t file, uint64_t position) override;

 private:
  std::atomic<int32_t> mi32_Submissions{0};
  OpenFileRegistry* mp_Registry;
};

class FileSysRequestSource {
 public:
  explicit FileSysRequestSource(FileSysReadScheduler* scheduler) : mp_Scheduler(scheduler) {}
  ~FileSysRequestSource() { delete mp_Scheduler; }
  FileSysRequestSource(const FileSysRequestSource&) = delete;
  FileSysRequestSource& operator=(const FileSysRequestSource&) = delete;

  // The scheduler, and a request header of class -1 without completion
  // function for the given size.
  bool Describe(uint64_t size, FileSysReadScheduler** scheduler, DiskAccess::Request* header) const;

 private:
  FileSysReadScheduler* mp_Scheduler;
};

// The display name of a key from the bound VazIzir file system (a script
// file object names the file it opened with it); the empty text when none
// is bound.
Tollix::String& FileNameOf(const Key* key, Tollix::String& name);

}  // namespace big
