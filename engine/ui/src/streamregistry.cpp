/*
 * Hands out numeric handles for resource streams and turns them into names such as
 * ^0000002A^menu.gfx and back, so that a stream can be reached by name alone. MakeName puts the
 * handle into the name; FindByName parses it out again and looks up the stream. One mutex guards
 * the entry list and the next handle. Streams are borrowed: the registry deletes none, so they
 * must outlive the use of a pointer that a lookup returned.
 */
#include "ui/streamregistry.h"

#include <cstdio>
#include <cstring>

namespace Plyx {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

uint32_t StreamRegistry::Register(ResourceStream* stream) {
  if (stream == nullptr) return kNoHandle;
  std::lock_guard<std::mutex> lock(m_Mutex);
  for (const Entry& e : m_Entries)
    if (e.mp_Stream == stream) return e.mu32_Handle;
  // Handles are not reused soon: a name kept past its stream's removal
  // must not reach the next stream.
  uint32_t handle = mu32_Next;
  // The entries are in no order, so a clash restarts the scan: with 5 and 6 taken and 5 up next,
  // the passes try 5, then 6, and settle on 7. A counter that wraps skips kNoHandle.
  for (bool taken = true; taken;) {
    if (handle == kNoHandle) handle = 1;
    taken = false;
    for (const Entry& e : m_Entries) taken |= e.mu32_Handle == handle;
    if (taken) ++handle;
  }
  mu32_Next = handle + 1;
  m_Entries.push_back({handle, stream});
  return handle;
}

void StreamRegistry::Unregister(uint32_t handle) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  for (size_t i = 0; i < m_Entries.size(); ++i)
    if (m_Entries[i].mu32_Handle == handle) {
      // The last entry fills the gap, which spares a shift but gives up the order of registration.
      m_Entries[i] = m_Entries.back();
      m_Entries.pop_back();
      return;
    }
}

ResourceStream* StreamRegistry::Find(uint32_t handle) const {
  if (handle == kNoHandle) return nullptr;
  std::lock_guard<std::mutex> lock(m_Mutex);
  for (const Entry& e : m_Entries)
    if (e.mu32_Handle == handle) return e.mp_Stream;
  return nullptr;
}

ResourceStream* StreamRegistry::FindByName(const char* name) const {
  uint32_t handle = kNoHandle;
  return ParseName(name, &handle) ? Find(handle) : nullptr;
}

uint32_t StreamRegistry::Count() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return static_cast<uint32_t>(m_Entries.size());
}

std::string StreamRegistry::MakeName(uint32_t handle, const char* fileName) {
  // Two carets, eight hex digits and the terminator fill exactly eleven bytes.
  char prefix[11];
  std::snprintf(prefix, sizeof prefix, "^%08X^", handle);
  return std::string(prefix) + (fileName != nullptr ? fileName : "");
}

bool StreamRegistry::ParseName(const char* name, uint32_t* handle) {
  if (name == nullptr) return false;
  const char* first = std::strchr(name, '^');
  if (first == nullptr) return false;
  const char* second = std::strchr(first + 1, '^');
  if (second == nullptr || second - first - 1 != 8) return false;
  uint32_t value = 0;
  for (const char* c = first + 1; c < second && HexDigit(*c) >= 0; ++c)
    value = value << 4 | static_cast<uint32_t>(HexDigit(*c));
  *handle = value;
  return true;
}

// The extension must be given in lower case and without its dot, since only the name's letters are
// folded: MENU.GFX matches gfx.
bool StreamRegistry::HasExtension(const char* name, const char* ext) {
  if (name == nullptr || ext == nullptr) return false;
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return false;
  const char* c = dot + 1;
  for (; *c != 0 && *ext != 0; ++c, ++ext) {
    const char lower = (*c >= 'A' && *c <= 'Z') ? static_cast<char>(*c - 'A' + 'a') : *c;
    if (lower != *ext) return false;
  }
  return *c == 0 && *ext == 0;
}

}  // namespace Plyx
