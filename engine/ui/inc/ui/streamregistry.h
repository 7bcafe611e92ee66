#pragma once
// Open streams a movie may name. A file name of the form
// "^XXXXXXXX^photo.jpg" carries, between its first two '^', eight
// hexadecimal digits: a handle this registry gave out, never an address,
// so a name from a movie can only reach a stream the engine registered
// and that is still registered. The owner unregisters a stream before it
// goes. Any thread; one lock.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class ResourceStream;

namespace Plyx {

class StreamRegistry {
 public:
  static constexpr uint32_t kNoHandle = 0;

  // The stream's handle (the same one again while it stays registered);
  // kNoHandle for null.
  uint32_t Register(ResourceStream* stream);
  void Unregister(uint32_t handle);
  // The stream of the handle, or null.
  ResourceStream* Find(uint32_t handle) const;
  // The stream a name carries, or null.
  ResourceStream* FindByName(const char* name) const;
  uint32_t Count() const;

  // "^XXXXXXXX^" followed by the file name.
  static std::string MakeName(uint32_t handle, const char* fileName);
  // The handle a name carries: its first two '^' enclose exactly eight
  // characters, read as a hexadecimal number up to the first one that is
  // not a digit. False for any other form.
  static bool ParseName(const char* name, uint32_t* handle);
  // True when the name's extension (after its last '.') is ext, compared
  // in lower case.
  static bool HasExtension(const char* name, const char* ext);

 private:
  struct Entry {
    uint32_t mu32_Handle;
    ResourceStream* mp_Stream;
  };
  mutable std::mutex m_Mutex;
  std::vector<Entry> m_Entries;
  uint32_t mu32_Next = 1;
};

}  // namespace Plyx
