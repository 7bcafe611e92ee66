#pragma once
// The JSON printer's text buffer: a list of chunks (1000 bytes first, then
// twice the last chunk, or more when a reserve asks for it). Text already
// written never moves; getString copies it once.
#include <cstddef>
#include <cstdint>
#include <list>

#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/core/types/string.h"

namespace qelservices {

class StringWriter {
 public:
  static constexpr size_t kFirstChunkSize = 1000;

  StringWriter();
  ~StringWriter();
  StringWriter(const StringWriter&) = delete;
  StringWriter& operator=(const StringWriter&) = delete;

  void put(char c);
  void put(const char* text);
  // Room for n bytes at the write position (a new chunk when fewer remain);
  // null when no chunk could be had. At most n bytes are written there,
  // then commit gives the end of what was written.
  char* reserve(size_t n);
  void commit(const char* end);

  String getString();

  size_t getChunkCount() const { return m_chunkList.size(); }
  size_t getChunkSize(size_t index) const;

 private:
  struct Chunk {
    char* m_start;
    char* m_writePos;
    char* m_end;  // one byte past the end stays for the terminating zero
  };

  bool newChunk(size_t minimum);

  std::list<Chunk, ContainerAllocator<Chunk>> m_chunkList;
  size_t m_writingSize = 0;
};

}  // namespace qelservices
