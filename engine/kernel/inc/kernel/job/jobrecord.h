#pragma once
// Job records, the frame a job's entry receives, gates, ranges and the
// fixed-size pools that hand out records.
#include <atomic>
#include <cstddef>
#include <cstdint>

class JobQueue;
class JobScheduler;
class ThreadWrapper;
struct JobRecord;

// The record a worker (or a helping owner thread) keeps while it serves
// queues.
struct JobWorker {
  ThreadWrapper* m_pWrapper;  // null for a helping owner thread
  JobScheduler* m_pScheduler;
  uint32_t m_Processor;
  JobQueue* m_pCurrent;  // the queue it serves now
  void* m_pScratch;      // 16-aligned
  uint32_t m_ScratchSize;
  JobQueue* m_pLast;  // the queue it served last
};

// What a job's entry receives. The entry sets m_Result (1 marks the job done
// for JobScheduler::WaitForRecord); it is stored in the record afterwards.
struct JobFrame {
  JobRecord* m_pJob;
  JobWorker* m_pWorker;
  void* m_pScratch;
  uint32_t* m_pResultWord;
  uint32_t m_Result;
  uint32_t m_Running;
};

using JobEntry = void (*)(JobFrame* frame);

// A parameter: a pointer or a value, and its byte size.
struct JobParam {
  uintptr_t m_Value;
  uintptr_t m_Size;
};

// A job: cleared, Init, parameters filled, then appended to a queue. Its
// address is its command word, so records are 128-aligned (the low bits of
// a command are its tag). Pointer-sized parameters make the 64-bit record
// 256 bytes, with room for the largest parameter list of the engine's jobs
// (ten pairs: the animation pose job with its library).
struct alignas(128) JobRecord {
  static constexpr uint32_t kMaxParams = 13;

  JobEntry m_Entry;
  uintptr_t m_UserWord;
  uint32_t m_InputBytes;
  uint32_t m_OutputBytes;
  uint32_t m_ScratchBytes;
  // Parameter groups: input count a, constants start (a), constants count c,
  // values start (a + c), values count n, outputs start (a + c + n), outputs
  // count b, total (a + c + n + b).
  uint8_t m_Groups[8];
  uint32_t m_ResultWord;  // written after the job ran; read atomically
  JobParam m_Params[kMaxParams];

  void Init(JobEntry entry, uint32_t values, uint32_t inputs, uint32_t outputs, uint32_t constants,
            uint32_t scratchBytes, uintptr_t userWord, uintptr_t spare);

  JobParam& Input(uint32_t i) { return m_Params[i]; }
  JobParam& Constant(uint32_t i) { return m_Params[m_Groups[1] + i]; }
  JobParam& Value(uint32_t i) { return m_Params[m_Groups[3] + i]; }
  JobParam& Output(uint32_t i) { return m_Params[m_Groups[5] + i]; }
  // Fill a parameter and count inputs and outputs in the totals.
  void SetInput(uint32_t i, const void* pointer, uintptr_t size);
  void SetConstant(uint32_t i, uintptr_t value, uintptr_t size);
  void SetValue(uint32_t i, uintptr_t value, uintptr_t size);
  void SetOutput(uint32_t i, void* pointer, uintptr_t size);

  uint32_t LoadResult() const;
  void StoreResult(uint32_t result);
};
static_assert(sizeof(JobRecord) == 256, "job records are 256 bytes on 64-bit");
static_assert(offsetof(JobRecord, m_Params) + 10 * sizeof(JobParam) <= sizeof(JobRecord),
              "a record holds ten pointer/size pairs");

// A gate in a queue's ring: the worker passes it only when the counter is 0,
// and re-arms it as it passes.
struct alignas(128) JobGate {
  uint32_t m_Counter;  // atomic
  uint32_t m_Rearm;
  JobQueue* m_pQueue;
  uint32_t m_Zero;
  uint8_t m_RearmFlag;
  uint8_t m_Waiting;  // the worker stalled at it
  uint8_t m_Workers;  // workers requested after it without automatic demand
};
static_assert(sizeof(JobGate) == 128);

// A range: jobs base + k * stride for k = 0 .. count - 1.
struct alignas(8) JobRange {
  uint32_t m_Count;
  uint32_t m_Stride;
  uint8_t* m_pBase;
};

// An entry of a buffer pool: an aligned buffer freed when the pool resets.
struct JobBuffer {
  uint32_t m_Size;
  uint32_t m_Alignment;
  void* m_pBuffer;
};
static_assert(sizeof(JobBuffer) == 16);

// Fixed-size blocks by index. A free block's first word holds the next free
// index; the chain ends with the high-water index. Not locked: each pool
// belongs to one thread (the shared pool to the scheduler's owner).
class JobPool {
 public:
  static constexpr uint32_t kSortPeriod = 50;

  // Header and blocks from the engine allocator (blocks aligned). Null when
  // either cannot be had.
  static JobPool* Create(uint32_t blockSize, uint32_t capacity, uint32_t alignment);
  static void Destroy(JobPool* pool);
  // Over blocks owned by someone else (the queue's gate records).
  void InitOver(void* blocks, uint32_t blockSize, uint32_t capacity);

  void* Allocate();
  void Free(void* block);
  // Every block free again, the list sorted.
  void Reset();
  // Relinks the free list in ascending order (nothing when already sorted).
  void Sort();

  uint32_t GetUsed() const { return m_Used; }
  uint32_t GetHighWater() const { return m_HighWater; }
  uint32_t GetCapacity() const { return m_Capacity; }
  uint32_t GetFreeHead() const { return m_FreeHead; }
  bool IsSorted() const { return m_Sorted != 0; }
  uint32_t GetBlockSize() const { return m_BlockSize; }
  void* GetBlock(uint32_t index) const { return m_pBlocks + static_cast<size_t>(index) * m_BlockSize; }
  uint32_t IndexOf(const void* block) const {
    return static_cast<uint32_t>((static_cast<const uint8_t*>(block) - m_pBlocks) / m_BlockSize);
  }

 private:
  uint32_t NextOf(uint32_t index) const;
  void SetNext(uint32_t index, uint32_t next);

  uint8_t* m_pBlocks = nullptr;
  uint32_t m_FreeHead = 0;
  uint32_t m_Used = 0;
  uint32_t m_HighWater = 0;
  uint32_t m_Capacity = 0;
  uint8_t m_Sorted = 1;
  uint8_t m_OwnsBlocks = 0;
  uint32_t m_BlockSize = 0;
};
