#pragma once
// A script data object: the name of a script model, the model's class
// descriptor and the serialised data of the model's instance, read from a
// resource (inline, or from a referenced ".reflx" resource). Dialog entries
// and the movie text translator each hold one.
#include <cstdint>
#include <string>

#include "kernel/big/key.h"
#include "world/modifier.h"

class StreamReader;
namespace big {
class FileHeader;
}
namespace com {
struct ClassDescriptor;
}

namespace ui {

class ScriptDataObject final : public Modifier {
 public:
  // Longest model name read (with its terminator).
  static constexpr uint32_t kMaxModelName = 128;
  // Resource type row of the referenced data (".reflx").
  static constexpr uint32_t kReflxTypeIndex = 92;
  // The type word that says the data lives in a referenced resource.
  static constexpr uint32_t kTypeReferenced = 5;

  ScriptDataObject() = default;
  ~ScriptDataObject() override;

  // Reads the object of the key (file header, common modifier header, then
  // the body); false, and the object left empty, when the resource does
  // not open or is damaged.
  bool Load(big::Key key);
  // The body after the headers; references (type 5) come from the header.
  bool ReadBody(StreamReader& reader, const big::FileHeader& header);
  // A chunk header (id, size whose bit 31 must be clear) and that many
  // bytes, which replace the data; false on a short or damaged chunk (the
  // old data is then dropped).
  bool ReadData(StreamReader& reader);

  // Stores the model name and looks its class up; no class, no model.
  void SetModelName(const char* name);
  void SetModel();
  void ClearModel() { mp_ModelClass = nullptr; }
  // Drops the data and the model.
  void Clear();

  const std::string& GetModelName() const { return m_ModelName; }
  com::ClassDescriptor* GetModelClass() const { return mp_ModelClass; }
  uint32_t GetTypeWord() const { return mu32_Type; }
  uint32_t GetDataChunk() const { return mu32_DataChunk; }
  const uint8_t* GetData() const { return mp_Data; }
  uint32_t GetDataSize() const { return mu32_DataSize; }

 private:
  void FreeData();

  std::string m_ModelName;
  com::ClassDescriptor* mp_ModelClass = nullptr;
  uint32_t mu32_Type = 0;
  uint32_t mu32_DataChunk = 0;
  uint8_t* mp_Data = nullptr;
  uint32_t mu32_DataSize = 0;
};

}  // namespace ui
