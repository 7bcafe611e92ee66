#pragma once
// Bodies of requests and responses. An entity hands out views of its bytes
// by body offset: read views of what it holds, write views of room for
// what arrives. Offsets and sizes are 32-bit, so no body reaches 4 GB.
#include <cstdint>

#include "qelservices/core/memory/refcountedobject.h"
#include "qelservices/core/memory/rootobject.h"
#include "qelservices/core/memory/smartpointer.h"
#include "qelservices/core/types/string.h"

namespace qelservices {

// A view: data, size and the count already filled (0 unless a stream
// buffer passes its own). A size without data is refused: the view is
// then empty.
class HttpEntityBuffer {
 public:
  HttpEntityBuffer() = default;
  HttpEntityBuffer(void* data, uint32_t size, uint32_t filled = 0);

  void set(void* data, uint32_t size);
  bool isEmpty() const { return m_size == 0; }

  unsigned char* m_data = nullptr;
  uint32_t m_size = 0;
  uint32_t m_filled = 0;
};

class HttpEntity : public RefCountedObject {
 public:
  enum ContentType : int32_t {
    Text = 0,
    Binary = 1,
    Stream = 2,
  };

  explicit HttpEntity(ContentType type) : m_contentType(type) {}

  ContentType getContentType() const { return m_contentType; }
  virtual uint32_t getSize() const = 0;
  // Stored bytes from the offset; may be shorter than asked, or empty.
  virtual HttpEntityBuffer getReadBuffer(uint32_t offset, uint32_t size) = 0;
  // Room for bytes from the offset; may be shorter than asked, or empty.
  virtual HttpEntityBuffer getWriteBuffer(uint32_t offset, uint32_t size) = 0;

  // The whole body as text; empty for a stream.
  String getText();

 protected:
  ~HttpEntity() override = default;

 private:
  ContentType m_contentType;
};

using HttpEntityPtr = SmartPointer<HttpEntity>;

// A body held in memory in one block that grows as bytes arrive.
class HttpBinaryEntity : public HttpEntity {
 public:
  HttpBinaryEntity() : HttpEntity(Binary) {}
  // A text body (content type Text) holding the text's bytes.
  explicit HttpBinaryEntity(const String& text);

  uint32_t getSize() const override { return m_size; }
  HttpEntityBuffer getReadBuffer(uint32_t offset, uint32_t size) override;
  // Grows the entity to offset + size first, so the view always takes the
  // whole write; empty (after a check) when that end passes 4 GB or the
  // memory is not there.
  HttpEntityBuffer getWriteBuffer(uint32_t offset, uint32_t size) override;

  // Keeps the first min(old, new) bytes; bytes beyond the old size are not
  // cleared; 0 frees the block. False when the memory is not there (the
  // entity is then unchanged).
  bool resize(uint32_t size);
  bool setData(const void* bytes, uint32_t size);
  bool setData(const String& text);

 protected:
  ~HttpBinaryEntity() override;

 private:
  // Room is kept beyond the size so a body that arrives in many pieces is
  // not copied once per piece.
  bool reserve(uint32_t capacity);

  unsigned char* m_block = nullptr;
  uint32_t m_size = 0;
  uint32_t m_capacity = 0;
};

}  // namespace qelservices
