#pragma once
// Locks for OpenSSL's use from several threads: one recursive critical
// section per lock OpenSSL asks for, a locking callback that enters or
// leaves one of them, and a thread-identifier callback. OpenSSL 3 keeps
// its own locks and ignores the registration; the table and callbacks
// stay for builds on a library that asks for them. The helper that
// create() makes is the current one until destroy(): the callbacks find
// their table there and do nothing while none exists.
#include <cstdint>

#include "qelservices/core/locks/criticalsection.h"

namespace qelservices {

class OpenSSLLocksHelper {
 public:
  // As many locks as OpenSSL asks for; the callbacks are registered and
  // the helper becomes the current one. Null when the table cannot be
  // allocated.
  static OpenSSLLocksHelper* create();
  // Unregisters the callbacks, deletes the locks and the helper.
  static void destroy(OpenSSLLocksHelper* helper);
  static OpenSSLLocksHelper* getCurrent();

  uint32_t getLockCount() const { return m_count; }
  // Null outside the table.
  CriticalSection* getLock(uint32_t index);

 private:
  OpenSSLLocksHelper() = default;
  ~OpenSSLLocksHelper();

  CriticalSection* m_locks = nullptr;
  uint32_t m_count = 0;
};

// OpenSSL's locking callback: enters lock n when bit 0 of the mode is set
// (CRYPTO_LOCK), leaves it otherwise. The file and line are not used.
void openSSLLockingCallback(int mode, int n, const char* file, int line);
// The calling thread's id.
unsigned long openSSLThreadIdCallback();

}  // namespace qelservices
