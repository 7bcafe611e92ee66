/*
 * Keeps an indexed triangle mesh in CPU memory, with triangle lists per element, colour sets per
 * point and a chain of vertex modifiers, and answers queries about its materials, colour buffers
 * and collision mesh. Create sizes the arrays and elements, the setters fill them, and
 * UpdateBounds then fits the volume and can build a triangle cell tree. Colour buffers and
 * deformed positions reach the GPU through m_VertexToPoint, which gives the source point of each
 * vertex, so they need that map in place. ReleaseSourceData later drops the CPU arrays its flags
 * do not protect, so work that reads those must come first. The shape makers run through Create as
 * well, while GeometryBuilder grows the same arrays by capacity.
 */
#include "visuals/geometricvisual.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/base/geometrypool.h"
#include "core/base/indexstreams.h"
#include "core/base/matrixhelpers.h"
#include "kernel/big/preloader.h"
#include "kernel/bounds/boundingvolume.h"
#include "materials/materiallist.h"
#include "visuals/trianglecelltree.h"
#include "visuals/vertexmodifier.h"
#include "zev/visualhooks.h"
#include "visuals/visualinstance.h"
#include "visuals/visualinstance.h"

GeometricVisualClass GeometricVisualClass::s_Class;

// Returns null when memory runs out, because the allocation is nothrow.
Visual* GeometricVisualClass::Create() const { return new (std::nothrow) Zev_geometric(); }

namespace {

// Reallocates an array of n entries of size bytes, keeping the smaller
// count of old ones and zeroing the rest; false (array unchanged) when it
// cannot be had.
template <class T>
bool GeomResizeArray(T*& array, uint32_t oldCount, uint32_t n, size_t size = sizeof(T), size_t spare = 0) {
  // With a spare the block stays allocated even for zero entries, so only a plain zero count frees
  // the array and leaves it null.
  if (n == 0 && spare == 0) {
    std::free(array);
    array = nullptr;
    return true;
  }
  // A fresh zeroed block is used instead of realloc, so the tail needs no clearing and a failure
  // leaves the old array intact. Growing from 3 to 5 entries copies 3 and leaves entries 3 and 4
  // zero; shrinking from 5 to 3 copies only the first 3.
  auto* grown = static_cast<T*>(std::calloc(1, size_t{n} * size + spare));
  if (!grown) return false;
  if (array) std::memcpy(grown, array, size_t{oldCount < n ? oldCount : n} * size);
  std::free(array);
  array = grown;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- colour sets

bool ColorSet::Resize(uint32_t points) {
  uint32_t* grown = points ? static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * points)) : nullptr;
  if (points && !grown) return false;
  for (uint32_t i = 0; i < points; ++i) grown[i] = i < mu32_Count ? mp_Colors[i] : kDefaultColor;
  std::free(mp_Colors);
  mp_Colors = grown;
  mu32_Count = points;
  return true;
}

// Scales each of the four bytes away from or towards the middle value 128 by the set's weight.
// Weight 0 gives 128 in each byte and weight 1 gives the stored colour back. With weight 0.5 a
// byte of 255 becomes 128 + 0.5 * 127 = 191.5, which rounds to 192 in the default rounding mode.
uint32_t ColorSet::BlendedColor(uint32_t point) const {
  if (point >= mu32_Count || !mp_Colors) return kNeutralColor;
  const uint32_t c = mp_Colors[point];
  uint32_t out = 0;
  for (uint32_t shift = 0; shift < 32; shift += 8) {
    const float byte = static_cast<float>((c >> shift) & 0xFF);
    float v = std::nearbyint(128.0f + weight * (byte - 128.0f));
    // A weight above 1 can leave the byte range: weight 2 on byte 0 gives -128. Without the clamp
    // the cast to unsigned would be undefined or would spill into the neighbouring bytes.
    v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
    out |= static_cast<uint32_t>(v) << shift;
  }
  return out;
}

// Writes one blended colour of 4 bytes per vertex, with remap giving the point of each vertex.
// Weight and colours are baked in here, so a later change to either shows only after another
// build.
zev::VertexChunk* ColorSet::BuildGpuBuffer(zev::GeometryPool* pool, uint32_t vertexCount, const uint16_t* remap) {
  if (!pool || !vertexCount || !remap) return nullptr;
  zev::VertexChunk* chunk = pool->CreateVertexChunk(vertexCount * 4, "Internal/VCLayer", false);
  void* data = nullptr;
  if (!chunk || !pool->LockVertexChunk(chunk, &data, false) || !data) {
    pool->FreeVertexChunk(chunk);
    return nullptr;
  }
  auto* out = static_cast<uint32_t*>(data);
  for (uint32_t v = 0; v < vertexCount; ++v) out[v] = BlendedColor(remap[v]);
  pool->UnlockVertexChunk(chunk);
  // The old buffer goes only once the new one is filled, so a failed build leaves the set with the
  // buffer it had.
  FreeGpuBuffer(pool);
  mp_Buffer = chunk;
  return chunk;
}

void ColorSet::FreeGpuBuffer(zev::GeometryPool* pool) {
  if (mp_Buffer && pool) pool->FreeVertexChunk(mp_Buffer);
  mp_Buffer = nullptr;
}

// Appends a set with every point in the given colour and, unless index is kUnbound, binds it to
// that layer. Returns null on failure, with the list's sets and count as they were.
ColorSet* ColorSetList::Add(uint32_t points, uint32_t index, uint32_t color) {
  auto* set = new (std::nothrow) ColorSet;
  if (!set) return nullptr;
  auto** grown = static_cast<ColorSet**>(std::realloc(mpp_Sets, sizeof(ColorSet*) * (mu32_Count + 1)));
  if (!grown || !set->Resize(points)) {
    // A successful realloc has already given up the old block, so the new pointer must be kept
    // even though the set itself could not be sized.
    if (grown) mpp_Sets = grown;
    delete set;
    return nullptr;
  }
  for (uint32_t i = 0; i < points; ++i) set->mp_Colors[i] = color;
  mpp_Sets = grown;
  mpp_Sets[mu32_Count++] = set;
  RebuildQuickSlots();
  if (index != ColorSet::kUnbound) SetIndex(mu32_Count - 1, index);
  return set;
}

// Frees colours and sets but not their GPU buffers, which need the pool. DestroyColorSetBuffers
// has to run first, as Create and Destroy do, or the chunks lose their last pointer here.
void ColorSetList::Clear() {
  for (uint32_t i = 0; i < mu32_Count; ++i) {
    std::free(mpp_Sets[i]->mp_Colors);
    delete mpp_Sets[i];
  }
  std::free(mpp_Sets);
  mpp_Sets = nullptr;
  mu32_Count = 0;
  mp_Bound[0] = mp_Bound[1] = mp_Bound[2] = nullptr;
}

// Gives a set a layer index and keeps mp_Bound, the direct lookup for layers 0 to 2, in step with
// it. With A on layer 0 and B on layer 1, moving B to 0 unbinds A, empties both slots and then
// puts B in slot 0. Indices from 3 up have no slot and displace no other set.
void ColorSetList::SetIndex(uint32_t position, uint32_t index) {
  ColorSet* set = At(position);
  if (!set) return;
  for (ColorSet*& slot : mp_Bound) {
    if (slot && slot->layerIndex == index) {
      slot->layerIndex = ColorSet::kUnbound;
      slot = nullptr;
    }
    if (slot == set) slot = nullptr;
  }
  set->layerIndex = index;
  if (index < 3) mp_Bound[index] = set;
}

void ColorSetList::Bind(ColorSet* set, uint32_t index) {
  for (uint32_t i = 0; i < mu32_Count; ++i)
    if (mpp_Sets[i] == set) return SetIndex(i, index);
}

// Derives the three slots afresh from the sets' own layerIndex values. If two sets carried the
// same index, the later one in the list would win.
void ColorSetList::RebuildQuickSlots() {
  mp_Bound[0] = mp_Bound[1] = mp_Bound[2] = nullptr;
  for (uint32_t i = 0; i < mu32_Count; ++i)
    if (mpp_Sets[i]->layerIndex < 3) mp_Bound[mpp_Sets[i]->layerIndex] = mpp_Sets[i];
}

// Layers 0 to 2 come straight from the slots, so those must match layerIndex at all times. Higher
// layers are searched, and the first match in list order is returned.
ColorSet* ColorSetList::Find(uint32_t index) const {
  if (index < 3) return mp_Bound[index];
  for (uint32_t i = 0; i < mu32_Count; ++i)
    if (mpp_Sets[i]->layerIndex == index) return mpp_Sets[i];
  return nullptr;
}

// ---------------------------------------------------------------- construction

Zev_geometric::Zev_geometric() {
  kind = kKindGeometric;
  // This allocation may fail and leave null, which is why Create tries again and other methods
  // test the pointer before using it.
  m_ColorSets = new (std::nothrow) ColorSetList;
  bounds = BoundingVolume::New<OOBox>();
}

// Destroy still reads m_ColorSets to free the colour buffers, so the list object can be deleted
// only after it.
Zev_geometric::~Zev_geometric() {
  DropGpuBuffers();
  Destroy();
  delete m_ColorSets;
  // A visual destroyed without Release still returns its pooled box.
  if (bounds) bounds->Release();
  bounds = nullptr;
}

VisualClass* Zev_geometric::GetClass() { return &GeometricVisualClass::s_Class; }

void Zev_geometric::Release() {
  // When the interface is present and its Release returns false, the visual stays whole and
  // nothing is torn down.
  if (loa::g_pInterface && !loa::g_pInterface->Release(this)) return;
  Destroy();
  Visual::Release();
}

void Zev_geometric::Invalidate(void* instance, const zev::FrameClock& frame) {
  Visual::Invalidate(instance, frame);
  if (materials) materials->UpdateLayers(frame);
  for (VertexModifier* m = m_Modifiers; m; m = m->mp_Next) m->Invalidate(static_cast<VisualInstance*>(instance));
}

// ---- vertex modifiers

bool Zev_geometric::AddModifier(VertexModifier* modifier) {
  if (!modifier) return false;
  modifier->mp_Next = nullptr;
  modifier->mp_Owner = this;
  VertexModifier** link = &m_Modifiers;
  while (*link) link = &(*link)->mp_Next;
  *link = modifier;
  RefreshActiveModifier();
  return true;
}

// n counts only modifiers of the given kind, from zero: n = 1 returns the second match, and null
// comes back when there are too few.
VertexModifier* Zev_geometric::FindModifier(uint32_t kind, uint32_t n) const {
  for (VertexModifier* m = m_Modifiers; m; m = m->mp_Next) {
    if (m->GetKind() != kind) continue;
    if (n == 0) return m;
    --n;
  }
  return nullptr;
}

// The first modifier flagged kPrimary becomes the active one; later primaries are passed over. The
// choice is cached, so it must be refreshed when the flags or the chain change.
void Zev_geometric::RefreshActiveModifier() {
  m_ActiveModifier = nullptr;
  for (VertexModifier* m = m_Modifiers; m; m = m->mp_Next) {
    if (!(m->mu32_Flags & VertexModifier::kPrimary)) continue;
    m_ActiveModifier = m;
    m->mp_Owner = this;
    return;
  }
}

// Runs the chain with each modifier's result as the input of the next, so order matters. Modifiers
// that are off or primary are skipped, and with none left the data comes back as it was passed in.
void* Zev_geometric::ApplyModifiers(VisualInstance* instance, void* data, zev::RenderContext* context) {
  for (VertexModifier* m = m_Modifiers; m; m = m->mp_Next) {
    if (m->mu32_Flags & (VertexModifier::kOff | VertexModifier::kPrimary)) continue;
    m->mp_Owner = this;
    data = m->Update(instance, data, context);
  }
  return data;
}

uint32_t Zev_geometric::ModifierFormatBits() const {
  uint32_t bits = 0;
  for (const VertexModifier* m = m_Modifiers; m; m = m->mp_Next) bits |= m->GetVertexFormatBits();
  return bits;
}

void Zev_geometric::DestroyModifiers() {
  while (m_Modifiers) {
    // The next link is read before Destroy, since the modifier may no longer exist after it.
    VertexModifier* next = m_Modifiers->mp_Next;
    m_Modifiers->Destroy();
    m_Modifiers = next;
  }
  m_ActiveModifier = nullptr;
}

// Writes a position for each vertex into the target chunk unless the chunk already holds this
// LOD's data for the pool's current stamp. False therefore means that nothing was written, which
// covers both an up-to-date chunk and a failure.
bool Zev_geometric::UploadDeformedPositions(zev::VertexChunk* target, const VisualInstance& instance,
                                            const DeformedPositions& deformed, zev::GeometryPool* pool) {
  if (!target || !pool || !m_VertexToPoint) return false;
  // The LOD goes in the top byte and the pool's stamp below it: LOD 2 with stamp 5 gives
  // 0x02000005. A change in either makes the chunk count as stale.
  const uint32_t stamp = (uint32_t{instance.m_LodLevel} << 24) | pool->Stamp();
  if ((target->mu8_Flags & zev::VertexChunk::kWordStamped) && target->mu32_Word == stamp) return false;
  // The product is taken in 64 bits so that a large vertex count cannot wrap round and pass the
  // size test.
  const uint64_t bytes = uint64_t{m_VertexCount} * sizeof(mth::Vector3);
  if (bytes > target->mu32_Size) return false;
  void* data = nullptr;
  if (!pool->LockVertexRange(target, &data, 0, static_cast<uint32_t>(bytes), false) || !data) return false;
  // The stamp is set only after the lock has succeeded, so a failed lock leaves the chunk stale
  // and a later call tries again.
  target->mu32_Word = stamp;
  target->mu8_Flags |= zev::VertexChunk::kWordStamped;
  auto* out = static_cast<uint8_t*>(data);
  for (uint32_t v = 0; v < m_VertexCount; ++v) {
    const uint16_t point = m_VertexToPoint[v];
    mth::Vector3 position(0.0f, 0.0f, 0.0f);
    // The deformed position is preferred, then the source point, then the origin. With 100
    // deformed points, a vertex on point 120 takes m_Points[120] if the visual has it. The
    // fallback also covers a visual whose source points have been released.
    if (deformed.mp_Points && point < deformed.mu32_Count) position = deformed.mp_Points[point];
    else if (m_Points && point < m_PointCount) position = m_Points[point];
    std::memcpy(out + size_t{v} * sizeof(mth::Vector3), &position, sizeof(mth::Vector3));
  }
  pool->UnlockVertexChunk(target);
  return true;
}

// ---- material links

void Zev_geometric::RebuildMaterialLinks(const MaterialList* list) {
  m_MaterialLinks.mp_List = list;
  if (list) list->ComputeUsedOpaqueMask(&m_MaterialLinks.m_UsedOpaque, this);
  else m_MaterialLinks.m_UsedOpaque.Clear();
}

// A UV pair takes 4 bytes as two half floats or 8 as two floats. Any set other than 0 is judged by
// the flag of set 1.
uint32_t Zev_geometric::UVEntryBytes(uint32_t set) const {
  return (m_GeomFlags & (set == 0 ? kHalfUV0 : kHalfUV1)) ? 4 : 8;
}

// Sizes the visual for new content. Arrays allocated here start zeroed and old entries are not
// carried over. With keepArrays the point, normal, tangent and binormal pointers stay but the
// counts are still replaced, so the arrays must already be that large. A false return can leave
// part of the work done.
bool Zev_geometric::Create(uint32_t points, uint32_t normals, uint32_t uv0, uint32_t elements, uint32_t colorSets,
                           uint32_t uv1, uint32_t tangents, uint32_t binormals, uint32_t geomFlags, bool keepArrays,
                           bool allocateUVs) {
  // The flags must be in place before the UV arrays are sized, because UVEntryBytes reads them.
  m_GeomFlags = geomFlags;
  if (!keepArrays) {
    if (!GeomResizeArray(m_Points, 0, points, sizeof(mth::Vector3), 16) ||
        !GeomResizeArray(m_Normals, 0, normals) || !GeomResizeArray(m_Tangents, 0, tangents) ||
        !GeomResizeArray(m_Binormals, 0, binormals)) {
      return false;
    }
  }
  m_PointCount = points;
  m_NormalCount = normals;
  m_TangentCount = tangents;
  m_BinormalCount = binormals;
  m_UV0Count = uv0;
  m_UV1Count = uv1;
  if (allocateUVs) {
    if (!GeomResizeArray(m_UV0, 0, uv0, UVEntryBytes(0))) return false;
    if (uv1 && !GeomResizeArray(m_UV1, 0, uv1, UVEntryBytes(1))) return false;
  }
  // This loops over the old m_ElementCount, so the new count may be stored only afterwards.
  FreeElements();
  if (elements) {
    m_Elements = new (std::nothrow) GeomElement[elements];
    if (!m_Elements) return false;
  }
  m_ElementCount = elements;
  if (!m_ColorSets) m_ColorSets = new (std::nothrow) ColorSetList;
  if (!m_ColorSets) return false;
  if (colorSets) {
    DestroyColorSetBuffers();
    m_ColorSets->Clear();
    for (uint32_t i = 0; i < colorSets; ++i) {
      // The first two sets are bound to layers 0 and 1; the others stay unbound until someone
      // calls SetIndex or Bind.
      const uint32_t slot = i < 2 ? i : ColorSet::kUnbound;
      if (!m_ColorSets->Add(points, slot, ColorSet::kDefaultColor)) return false;
    }
  }
  return true;
}

// Replaces an element's per-triangle arrays, sized by its current triangle count, without keeping
// their contents. With zero false the new memory is uninitialised and the caller must fill it.
// Face data and UV1 indices are made only if both the argument and the matching flag ask for them.
// An element with no triangles succeeds at once and keeps whatever arrays it has.
bool Zev_geometric::AllocElementArrays(GeomElement& element, bool forFaceData, bool zero, bool forUV1) {
  const uint32_t n = element.mu32_TriangleCount;
  if (n == 0) return true;
  auto alloc = [zero](size_t bytes) { return zero ? std::calloc(1, bytes) : std::malloc(bytes); };
  std::free(element.mp_Triangles);
  element.mp_Triangles = static_cast<GeomTriangle*>(alloc(sizeof(GeomTriangle) * n));
  if (!element.mp_Triangles) return false;
  if (forFaceData && ((element.mu16_Flags & GeomElement::kHasFaceData) || (m_GeomFlags & kFaceData))) {
    std::free(element.mp_FaceData);
    element.mp_FaceData = static_cast<uint8_t*>(alloc(size_t{GeomElement::kFaceDataBytes} * n));
    if (!element.mp_FaceData) return false;
  }
  if (forUV1 && (element.mu16_Flags & GeomElement::kHasUV1)) {
    std::free(element.mp_UV1);
    element.mp_UV1 = static_cast<uint16_t*>(alloc(sizeof(uint16_t) * 3 * n));
    if (!element.mp_UV1) return false;
  }
  return true;
}

bool Zev_geometric::SetElement(uint32_t index, uint32_t triangles, uint16_t material, uint16_t secondMaterial,
                               bool hasUV1) {
  if (index >= m_ElementCount) return false;
  GeomElement& element = m_Elements[index];
  // The count and the UV1 flag must be stored before AllocElementArrays, which takes its sizes and
  // choices from them.
  element.mu32_TriangleCount = triangles;
  element.mu16_Material = material;
  element.mu16_SecondMaterial = secondMaterial;
  if (hasUV1) element.mu16_Flags |= GeomElement::kHasUV1;
  return AllocElementArrays(element, true, true, true);
}

void Zev_geometric::SetPoint(uint32_t index, float x, float y, float z) {
  if (index < m_PointCount && m_Points) m_Points[index] = {x, y, z};
}

void Zev_geometric::SetUV(uint32_t index, float u, float v, uint32_t set) {
  void* array = set == 0 ? m_UV0 : m_UV1;
  const uint32_t count = set == 0 ? m_UV0Count : m_UV1Count;
  if (!array || index >= count) return;
  const float uv[2] = {u, v};
  // Entries have no fixed type, so the offset is worked out in bytes: entry 3 starts at byte 12 in
  // half format and at byte 24 in float format.
  const uint32_t bytes = UVEntryBytes(set == 0 ? 0 : 1);
  uint8_t* entry = static_cast<uint8_t*>(array) + size_t{bytes} * index;
  if (bytes == 8) {
    std::memcpy(entry, uv, 8);
    return;
  }
  uint16_t half[2];
  zev::Float32To16Array(half, uv, 2);
  std::memcpy(entry, half, 4);
}

void Zev_geometric::SetTriangle(uint32_t element, uint32_t index, const GeomTriangle& triangle) {
  if (element >= m_ElementCount) return;
  GeomElement& e = m_Elements[element];
  if (index < e.mu32_TriangleCount && e.mp_Triangles) e.mp_Triangles[index] = triangle;
}

// Stores its own copy of the name; null removes the name and counts as success. The old name is
// freed before the new one is read, so the argument must not point into it.
bool Zev_geometric::SetElementName(uint32_t element, const char* name) {
  if (element >= m_ElementCount) return false;
  std::free(m_Elements[element].mp_Name);
  m_Elements[element].mp_Name = nullptr;
  if (!name) return true;
  m_Elements[element].mp_Name = strdup(name);
  return m_Elements[element].mp_Name != nullptr;
}

// Stores a copy of count pairs, two 16-bit words each, for one element. The table is created on
// first need and sized for all the elements at once. A count of zero empties the entry, and an
// element outside the table is already empty, so then nothing is allocated.
bool Zev_geometric::SetSurfaceWords(uint32_t element, uint32_t count, const uint16_t* pairs) {
  if (element >= m_ElementCount || (count && !pairs)) return false;
  if (element >= mu32_SurfaceWordCount) {
    if (!count) return true;
    auto* grown = new (std::nothrow) GeomSurfaceWords[m_ElementCount];
    if (!grown) return false;
    // Copying the structs hands their mp_Pairs pointers to the new table, so only the old table
    // itself is deleted, not the pairs.
    for (uint32_t e = 0; e < mu32_SurfaceWordCount; ++e) grown[e] = m_SurfaceWords[e];
    delete[] m_SurfaceWords;
    m_SurfaceWords = grown;
    mu32_SurfaceWordCount = m_ElementCount;
  }
  GeomSurfaceWords& words = m_SurfaceWords[element];
  std::free(words.mp_Pairs);
  // The entry is reset before the allocation, so a failure leaves it empty instead of pointing at
  // freed pairs.
  words = GeomSurfaceWords{};
  if (!count) return true;
  words.mp_Pairs = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * 2 * size_t{count}));
  if (!words.mp_Pairs) return false;
  std::memcpy(words.mp_Pairs, pairs, sizeof(uint16_t) * 2 * size_t{count});
  words.mu32_Count = count;
  return true;
}

void Zev_geometric::FreeSurfaceWords() {
  for (uint32_t e = 0; e < mu32_SurfaceWordCount; ++e) std::free(m_SurfaceWords[e].mp_Pairs);
  delete[] m_SurfaceWords;
  m_SurfaceWords = nullptr;
  mu32_SurfaceWordCount = 0;
}

// Makes each corner use its point index as its normal index as well; the 6 bytes are three 16-bit
// indices. The normal array must hold at least one entry per point, since the normal count is set
// to the point count.
void Zev_geometric::ShareNormalIndices() {
  for (uint32_t e = 0; e < m_ElementCount; ++e) {
    GeomElement& element = m_Elements[e];
    if (!element.mp_Triangles) continue;
    for (uint32_t t = 0; t < element.mu32_TriangleCount; ++t)
      std::memcpy(element.mp_Triangles[t].mu16_Normals, element.mp_Triangles[t].mu16_Points, 6);
  }
  if (m_Normals) m_NormalCount = m_PointCount;
}

void Zev_geometric::FitBounds() {
  // Bit 0 of the visual flags keeps the present volume from being fitted again.
  if ((mu16_VISFlags & 1) || !bounds || !m_Points) return;
  bounds->FitPoints(m_Points, m_PointCount);
}

// Refits the volume and, on request, brings the triangle cell tree up to date. The tree is kept
// only while kKeepSource is set, because it is built over the visual's own points and elements.
void Zev_geometric::UpdateBounds(bool updateHelper, bool adjustModifiers) {
  // The modifiers follow the current points before the volume is fitted.
  if (adjustModifiers)
    for (VertexModifier* m = m_Modifiers; m; m = m->mp_Next) m->Prepare();
  FitBounds();
  if (!updateHelper) return;
  if (!(m_GeomFlags & kKeepSource)) {
    DestroyBoundsHelper();
    return;
  }
  if (!m_BoundsHelper) m_BoundsHelper = new (std::nothrow) TriangleCellTree();
  if (!m_BoundsHelper) return;
  m_BoundsHelper->Build(m_PointCount, m_Points, m_ElementCount, m_Elements);
  // A tree that ends without cells is not kept.
  if (!m_BoundsHelper->CellCount()) DestroyBoundsHelper();
}

void Zev_geometric::DestroyBoundsHelper() {
  delete m_BoundsHelper;
  m_BoundsHelper = nullptr;
}

bool Zev_geometric::ResizeNormals(uint32_t n) {
  // The count changes only after the array has, so a failure leaves the two in agreement.
  if (!GeomResizeArray(m_Normals, m_NormalCount, n)) return false;
  m_NormalCount = n;
  return true;
}

bool Zev_geometric::ResizeTangents(uint32_t n) {
  if (!GeomResizeArray(m_Tangents, m_TangentCount, n)) return false;
  m_TangentCount = n;
  return true;
}

bool Zev_geometric::ResizeBinormals(uint32_t n) {
  if (!GeomResizeArray(m_Binormals, m_BinormalCount, n)) return false;
  m_BinormalCount = n;
  return true;
}

// Replaces the map with n zeroed entries, so each vertex names point 0 until the caller fills it
// in. A failure leaves no map and a vertex count of 0; n = 0 drops the map and succeeds.
bool Zev_geometric::AllocVertexToPoint(uint32_t n) {
  std::free(m_VertexToPoint);
  m_VertexToPoint = n ? static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t))) : nullptr;
  m_VertexCount = m_VertexToPoint ? n : 0;
  return n == 0 || m_VertexToPoint;
}

void Zev_geometric::FreeElements() {
  // The surface table is sized by the element count: it goes with them.
  FreeSurfaceWords();
  for (uint32_t e = 0; e < m_ElementCount; ++e) {
    std::free(m_Elements[e].mp_Triangles);
    std::free(m_Elements[e].mp_FaceData);
    std::free(m_Elements[e].mp_UV1);
    std::free(m_Elements[e].mp_Name);
  }
  delete[] m_Elements;
  m_Elements = nullptr;
  m_ElementCount = 0;
}

void Zev_geometric::DestroyColorSetBuffers() {
  if (!m_ColorSets) return;
  for (uint32_t i = 0; i < m_ColorSets->Count(); ++i) {
    ColorSet* set = m_ColorSets->At(i);
    if (set->mp_Buffer && mp_BufferPool) mp_BufferPool->FreeVertexChunk(set->mp_Buffer);
    set->mp_Buffer = nullptr;
  }
}

// Frees the visual's contents but leaves the object, its bounds and its colour set list alive. It
// can run more than once, as when GeometryBuilder::Free calls it and then Release, so each pointer
// is nulled and each count zeroed. Colour buffers go first, while the sets that hold them still
// exist.
void Zev_geometric::Destroy() {
  DestroyColorSetBuffers();
  std::free(m_Points);
  std::free(m_Normals);
  std::free(m_Tangents);
  std::free(m_Binormals);
  std::free(m_UV0);
  std::free(m_UV1);
  std::free(m_PointWord0);
  std::free(m_PointWord1);
  m_Points = m_Normals = m_Tangents = m_Binormals = nullptr;
  m_UV0 = m_UV1 = nullptr;
  m_PointWord0 = m_PointWord1 = nullptr;
  m_PointCount = m_NormalCount = m_TangentCount = m_BinormalCount = m_UV0Count = m_UV1Count = 0;
  if (m_ColorSets) m_ColorSets->Clear();
  // The adjacency tables are per element: freed while the elements are
  // still counted.
  FreeAdjacency();
  FreeElements();
  std::free(m_VertexToPoint);
  m_VertexToPoint = nullptr;
  m_VertexCount = 0;
  if (m_CollisionMesh) {
    if (zev::PhysicsMeshInterface* physics = zev::g_pPhysicsMeshes.Get()) physics->ReleaseMesh(m_CollisionMesh);
    m_CollisionMesh = nullptr;
  }
  DestroyModifiers();
  DestroyBoundsHelper();
  delete mpt_NormalBlendParams;
  mpt_NormalBlendParams = nullptr;
}

// Drops source arrays except those named in keep: 0x1 for points, 0x40 for triangles and 0x80 for
// face data. The counts are not reduced, so code that runs afterwards must test the pointers and
// not rely on the counts.
void Zev_geometric::FreeSource(uint32_t keep) {
  if (!(keep & 0x1)) {
    std::free(m_Points);
    m_Points = nullptr;
  }
  std::free(m_Normals);
  std::free(m_UV0);
  std::free(m_UV1);
  std::free(m_Tangents);
  std::free(m_Binormals);
  m_Normals = m_Tangents = m_Binormals = nullptr;
  m_UV0 = m_UV1 = nullptr;
  for (uint32_t e = 0; e < m_ElementCount; ++e) {
    GeomElement& element = m_Elements[e];
    if (!(keep & 0x40)) {
      std::free(element.mp_Triangles);
      element.mp_Triangles = nullptr;
    }
    if (!(keep & 0x80)) {
      std::free(element.mp_FaceData);
      element.mp_FaceData = nullptr;
    }
    std::free(element.mp_UV1);
    element.mp_UV1 = nullptr;
  }
}

void Zev_geometric::ReleaseSourceData() {
  if (m_GeomFlags & kSourceReleased) return;
  // Triangles stay while a bounds helper indexes them.
  uint32_t keep = 0xC1u;
  // With kKeepSource the mask 0xC1 saves points, triangles and face data. Without it, a visual
  // that has kSingleStream but no bounds helper ends with 0x1 and keeps only its points.
  if (!(m_GeomFlags & kKeepSource)) keep = (m_BoundsHelper ? 0x40u : 0u) | ((m_GeomFlags & kSingleStream) ? 0x1u : 0u);
  FreeSource(keep);
  // Once the map is gone, GetColorLayerBuffer can return only buffers already built, and
  // UploadDeformedPositions returns false.
  if (!(m_GeomFlags & kSingleStream)) {
    std::free(m_VertexToPoint);
    m_VertexToPoint = nullptr;
  }
  m_GeomFlags |= kSourceReleased;
}

// ---------------------------------------------------------------- visual answers

void* Zev_geometric::GetColorLayerBuffer(uint32_t index) {
  // The buffer is built on first request and then reused. Null means there is no such layer, or
  // that no buffer exists and none could be made.
  ColorSet* set = FindColorLayer(index);
  if (!set) return nullptr;
  if (!set->mp_Buffer && mp_BufferPool && m_VertexToPoint && m_VertexCount)
    set->BuildGpuBuffer(mp_BufferPool, m_VertexCount, m_VertexToPoint);
  return set->mp_Buffer;
}

uint32_t Zev_geometric::IsAnimated() {
  if (m_ActiveModifier && m_ActiveModifier->IsAnimated()) return 1;
  return m_IndexStreams && m_IndexStreams->UpdatesPerInstance() ? 1u : 0u;
}

// Combines the flags of both materials of each element. A missing or empty list gives
// kNoMaterialFlags, while a list whose entries the elements do not use gives 0.
uint32_t Zev_geometric::GetMaterialFlags(MaterialList* list, VisualInstance* instance) {
  if (!list || !list->entryCount) return kNoMaterialFlags;
  if (list->refreshRequest) list->Finalize();
  uint32_t flags = 0;
  for (uint32_t e = 0; e < m_ElementCount; ++e) {
    const uint16_t indices[2] = {m_Elements[e].mu16_Material, m_Elements[e].mu16_SecondMaterial};
    for (uint16_t index : indices) {
      if (index == GeomElement::kNoMaterial) continue;
      MultiMaterial* entry = list->GetMaterial(index, instance);
      // All bits set marks combined flags that have not been worked out yet, so they are computed
      // on demand.
      if (entry) flags |= entry->combinedFlags == 0xFFFFFFFFu ? entry->ComputeFlags() : entry->combinedFlags;
    }
  }
  return flags;
}

// Two instances qualify when they share the material list and the vertex format and neither
// carries render state of its own.
bool Zev_geometric::CanInstanceTogether(VisualInstance* a, VisualInstance* b) {
  if (!a || !b) return false;
  constexpr uint32_t kOwnState = VisualInstance::kRenderFlagsKeep | VisualInstance::kTextureBindingFlag;
  return a->EffectiveMaterialList() == b->EffectiveMaterialList() && a->m_VertexFormat == b->m_VertexFormat &&
         !(a->mu32_RenderFlags & kOwnState) && !(b->mu32_RenderFlags & kOwnState);
}

uint32_t Zev_geometric::ElementRangeMask(uint32_t element) const {
  if (!m_IndexStreams) return 0;
  uint32_t mask = 0;
  const zev::IndexRange* ranges = m_IndexStreams->GetRanges();
  for (uint32_t i = 0; i < m_IndexStreams->GetRangeCount(); ++i)
    if (ranges[i].mu32_Element == element) mask |= 1u << (i & 31);
  return mask;
}

// Builds the mesh from all elements on first request and caches it until Destroy releases it. Once
// the points have been released no mesh can be made, and the call returns what is cached, which
// may be null.
void* Zev_geometric::GetCollisionMesh(bool create) {
  zev::PhysicsMeshInterface* physics = zev::g_pPhysicsMeshes.Get();
  if (m_CollisionMesh || !create || !m_Points || !m_PointCount || !physics) return m_CollisionMesh;
  uint32_t triangles = 0;
  for (uint32_t e = 0; e < m_ElementCount; ++e)
    if (m_Elements[e].mp_Triangles) triangles += m_Elements[e].mu32_TriangleCount;
  // Room is made for every triangle, and for at least one so that malloc is never asked for zero
  // bytes.
  auto* indices = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * 3 * (triangles ? triangles : 1)));
  if (!indices) return nullptr;
  uint32_t n = 0;
  for (uint32_t e = 0; e < m_ElementCount; ++e) {
    const GeomElement& element = m_Elements[e];
    if (!element.mp_Triangles) continue;
    for (uint32_t t = 0; t < element.mu32_TriangleCount; ++t) {
      const uint16_t* points = element.mp_Triangles[t].mu16_Points;
      // A triangle naming a point the visual does not have is left out.
      if (points[0] >= m_PointCount || points[1] >= m_PointCount || points[2] >= m_PointCount) continue;
      for (uint32_t j = 0; j < 3; ++j) indices[n++] = points[j];
    }
  }
  // n counts the indices actually kept: of 10 triangles with 2 left out, n is 24 and 8 triangles
  // are passed on.
  m_CollisionMesh = physics->CreateMesh(m_Points, m_PointCount, indices, n / 3);
  std::free(indices);
  return m_CollisionMesh;
}

// ---------------------------------------------------------------- shapes

namespace {

// The shapes use one index for a corner's point, UV and normal. Indices are cut to 16 bits, so a
// shape must stay within 65536 points.
GeomTriangle GeomShapeTriangle(uint32_t a, uint32_t b, uint32_t c) {
  GeomTriangle t{};
  const uint16_t p[3] = {static_cast<uint16_t>(a), static_cast<uint16_t>(b), static_cast<uint16_t>(c)};
  for (uint32_t j = 0; j < 3; ++j) t.mu16_Points[j] = t.mu16_UV0[j] = t.mu16_Normals[j] = p[j];
  return t;
}

}  // namespace

// Prepares a single element using material 0 and no second material. Passing 0 for attributes
// means both normals and UVs, not neither.
static bool GeometryShapeStart(Zev_geometric& g, uint32_t points, uint32_t triangles, uint32_t attributes) {
  if (attributes == 0) attributes = Zev_geometric::kShapeNormals | Zev_geometric::kShapeUV0;
  const uint32_t normals = (attributes & Zev_geometric::kShapeNormals) ? points : 0;
  const uint32_t uvs = (attributes & Zev_geometric::kShapeUV0) ? points : 0;
  return g.Create(points, normals, uvs, 1, 0, 0, 0, 0, g.m_GeomFlags, false, true) &&
         g.SetElement(0, triangles, 0, GeomElement::kNoMaterial, false);
}

static void GeometryShapeFinish(Zev_geometric& g) {
  g.m_GeomFlags |= Zev_geometric::kFormatFromContent;
  g.ShareNormalIndices();
  g.UpdateBounds(false, false);
}

bool Zev_geometric::MakeBox(float s, uint32_t attributes) {
  if (!GeometryShapeStart(*this, 8, 12, attributes)) return false;
  for (uint32_t i = 0; i < 8; ++i) {
    // The bits of the corner number choose the sides: bit 0 for x, bit 1 for z and bit 2 for y.
    // With s = 2, corner 5 (binary 101) lies at (1, 1, -1).
    const float k = static_cast<float>(i & 1), j = static_cast<float>((i >> 1) & 1), b = static_cast<float>(i >> 2);
    m_Points[i] = {(k - 0.5f) * s, (b - 0.5f) * s, (j - 0.5f) * s};
  }
  static constexpr uint8_t kBoxTriangles[12][3] = {{0, 3, 2}, {3, 0, 1}, {4, 7, 5}, {7, 4, 6}, {0, 5, 1}, {5, 0, 4},
                                                   {1, 7, 3}, {7, 1, 5}, {3, 6, 2}, {6, 3, 7}, {2, 4, 0}, {4, 2, 6}};
  for (uint32_t t = 0; t < 12; ++t)
    m_Elements[0].mp_Triangles[t] = GeomShapeTriangle(kBoxTriangles[t][0], kBoxTriangles[t][1], kBoxTriangles[t][2]);
  GeometryShapeFinish(*this);
  return true;
}

// The tip is point 0 at the origin, the ring is points 1 to n at height h along y, and a closed
// cone adds the ring's centre as point n + 1. Four sides closed give 6 points and 8 triangles.
bool Zev_geometric::MakeCone(uint32_t n, float r, float h, bool closed, uint32_t attributes) {
  if (n == 0) return false;
  const uint32_t points = n + 1 + (closed ? 1 : 0);
  if (!GeometryShapeStart(*this, points, closed ? 2 * n : n, attributes)) return false;
  m_Points[0] = {0.0f, 0.0f, 0.0f};
  if (closed) m_Points[n + 1] = {0.0f, h, 0.0f};
  const float step = 6.2831855f / static_cast<float>(n);
  float t = 0.0f;
  for (uint32_t k = 1; k <= n; ++k, t += step) m_Points[k] = {std::cos(t) * r, h, std::sin(t) * r};
  uint32_t out = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // The modulo closes the ring: for n = 4 the last side, i = 3, joins ring points 4 and 1. The
    // cap triangle names them in the opposite order so that it faces away from the tip.
    m_Elements[0].mp_Triangles[out++] = GeomShapeTriangle(0, i % n + 1, (i + 1) % n + 1);
    if (closed) m_Elements[0].mp_Triangles[out++] = GeomShapeTriangle(n + 1, (i + 1) % n + 1, i % n + 1);
  }
  GeometryShapeFinish(*this);
  return true;
}

// a counts the rows from pole to pole, poles included, and n the points in each ring. For a = 5
// and n = 8 there are 3 rings, so m = 24, with 26 points and 48 triangles: 16 at the poles and 32
// in the two bands between rings. Fewer than 3 rows would leave no ring and make a - 2 zero or
// wrap round.
bool Zev_geometric::MakeSphere(uint32_t a, uint32_t n, float r, uint32_t attributes) {
  if (a < 3 || n == 0) return false;
  const uint32_t m = n * (a - 2);
  if (!GeometryShapeStart(*this, m + 2, 2 * m, attributes)) return false;
  m_Points[0] = {0.0f, 0.0f, r};
  m_Points[m + 1] = {0.0f, 0.0f, -r};
  const float pi = 3.14159265f;
  for (uint32_t k = 1; k <= a - 2; ++k) {
    const float p = static_cast<float>(k) * pi / static_cast<float>(a - 1);
    for (uint32_t j = 0; j < n; ++j) {
      const float t = static_cast<float>(j) * 2.0f * pi / static_cast<float>(n);
      m_Points[1 + (k - 1) * n + j] = {std::cos(t) * std::sin(p) * r, std::sin(t) * std::sin(p) * r, std::cos(p) * r};
    }
  }
  GeomTriangle* out = m_Elements[0].mp_Triangles;
  // The last ring starts at 1 + (a - 3) * n, which is 17 in the 5 by 8 case; its points 17 to 24
  // come just before the lower pole, 25.
  const uint32_t lastRing = 1 + (a - 3) * n;
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t next = (j + 1) % n;
    *out++ = GeomShapeTriangle(0, 1 + j, 1 + next);
    *out++ = GeomShapeTriangle(m + 1, lastRing + next, lastRing + j);
  }
  // Each pass joins one ring to the next with two triangles per step. With a = 3 there is a single
  // ring and the loop does not run.
  for (uint32_t k = 0; k + 1 < a - 2; ++k) {
    const uint32_t row = 1 + k * n, below = row + n;
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t next = (j + 1) % n;
      *out++ = GeomShapeTriangle(row + j, below + j, below + next);
      *out++ = GeomShapeTriangle(row + j, below + next, row + next);
    }
  }
  GeometryShapeFinish(*this);
  return true;
}

// ---------------------------------------------------------------- builder

GeometryBuilder::~GeometryBuilder() { std::free(mp_TriangleCapacities); }

// Makes sure the target has at least the given capacities, creating the visual when there is none;
// capacities never shrink here. It sets the target's element count but not its point, normal or UV
// counts.
bool GeometryBuilder::Reserve(uint32_t elements, uint32_t points, uint32_t uv0) {
  if (!mp_Target) {
    mp_Target = new (std::nothrow) Zev_geometric();
    if (!mp_Target) return false;
  }
  Zev_geometric& g = *mp_Target;
  if (elements > mu32_ElementCapacity) {
    auto* grown = new (std::nothrow) GeomElement[elements];
    if (!grown || !GeomResizeArray(mp_TriangleCapacities, mu32_ElementCapacity, elements)) {
      delete[] grown;
      return false;
    }
    // The struct copy moves ownership of the triangle and other arrays to the new elements, so the
    // old block is deleted without freeing them.
    for (uint32_t e = 0; e < mu32_ElementCapacity && e < g.m_ElementCount; ++e) grown[e] = g.m_Elements[e];
    delete[] g.m_Elements;
    g.m_Elements = grown;
    g.m_ElementCount = elements;
    mu32_ElementCapacity = elements;
  }
  if (!g.m_ColorSets) return false;
  ColorSet* colors = g.m_ColorSets->Find(0);
  if (!colors) colors = g.m_ColorSets->Add(points, 0, ColorSet::kDefaultColor);
  if (!colors) return false;
  if (points > mu32_PointCapacity) {
    const uint32_t old = mu32_PointCapacity;
    // If one of these fails, earlier arrays may already be larger while the capacity stays at its
    // old value. A later attempt copies only the old number of entries, which each allocated array
    // still holds.
    if (!GeomResizeArray(g.m_Points, old, points, sizeof(mth::Vector3), 16) ||
        !GeomResizeArray(g.m_Normals, old, points) || !GeomResizeArray(g.m_Tangents, old, points) ||
        !GeomResizeArray(g.m_Binormals, old, points) || !colors->Resize(points)) {
      return false;
    }
    mu32_PointCapacity = points;
  }
  if (uv0 > mu32_UV0Capacity) {
    const size_t bytes = (g.m_GeomFlags & Zev_geometric::kHalfUV0) ? 4 : 8;
    if (!GeomResizeArray(g.m_UV0, mu32_UV0Capacity, uv0, bytes)) return false;
    mu32_UV0Capacity = uv0;
  }
  return true;
}

// Raises one element's triangle capacity, keeping old triangles and zeroing new ones. The
// element's own triangle count does not change. The element must lie within what Reserve has set
// up.
bool GeometryBuilder::ReserveTriangles(uint32_t element, uint32_t count) {
  if (!mp_Target || element >= mu32_ElementCapacity) return false;
  if (mp_TriangleCapacities[element] >= count) return true;
  GeomElement& e = mp_Target->m_Elements[element];
  if (!GeomResizeArray(e.mp_Triangles, mp_TriangleCapacities[element], count)) return false;
  mp_TriangleCapacities[element] = count;
  return true;
}

void GeometryBuilder::Free(bool deleteVisual) {
  if (!mp_Target) return;
  Zev_geometric& g = *mp_Target;
  // The counts are raised to the capacities so that the teardown covers everything reserved, above
  // all each element that Destroy must walk to free its arrays.
  g.m_PointCount = g.m_NormalCount = mu32_PointCapacity;
  g.m_UV0Count = mu32_UV0Capacity;
  g.m_ElementCount = mu32_ElementCapacity;
  for (uint32_t e = 0; e < mu32_ElementCapacity; ++e) g.m_Elements[e].mu32_TriangleCount = mp_TriangleCapacities[e];
  g.Destroy();
  // Without deleteVisual the emptied visual lives on, but the builder forgets it, so the caller
  // needs its own pointer. The next Reserve then starts with a new visual.
  if (deleteVisual) g.Release();
  std::free(mp_TriangleCapacities);
  mp_TriangleCapacities = nullptr;
  mp_Target = nullptr;
  mu32_ElementCapacity = mu32_PointCapacity = mu32_UV0Capacity = 0;
}
