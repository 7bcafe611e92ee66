/*
 * Keeps the last error code behind a replaceable accessor function that serves both reads and
 * writes. The default accessor stores one code shared by the whole process.
 */
#include "tollix/core/error.h"

#include <atomic>

namespace Tollix {
namespace {

// Indexed by error code, so the order has to match the enumeration.
constexpr const char* kErrorNames[Error::nb_err_max] = {
    "Ok",           "BadParameter",     "OutOfRange",    "Overflow",         "Unsupported",
    "NotFound",     "DeviceNotFound",   "AlreadyInUse",  "FileNotFound",     "PathNotFound",
    "Conflict",     "LowLevelError",    "Corrupted",     "Processing",       "AlreadyExist",
    "AccessDenied", "DeviceFull",       "DeviceNotReady", "NotInitialized",  "AlreadyInitialized",
    "NoDataAvailable", "WrongVersion",  "OutOfMemory",   "TimeOut",          "InputError",
    "OutputError",  "OutOfMBufs",       "OutOfRequests", "OperationAborted", "SharingViolation",
    "BufferTooSmall", "EndOfFile",      "Unknown"};

std::atomic<uint32_t> g_ProcessError{0};
std::atomic<Error::LastErrorAccessor> g_Accessor{&Error::ProcessLastError};

}  // namespace

uint32_t Error::ProcessLastError(bool set, uint32_t value) {
  if (set) g_ProcessError.store(value, std::memory_order_relaxed);
  return g_ProcessError.load(std::memory_order_relaxed);
}

Error::LastErrorAccessor Error::SetLastErrorAccessor(LastErrorAccessor accessor) {
  // Null selects the process-wide accessor again, so the stored pointer is never null and Get and
  // Set can call it unchecked.
  return g_Accessor.exchange(accessor ? accessor : &ProcessLastError);
}

Error::LastErrorAccessor Error::GetLastErrorAccessor() { return g_Accessor.load(); }

uint32_t Error::Get() const { return g_Accessor.load()(false, 0); }

void Error::Set(uint32_t code) { g_Accessor.load()(true, code >= nb_err_max ? Unknown : code); }

const char* Error::GetName(uint32_t code) const {
  // nb_err_max asks for the name of the current error. The range is checked afterwards because a
  // custom accessor may return any number.
  if (code == nb_err_max) code = Get();
  return code < nb_err_max ? kErrorNames[code] : "Unknown";
}

}  // namespace Tollix
