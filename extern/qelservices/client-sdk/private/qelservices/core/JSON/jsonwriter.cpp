/*
 * Builds a JSON tree through assignments to keyed handles. The root writer creates the tree;
 * operator[] returns a handle made of the shared holder, the parent object and a key, whether or
 * not the member exists yet. Assigning to the handle creates a cJSON node and passes it to assign,
 * which attaches it to the parent under that key. The handles share one tree, so an item is looked
 * up again by key before use rather than trusted from an earlier call.
 */
#include "qelservices/core/JSON/jsonwriter.h"

#include <cjson/cJSON.h>

#include "qelservices/core/JSON/jsonprinter.h"
#include "qelservices/core/helpers/check.h"

namespace qelservices {

// Any kind other than Kind_Array makes an object. If an allocation fails, m_item is not set here.
JsonWriter::JsonWriter(int32_t kind) {
  cJSON* root = kind == Kind_Array ? cJSON_CreateArray() : cJSON_CreateObject();
  if (!root) return;
  m_json = SmartPointer<JsonHolder>(new JsonHolder(root));
  if (!m_json) {
    cJSON_Delete(root);
    return;
  }
  m_item = root;
}

JsonWriter::JsonWriter(const SmartPointer<JsonHolder>& holder, cJSON* item, cJSON* parent, const String& key)
    : m_json(holder), m_item(item), m_parent(parent), m_key(key) {}

cJSON* JsonWriter::currentItem() const {
  // A member is found again by its key: another handle may have replaced it.
  if (m_parent) return cJSON_GetObjectItem(m_parent, m_key.getUtf8());
  return m_item;
}

// For w["a"]["b"] = 1 on an empty root, the first access returns a handle with no item, the second
// creates object a in the root and returns a handle for b, and the assignment adds the number to
// a. Reading a missing key once adds nothing.
JsonWriter JsonWriter::operator[](const String& key) {
  m_item = currentItem();
  if (!check(!m_item || cJSON_IsObject(m_item), "m_item == NULL || m_item->type == cJSON_Object",
             "JsonWriter operator[] only allowed on object."))
    return JsonWriter(m_json, nullptr, nullptr, key);
  if (!m_item) {
    // Creates the object on the way: the chained access a, then b, makes a.
    if (!check(m_parent && cJSON_IsObject(m_parent), "m_parent != NULL && m_parent->type == cJSON_Object",
               "JsonWriter operator[] only allowed on object."))
      return JsonWriter(m_json, nullptr, nullptr, key);
    cJSON* object = cJSON_CreateObject();
    if (!object || !cJSON_AddItemToObject(m_parent, m_key.getUtf8(), object)) {
      // object may be null here, which cJSON_Delete accepts.
      cJSON_Delete(object);
      return JsonWriter(m_json, nullptr, nullptr, key);
    }
    m_item = object;
  }
  return JsonWriter(m_json, cJSON_GetObjectItem(m_item, key.getUtf8()), m_item, key);
}

// Takes ownership of value: it ends up in the tree or is deleted, so callers never free it.
JsonWriter& JsonWriter::assign(cJSON* value) {
  if (!value) return *this;
  // Without an object to hold it the value has no place: it is refused.
  if (!check(m_parent && cJSON_IsObject(m_parent), "m_parent != NULL && m_parent->type == cJSON_Object",
             "JsonWriter operator= only allowed on sub elements of object.")) {
    cJSON_Delete(value);
    return *this;
  }
  // An existing member is replaced, because adding the same key again would leave two members with
  // that name.
  const bool replaced = currentItem() ? cJSON_ReplaceItemInObject(m_parent, m_key.getUtf8(), value)
                                      : cJSON_AddItemToObject(m_parent, m_key.getUtf8(), value);
  if (!replaced) {
    cJSON_Delete(value);
    return *this;
  }
  m_item = value;
  return *this;
}

JsonWriter& JsonWriter::operator=(bool value) { return assign(cJSON_CreateBool(value)); }
JsonWriter& JsonWriter::operator=(int32_t value) { return assign(cJSON_CreateNumber(value)); }
JsonWriter& JsonWriter::operator=(double value) { return assign(cJSON_CreateNumber(value)); }
JsonWriter& JsonWriter::operator=(const char* value) { return assign(cJSON_CreateString(value ? value : "")); }
JsonWriter& JsonWriter::operator=(const String& value) { return assign(cJSON_CreateString(value.getUtf8())); }

JsonWriter& JsonWriter::operator=(const Json& value) {
  if (!check(value.isValid(), "!json.isEmpty()", "Cannot insert empty Json.")) return *this;
  // The item belongs to another tree, so a deep copy is attached and the source keeps its own.
  return assign(cJSON_Duplicate(value.getItem(), true));
}

// The array is completed before it is attached; if a number cannot be made, the existing member
// stays as it was.
JsonWriter& JsonWriter::operator=(const std::vector<int32_t>& values) {
  cJSON* array = cJSON_CreateArray();
  if (!array) return *this;
  for (int32_t v : values) {
    cJSON* number = cJSON_CreateNumber(v);
    if (!number || !cJSON_AddItemToArray(array, number)) {
      cJSON_Delete(number);
      cJSON_Delete(array);
      return *this;
    }
  }
  return assign(array);
}

// Points into the live tree and shares its holder; Json::copy gives an independent tree.
Json JsonWriter::getJson() const { return Json(m_json, currentItem()); }

String JsonWriter::renderText(bool formatted) const {
  const cJSON* item = currentItem();
  return item ? printJson(item, formatted) : String();
}

}  // namespace qelservices
