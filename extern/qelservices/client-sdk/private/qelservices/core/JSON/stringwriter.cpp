/*
 * Collects text in a list of growing chunks and joins them once at the end, so text already
 * written is never moved while writing. Callers either put characters, or reserve a run of bytes,
 * write into it and commit its end. Both work on the last chunk, so a reservation must be
 * committed before anything else is written.
 */
#include "qelservices/core/JSON/stringwriter.h"

#include <cstring>

#include "qelservices/core/helpers/check.h"
#include "qelservices/core/memory/arrays.h"

namespace qelservices {

StringWriter::StringWriter() { newChunk(0); }

StringWriter::~StringWriter() {
  for (Chunk& chunk : m_chunkList) arrayFree(chunk.m_start);
}

size_t StringWriter::getChunkSize(size_t index) const {
  auto it = m_chunkList.begin();
  std::advance(it, index);
  return static_cast<size_t>(it->m_end - it->m_start);
}

// Each chunk doubles the size of the last one, or takes minimum if that is larger. One byte beyond
// m_end is allocated, so a terminator fits even in a full chunk.
bool StringWriter::newChunk(size_t minimum) {
  size_t size = kFirstChunkSize;
  if (!m_chunkList.empty()) {
    Chunk& last = m_chunkList.back();
    *last.m_writePos = 0;
    size = 2 * static_cast<size_t>(last.m_end - last.m_start);
  }
  if (size < minimum) size = minimum;
  if (size >= UINT32_MAX) return false;
  char* start = static_cast<char*>(arrayAlloc(static_cast<uint32_t>(size + 1), 1, 1));
  if (!start) return false;
  m_chunkList.push_back(Chunk{start, start, start + size});
  return true;
}

void StringWriter::put(char c) {
  if (m_chunkList.empty() || m_chunkList.back().m_writePos == m_chunkList.back().m_end) {
    if (!newChunk(0)) return;
  }
  *m_chunkList.back().m_writePos++ = c;
}

void StringWriter::put(const char* text) {
  while (text && *text) put(*text++);
}

// A run is never split: if the last chunk has too little room, its rest stays unused. getString
// copies only up to each m_writePos, so no gap appears in the result.
char* StringWriter::reserve(size_t n) {
  if (m_chunkList.empty() || static_cast<size_t>(m_chunkList.back().m_end - m_chunkList.back().m_writePos) < n) {
    if (!newChunk(n)) {
      m_writingSize = 0;
      return nullptr;
    }
  }
  m_writingSize = n;
  return m_chunkList.back().m_writePos;
}

void StringWriter::commit(const char* end) {
  if (m_chunkList.empty()) return;
  Chunk& last = m_chunkList.back();
  // An end before m_writePos wraps to a huge value and so fails the check as well.
  const size_t written = static_cast<size_t>(end - last.m_writePos);
  if (check(written <= m_writingSize,
            "static_cast<size_t>(end - m_chunkList.back().m_writePos) <= m_writingSize",
            "The length of the actual written string is above the allocated length. Memory corruption may occur."))
    last.m_writePos += written;
  m_writingSize = 0;
}

// The first pass terminates and measures the chunks, the second copies them into one buffer. An
// empty writer gives an empty String.
String StringWriter::getString() {
  size_t total = 0;
  for (Chunk& chunk : m_chunkList) {
    *chunk.m_writePos = 0;
    total += static_cast<size_t>(chunk.m_writePos - chunk.m_start);
  }
  if (total == 0) return String();
  if (total >= UINT32_MAX) return String();
  char* buffer = static_cast<char*>(arrayAlloc(static_cast<uint32_t>(total + 1), 1, 1));
  if (!buffer) return String();
  char* dst = buffer;
  for (const Chunk& chunk : m_chunkList) {
    const size_t used = static_cast<size_t>(chunk.m_writePos - chunk.m_start);
    std::memcpy(dst, chunk.m_start, used);
    dst += used;
  }
  *dst = 0;
  check(static_cast<size_t>(dst - buffer) == total, "static_cast<size_t>(dst - result) == bufSize",
        "Rendered string has an unexpected length. Memory corruption may occur.");
  String result(buffer, total);
  arrayFree(buffer);
  return result;
}

}  // namespace qelservices
