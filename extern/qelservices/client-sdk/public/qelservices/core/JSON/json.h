#pragma once
// Parsed JSON: a Json is a shared handle on a parsed document and one of
// its items. Copies share the document; a text that does not parse gives a
// handle without item, and every lookup on it gives another such handle.
//
//   Json body(text);
//   if (body["sessionId"].getType() == JsonType_String) id = body["sessionId"].getValueString();
#include <cstdint>
#include <ostream>
#include <vector>

#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/core/memory/refcountedobject.h"
#include "qelservices/core/memory/smartpointer.h"
#include "qelservices/core/types/string.h"

struct cJSON;

namespace qelservices {

enum JsonType : int32_t {
  JsonType_Invalid = -1,
  JsonType_False = 0,
  JsonType_True = 1,
  JsonType_Null = 2,
  JsonType_Number = 3,
  JsonType_String = 4,
  JsonType_Array = 5,
  JsonType_Object = 6,
};

// Owns one tree; the last reference deletes it.
class JsonHolder : public RefCountedObject {
 public:
  explicit JsonHolder(cJSON* root) : m_root(root) {}
  ~JsonHolder() override;
  cJSON* getRoot() const { return m_root; }

 private:
  cJSON* m_root;
};

class Json {
 public:
  Json() = default;
  // Parses the text (anything after the value is ignored).
  explicit Json(const String& text);
  Json(const SmartPointer<JsonHolder>& holder, const cJSON* item) : m_holder(holder), m_item(item) {}

  // One value; with requireEnd, anything but whitespace after it fails.
  static Json parseWithOpts(const String& text, bool requireEnd);

  bool isValid() const { return m_item != nullptr; }
  // JsonType_Invalid for a handle without item.
  JsonType getType() const;
  String getKeyName() const;

  // The first member of that name, names compared without regard to ASCII
  // letter case; a handle without item when there is none.
  Json operator[](const String& key) const;
  Json operator[](const char* key) const { return (*this)[String(key)]; }
  // The members or elements in document order.
  std::vector<Json, ContainerAllocator<Json>> getItems() const;

  int32_t getValueInteger() const;
  double getValueDouble() const;
  String getValueString() const;
  // True when the item is true or false, stored in value; else value stays.
  bool getValueBoolean(bool& value) const;

  // A new document holding a copy of this item.
  Json copy() const;
  // The empty text for a handle without item.
  String renderText(bool formatted = false) const;

  const cJSON* getItem() const { return m_item; }

 private:
  SmartPointer<JsonHolder> m_holder;
  const cJSON* m_item = nullptr;
};

// The item printed unformatted; nothing for a handle without item.
std::ostream& operator<<(std::ostream& stream, const Json& json);

// The client's allocation hooks for the JSON library (process-wide). The
// host installs them once before the first document exists and removes
// them after the last one is gone; installing over installed hooks writes a
// warning to the standard output.
void setJsonMemoryHooks();
void resetJsonMemoryHooks();
bool areJsonMemoryHooksInstalled();

}  // namespace qelservices
