#pragma once
// Streams that own a 64 KB page buffer from an allocator (the library's
// default allocator when none is given).
#include <cstdint>

#include "tollix/memory/meminterface.h"
#include "tollix/stream/stream.h"

namespace Tollix {

inline constexpr uint32_t STD_STREAM_PAGE_SIZE = 65536;

class InStdStream : public InStream {
 public:
  explicit InStdStream(const char* path = nullptr, MemInterface* allocator = nullptr);
  ~InStdStream() override;

 private:
  MemInterface* m_Allocator;
  void* m_pPageBuffer;
};

class OutStdStream : public OutStream {
 public:
  explicit OutStdStream(const char* path = nullptr, MemInterface* allocator = nullptr);
  ~OutStdStream() override;

 private:
  MemInterface* m_Allocator;
  void* m_pPageBuffer;
};

}  // namespace Tollix
