#pragma once
// The line-oriented text form of the serializer: two comment lines, then
// one line per value ("Label = value") and one per nested sub-object
// ("[Label]"), indented two spaces per level:
//   // This file has been generated with the TOLLIX Text Serializer
//   // Version 3.0
//   Count = 2
//   [Scheme]
//     Axis = {0.5, 1.0, 2.0}
// Strings are stored as a 4-byte length (little-endian) and their bytes.
// These classes are also the bases of the XML serializer.
#include <cstdint>

#include "tollix/serialization/serializer.h"
#include "tollix/stream/stdstream.h"

namespace Tollix {

class TextFormatWriter : public Serializer {
 public:
  explicit TextFormatWriter(MemInterface* allocator = nullptr);
  ~TextFormatWriter() override;

  // Creates the file (or appends with File::APPEND) and writes the header.
  bool Open(const char* fileName, uint32_t mode) override;
  void Close() override;

  void Serialize(const WChar* text) override;
  WChar* Serialize(WChar* buffer, uint32_t nbMaxElement) override;
  void Serialize(const Char* text) override;
  Char* Serialize(Char* buffer, uint32_t nbMaxElement) override;
  void Serialize(bool& value) override;
  void Serialize(double& value) override;
  void Serialize(float& value) override;
  void Serialize(int64_t& value) override;
  void Serialize(uint64_t& value) override;
  void Serialize(int32_t& value) override;
  void Serialize(uint32_t& value) override;
  void Serialize(int16_t& value) override;
  void Serialize(uint16_t& value) override;
  void Serialize(int8_t& value) override;
  void Serialize(uint8_t& value) override;
  void SerializeArray(bool* data, uint32_t nbElement) override;
  void SerializeArray(double* data, uint32_t nbElement) override;
  void SerializeArray(float* data, uint32_t nbElement) override;
  void SerializeArray(int64_t* data, uint32_t nbElement) override;
  void SerializeArray(uint64_t* data, uint32_t nbElement) override;
  void SerializeArray(int32_t* data, uint32_t nbElement) override;
  void SerializeArray(uint32_t* data, uint32_t nbElement) override;
  void SerializeArray(int16_t* data, uint32_t nbElement) override;
  void SerializeArray(uint16_t* data, uint32_t nbElement) override;
  void SerializeArray(int8_t* data, uint32_t nbElement) override;
  void SerializeArray(uint8_t* data, uint32_t nbElement) override;
  void SerializeBytes(uint8_t* data, uint32_t nbElement) override;
  // A label must not hold "="; a narrow and a wide label replace each other.
  void SetLabel(const WChar* label) override;
  void SetLabel(const Char* label) override;
  void BeginSubObject() override;
  void EndSubObject() override;

  int32_t GetDepth() const { return m_Depth; }
  uint32_t GetCurrentColumn() const { return m_CurrentTab; }

 protected:
  // symbolOffset: the first character of the 6-bit symbols of wide strings.
  TextFormatWriter(MemInterface* allocator, Char symbolOffset);

  // The format's steps; the XML writer replaces some of them.
  virtual void BeginValue(const Char* defaultLabel);
  virtual void EndValue();
  virtual void BeginArray(const Char* defaultLabel);
  virtual void EndArray();
  virtual void Indent();
  virtual void WriteWideString(const WChar* text, uint32_t length);
  // count: the number of characters to store (the text writer stores the
  // count given, the XML writer the text's own length).
  virtual void WriteStringValue(const Char* text, uint32_t count);

  bool IsFileOpen() const { return m_Stream.GetFile() != nullptr; }
  void Write(const Char* text) { m_Stream.WriteString(text); }
  void WriteSpaces(uint32_t count);
  // The pending label's text (a wide label reduced to its low bytes), or
  // null when none is pending.
  const Char* PendingLabel();
  void ClearLabels() {
    m_pLabel = nullptr;
    m_pLabelW = nullptr;
  }
  // Reduces a wide label to its low bytes (at most 255) into m_LabelBuffer.
  const Char* NarrowLabel(const WChar* label);

  const Char* m_pLabel = nullptr;
  const WChar* m_pLabelW = nullptr;
  OutStdStream m_Stream;
  int32_t m_Depth = -1;
  uint32_t m_CurrentTab = 0;
  Char m_SymbolOffset;
  Char m_LabelBuffer[256] = {};

 private:
  template <class T>
  void WriteScalar(T value);
  template <class T>
  void WriteArray(const Char* name, const T* data, uint32_t nbElement);
};

class TextFormatReader : public Serializer {
 public:
  static constexpr uint32_t LINE_BUFFER_SIZE = 512;
  // Files of this major version and above are refused.
  static constexpr uint8_t MAJOR_VERSION_LIMIT = 4;

  explicit TextFormatReader(MemInterface* allocator = nullptr);
  ~TextFormatReader() override;

  // False with the library error Corrupted for a missing version line and
  // WrongVersion for a major version of 4 or above.
  bool Open(const char* fileName, uint32_t mode) override;
  void Close() override;

  void Serialize(const WChar* text) override;
  WChar* Serialize(WChar* buffer, uint32_t nbMaxElement) override;
  void Serialize(const Char* text) override;
  Char* Serialize(Char* buffer, uint32_t nbMaxElement) override;
  void Serialize(bool& value) override;
  void Serialize(double& value) override;
  void Serialize(float& value) override;
  void Serialize(int64_t& value) override;
  void Serialize(uint64_t& value) override;
  void Serialize(int32_t& value) override;
  void Serialize(uint32_t& value) override;
  void Serialize(int16_t& value) override;
  void Serialize(uint16_t& value) override;
  void Serialize(int8_t& value) override;
  void Serialize(uint8_t& value) override;
  void SerializeArray(bool* data, uint32_t nbElement) override;
  void SerializeArray(double* data, uint32_t nbElement) override;
  void SerializeArray(float* data, uint32_t nbElement) override;
  void SerializeArray(int64_t* data, uint32_t nbElement) override;
  void SerializeArray(uint64_t* data, uint32_t nbElement) override;
  void SerializeArray(int32_t* data, uint32_t nbElement) override;
  void SerializeArray(uint32_t* data, uint32_t nbElement) override;
  void SerializeArray(int16_t* data, uint32_t nbElement) override;
  void SerializeArray(uint16_t* data, uint32_t nbElement) override;
  void SerializeArray(int8_t* data, uint32_t nbElement) override;
  void SerializeArray(uint8_t* data, uint32_t nbElement) override;
  void SerializeBytes(uint8_t* data, uint32_t nbElement) override;
  // Labels are not used when reading text.
  void SetLabel(const WChar*) override {}
  void SetLabel(const Char*) override {}
  void BeginSubObject() override;
  void EndSubObject() override;

 protected:
  bool IsFileOpen() const { return m_Stream.GetFile() != nullptr; }

 private:
  // Fills the line buffer; the skipping form passes blanks, control bytes
  // and bytes 128-255 before the first character.
  void ReadLine(bool raw);
  Char At(uint32_t i) const { return i < m_LineLength ? m_InputBuffer[i] : Char(0); }
  Char Current() const { return At(m_Position); }
  void SeekValue();
  void SkipNumber();
  void SkipSpaces();
  // Moves to the next element of an array, reading the continuation line
  // when the current one is used up. letters: stop at a letter (Bool).
  void SkipToElement(bool letters);
  bool ReadBool();
  double ReadFloat();
  // One byte of a string value: the rest of the line, its line end, then
  // the stream.
  bool NextStringByte(uint8_t* byte);
  // Reads a string value into buffer (null: allocated and grown as needed).
  Char* ReadString(Char* buffer, uint32_t nbMaxElement);
  template <class T>
  void ReadScalar(T& value);
  template <class T>
  void ReadArray(T* data, uint32_t nbElement);
  template <class T>
  void ReadElement(T& value);

  Char m_InputBuffer[LINE_BUFFER_SIZE] = {};
  uint32_t m_Position = 0;
  uint32_t m_LineLength = 0;
  uint8_t m_LineEnd = 0;  // the '\n' or '\r' that ended the line, 0 when none
  InStdStream m_Stream;
  int32_t m_Depth = -1;
};

}  // namespace Tollix
