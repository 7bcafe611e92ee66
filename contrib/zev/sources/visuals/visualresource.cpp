/*
 * Turns a resource key into a loaded visual. The stream gives a file header, then a type word that
 * picks the class to create, and the new object reads the rest itself. Failures before the object
 * exists return null at once; later ones meet in loadRefused, which is checked after Load too, so
 * that a refused visual is released in one place.
 */
#include "visuals/visualresource.h"

#include <new>

#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "core/base/buildtargetrequest.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/stream/streamreader.h"
#include "materials/openresource.h"
#include "visuals/geometricvisual.h"
#include "visuals/lodvisual.h"

namespace {

constexpr uint32_t kVisualGeometric = 1;
constexpr uint32_t kVisualLod = 2;

}  // namespace

void* zev::VisualResource_Load(const big::Key* key) {
  if (!key) return nullptr;
  return LoadVisualResource(*key, BuildTargetOfRequest(key));
}

Visual* zev::LoadVisualResource(big::Key key, const GeometryBuildTarget* target) {
  OpenResource resource(key);
  ResourceStream* stream = resource.Stream();
  if (!stream) return nullptr;
  if (stream->GetSize() == 0) return nullptr;
  StreamReader reader(stream, false);
  big::FileHeader header(true);
  if (!header.Read(reader) || header.GetPayloadSize() == 0) return nullptr;
  uint32_t type = 0;
  if (reader.Read32(&type, "type") != 4) return nullptr;
  Visual* visual = nullptr;
  if (type == kVisualGeometric) {
    visual = new (std::nothrow) Zev_geometric();
  } else if (type == kVisualLod) {
    visual = new (std::nothrow) Zev_lod();
  } else {
    APP_Log("Visual resource 0x%08X: unknown visual type %u", key, type);
    return nullptr;
  }
  if (!visual) return nullptr;
  // Set before Load runs, so that loading can already use the target.
  visual->mp_BuildTarget = target;
  BoxBounds unused{};
  // The box is dropped, but reading it moves the reader past its 40 bytes to where Load begins.
  if (reader.ReadU16(&visual->mu16_VISFlags, "visual->mu16_VISFlags") != 2 ||
      reader.ReadBoxBounds(&unused, "bounds") != 40) {
    visual->loadRefused = 1;
  } else {
    visual->Load(reader, header);
  }
  if (visual->loadRefused) {
    APP_Log("Visual resource 0x%08X is damaged; it is not loaded", key);
    visual->Release();
    return nullptr;
  }
  return visual;
}
