/*
 * Keeps texture projectors by id and computes what is needed to draw them. Post packs a request on
 * the manager into a ProjectorCommand and pushes it to the renderer's command list; Execute later
 * unpacks it and creates, changes or deletes the projector in the map. A change of shape or place
 * updates the stored bounds or texture matrix before the projector goes into the visibility cells
 * again. BindConstants joins that texture matrix with the current view and uploads the shader
 * constants. The map has no lock, so whatever touches it belongs on the render thread.
 */
#include "visuals/textureprojector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/base/commandsink.h"
#include "core/base/rendercontext.h"
#include "core/base/viewservices.h"
#include "device/graphicsdevice.h"
#include "kernel/big/preloader.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/services/visibility/types.h"
#include "lighting/renderstatetables.h"
#include "lighting/rendersettings.h"
#include "core/base/texture.h"
#include "materials/textureregistry.h"

namespace zev {

using mth::Matrix44;
using mth::Vector3;

std::atomic<int32_t> Zev_TextureProjectorManager::s_NextId{0};

// Made and bound by the renderer it serves: no factory.
com::ClassDescriptor g_TextureProjectorManagerDescriptor{Zev_TextureProjectorManager::kImplementationName, nullptr,
                                                         static_cast<uint32_t>(sizeof(Zev_TextureProjectorManager)),
                                                         nullptr, nullptr, nullptr};

namespace {

constexpr float kProjectorVolumeMargin = 1.05f;

// One vector of pixel constants, on a device that draws.
void UploadPixelVector(GraphicsDevice* device, uint32_t reg, float x, float y, float z, float w) {
  const float values[4] = {x, y, z, w};
  if (device && device->GetD3DDevice()) device->SetPixelShaderConstants(reg, values, 1);
}

// Rigid or scaled: the projector matrix may come whole from the caller.
Matrix44 ProjectorInverse(const Matrix44& m) {
  Matrix44 inverse;
  inverse.InvertAffine(m);
  return inverse;
}

}  // namespace

// ---------------------------------------------------------------- the projector

TextureProjector::TextureProjector(TextureRegistry* registry) : ViewOwner(kViewFlags), mp_Registry(registry) {
  mu8_Kind = kKindTextureProjector;
}

TextureProjector::~TextureProjector() { SetTexture(nullptr); }

// Setting the texture already held returns at once and so changes no count or registration.
// Otherwise the old texture is released first, then the new one is referenced and registered; null
// just lets go of the old one.
void TextureProjector::SetTexture(Texture* texture) {
  if (texture == mp_Texture) return;
  if (mp_Texture && mp_Registry) mp_Registry->Release(mp_Texture);
  mp_Texture = texture;
  if (!texture) return;
  if (loa::g_pInterface) loa::g_pInterface->AddRef(texture);
  if (mp_Registry) mp_Registry->Register(texture);
}

void TextureProjector::Apply(const textureprojector::Params& params) {
  Texture* texture = params.texture;
  if (!texture && params.textureKey != 0 && loa::g_pInterface)
    texture = static_cast<Texture*>(loa::g_pInterface->GetObject(params.textureKey));

  Matrix44 matrix;
  // The last element tells which form the placement takes. An affine matrix has 1 there and is
  // copied whole; a zero-filled one has 0, and the matrix is then built from position, direction
  // and roll.
  if (params.matrix[15] != 0.0f) {
    std::memcpy(&matrix.m[0][0], params.matrix, sizeof(matrix.m));
  } else {
    const Vector3 direction(params.direction[0], params.direction[1], params.direction[2]);
    matrix.SetIdentity();
    // A zero direction keeps the identity orientation rather than making
    // the frame of nothing.
    if (direction.Dot(direction) > 0.0f) {
      const Vector3 axis = direction.Normalized();
      Matrix44::FromZY(matrix, axis, Vector3(0.0f, 0.0f, 1.0f));
      if (params.roll != 0.0f) Matrix44::RotateAboutAxis(matrix, matrix, params.roll, axis);
    }
    matrix.SetRow3(3, Vector3(params.position[0], params.position[1], params.position[2]));
    matrix.m[3][3] = 1.0f;
  }
  ViewOwner::SetMatrix(&matrix.m[0][0]);
  SetTexture(texture);

  mf_HalfWidth = params.width * 0.5f;
  mf_HalfHeight = params.height * 0.5f;
  mf_NearDistance = params.nearDistance;
  mf_FarDistance = params.farDistance;
  mf_Fade = params.fade;
  mf_ReservedA = params.reservedA;
  mf_ReservedB = params.reservedB;
  mu8_ReservedFlags[0] = params.reservedFlags[0];
  mu8_ReservedFlags[1] = params.reservedFlags[1];
  mf_Intensity = params.intensity;
  if (params.texture) params.texture->Upload(mp_Registry ? mp_Registry->GetDevice() : nullptr);
  Refresh();
}

void TextureProjector::Refresh() {
  UpdateBounds();
  UpdateTextureMatrix();
  mu8_Ready = 1;
}

// The box is in the projector's own space, centred on the z axis and running from near to far. An
// existing oriented box is changed in place; otherwise a new one takes over, and if it can't be
// allocated the old volume stays.
void TextureProjector::UpdateBounds() {
  const Vector3 min(-mf_HalfWidth, -mf_HalfHeight, mf_NearDistance);
  const Vector3 max(mf_HalfWidth, mf_HalfHeight, mf_FarDistance);
  if (mp_Volume && mp_Volume->GetKind() == BoundingVolume::kOOBox) {
    static_cast<OOBox*>(mp_Volume)->SetMinMax(min, max);
    return;
  }
  if (OOBox* box = BoundingVolume::New<OOBox>(min, max)) SetSharedRef(box);
}

void TextureProjector::UpdateTextureMatrix() {
  const float w = mf_HalfWidth, h = mf_HalfHeight, n = mf_NearDistance, f = mf_FarDistance;
  // The comparisons are negated so that a NaN size or distance also counts as empty.
  if (!(w > 0.0f) || !(h > 0.0f) || !(f > n)) {
    // An empty volume: every point lands outside the projection.
    m_TextureMatrix = Matrix44::Identity();
    for (auto& row : m_TextureMatrix.m) std::fill(row, row + 4, 0.0f);
    // With the rest zeroed, a point (x, y, z, 1) maps to (0, 0, 2, 1), and a depth of 2 is beyond
    // the [-1, 1] that a real volume maps to.
    m_TextureMatrix.m[3][2] = 2.0f;
    m_TextureMatrix.m[3][3] = 1.0f;
    return;
  }
  Matrix44 ortho, bias = Matrix44::Identity(), a, b;
  Matrix44::OrthoOffCenter(ortho, -w, w, -h, h, n, f);
  // x and y from [-1, 1] to [0, 1]; depth from [0, 1] to [-1, 1].
  bias.m[0][0] = bias.m[1][1] = 0.5f;
  // Vectors are rows, so the offsets sit in row 3. With a half width of 2, a local x of 1 becomes
  // 0.5 after the projection and 0.75 here; a projected depth of 0.25 becomes -0.5.
  bias.m[3][0] = bias.m[3][1] = 0.5f;
  bias.m[2][2] = 2.0f;
  bias.m[3][2] = -1.0f;
  a.Multiply(ProjectorInverse(m_Matrix), ortho);
  b.Multiply(a, bias);
  m_TextureMatrix = b;
}

void TextureProjector::BindConstants(const RenderContext* context, uint64_t masks[2], const Matrix44& viewToWorld,
                                     const ProjectorDefines& defines) {
  GraphicsDevice* device = context ? context->GetDevice() : nullptr;
  masks[0] |= defines.mu64_Projector;
  masks[1] |= defines.mu64_Projector;
  if (mu8_UseColorMatrix) {
    masks[0] |= defines.mu64_ColorMatrix;
    masks[1] |= defines.mu64_ColorMatrix;
    const ViewServices* views = context ? context->GetViewServices() : nullptr;
    const RenderSettings* settings = views ? views->GetCurrentRenderSettings() : nullptr;
    const int32_t index = std::clamp(mi32_LightFactorIndex, 0, 3);
    const float factor = settings ? settings->m_lightFactors[index] : 1.0f;
    float rows[4][4];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) rows[i][j] = m_ColorMatrix[i][j] * factor;
    if (device) device->SetVertexShaderConstants(kColorMatrixRegister, &rows[0][0], 4);
  }
  if (mu8_ProbeFound) {
    masks[0] |= defines.mu64_Sh;
    masks[1] |= defines.mu64_Sh;
    if (device) device->SetPixelShaderConstants(kProbeRegister, &m_Probe.m_Vectors[0][0], 4);
  }
  if (RenderStateTables* tables = context ? context->GetStateTables() : nullptr) tables->BindTextureWithSampler(0, mp_Texture, kSampler);

  // The pass's fade factor scales the intensity (1 while no fade runs).
  const float fade = std::clamp(mf_Fade, 0.01f, 1.0f);
  // The fade is held at 0.01 or more because it is divided by: the default of 0 gives -100 and
  // 100, a fade of 0.25 gives -4 and 4.
  UploadPixelVector(device, kIntensityRegister, mf_Intensity * mf_FadeFactor, -1.0f / fade, 1.0f / fade, 0.0f);
  Matrix44 worldToView;
  worldToView.SetInverseRigid(viewToWorld);
  const Vector3 axis = worldToView.TransformVector(m_Matrix.GetRow3(2));
  UploadPixelVector(device, kAxisRegister, -axis.x, -axis.y, -axis.z, -0.0f);
  Matrix44 viewToTexture;
  viewToTexture.Multiply(viewToWorld, m_TextureMatrix);
  // Each register takes one column, so a dot product with the view-space point (x, y, z, 1) yields
  // one texture coordinate. The four columns fill registers 8 to 11.
  for (uint32_t c = 0; c < 4; ++c)
    UploadPixelVector(device, kTextureRowsRegister + c, viewToTexture.m[0][c], viewToTexture.m[1][c], viewToTexture.m[2][c],
                      viewToTexture.m[3][c]);
  UploadPixelVector(device, kShadeRegister, mf_Shade[0], mf_Shade[1] * 0.01f, mf_Shade[2], 0.0f);
}

void TextureProjector::GetScreenRect(const Matrix44& viewProjection, float rect[4]) const {
  Matrix44 toClip;
  toClip.Multiply(m_Matrix, viewProjection);
  // Starts inside out, at the opposite edges of the screen. A volume wholly to the right, say x
  // from 2 to 3, leaves x0 at 1 and x1 at 3; both clamp to 1 and give a rectangle of no width.
  float x0 = 1.0f, y0 = 1.0f, x1 = -1.0f, y1 = -1.0f;
  for (uint32_t corner = 0; corner < 8; ++corner) {
    const float p[3] = {(corner & 1) ? mf_HalfWidth : -mf_HalfWidth, (corner & 2) ? mf_HalfHeight : -mf_HalfHeight,
                        (corner & 4) ? mf_FarDistance : mf_NearDistance};
    float clip[4];
    for (int j = 0; j < 4; ++j)
      clip[j] = p[0] * toClip.m[0][j] + p[1] * toClip.m[1][j] + p[2] * toClip.m[2][j] + toClip.m[3][j];
    // With w at zero or below, the divide fails or mirrors the point to the other side of the
    // screen, and the rectangle could miss part of the volume.
    if (clip[3] <= 0.0f) {
      rect[0] = rect[1] = 0.0f;
      rect[2] = rect[3] = 1.0f;
      return;
    }
    const float x = clip[0] / clip[3], y = clip[1] / clip[3];
    x0 = std::min(x0, x), x1 = std::max(x1, x);
    y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  rect[0] = std::clamp((x0 + 1.0f) * 0.5f, 0.0f, 1.0f);
  rect[1] = std::clamp((1.0f - y1) * 0.5f, 0.0f, 1.0f);
  rect[2] = std::clamp((x1 + 1.0f) * 0.5f, 0.0f, 1.0f);
  rect[3] = std::clamp((1.0f - y0) * 0.5f, 0.0f, 1.0f);
}

// The margin widens the half sizes but leaves the centre alone. Near 0 and far 10 give a half
// depth of 5.25 about 5, so the volume runs from -0.25 to 10.25.
void TextureProjector::GetVolumeMatrix(Matrix44& out) const {
  Matrix44 local = Matrix44::Identity();
  local.m[0][0] = mf_HalfWidth * kProjectorVolumeMargin;
  local.m[1][1] = mf_HalfHeight * kProjectorVolumeMargin;
  local.m[2][2] = (mf_FarDistance - mf_NearDistance) * 0.5f * kProjectorVolumeMargin;
  local.m[3][2] = (mf_NearDistance + mf_FarDistance) * 0.5f;
  out.Multiply(local, m_Matrix);
}

// ---------------------------------------------------------------- the manager

com::ClassDescriptor* Zev_TextureProjectorManager::GetClassDescriptor() const {
  return &g_TextureProjectorManagerDescriptor;
}

Zev_TextureProjectorManager::~Zev_TextureProjectorManager() {
  for (auto& entry : m_Projectors) delete entry.second;
  m_Projectors.clear();
}

namespace {

// A command: the header, the id, the context of the renderer whose list
// runs it, then the command's own payload.
struct ProjectorCommand {
  // Has to stay the first member: Execute gets a pointer to the header and casts it back to the
  // whole command.
  DeferredCall header;
  int32_t id;
  uint32_t spare;
  RenderContext* context;
  alignas(8) uint8_t payload[sizeof(textureprojector::Params)];
};

template <class T>
const T* PayloadOf(const DeferredCall* record) {
  return reinterpret_cast<const T*>(reinterpret_cast<const ProjectorCommand*>(record)->payload);
}

}  // namespace

bool Zev_TextureProjectorManager::Post(Command command, int32_t id, const void* payload, uint32_t bytes) {
  // The manager's requests come from other subsystems, which hold no
  // renderer: they go to the renderer that made the manager, named in the
  // command by its context.
  RenderContext* context = mp_Context;
  if ( bytes > sizeof(ProjectorCommand::payload)) return false;
  ProjectorCommand record{};
  // The size covers only the bytes in use: a destroy carries no payload, a new width and height
  // add 8 bytes. Execute works the payload's length back out of it.
  const uint32_t size = static_cast<uint32_t>(offsetof(ProjectorCommand, payload)) + bytes;
  record.header = DeferredCall{this, command, kCommandKind, sizeof(DeferredCall), static_cast<uint16_t>(size)};
  record.id = id;
  record.context = context;
  if (bytes) std::memcpy(record.payload, payload, bytes);
  return context->GetCommands()->PushCommand(&record.header);
}

int32_t Zev_TextureProjectorManager::Create(const textureprojector::Params& params) {
  // A refused record creates nothing: a projector under an id the caller
  // never learns could never be destroyed.
  if (params.reservedA != 0.0f) return -1;
  // The id is taken on the caller's thread, so it can be returned before the render thread has
  // built the projector. The atomic add keeps ids distinct between threads; no other data is
  // ordered by it, so relaxed is enough.
  const int32_t id = s_NextId.fetch_add(1, std::memory_order_relaxed);
  Post(kCreate, id, &params, sizeof(params));
  return id;
}

// The immediate form changes the map on the calling thread, so it belongs on the render thread;
// the other form waits its turn in the command list.
void Zev_TextureProjectorManager::Destroy(int32_t id, bool immediate) {
  if (immediate)
    RemoveNow(id);
  else
    Post(kDestroy, id, nullptr, 0);
}

void Zev_TextureProjectorManager::SetParams(int32_t id, const textureprojector::Params& params) {
  Post(kSetParams, id, &params, sizeof(params));
}

void Zev_TextureProjectorManager::SetSize(int32_t id, float width, float height) {
  const float size[2] = {width, height};
  Post(kSetSize, id, size, sizeof(size));
}

void Zev_TextureProjectorManager::SetMatrix(int32_t id, const float matrix[16]) {
  Post(kSetMatrix, id, matrix, 16 * sizeof(float));
}

void Zev_TextureProjectorManager::SetFarDistance(int32_t id, float value) {
  Post(kSetFarDistance, id, &value, sizeof(value));
}

void Zev_TextureProjectorManager::SetIntensity(int32_t id, float value) {
  Post(kSetIntensity, id, &value, sizeof(value));
}

TextureProjector* Zev_TextureProjectorManager::Find(int32_t id) const {
  const auto it = m_Projectors.find(id);
  return it == m_Projectors.end() ? nullptr : it->second;
}

// An unknown id is ignored, which lets kCreate call this without asking first. The projector
// leaves the visibility cells before it is deleted, so that no cell is left pointing to it.
void Zev_TextureProjectorManager::RemoveNow(int32_t id) {
  const auto it = m_Projectors.find(id);
  if (it == m_Projectors.end()) return;
  TextureProjector* projector = it->second;
  projector->LeaveCells();
  m_Projectors.erase(it);
  delete projector;
}

uint32_t Zev_TextureProjectorManager::Execute(DeferredCall* record) {
  if (!record || record->m_Kind != kCommandKind) return 0;
  // The subtraction wraps for a record that is too short; the next line returns before the value
  // is used.
  const uint32_t payload = record->m_Size - static_cast<uint32_t>(offsetof(ProjectorCommand, payload));
  if (record->m_Size < offsetof(ProjectorCommand, payload)) return 0;
  const int32_t id = reinterpret_cast<const ProjectorCommand*>(record)->id;
  const RenderContext* context = reinterpret_cast<const ProjectorCommand*>(record)->context;
  if (record->m_Operation == kCreate) {
    if (payload < sizeof(textureprojector::Params)) return 0;
    // A projector already under this id has to go first: emplace would keep the old entry, and the
    // new projector would belong to nobody.
    RemoveNow(id);
    auto* projector = new (std::nothrow) TextureProjector(mp_Context ? mp_Context->GetTextureRegistry() : nullptr);
    if (!projector) return 0;
    projector->mu32_CreationStamp = context ? context->GetFrameCounter() : 0;
    projector->mi32_Id = id;
    projector->Apply(*PayloadOf<textureprojector::Params>(record));
    m_Projectors.emplace(id, projector);
    projector->PlaceInCells(mp_Context->GetVisibilityManager());
    return 1;
  }
  if (record->m_Operation == kDestroy) {
    RemoveNow(id);
    return 1;
  }
  TextureProjector* projector = Find(id);
  // A change for an id that is not in the map counts as done: the projector may have been
  // destroyed before the command ran.
  if (!projector) return 1;
  switch (record->m_Operation) {
    case kSetParams:
      if (payload < sizeof(textureprojector::Params)) return 0;
      projector->Apply(*PayloadOf<textureprojector::Params>(record));
      projector->PlaceInCells(mp_Context->GetVisibilityManager());
      return 1;
    case kSetSize: {
      if (payload < 2 * sizeof(float)) return 0;
      const float* size = PayloadOf<float>(record);
      projector->mf_HalfWidth = size[0] * 0.5f;
      projector->mf_HalfHeight = size[1] * 0.5f;
      projector->Refresh();
      projector->PlaceInCells(mp_Context->GetVisibilityManager());
      return 1;
    }
    case kSetMatrix:
      if (payload < 16 * sizeof(float)) return 0;
      projector->ViewOwner::SetMatrix(PayloadOf<float>(record));
      // The texture matrix follows the projector's place.
      projector->UpdateTextureMatrix();
      projector->PlaceInCells(mp_Context->GetVisibilityManager());
      return 1;
    case kSetFarDistance:
      if (payload < sizeof(float)) return 0;
      projector->mf_FarDistance = *PayloadOf<float>(record);
      projector->Refresh();
      projector->PlaceInCells(mp_Context->GetVisibilityManager());
      return 1;
    case kSetIntensity:
      if (payload < sizeof(float)) return 0;
      projector->mf_Intensity = *PayloadOf<float>(record);
      return 1;
    default:
      return 0;
  }
}

}  // namespace zev
