/*
 * Reads files in chunks on a thread of its own, choosing before each chunk which request goes
 * next. Submit and Cancel queue their work under m_Mutex and wake Run, whose turns apply
 * cancellations, accept submissions, pick a request and read one chunk of it. The cost model
 * orders candidates by class and by distance from the last read, and its time estimates let Plan
 * check deadlines. Finished requests move to m_Completed, where Wait collects them. The drive map
 * and the prefix table at the end are small helpers with their own state.
 */
#include "storage/diskaccess/genericscheduler.h"

#include <algorithm>
#include <cstring>

#include "kernel/thread/threadwrapper.h"
#include "kernel/time/timer.h"
#include "win32/crtstring.h"
#include "win32/file.h"

namespace DiskAccess {

namespace {

constexpr uint32_t kSchedulerPriorityNormal = 3;
constexpr uint32_t kSchedulerStackSize = 0x4000;
// Seconds left given to a queued arrival-order request.
constexpr double kQueuedSecondsLeft = 1000.0;

// Puts the file difference in the upper 32 bits, so it outweighs the offsets. The subtraction
// wraps: from file 1 to 3 is 2 << 32, while from 3 back to 1 is a huge value that sorts as
// farthest.
uint64_t FileSpan(uintptr_t a, uintptr_t b) { return (static_cast<uint64_t>(a) - static_cast<uint64_t>(b)) << 32; }

}  // namespace

// ---- cost models --------------------------------------------------------------

void CostModel::Sort(std::vector<Candidate>& candidates, const HeadPosition& head) {
  // The best candidate ends up last, so callers take it with back(): the lowest class number wins,
  // then the smallest distance. The stable sort keeps ties in their incoming order.
  std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& x, const Candidate& y) {
    if (x.mi32_Class != y.mi32_Class) return x.mi32_Class > y.mi32_Class;
    return Distance(x.m_Position, head) > Distance(y.m_Position, head);
  });
}

// Walks from the back, the order of reading, and adds up the times. If the last entry takes 0.2 s
// and the one before it 0.3 s, their estimates are 0.2 and 0.5. Each distance is measured from the
// end of the previous request.
void CostModel::Estimate(std::vector<Candidate>& schedule, const HeadPosition& head) {
  Sort(schedule, head);
  double total = 0.0;
  HeadPosition from = head;
  for (size_t i = schedule.size(); i-- > 0;) {
    Candidate& c = schedule[i];
    total += Time(Distance(c.m_Position, from), c.mu64_Size);
    c.mf64_Estimate = total;
    from = HeadPosition{c.m_Position.m_File, c.m_Position.mu64_Offset + c.mu64_Size};
  }
}

uint64_t LinearCostModel::Distance(const HeadPosition& a, const HeadPosition& b) {
  // Positions with equal upper halves are compared directly and the files are ignored; otherwise
  // the file numbers decide first and the low words after them.
  if ((a.mu64_Offset >> 32) == (b.mu64_Offset >> 32)) return a.mu64_Offset - b.mu64_Offset;
  return FileSpan(a.m_File, b.m_File) + static_cast<uint32_t>(a.mu64_Offset) - static_cast<uint32_t>(b.mu64_Offset);
}

double LinearCostModel::Time(uint64_t, uint64_t size) { return static_cast<double>(size) / mf64_Rate + mf64_Fixed; }

uint64_t DistanceCostModel::Distance(const HeadPosition& a, const HeadPosition& b) {
  // The offset difference of the low words, read as a signed 32-bit value:
  // behind the head gives a very large unsigned distance.
  const int64_t low = static_cast<int64_t>(static_cast<uint32_t>(a.mu64_Offset)) -
                      static_cast<int64_t>(static_cast<uint32_t>(b.mu64_Offset));
  return FileSpan(a.m_File, b.m_File) + static_cast<uint64_t>(low);
}

double DistanceCostModel::Time(uint64_t distance, uint64_t size) {
  const double transfer = static_cast<double>(size) / mf64_Transfer;
  // A set upper half means another file or a step backwards and costs the full seek. Nearer
  // distances cost in proportion up to that limit: with a rate of 100 and a seek of 0.015,
  // distance 1 costs 0.01 and distance 2 is capped at 0.015.
  if (distance >> 32) return transfer + mf64_Seek;
  return transfer + std::min(mf64_Seek, static_cast<double>(static_cast<uint32_t>(distance)) / mf64_SeekRate);
}

// ---- scheduler ----------------------------------------------------------------

GenericScheduler::GenericScheduler(CostModel* model, uint32_t chunkSize)
    : mp_Model(model), mu32_ChunkSize(chunkSize ? chunkSize : kChunkSize) {}

GenericScheduler::~GenericScheduler() {
  {
    // The flag is set under the mutex so that Run and Wait cannot miss it between their test and
    // their sleep. Both must be woken before Stop().
    std::lock_guard<std::mutex> lock(m_Mutex);
    mb_Stop = true;
  }
  m_Wake.notify_all();
  m_Done.notify_all();
  Stop();
}

bool GenericScheduler::Start() {
  return EngineThread::Start("DiskAccess::GenericScheduler", APP_ThreadProcessorTable[thread_role::kDiskAccess],
                             kSchedulerPriorityNormal, kSchedulerStackSize);
}

double GenericScheduler::Now() { return TIM_GetTimeDouble(); }

// Here the file value is a Win32 handle, and the read moves its file pointer. A short read counts
// as failure, so a request reaching past the end of the file fails.
bool GenericScheduler::ReadAt(void* destination, uint64_t length, uintptr_t file, uint64_t position) {
  win32::HANDLE handle = reinterpret_cast<win32::HANDLE>(file);
  win32::LARGE_INTEGER distance;
  distance.QuadPart = static_cast<int64_t>(position);
  win32::LARGE_INTEGER reached;
  if (!win32::SetFilePointerEx(handle, distance, &reached, win32::FILE_BEGIN) ||
      static_cast<uint64_t>(reached.QuadPart) != position)
    return false;
  uint8_t* out = static_cast<uint8_t*>(destination);
  for (uint64_t done = 0; done < length;) {
    const uint64_t left = length - done;
    // ReadFile takes a 32-bit length, so large reads go in pieces of at most 1 GiB: 2.5 GiB
    // becomes 1, 1 and 0.5.
    const win32::DWORD piece = left > 0x40000000u ? 0x40000000u : static_cast<win32::DWORD>(left);
    win32::DWORD got = 0;
    if (!win32::ReadFile(handle, out + done, piece, &got, nullptr) || got != piece) return false;
    done += got;
  }
  return true;
}

void GenericScheduler::RecordHead(uintptr_t file, uint64_t offset, uint64_t bytes) {
  m_Head = HeadPosition{file, offset};
  mu64_BytesRead += bytes;
}

// The id doubles as the destination address, which ReadStep writes to, so the buffer must stay
// valid until the request is completed or removed.
void GenericScheduler::Submit(const Request& request, uintptr_t id) {
  Request copy = request;
  // Turns the budget from seconds allowed into an absolute deadline: 0.5 submitted at time 100
  // becomes 100.5, and PickNext at 100.2 sees 0.3 s left.
  copy.mf64_Budget += Now();
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Submissions.emplace_back(id, copy);
  }
  m_Wake.notify_all();
}

uint32_t GenericScheduler::GetStatus(uintptr_t id) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  // Completed comes first: a finished id keeps this status until Wait takes it, even if it has
  // been submitted again.
  if (m_Completed.count(id)) return kCompleted;
  auto it = m_Active.find(id);
  if (it != m_Active.end()) return it->second.mu32_State;
  for (const auto& s : m_Submissions)
    if (s.first == id) return kSubmitted;
  return kAbsent;
}

// Blocks until the request completes, disappears or the scheduler stops. Only completion gives
// true, and it removes the record, so a second Wait for the same id returns false unless it was
// submitted again. An unknown id returns at once.
bool GenericScheduler::Wait(uintptr_t id) {
  const double start = Now();
  std::unique_lock<std::mutex> lock(m_Mutex);
  auto present = [&] {
    if (m_Active.count(id)) return true;
    for (const auto& s : m_Submissions)
      if (s.first == id) return true;
    return false;
  };
  while (!m_Completed.count(id) && present() && !mb_Stop) m_Done.wait(lock);
  mf64_WaitSeconds += Now() - start;
  return m_Completed.erase(id) != 0;
}

// True means only that the cancellation is queued. A chunk being read still runs to its end, and
// ReadStep then sees the entry and does not complete the request.
bool GenericScheduler::Cancel(uintptr_t id) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (m_Completed.count(id)) return false;
  bool present = m_Active.count(id) != 0;
  for (const auto& s : m_Submissions) present = present || s.first == id;
  if (!present) return false;
  m_Cancellations.push_back(id);
  m_Wake.notify_all();
  return true;
}

// Failed reads end here too, with m_Mutex already held. The request is dropped without its
// callback, and its Wait returns false.
void GenericScheduler::CancelLocked(uintptr_t id) {
  if (!m_Completed.count(id)) m_Cancellations.push_back(id);
}

void GenericScheduler::ApplyCancellations() {
  if (m_Cancellations.empty()) return;
  for (uintptr_t id : m_Cancellations) {
    m_Submissions.erase(std::remove_if(m_Submissions.begin(), m_Submissions.end(),
                                       [id](const auto& s) { return s.first == id; }),
                        m_Submissions.end());
    if (m_Active.erase(id)) OnRemoved(id);
  }
  m_Cancellations.clear();
  // Waiters must look again, since their id may just have vanished.
  m_Done.notify_all();
}

void GenericScheduler::AcceptSubmissions() {
  for (const auto& [id, request] : m_Submissions) {
    Active active;
    active.m_Request = request;
    // Submitting an id that is still active replaces the earlier request.
    auto placed = m_Active.insert_or_assign(id, active);
    OnAccepted(id, placed.first->second);
  }
  m_Submissions.clear();
}

// Grows the plan one request at a time, nearest first, and re-estimates the whole of it after each
// addition. It stays empty when the nearest request alone would miss its deadline, for instance
// needing 0.3 s with 0.2 left; PickNext then falls back to that request.
void GenericScheduler::Plan(std::vector<Candidate>& sorted, std::vector<Candidate>& plan) {
  while (!sorted.empty()) {
    std::vector<Candidate> tentative = plan;
    tentative.push_back(sorted.back());
    const uintptr_t added = sorted.back().m_Id;
    mp_Model->Estimate(tentative, m_Head);
    bool otherLate = false, addedLate = false;
    double addedEstimate = 0.0;
    for (const Candidate& c : tentative) {
      const bool late = c.mf64_Estimate > c.mf64_SecondsLeft;
      if (c.m_Id == added) {
        addedLate = late;
        addedEstimate = c.mf64_Estimate;
      } else {
        otherLate = otherLate || late;
      }
    }
    // Adding it would make an accepted request late, or it cannot make its
    // own deadline even alone: planning stops here.
    if (otherLate || (addedLate && tentative.size() == 1)) return;
    // A request that is late only because of those before it is kept, with its deadline moved to
    // the estimate. One due in 0.4 s but estimated at 0.5 gets 0.5, so the next round does not
    // count it as late again.
    if (addedLate)
      for (Candidate& c : tentative)
        if (c.m_Id == added) c.mf64_SecondsLeft = addedEstimate;
    plan = std::move(tentative);
    sorted.pop_back();
  }
}

bool GenericScheduler::PickNext(uintptr_t* id, double* secondsLeft, std::unique_lock<std::mutex>& lock) {
  if (PickQueued(id, secondsLeft)) return true;
  const double now = Now();
  std::vector<Candidate> candidates;
  for (const auto& [key, active] : m_Active) {
    if (!IsPlanned(active)) continue;
    const Request& r = active.m_Request;
    // A partly read request competes with its remainder only: its position, size and time left are
    // those of the next chunk onwards.
    candidates.push_back(Candidate{key, HeadPosition{r.m_File, r.mu64_Position + active.mu64_Read},
                                   r.mu64_Size - active.mu64_Read, r.mi32_Class, r.mf64_Budget - now, 0.0});
  }
  if (candidates.empty()) return false;
  // Equal distances keep a fixed order whatever the table's iteration.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.m_Id > b.m_Id; });
  mu32_LargestCandidates = std::max(mu32_LargestCandidates, static_cast<uint32_t>(candidates.size()));
  const HeadPosition head = m_Head;
  // The sort works on local copies, so submitters need not wait for it. The chosen id may be gone
  // afterwards, which is why ReadStep looks it up again.
  lock.unlock();
  mp_Model->Sort(candidates, head);
  // Copied now, because Plan pops entries off candidates and may empty it.
  const Candidate nearest = candidates.back();
  std::vector<Candidate> plan;
  lock.lock();
  Plan(candidates, plan);
  const Candidate& chosen = plan.empty() ? nearest : plan.back();
  *id = chosen.m_Id;
  *secondsLeft = chosen.mf64_SecondsLeft;
  return true;
}

// Reads one chunk with the mutex released, so others can submit or cancel meanwhile. False tells
// TurnLocked to cancel the request.
bool GenericScheduler::ReadStep(uintptr_t id, std::unique_lock<std::mutex>& lock) {
  auto cancelled = [&] { return std::find(m_Cancellations.begin(), m_Cancellations.end(), id) != m_Cancellations.end(); };
  auto it = m_Active.find(id);
  if (it == m_Active.end() || cancelled()) return false;
  it->second.mu32_State = kReading;
  const Request request = it->second.m_Request;
  const uint64_t done = it->second.mu64_Read;
  const uint64_t left = request.mu64_Size - done;
  // With 100 bytes left and a chunk size of 64, this turn reads 64 and the next 36.
  const uint64_t length = left < mu32_ChunkSize ? left : mu32_ChunkSize;
  bool ok = true;
  // An empty request skips the read and completes below in the same turn.
  if (length) {
    lock.unlock();
    ok = ReadAt(reinterpret_cast<uint8_t*>(id) + done, length, request.m_File, request.mu64_Position + done);
    lock.lock();
    if (ok) RecordHead(request.m_File, request.mu64_Position + done, length);
  }
  // The table may have changed while the lock was released, so the old iterator must not be used.
  it = m_Active.find(id);
  if (!ok || it == m_Active.end()) return false;
  it->second.mu64_Read += length;
  it->second.mu32_State = kAccepted;
  if (cancelled()) return false;
  if (it->second.mu64_Read == request.mu64_Size) Complete(id);
  return true;
}

void GenericScheduler::Complete(uintptr_t id) {
  auto it = m_Active.find(id);
  if (it == m_Active.end()) return;
  const Request request = it->second.m_Request;
  m_Active.erase(it);
  OnRemoved(id);
  // Recorded before the callback and the notification, so a woken Wait finds it. The callback runs
  // with m_Mutex held and must not call Submit, Cancel, Wait or GetStatus on this scheduler, as
  // the mutex is not recursive.
  m_Completed[id] = request;
  if (request.mp_Complete) request.mp_Complete(request.m_Argument1, request.m_Argument2);
  m_Done.notify_all();
}

// One turn, entered and left with the lock held. True asks the caller for another turn; false
// means there is nothing to read for now.
bool GenericScheduler::TurnLocked(std::unique_lock<std::mutex>& lock) {
  ApplyCancellations();
  AcceptSubmissions();
  if (m_Active.empty()) return false;
  uintptr_t id = 0;
  double secondsLeft = 0.0;
  if (!PickNext(&id, &secondsLeft, lock) || mb_Stop) return !mb_Stop && !m_Active.empty();
  if (!ReadStep(id, lock)) CancelLocked(id);
  return true;
}

bool GenericScheduler::Step() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  const bool worked = TurnLocked(lock);
  // A request whose read failed in this turn is removed before the caller regains control.
  ApplyCancellations();
  return worked;
}

uint32_t GenericScheduler::Run() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  while (!mb_Stop) {
    // The mutex is held from these tests until the wait begins, so a Submit or Cancel cannot slip
    // its wake-up in between.
    if (!TurnLocked(lock) && !mb_Stop && m_Submissions.empty() && m_Cancellations.empty()) m_Wake.wait(lock);
  }
  return 0;
}

uint64_t GenericScheduler::GetBytesRead() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return mu64_BytesRead;
}
uint32_t GenericScheduler::GetLargestCandidateCount() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return mu32_LargestCandidates;
}
double GenericScheduler::GetWaitSeconds() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return mf64_WaitSeconds;
}

// ---- arrival order ------------------------------------------------------------

bool ArrivalOrderScheduler::PickQueued(uintptr_t* id, double* secondsLeft) {
  // The queue decides only while it covers all active requests. One active request of another
  // class makes the sizes differ, and the planner takes over.
  if (m_Queue.empty() || m_Queue.size() != m_Active.size()) return false;
  *id = m_Queue.front();
  *secondsLeft = kQueuedSecondsLeft;
  return true;
}

void ArrivalOrderScheduler::OnAccepted(uintptr_t id, const Active& active) {
  if (active.m_Request.mi32_Class == -1) m_Queue.push_back(id);
}

void ArrivalOrderScheduler::OnRemoved(uintptr_t id) {
  auto it = std::find(m_Queue.begin(), m_Queue.end(), id);
  if (it != m_Queue.end()) m_Queue.erase(it);
}

// ---- drives ----------------------------------------------------------------------

GenericScheduler* DriveSchedulers::Get(const std::string& path) {
  constexpr double kSeekRate = 100.0, kTransfer = 20.0, kSeek = 0.015;
  const size_t colon = path.find(':');
  std::lock_guard<std::mutex> lock(m_Mutex);
  // "C:/a" and "C:/b" share the scheduler keyed "C:", and paths without a colon share one too. The
  // map owns the schedulers, so returned pointers die with Clear.
  auto& slot = m_Schedulers[colon == std::string::npos ? std::string() : path.substr(0, colon + 1)];
  if (!slot) {
    slot = std::make_unique<GenericScheduler>(new DistanceCostModel(kSeekRate, kTransfer, kSeek), GenericScheduler::kChunkSize);
    slot->Start();
  }
  return slot.get();
}

void DriveSchedulers::Clear() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Schedulers.clear();
}

// ---- name prefixes -------------------------------------------------------------

void NamePrefixTable::Add(const char* name, uintptr_t value) {
  // The first value added under a name stays; later ones are ignored.
  if (!name) return;
  for (const auto& e : m_Entries)
    if (e.first == name) return;
  m_Entries.emplace_back(name, value);
}

// Compares at most length characters, so the text may be a shortened form: "da" with length 2
// finds "data". The earliest matching entry wins, and a length of 0 matches the first one. A
// result of 0 can also be a stored value.
uintptr_t NamePrefixTable::Find(const char* text, size_t length) const {
  if (!text) return 0;
  for (const auto& e : m_Entries) {
    const int r = mb_CaseSensitive ? std::strncmp(e.first.c_str(), text, length)
                                   : win32::_strnicmp(e.first.c_str(), text, length);
    if (r == 0) return e.second;
  }
  return 0;
}

}  // namespace DiskAccess
