/*
 * Wraps cJSON trees in read-only values that share ownership. Parsing or copying produces a root,
 * holdTree gives it to a JsonHolder, and each Json derived from it carries that holder plus a
 * pointer to its own item. A child value thus keeps the whole tree alive. Failed lookups and type
 * mismatches give an empty or zero value, so accesses can be chained without tests in between. The
 * hook functions at the end switch the allocator that cJSON uses for the whole process.
 */
#include "qelservices/core/JSON/json.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <cstdio>

#include "qelservices/core/JSON/jsonprinter.h"
#include "qelservices/core/memory/memory.h"

namespace qelservices {

namespace {

std::atomic<bool> g_hooksInstalled{false};

void* jsonAlloc(size_t size) {
  return memAlloc(size, alignof(std::max_align_t), MemCategory_Array);
}

void jsonFree(void* block) { memFree(block, MemCategory_FreeArray); }

// Takes over root in either case: the holder owns it, or it is deleted here and the caller gets an
// empty pointer.
SmartPointer<JsonHolder> holdTree(cJSON* root) {
  SmartPointer<JsonHolder> holder(new JsonHolder(root));
  // Without a holder the tree would have no owner.
  if (!holder && root) cJSON_Delete(root);
  return holder;
}

}  // namespace

JsonHolder::~JsonHolder() {
  if (m_root) cJSON_Delete(m_root);
}

Json::Json(const String& text) : Json(parseWithOpts(text, false)) {}

Json Json::parseWithOpts(const String& text, bool requireEnd) {
  if (text.isEmpty()) return Json();
  // The length counts the terminator, which cJSON must see inside the buffer when requireEnd is
  // set. Without requireEnd, text after the first value is accepted.
  cJSON* root = cJSON_ParseWithLengthOpts(text.getUtf8(), text.getLength() + 1, nullptr, requireEnd);
  if (!root) return Json();
  SmartPointer<JsonHolder> holder = holdTree(root);
  return holder ? Json(holder, root) : Json();
}

JsonType Json::getType() const {
  if (!m_item) return JsonType_Invalid;
  // The low byte holds the type; cJSON keeps flags for references and constant keys above it.
  switch (m_item->type & 0xFF) {
    case cJSON_False: return JsonType_False;
    case cJSON_True: return JsonType_True;
    case cJSON_NULL: return JsonType_Null;
    case cJSON_Number: return JsonType_Number;
    case cJSON_String: return JsonType_String;
    case cJSON_Array: return JsonType_Array;
    case cJSON_Object: return JsonType_Object;
    default: return JsonType_Invalid;
  }
}

String Json::getKeyName() const { return m_item && m_item->string ? String(m_item->string) : String(); }

// cJSON_GetObjectItem ignores letter case and returns the first match, so "ID" also finds "id".
Json Json::operator[](const String& key) const {
  if (!m_item || !cJSON_IsObject(m_item)) return Json();
  const cJSON* member = cJSON_GetObjectItem(m_item, key.getUtf8());
  return member ? Json(m_holder, member) : Json();
}

std::vector<Json, ContainerAllocator<Json>> Json::getItems() const {
  std::vector<Json, ContainerAllocator<Json>> items;
  if (m_item && (cJSON_IsObject(m_item) || cJSON_IsArray(m_item)))
    for (const cJSON* child = m_item->child; child; child = child->next) items.emplace_back(m_holder, child);
  return items;
}

int32_t Json::getValueInteger() const { return m_item && cJSON_IsNumber(m_item) ? m_item->valueint : 0; }
double Json::getValueDouble() const { return m_item && cJSON_IsNumber(m_item) ? m_item->valuedouble : 0.0; }

String Json::getValueString() const {
  return m_item && cJSON_IsString(m_item) && m_item->valuestring ? String(m_item->valuestring) : String();
}

// The result says whether the item is a boolean at all; value is written only then.
bool Json::getValueBoolean(bool& value) const {
  if (!m_item || !cJSON_IsBool(m_item)) return false;
  value = cJSON_IsTrue(m_item);
  return true;
}

// Unlike operator[], which shares the tree, this makes a deep copy under a holder of its own.
Json Json::copy() const {
  if (!m_item) return Json();
  cJSON* root = cJSON_Duplicate(m_item, true);
  if (!root) return Json();
  SmartPointer<JsonHolder> holder = holdTree(root);
  return holder ? Json(holder, root) : Json();
}

String Json::renderText(bool formatted) const { return m_item ? printJson(m_item, formatted) : String(); }

std::ostream& operator<<(std::ostream& stream, const Json& json) {
  if (json.isValid()) stream << json.renderText(false);
  return stream;
}

// Blocks must be freed by the hooks that allocated them, so switch hooks only while no cJSON tree
// is alive.
void setJsonMemoryHooks() {
  if (g_hooksInstalled.load())
    std::printf(
        "!!!!! WARNING: cJSON memory hooks were already set. Overriding cJSON memory hooks with QelServices'. "
        "!!!!!\n");
  cJSON_Hooks hooks{&jsonAlloc, &jsonFree};
  cJSON_InitHooks(&hooks);
  g_hooksInstalled.store(true);
}

void resetJsonMemoryHooks() {
  cJSON_InitHooks(nullptr);
  g_hooksInstalled.store(false);
}

bool areJsonMemoryHooksInstalled() { return g_hooksInstalled.load(); }

}  // namespace qelservices
