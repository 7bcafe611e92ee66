#pragma once
// Counted script strings: UTF-8 text with a UTF-16 copy and the length in
// UTF-16 units made on first need, and a cached atom when the string has
// been used as a name. A null record, or a record without text, is the
// empty string.
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"

namespace plyx {

struct ScriptAtom;

struct ScriptString {
  ScriptAtom* atom = nullptr;
  MemContext* context = nullptr;
  char* utf8 = nullptr;
  char16_t* wide = nullptr;
  uint32_t length = 0;  // 0: not computed yet
  int32_t refCount = 1;

  // A new record (count 1) holding a copy of the text; null when out of
  // memory.
  static ScriptString* Create(MemContext* context, const char* utf8);
  void AddRef() { ++refCount; }
  void Release();
  uint32_t GetLength();
  // The UTF-16 copy, made on first use; null for the empty string or when
  // out of memory.
  const char16_t* GetWide();
  void DropWide();
  void DropAtom();
};

// {context, counted record}; the handle owns its reference.
class ScriptStringHandle {
 public:
  explicit ScriptStringHandle(MemContext* context) : context_(context) {}
  ~ScriptStringHandle() { Release(); }
  ScriptStringHandle(const ScriptStringHandle&) = delete;
  ScriptStringHandle& operator=(const ScriptStringHandle&) = delete;

  MemContext* Context() const { return context_; }
  ScriptString* Record() const { return record_; }
  const char* Chars() const { return record_ && record_->utf8 ? record_->utf8 : ""; }
  bool IsEmpty() const { return !record_ || !record_->utf8; }
  uint32_t Length() const { return record_ ? record_->GetLength() : 0; }

  bool FromUtf8(const char* text);
  bool FromWide(const char16_t* text);
  void FromRecord(ScriptString* record);
  // Takes over a reference the caller holds.
  void Adopt(ScriptString* record);
  void Release();
  void Assign(const ScriptStringHandle& other) { FromRecord(other.record_); }
  bool Concat(const ScriptStringHandle& other, ScriptStringHandle* out) const;
  bool Append(const ScriptStringHandle& other);
  bool Equals(const ScriptStringHandle& other) const { return Compare(other) == 0; }
  int32_t Compare(const ScriptStringHandle& other) const;
  bool Substring(int32_t start, int32_t end, ScriptStringHandle* out) const;
  bool RangeEquals(int32_t start, int32_t end, const ScriptStringHandle& other) const;
  double CharCodeAt(int32_t index) const;
  bool MakeUnique();
  bool ToUpper() { return ConvertCase(true); }
  bool ToLower() { return ConvertCase(false); }

 private:
  bool ConvertCase(bool upper);

  MemContext* context_;
  ScriptString* record_ = nullptr;
};

}  // namespace plyx
