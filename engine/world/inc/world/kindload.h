#pragma once
// The loading pattern the modifier kinds share: the prototype asks the
// preloader for the modifier's key with the kind's reader; the reader makes
// an instance on the kind's prototype for the request's owner, reads the
// resource and common headers and then the kind's own fields, and deletes
// the half-built instance when anything was short or wrong.
#include <cstdint>
#include <new>

#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "world/modifier.h"
#include "world/modifierkindregistry.h"

namespace kindload {

// True when the caller may free the modifier: no preloader holds it, or
// this was its last reference.
inline bool ReleaseLast(Modifier* modifier) {
  return loa::g_pInterface == nullptr || loa::g_pInterface->Release(modifier);
}

// Bytes left in the reader's stream: what a stored count is checked
// against before anything is made for it.
inline uint64_t Remaining(const StreamReader& reader) {
  const ResourceStream* stream = reader.GetStream();
  return stream != nullptr && stream->GetSize() > stream->Tell() ? stream->GetSize() - stream->Tell() : 0;
}

// The prototype's Create of a kind: a new instance (null when memory runs
// out) or the given one, for the owner.
template <class Kind>
Modifier* Create(void* owner, Modifier* existing) {
  Modifier* made = existing != nullptr ? existing : new (std::nothrow) Kind;
  if (made != nullptr) made->mp_Owner = owner;
  return made;
}

// Reads one stored modifier of the kind: read(instance, reader) reads the
// kind's fields after the headers. Null on any failure.
template <class Kind>
void* Read(const big::Key* key, bool (*read)(Kind& instance, StreamReader& reader)) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (files == nullptr || !files->OpenFile(*key, &stream, 0) || stream == nullptr) return nullptr;
  // Made on the kind itself, never on whatever prototype the registry
  // holds now: the reader fills this kind's fields.
  Kind* instance = new (std::nothrow) Kind;
  bool ok = false;
  if (instance != nullptr && instance->Create(reinterpret_cast<void*>(loa::Request::FromKey(key)->m_UserArgument),
                                              instance) == instance) {
    StreamReader reader(stream, false);
    ok = instance->ReadHeader(reader) && instance->mu32_Kind == Kind::kKind && read(*instance, reader);
  }
  files->CloseFile(stream);
  if (!ok) {
    if (instance != nullptr) instance->Unregister(true);
    return nullptr;
  }
  return instance;
}

}  // namespace kindload
