/*
 * Supplies the locks and thread ids that OpenSSL asks its host for through callbacks. create
 * builds one critical section per OpenSSL lock, publishes the helper in g_current and registers
 * the callbacks, which find their lock through that pointer; destroy undoes this in reverse.
 */
#include "qelservices/core/helpers/opensslhelper.h"

#include <openssl/crypto.h>

#include <atomic>
#include <new>

#include "qelservices/core/tasks/objectthreadroot.h"

namespace qelservices {

namespace {

std::atomic<OpenSSLLocksHelper*> g_current{nullptr};

}  // namespace

OpenSSLLocksHelper* OpenSSLLocksHelper::create() {
  auto* helper = new (std::nothrow) OpenSSLLocksHelper;
  if (!helper) return nullptr;
  const int count = CRYPTO_num_locks();
  helper->m_count = count > 0 ? static_cast<uint32_t>(count) : 0;
  if (helper->m_count) {
    // Raw storage, each lock built in place: a critical section needs its name.
    void* block = ::operator new(sizeof(CriticalSection) * helper->m_count, std::nothrow);
    if (!block) {
      // The count goes back to 0 so that the destructor doesn't run over locks that were never
      // built.
      helper->m_count = 0;
      delete helper;
      return nullptr;
    }
    helper->m_locks = static_cast<CriticalSection*>(block);
    for (uint32_t i = 0; i < helper->m_count; ++i) ::new (&helper->m_locks[i]) CriticalSection("openSSLHelper");
  }
  // Published before the callbacks are registered, since a callback that finds no helper returns
  // without locking.
  g_current.store(helper, std::memory_order_release);
  CRYPTO_set_locking_callback(&openSSLLockingCallback);
  CRYPTO_set_id_callback(&openSSLThreadIdCallback);
  return helper;
}

void OpenSSLLocksHelper::destroy(OpenSSLLocksHelper* helper) {
  if (!helper) return;
  // The callbacks go first, so that OpenSSL starts no new call into locks about to be freed.
  CRYPTO_set_id_callback(nullptr);
  CRYPTO_set_locking_callback(nullptr);
  OpenSSLLocksHelper* expected = helper;
  // Clears the pointer only if it still names this helper; a newer one stays published.
  g_current.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  delete helper;
}

OpenSSLLocksHelper* OpenSSLLocksHelper::getCurrent() { return g_current.load(std::memory_order_acquire); }

OpenSSLLocksHelper::~OpenSSLLocksHelper() {
  // Placement new built the locks, so each is destroyed by hand before the raw block is released.
  for (uint32_t i = 0; i < m_count; ++i) m_locks[i].~CriticalSection();
  ::operator delete(m_locks);
}

CriticalSection* OpenSSLLocksHelper::getLock(uint32_t index) { return index < m_count ? &m_locks[index] : nullptr; }

void openSSLLockingCallback(int mode, int n, const char*, int) {
  OpenSSLLocksHelper* helper = OpenSSLLocksHelper::getCurrent();
  if (!helper || n < 0) return;
  CriticalSection* lock = helper->getLock(static_cast<uint32_t>(n));
  if (!lock) return;
  // Only the lock bit is tested. Read and write requests take the same exclusive lock, so readers
  // don't share it.
  if (mode & CRYPTO_LOCK)
    lock->lock();
  else
    lock->unlock();
}

unsigned long openSSLThreadIdCallback() { return ObjectThreadRoot::getCurrentThreadId(); }

}  // namespace qelservices
