#pragma once
// Stored script data objects for the tests of their reading and of their
// instances.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "kernel/config/configtext.h"
#include "testsupport/resource/resourcetestutil.h"
#include "ui/scriptdataobject.h"

namespace uitest {

// Replaces the configuration with the text (script models are named after
// the first library of "AI_LibrariesList"); the test frees it at its end.
inline void LoadConfig(const char* text) {
  CFG_Free(0);
  CFG_LoadText(text, static_cast<uint32_t>(std::strlen(text)));
}

// A stored script data object: the common modifier header (the old form),
// the type word, the model name and, unless referenced, the data chunk.
inline std::vector<uint8_t> ScriptDataFile(uint32_t type, const std::string& model, const std::vector<uint8_t>& data,
                                           std::initializer_list<big::Key> refs = {}, uint32_t declaredSize = 0) {
  testsupport::ResourceFileWriter w(testsupport::TypeKey("SDO_"), 1);
  w.U32(0x5).U16(0).U16(0);
  w.U32(type);
  if (type != 0) {
    w.U32(static_cast<uint32_t>(model.size() + 1)).Bytes(model.c_str(), model.size() + 1);
    if (type != ui::ScriptDataObject::kTypeReferenced) {
      w.U32(0xC4A7).U32(declaredSize ? declaredSize : static_cast<uint32_t>(data.size()));
      w.Bytes(data.data(), data.size());
    }
  }
  for (big::Key k : refs) w.AddRef(k);
  return w.Build();
}

}  // namespace uitest
