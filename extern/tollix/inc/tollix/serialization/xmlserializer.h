#pragma once
// The XML form of the serializer: labels become element names, each value
// an empty element carrying it in the attribute "Data", each sub-object an
// element enclosing its values:
//   <?xml version="1.0" encoding="ISO-8859-1"?>
//   <!-- Version 3.0 DO NOT DELETE -->
//   <tollix_xmlserializer>
//   <ControllerSchemes>
//   <Count Data = "2" />
//   ...
//   </ControllerSchemes>
//   </tollix_xmlserializer>
// String values escape the double quote, "<", ">" and "&" so that every
// text reads back as written.
#include <cstdint>

#include "tollix/container/array.h"
#include "tollix/serialization/textserializer.h"
#include "tollix/string/tollixbasicstring.h"
#include "tollix/xml/xmlreader.h"

namespace Tollix {

class XmlFormatWriter : public TextFormatWriter {
 public:
  explicit XmlFormatWriter(MemInterface* allocator = nullptr);
  // Writes the root end tag and closes a file still open.
  ~XmlFormatWriter() override;

  bool Open(const char* fileName, uint32_t mode) override;
  void Close() override;
  void BeginSubObject() override;
  void EndSubObject() override;

 protected:
  void BeginValue(const Char* defaultLabel) override;
  void EndValue() override;
  void EndArray() override;
  void WriteStringValue(const Char* text, uint32_t count) override;

 private:
  struct LabelPair {
    const Char* label;
    const WChar* labelW;
  };

  // Checks a label used as a tag name (no spaces).
  const Char* TagName(const Char* label);
  void WriteEscaped(const Char* text, uint32_t length);

  Array<LabelPair> m_LabelStack;
};

class XmlFormatReader : public TextFormatReader {
 public:
  static constexpr uint32_t VERSION_BUFFER_SIZE = 80;
  static constexpr uint32_t DEFAULT_WIDE_CAPACITY = 140;

  explicit XmlFormatReader(MemInterface* allocator = nullptr);
  ~XmlFormatReader() override;

  // Loads the whole file, reads the version from its first comment and
  // parses it; false when any step fails or the root element
  // "tollix_xmlserializer" is missing or empty. The mode is not used.
  bool Open(const char* fileName, uint32_t mode) override;

  void Serialize(const WChar* text) override;
  WChar* Serialize(WChar* buffer, uint32_t nbMaxElement) override;
  void Serialize(const Char* text) override;
  // A stored text longer than the buffer is cut to nbMaxElement - 1
  // characters.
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
  // The label is only checked against the element read next.
  void SetLabel(const WChar* label) override;
  void SetLabel(const Char* label) override;
  void BeginSubObject() override;
  void EndSubObject() override;

  const XmlNode* GetCurrentNode() const { return m_currentXmlNode; }

 private:
  // The current element's "Data" text ("" when none), after the label check.
  const Char* BeginRead();
  // Moves to the next sibling (the last element of a level stays current)
  // and clears the pending label.
  void EndRead();
  template <class T>
  void ReadScalar(T& value);
  template <class T>
  void ReadArray(T* data, uint32_t nbElement);
  Char* ReadString(Char* buffer, uint32_t nbMaxElement);

  String m_StringTag;
  XmlReader m_Document;
  XmlNode* m_currentXmlNode = nullptr;
};

}  // namespace Tollix
