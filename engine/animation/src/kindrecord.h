#pragma once
// The preloader reader shared by the animation library's modifier kinds:
// a new modifier for the owner the load request carries, the record's
// common header, then the kind's own fields. Requests for what the fields
// name go out only once the whole record is accepted, so nothing is ever
// written into a modifier that was dropped.
#include <new>

#include "kernel/big/fileheader.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "world/modifier.h"

namespace anim {

// read (modifier, reader, header version) -> accepted; request (modifier).
template <class Kind, class Read, class Request>
Kind* ReadKindRecord(const big::Key* key, Read read, Request request) {
  if (!key) return nullptr;
  auto* made = new (std::nothrow) Kind;
  if (!made) return nullptr;
  made->Create(reinterpret_cast<void*>(loa::Request::FromKey(key)->m_UserArgument), made);
  StreamReader reader;
  big::FileHeader header;
  if (!made->BeginLoad(*key, reader, header)) {
    delete made;
    return nullptr;
  }
  const bool ok = made->GetKindWord() == Kind::kKind && read(*made, reader, header.GetVersion());
  Modifier::EndLoad(reader);
  if (!ok) {
    delete made;
    return nullptr;
  }
  request(*made);
  return made;
}

}  // namespace anim
