#pragma once
// The transport's side of an entity: a reader hands out the request body
// from its position, a writer stores the response body at its position;
// both count the bytes into the request's transfer counters.
#include <atomic>
#include <cstdint>

#include "qelservices/core/http/httpentity.h"

namespace qelservices {

class HttpEntityReader : public RootObject {
 public:
  HttpEntityReader(const HttpEntityPtr& entity, std::atomic<uint32_t>* bytesSent)
      : m_entity(entity), m_bytesSent(bytesSent) {}

  // The next bytes to send, at most the maximum; empty when nothing is
  // left or (for a stream) nothing is buffered there yet.
  HttpEntityBuffer getNextBuffer(uint32_t maximum);
  // Moves past bytes handed out and counts them as sent.
  void consume(uint32_t count);
  // SEEK_SET (0) only: other origins fail the check and count from the
  // start. A negative offset, or one beyond 32 bits, gives false. Past the
  // end of a body whose size is known the position becomes the last byte
  // (0 for an empty body). A binary body answers true; a stream answers
  // true when its size is set and the position is at or past it, or when
  // the position lies within the buffered range (both ends included).
  bool seek(int64_t offset, int origin);

  uint32_t getPosition() const { return m_position; }
  // Bytes still to send (0 when the position is past the size).
  uint32_t getRemaining() const;
  const HttpEntityPtr& getEntity() const { return m_entity; }

 private:
  uint32_t m_position = 0;
  HttpEntityPtr m_entity;
  std::atomic<uint32_t>* m_bytesSent;
};

class HttpEntityWriter : public RootObject {
 public:
  HttpEntityWriter(const HttpEntityPtr& entity, std::atomic<uint32_t>* bytesReceived)
      : m_entity(entity), m_bytesReceived(bytesReceived) {}

  // Stores as many of the bytes as the entity takes (all of them for a
  // binary body that can grow) and returns that count.
  uint32_t write(const void* data, uint32_t size);

  uint32_t getPosition() const { return m_position; }
  const HttpEntityPtr& getEntity() const { return m_entity; }

 private:
  uint32_t m_position = 0;
  HttpEntityPtr m_entity;
  std::atomic<uint32_t>* m_bytesReceived;
};

}  // namespace qelservices
