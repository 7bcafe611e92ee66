/*
 * Deletes objects that may still be busy when their owner lets go of them. ReleaseOrDefer deletes
 * a releasable object at once and otherwise puts it on a global list, which Step goes through
 * later, deleting what has become releasable. A mutex guards the list, and a per-object count
 * keeps an object from being listed twice.
 */
#include "slib/deferredrelease.h"

#include "kernel/mem/new.h"
#include "win32/sync.h"

namespace slib {

namespace {
DeferredReleaseList* g_pList = nullptr;

void DeleteObject(Deferrable* object) { mem::Delete(object); }
}  // namespace

DeferredReleaseList::DeferredReleaseList() {
  m_Mutex = win32::CreateMutexA(nullptr, win32::FALSE, nullptr);
  m_Objects.Init(sizeof(Deferrable*), 16, false);
}

DeferredReleaseList::~DeferredReleaseList() {
  ReleaseAll();
  m_Objects.Free();
  if (m_Mutex) win32::CloseHandle(m_Mutex);
}

void DeferredReleaseList::Create() {
  if (!g_pList) g_pList = mem::New<DeferredReleaseList>();
  // A list whose mutex could not be made is destroyed again, so Get returns null.
  if (g_pList && !g_pList->m_Mutex) Destroy();
}

void DeferredReleaseList::Destroy() {
  mem::Delete(g_pList);
  g_pList = nullptr;
}

DeferredReleaseList* DeferredReleaseList::Get() { return g_pList; }

void DeferredReleaseList::ReleaseOrDefer(Deferrable* object) {
  if (!object) return;
  if (object->IsReleasable()) {
    DeleteObject(object);
    return;
  }
  // Only the step from 0 to 1 lists the object; later calls just raise the count.
  if (object->m_DeferralCount++ == 0 && g_pList) g_pList->Add(object);
}

void DeferredReleaseList::Release(Deferrable* object) {
  if (object->IsReleasable()) {
    DeleteObject(object);
  } else if (object->m_DeferralCount++ == 0) {
    // Adds without locking: Step calls this with the mutex already held.
    m_Objects.Add(&object);
  }
}

void DeferredReleaseList::Add(Deferrable* object) {
  win32::WaitForSingleObject(m_Mutex, win32::INFINITE);
  m_Objects.Add(&object);
  win32::ReleaseMutex(m_Mutex);
}

void DeferredReleaseList::Step() {
  win32::WaitForSingleObject(m_Mutex, win32::INFINITE);
  for (uint32_t i = 0; i < m_Objects.GetCount();) {
    Deferrable* object = *static_cast<Deferrable**>(m_Objects.GetAt(i));
    if (!object->IsReleasable()) {
      ++i;
      continue;
    }
    // The index stays put, as the next object moves into this slot.
    m_Objects.RemoveAt(i);
    // Counted again from zero: an object still busy at this point (it
    // answered otherwise a moment ago) goes back on the list once.
    object->m_DeferralCount = 0;
    Release(object);
  }
  win32::ReleaseMutex(m_Mutex);
}

// Deletes everything listed without asking IsReleasable.
void DeferredReleaseList::ReleaseAll() {
  win32::WaitForSingleObject(m_Mutex, win32::INFINITE);
  for (uint32_t i = 0; i < m_Objects.GetCount(); ++i) DeleteObject(*static_cast<Deferrable**>(m_Objects.GetAt(i)));
  m_Objects.Clear();
  win32::ReleaseMutex(m_Mutex);
}

}  // namespace slib
