// Mesh particles (render kind 2): each mesh of the model is drawn through a
// mesh list whose instance table holds one record per live particle; the
// list is shown by a visual instance of the generator's own, placed in the
// owner instance's chain.
#include <cstdlib>
#include <new>

#include "effects/particlegenerator.h"
#include "effects/particlevisual.h"
#include "visuals/meshlistvisual.h"
#include "visuals/visualinstance.h"

namespace zev {

namespace {

constexpr uint32_t kOrientAlongY = 11;
constexpr uint32_t kOrientAlongX = 12;
constexpr uint32_t kOrientAlongZ = 13;
constexpr uint32_t kEulerX = 0x200;
constexpr uint32_t kEulerY = 0x400;
constexpr uint32_t kEulerZ = 0x800;
// The owner instance's render-flag bit that says it is drawn at all.
constexpr uint32_t kOwnerDrawn = 0x1;

// Relies on the three modes being consecutive, 11 to 13.
bool OrientsFromDirection(uint32_t mode) { return mode >= kOrientAlongY && mode <= kOrientAlongZ; }

// Null for an index past the model's visual count or the fixed array, and for an empty slot;
// callers must expect it.
Visual* ModelMesh(const ParticleSystem& model, uint32_t i) {
  if (i >= model.Settings().mu32_VisualCount || i >= ParticleSystem::kMaxVisuals || !model.GetVisuals()[i])
    return nullptr;
  Visual* v = model.GetVisuals()[i];
  // Any level of a level-of-detail visual will do.
  Visual* geometry = v->GetGeometryOfLevel(0);
  return geometry ? geometry : v;
}

// The instance was built by placement new in aligned_alloc memory, so it needs an explicit
// destructor call and free, while the list came from plain new. Either may be null. The instance
// goes first, while the list it shows still exists.
void DestroyPair(VisualInstance* instance, Zev_MeshList* list) {
  if (instance) {
    instance->~VisualInstance();
    std::free(instance);
  }
  delete list;
}

}  // namespace

// Builds three perpendicular axes from the direction and the world's y axis. For direction (0, 0,
// 1), a is (-1, 0, 0) and b is (0, -1, 0). A mode other than 11 or 12 keeps the order a, b, n,
// which is that of 13.
mth::Matrix44 ParticleGenerator::OrientFromDirection(uint32_t mode, const mth::Vector3& direction) {
  const mth::Vector3 n = direction.Normalized();
  const mth::Vector3 a = n.Cross(mth::Vector3(0.0f, 1.0f, 0.0f)).Normalized();
  const mth::Vector3 b = n.Cross(a).Normalized();
  mth::Matrix44 m = mth::Matrix44::Identity();
  // Row i is where the mesh's local axis i goes: the direction becomes
  // local x (12), y (11) or z (13).
  const mth::Vector3* rows[3] = {&a, &b, &n};
  if (mode == kOrientAlongX) {
    rows[0] = &n;
    rows[1] = &b;
    rows[2] = &a;
  } else if (mode == kOrientAlongY) {
    rows[0] = &a;
    rows[1] = &n;
    rows[2] = &b;
  }
  for (int r = 0; r < 3; ++r) m.SetRow3(r, *rows[r]);
  return m;
}

bool ParticleGenerator::HasMeshes() const {
  if (!model || model->Settings().mu32_RenderKind != ParticleSystem::kMeshes) return false;
  for (uint32_t i = 0; i < model->Settings().mu32_VisualCount; ++i)
    if (ModelMesh(*model, i)) return true;
  return false;
}

// Resizes by filling new arrays beside the old ones and swapping at the end, so a failed
// allocation returns false with the old state intact. Going from 3 to 5 keeps pairs 0 to 2 and
// creates 3 and 4; going from 5 to 2 destroys 2 to 4. New instances are not linked into the
// owner's chain here; RefreshMeshInstances does that afterwards.
bool ParticleGenerator::SetMeshCount(uint32_t n) {
  if (n == meshCount) return true;
  VisualInstance** instances = nullptr;
  Zev_MeshList** lists = nullptr;
  if (n) {
    // Zeroed memory matters: the failure path passes entries that were never reached to
    // DestroyPair, which skips nulls.
    instances = static_cast<VisualInstance**>(std::calloc(n, sizeof(VisualInstance*)));
    lists = static_cast<Zev_MeshList**>(std::calloc(n, sizeof(Zev_MeshList*)));
    if (!instances || !lists) {
      std::free(instances);
      std::free(lists);
      return false;
    }
  }
  const uint32_t kept = n < meshCount ? n : meshCount;
  for (uint32_t i = 0; i < kept; ++i) {
    instances[i] = meshInstances[i];
    lists[i] = meshLists[i];
  }
  bool complete = true;
  for (uint32_t i = kept; i < n && complete; ++i) {
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up: 100
    // bytes would become 112.
    void* memory = std::aligned_alloc(16, (sizeof(VisualInstance) + 15) & ~size_t{15});
    lists[i] = new (std::nothrow) Zev_MeshList();
    if (lists[i]) lists[i]->mp_BuildTarget = model ? model->GetBuildTarget() : nullptr;
    if (!memory || !lists[i]) {
      std::free(memory);
      delete lists[i];
      // Cleared so that the cleanup loop below does not delete this list a second time.
      lists[i] = nullptr;
      complete = false;
      break;
    }
    instances[i] = new (memory) VisualInstance();
  }
  if (!complete) {
    // Starts at kept because the earlier pairs still belong to the old arrays.
    for (uint32_t i = kept; i < n; ++i) DestroyPair(instances[i], lists[i]);
    std::free(instances);
    std::free(lists);
    return false;
  }
  ViewOwner* chain = owner ? &owner->particleInstance : nullptr;
  for (uint32_t i = kept; i < meshCount; ++i) {
    // Must come before DestroyPair, or the owner's chain would keep a pointer to freed memory.
    if (chain) chain->Unlink(meshInstances[i]);
    DestroyPair(meshInstances[i], meshLists[i]);
  }
  std::free(meshInstances);
  std::free(meshLists);
  meshInstances = instances;
  meshLists = lists;
  meshCount = n;
  return true;
}

void ParticleGenerator::AttachMeshInstance(uint32_t index, VisualInstance* source) {
  if (index >= meshCount) return;
  VisualInstance& instance = *meshInstances[index];
  // BuildMeshInstances replaces this with worldTransform when particle positions are local.
  instance.SetTransform(mth::g_IdentityTransform);
  // An empty box of its own; the particles' placement is in the records.
  instance.SetOwnBounds(mth::Vector3(), mth::Vector3());
  if (source) instance.SetRenderPass(source->mu8_RenderPass);
  instance.SetDisplayFlags(model ? model->Settings().mu32_DisplayFlags : ViewOwner::kInitialDisplayFlags);
}

// Brings lists and instances in line with the model: count, capacity, mesh, materials, then
// placement in the owner's chain. If the count cannot be changed, the existing setup stays as it
// was.
void ParticleGenerator::RefreshMeshInstances() {
  if (!model || model->Settings().mu32_RenderKind != ParticleSystem::kMeshes) {
    AttachMeshPlacement(0);
    SetMeshCount(0);
    return;
  }
  if (!SetMeshCount(model->Settings().mu32_VisualCount)) return;
  VisualInstance* source = owner ? &owner->particleInstance : nullptr;
  const uint32_t c = ComputeCapacity();
  for (uint32_t i = 0; i < meshCount; ++i) {
    Zev_MeshList& list = *meshLists[i];
    // Each list gets the full capacity, not a share of it, since visualIndex may send all
    // particles to the same mesh.
    if (list.GetCapacity() != c) list.SetInstanceCount(c, true, 0);
    Visual* mesh = ModelMesh(*model, i);
    list.SetMesh(mesh);
    AttachMeshInstance(i, source);
    VisualInstance& instance = *meshInstances[i];
    instance.SetVisual(&list);
    // This inner source is the model's own visual, not the owner instance above. Materials come
    // from it rather than from the level geometry that ModelMesh may return.
    if (Visual* source = i < ParticleSystem::kMaxVisuals ? model->GetVisuals()[i] : nullptr) {
      instance.SetMaterialList(source->materials);
      instance.Refresh(GetFrame());
    }
  }
  AttachMeshPlacement(1);
}

void ParticleGenerator::AttachMeshPlacement(uint32_t attach) {
  if (!owner) return;
  // Asking to attach is not enough: an owner that is not drawn has the instances unlinked instead.
  if (attach && (owner->particleInstance.mu32_RenderFlags & kOwnerDrawn))
    owner->LinkInstances(*this);
  else
    owner->UnlinkInstances(*this);
}

bool ParticleGenerator::BroadcastToMeshInstances(uint32_t value, uint32_t mask) {
  bool all = true;
  // The call stands left of && so that every instance gets the message even after one has returned
  // false.
  for (uint32_t i = 0; i < meshCount; ++i) all = meshInstances[i]->DispatchMessage(GetRenderer(), value, mask) && all;
  return all;
}

// Rewrites the instance records from the particle slots. Each mesh has its own cursor, so its
// records are packed from index 0 without gaps, whatever free slots or other meshes' particles lie
// between.
void ParticleGenerator::BuildMeshInstances() {
  if (!model || !meshCount) return;
  if (slotCount == 0) {
    for (uint32_t i = 0; i < meshCount; ++i)
      if (meshLists[i]->GetInstanceCount() != 0) meshLists[i]->SetUsedCount(0);
    return;
  }
  constexpr uint32_t kMaxMeshes = 256;
  uint32_t written[kMaxMeshes] = {};
  const uint32_t parFlags = model->Settings().mu32_PARFlags;
  const uint32_t orientation = model->Settings().mu32_RenderOrientation;
  for (uint32_t s = 0; s < slotCount; ++s) {
    const Particle& p = particles[s];
    if (p.typeIndex == -1 || p.visualIndex >= meshCount) continue;
    Zev_MeshList& list = *meshLists[p.visualIndex];
    uint32_t& cursor = written[p.visualIndex];
    // Particles beyond the list's capacity are left out.
    if (cursor >= list.GetCapacity() || !list.GetInstances()) continue;
    const float sx = p.look.sizeX * sizeScale, sy = p.look.sizeY * sizeScale, sz = p.look.sizeZ * sizeScale;
    mth::Matrix44 m = mth::Matrix44::Identity();
    // One Euler bit is enough to take this branch; the axes whose bit is clear get angle 0.
    if (parFlags & (kEulerX | kEulerY | kEulerZ)) {
      const mth::Vector3 angles((parFlags & kEulerX) ? p.angle : 0.0f, (parFlags & kEulerY) ? p.angleY : 0.0f,
                                (parFlags & kEulerZ) ? p.angleZ : 0.0f);
      if (angles.x != 0.0f || angles.y != 0.0f || angles.z != 0.0f) mth::Matrix44::FromEuler(m, angles);
      // Row i is the image of the mesh's local axis i, so scaling rows stretches the mesh along
      // its own axes, whatever the rotation.
      m.SetRow3(0, m.GetRow3(0) * sx);
      m.SetRow3(1, m.GetRow3(1) * sy);
      m.SetRow3(2, m.GetRow3(2) * sz);
      if (OrientsFromDirection(orientation)) {
        // A copy, because m is also where the product is written.
        const mth::Matrix44 scaled = m;
        m.Multiply(scaled, OrientFromDirection(orientation, p.direction));
      }
    } else if (OrientsFromDirection(orientation)) {
      m = OrientFromDirection(orientation, p.direction);
    } else {
      m.m[0][0] = sx;
      m.m[1][1] = sy;
      m.m[2][2] = sz;
    }
    MeshListInstance& record = list.GetInstances()[cursor++];
    const float position[3] = {p.position.x, p.position.y, p.position.z};
    for (int r = 0; r < 3; ++r) {
      // The record holds axes in columns and the position in the fourth column, so the matrix is
      // transposed: m.m[0][1] lands in t_Matrix[1][0].
      for (int c = 0; c < 3; ++c) record.t_Matrix[r][c] = m.m[c][r];
      record.t_Matrix[r][3] = position[r];
    }
    record.mu32_Color = p.look.color.mu32_Value;
  }
  for (uint32_t i = 0; i < meshCount; ++i) {
    // Local positions are relative to the generator, so the instance has to carry the world
    // transform for them.
    if (flags & kLocalPositions) meshInstances[i]->SetTransform(worldTransform);
    // Limits the list to the records written in this pass; older ones behind them stay unused.
    meshLists[i]->SetUsedCount(i < kMaxMeshes ? written[i] : 0);
    meshLists[i]->SetMesh(ModelMesh(*model, i));
  }
}

}  // namespace zev
