#pragma once
// The core library's error codes: one current code per thread (one
// process-wide code until the thread registry exists). Device, file and
// serialiser failures set it beside their false, null or -1 result.
//   TOLLIX_GOBJ(Error).Set(Tollix::Error::NotFound);
#include <cstdint>

#include "tollix/core/singleton.h"

namespace Tollix {

class Error {
 public:
  enum Code : uint32_t {
    Ok = 0,
    BadParameter,
    OutOfRange,
    Overflow,
    Unsupported,
    NotFound,
    DeviceNotFound,
    AlreadyInUse,
    FileNotFound,
    PathNotFound,
    Conflict,
    LowLevelError,
    Corrupted,
    Processing,
    AlreadyExist,
    AccessDenied,
    DeviceFull,
    DeviceNotReady,
    NotInitialized,
    AlreadyInitialized,
    NoDataAvailable,
    WrongVersion,
    OutOfMemory,
    TimeOut,
    InputError,
    OutputError,
    OutOfMBufs,
    OutOfRequests,
    OperationAborted,
    SharingViolation,
    BufferTooSmall,
    EndOfFile,
    Unknown,
    nb_err_max  // 33; given to GetName it means the current code
  };

  // Reads (set false) or writes (set true) the current code; returns it.
  using LastErrorAccessor = uint32_t (*)(bool set, uint32_t value);

  uint32_t Get() const;
  // Codes of 33 and above are stored as Unknown (32).
  void Set(uint32_t code);
  void Clear() { Set(Ok); }
  // Code 33 means Get(); codes above 32 give "Unknown".
  const char* GetName(uint32_t code) const;

  // The accessor in use; the thread registry installs a per-thread one.
  static LastErrorAccessor SetLastErrorAccessor(LastErrorAccessor accessor);
  static LastErrorAccessor GetLastErrorAccessor();
  // The process-wide default.
  static uint32_t ProcessLastError(bool set, uint32_t value);
};

TOLLIX_SINGLETON_ACCESSOR(Error)

}  // namespace Tollix
