#pragma once
// The common part of the sound modifiers' record readers: opens the
// resource, reads the resource and modifier headers, checks the kind, lets
// the kind read its payload (given the modifier header's version) and
// refuses the whole record, with a logged reason, when anything failed.
#include <new>

#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "script/scriptreader.h"
#include "world/modifier.h"

namespace soundrecord {

template <class M, class ReadPayload>
M* Read(const big::Key* key, const char* what, ReadPayload readPayload) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (files == nullptr || !files->OpenFile(*key, &stream, 0) || stream == nullptr) return nullptr;
  auto* made = new (std::nothrow) M;
  if (made == nullptr) {
    files->CloseFile(stream);
    return nullptr;
  }
  made->mp_Owner = reinterpret_cast<void*>(loa::Request::FromKey(key)->m_UserArgument);
  StreamReader stored(stream, false);
  scriptio::Reader reader(stored, *key);
  big::FileHeader header;
  if (header.Read(stored) == 0 || header.Check(made->GetResourceTypeIndex()) != big::FileHeader::kValid ||
      !made->ReadCommonHeader(stored, header.GetVersion())) {
    reader.Fail("bad modifier header");
  } else if (made->mu32_Kind != M::kKind) {
    reader.Fail("wrong modifier kind");
  } else {
    readPayload(*made, reader, made->mu16_Version);
  }
  files->CloseFile(stream);
  if (reader.Failed()) {
    APP_Log("%s %08X refused: %s", what, *key, reader.Reason());
    delete made;
    return nullptr;
  }
  return made;
}

}  // namespace soundrecord
