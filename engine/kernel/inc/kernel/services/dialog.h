#pragma once
// The dialog tables and dialog resources that the dialog facade walks, and
// the services of the dialog library it calls. Bound by the application
// shell from the implementation "dialog::Services"; null while absent.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"

namespace dialog {

struct Part {
  big::Key m_Key;
};
struct Line {
  big::Key m_Key;
  uint32_t mu32_PartCount;
  const Part* mp_Parts;
};
struct Entry {
  big::Key m_Key;
  uint32_t mu32_LineCount;
  const Line* mp_Lines;
};
struct Table {
  uint32_t mu32_Count;
  const Entry* mp_Entries;
};

// The entry of a key: speaker word and two 16-bit attributes.
struct Record {
  uint32_t mu32_Speaker;
  uint16_t mu16_Attribute0;
  uint16_t mu16_Attribute1;
};

class ServicesInterface : public com::Component {
 public:
  // DialogSDK::FindById and DialogSDK::FillText (returns the length).
  virtual const Record* FindById(const Table* table, big::Key key) = 0;
  virtual uint32_t FillText(void* textObject, const Record* record) = 0;
  // A loaded dialog resource (the object of a key).
  virtual float GetDuration(void* resource) = 0;
  virtual uint32_t GetTextLength(void* resource, int32_t language) = 0;
  virtual const char16_t* GetText(void* resource, int32_t language) = 0;
  // Its first named entry; false when it has none.
  virtual bool GetFirstNamedEntry(void* resource, const char** name, uint32_t* value) = 0;
  virtual int32_t GetVoiceWord(void* resource, int32_t language) = 0;
  virtual int32_t GetWord(void* resource, uint32_t which) = 0;
};
extern com::InterfacePointer<ServicesInterface> g_pServices;

}  // namespace dialog
