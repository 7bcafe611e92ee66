/*
 * Carries script calls over to classes the host implements. Both entry points pack the arguments
 * into a host list, make the port call and free the list. The handle the constructor stores as
 * native data is what later method calls pass back to the host and what ReleaseHostObject finally
 * hands over.
 */
#include "plyx/core/port/hostclass.h"

#include "plyx/core/player/playercore.h"
#include "plyx/core/port/plyxapivalue.h"
#include "plyx/core/port/plyxport.h"
#include "plyx/core/script/scriptobject.h"

namespace plyx {
namespace {

// A host argument list holding copies of the call's arguments; null when
// the host gives none.
void* MakeArgList(NativeCall& call) {
  HostContext* host = call.player->GetHostContext();
  void* list = PlyxPort::NewHostArgList(host, call.argCount);
  if (!list) return nullptr;
  for (int32_t i = 0; i < call.argCount; ++i) {
    PlyxApiValue item(call.player, call.args[i]);
    PlyxPort::SetHostListItem(host, list, i, item);
  }
  return list;
}

// Hands the host object back when its script object goes.
void ReleaseHostObject(ScriptObject* object, uintptr_t data) {
  PlyxPort::HostClassOp1(object->Player()->GetHostContext(), reinterpret_cast<void*>(data));
}

}  // namespace

void HostClassConstructor(NativeCall& call, uint32_t classWord) {
  // A plain call without construction has no effect.
  if (!call.construct || !call.self) return;
  HostContext* host = call.player->GetHostContext();
  void* list = MakeArgList(call);
  void* created = PlyxPort::HostClassCreate(host, call.self, classWord, list);
  if (created) {
    call.self->SetNativeData(reinterpret_cast<uintptr_t>(created));
    // Set only together with a handle, so a failed creation leaves nothing to release.
    call.self->SetNativeDestructor(&ReleaseHostObject);
  } else {
    call.self = nullptr;  // the construction yields undefined
  }
  if (list) PlyxPort::FreeHostArgList(host, list);
}

void HostClassMethod(NativeCall& call, uint32_t methodIndex) {
  HostContext* host = call.player->GetHostContext();
  void* list = MakeArgList(call);
  void* data = call.self ? reinterpret_cast<void*>(call.self->Native()->userData) : nullptr;
  // The host is called even when the list or the object is null.
  PlyxPort::HostClassOp2(host, data, methodIndex, list);
  if (!list) return;
  // The result is obtained through the list, so it is copied out before the list is freed.
  if (const PlyxApiValue* result = PlyxPort::HostArgListResult(host, list)) result->CopyTo(call.result);
  PlyxPort::FreeHostArgList(host, list);
}

}  // namespace plyx
