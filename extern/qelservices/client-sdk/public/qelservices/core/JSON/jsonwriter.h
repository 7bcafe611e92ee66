#pragma once
// Builder of one JSON document: an object (or, with kind 1, an array).
// Member access creates objects on the way, so
//
//   JsonWriter body;
//   body["a"]["b"] = 5;          // {"a":{"b":5}}
//
// Values may be assigned only below an object; assigning to a member that
// exists replaces it (names compared without regard to ASCII letter case).
#include <cstdint>
#include <vector>

#include "qelservices/core/JSON/json.h"

namespace qelservices {

class JsonWriter {
 public:
  enum Kind : int32_t { Kind_Object = 0, Kind_Array = 1 };

  explicit JsonWriter(int32_t kind = Kind_Object);

  JsonWriter operator[](const String& key);
  JsonWriter operator[](const char* key) { return (*this)[String(key)]; }

  JsonWriter& operator=(bool value);
  JsonWriter& operator=(int32_t value);
  JsonWriter& operator=(double value);
  JsonWriter& operator=(const char* value);
  JsonWriter& operator=(const String& value);
  JsonWriter& operator=(const Json& value);
  JsonWriter& operator=(const std::vector<int32_t>& values);

  // The document (or this member) as a Json value sharing the tree.
  Json getJson() const;
  String renderText(bool formatted = false) const;

 private:
  JsonWriter(const SmartPointer<JsonHolder>& holder, cJSON* item, cJSON* parent, const String& key);
  JsonWriter& assign(cJSON* value);
  cJSON* currentItem() const;

  SmartPointer<JsonHolder> m_json;
  cJSON* m_item = nullptr;
  cJSON* m_parent = nullptr;
  String m_key;
};

}  // namespace qelservices
