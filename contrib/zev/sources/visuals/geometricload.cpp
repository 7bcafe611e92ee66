// The stored form of a geometric visual: the kind payload of a visual
// resource, written by the content tools in versions 27 to 47. Every count
// is checked against the bytes left before anything is allocated, every
// triangle index against the array it names; damaged data refuses the
// visual (loadRefused) instead of reading past its end.
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/base/geometrypool.h"
#include "core/base/indexstreams.h"
#include "core/base/vertexformat.h"
#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/preloader.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/stream/streamreader.h"
#include "lighting/settingsreader.h"
#include "materials/materiallist.h"
#include "visuals/geometricvisual.h"
#include "visuals/trianglecelltree.h"
#include "visuals/vertexmodifier.h"
#include "visuals/vertexmodifierkinds.h"
#include "zev/visualhooks.h"

namespace {

constexpr uint32_t kGeomMarker = 0xC0DEC0DEu;
constexpr uint32_t kGeomOldestVersion = 27;
constexpr uint32_t kGeomEndOfModifiers = 0xFFFFFFFFu;
constexpr uint32_t kGeomNameCapacity = 260;
constexpr uint32_t kGeomTreeDepthLimit = 64;
// The smallest record GeomSkipLegacyB can meet: 4 bytes passed over, a 4-byte count and a 64-byte
// block, with the counted tail left out.
constexpr uint32_t kGeomLegacyBRecordBytes = 72;
constexpr uint32_t kGeomNotInstanceable = 0x5FF00040u;
constexpr uint32_t kGeomDroppedFlag = 0x100;
constexpr char kGeomBufferName[] = "User/loadFromBuffer";

// Takes a 64-bit length so that callers can multiply 32-bit counts without wrapping. A length past
// the end puts the reader into its failed state, so a run of skips may ignore the result and test
// in.Ok() once afterwards.
bool GeomSkip(SettingsReader& in, uint64_t bytes) {
  if (bytes > in.Remaining()) {
    in.Skip(0xFFFFFFFFu);  // too long: the reader is marked failed
    return false;
  }
  in.Skip(static_cast<uint32_t>(bytes));
  return in.Ok();
}

// The node tree of the oldest files' legacy block, read and dropped. Its
// markers nest it: the depth is bounded so that a damaged file cannot
// recurse without end.
bool GeomSkipLegacyNode(SettingsReader& in, uint32_t depth) {
  // The root call passes 0, so depths 0 to 64 are read and depth 65 is refused.
  if (depth > kGeomTreeDepthLimit) return false;
  in.U32("node");
  uint32_t marker = in.U32("marker");
  if (!in.Ok()) return false;
  // Marker 1 announces a child and a fresh marker after it; marker 2, met directly or as that
  // fresh marker, announces a child and one closing word. A node can so have no child, one or two:
  // marker 1, child, marker 2, child, word is the fullest form. Other values end the node.
  if (marker == 1) {
    if (!GeomSkipLegacyNode(in, depth + 1)) return false;
    marker = in.U32("marker");
  }
  if (marker == 2) {
    if (!GeomSkipLegacyNode(in, depth + 1)) return false;
    in.U32("node");
  }
  return in.Ok();
}

bool GeomSkipLegacyA(SettingsReader& in) {
  const uint32_t count = in.U32("count");
  if (!in.Ok()) return false;
  if (count == 0) return true;
  if (uint64_t{count} * 28 > in.Remaining()) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t k = in.U32("k");
    if (!GeomSkip(in, 24)) return false;  // two vectors "temp"
    // k is not checked in advance. GeomSkip returns the reader's state even for a length of 0, so
    // a count larger than the data ends the loop at the first failed read.
    for (uint32_t j = 0; j < k; ++j) {
      in.U16("word");
      const uint16_t m = in.U16("m");
      if (!GeomSkip(in, uint64_t{m} * 2)) return false;
    }
  }
  return GeomSkipLegacyNode(in, 0);
}

bool GeomSkipLegacyB(SettingsReader& in) {
  const uint32_t count = in.U32("count");
  if (!in.Ok() || uint64_t{count} * kGeomLegacyBRecordBytes > in.Remaining()) return false;
  for (uint32_t i = 0; i < count; ++i) {
    in.Skip(4);
    const uint32_t m = in.U32("m");
    if (!GeomSkip(in, 64) || !GeomSkip(in, uint64_t{m} * 4)) return false;
  }
  return true;
}

// The indices of one triangle against the arrays they name (a count of 0
// means the array is not stored and the index is not used).
bool GeomTriangleInRange(const GeomTriangle& t, uint32_t points, uint32_t uvs, uint32_t normals, uint32_t tangents,
                         uint32_t binormals) {
  for (uint32_t j = 0; j < 3; ++j) {
    if (t.mu16_Points[j] >= points) return false;
    if (uvs && t.mu16_UV0[j] >= uvs) return false;
    if (normals && t.mu16_Normals[j] >= normals) return false;
    if (tangents && t.mu16_Tangents[j] >= tangents) return false;
    if (binormals && t.mu16_Binormals[j] >= binormals) return false;
  }
  return true;
}

// Later blocks are laid out by the stored counts even when the arrays themselves are passed over,
// so they are held apart from what the object keeps: with keep false, Create is given 0 points
// while points still sizes the colour layers.
struct GeomCounts {
  uint32_t version = 0;
  uint32_t points = 0;  // as stored, whether kept or not
  uint32_t normals = 0, tangents = 0, binormals = 0;
  uint32_t extras = 0, uv0 = 0, uv1 = 0, elements = 0, layers = 0;
  bool keep = false;
};

}  // namespace

void Zev_geometric::Load(StreamReader& reader, big::FileHeader&) {
  if (!LoadPayload(reader, BuildTarget())) loadRefused = 1;
}

// Reads the blocks strictly in stored order. Both readers advance the same stream, so a block that
// is not wanted must still be passed over by its exact length, or everything after it is misread.
// A false return makes Load refuse the visual; an empty visual returns true.
bool Zev_geometric::LoadPayload(StreamReader& reader, const GeometryBuildTarget& target) {
  SettingsReader in(reader);
  const uint32_t marker = in.U32("marker");
  if (!in.Ok()) return false;
  if (marker != kGeomMarker) return true;  // no stored geometry: an empty visual
  GeomCounts n;
  n.version = in.U32("version");
  n.points = in.U32("pointCount");
  if (!in.Ok()) return false;
  const uint32_t V = n.version;
  if (V < kGeomOldestVersion) return true;
  n.normals = in.U32("normalCount");
  if (V >= 31) {
    n.tangents = in.U32("tangentCount");
    n.binormals = in.U32("binormalCount");
  }
  n.extras = in.U32("extraCount");
  n.uv0 = in.U32("uvCount0");
  n.uv1 = in.U32("uvCount1");
  n.elements = in.U32("elementCount");
  n.layers = in.U32("colorLayerCount");
  const uint32_t flags = in.U32("geometryFlags") & ~kGeomDroppedFlag;
  if (!in.Ok()) return false;
  n.keep = (flags & (kSingleStream | kKeepSource)) != 0;

  // The arrays every count announces must fit what is left before any of
  // them is allocated.
  const uint64_t least = uint64_t{n.points} * 12 + uint64_t{n.normals} * 12 +
                         uint64_t{n.tangents} * (V >= 36 ? 12 : 16) + uint64_t{n.binormals} * 12 +
                         uint64_t{n.extras} * 4 + uint64_t{n.uv0} * 8 + uint64_t{n.uv1} * 8 +
                         uint64_t{n.elements} * 10 + uint64_t{n.layers} * 36;
  if (least > in.Remaining()) {
    APP_Log("Geometric visual: counts need %llu bytes, %u are left", static_cast<unsigned long long>(least),
            in.Remaining());
    return false;
  }
  const uint32_t kept = n.keep ? n.points : 0;
  if (!Create(kept, 0, n.uv0, n.elements, n.layers, n.uv1, 0, 0, flags, false, false)) return true;
  if (!kept) {
    // m_Points must be null when no points are held, because the bounds step tests the pointer
    // alone before it fits to the points.
    std::free(m_Points);
    m_Points = nullptr;
  }

  // Points, then the arrays this system does not keep.
  if (n.keep && n.points) {
    reader.ReadArray32(m_Points, n.points * 3, "(f32*)mpt_Points");
  } else {
    GeomSkip(in, uint64_t{n.points} * 12);
  }
  GeomSkip(in, uint64_t{n.normals} * 12);
  GeomSkip(in, uint64_t{n.tangents} * (V >= 36 ? 12 : 16));
  GeomSkip(in, uint64_t{n.binormals} * 12);
  GeomSkip(in, uint64_t{n.extras} * 4);
  GeomSkip(in, uint64_t{n.uv0} * 8);
  GeomSkip(in, uint64_t{n.uv1} * 8);
  if (!in.Ok()) return false;

  // Elements and their triangles.
  for (uint32_t e = 0; e < n.elements; ++e) {
    GeomElement& element = m_Elements[e];
    element.mu16_Material = in.U16("materialIndex");
    element.mu16_SecondMaterial = in.U16("secondMaterialIndex");
    element.mu16_Flags = in.U16("elementFlags");
    const uint32_t triangles = in.U32("triangleCount");
    const bool faceNormals = (V < 34 && (element.mu16_Flags & GeomElement::kHasFaceData)) || (flags & kFaceData);
    // From version 36 a plain triangle takes 30 bytes of indices and 18 that are passed over, 48
    // together; face normals make it 60, and both element flags 67. Before version 36 nine indices
    // take 18 bytes, so a plain triangle is 36. These terms must match the reads further down.
    const uint64_t perTriangle = (V >= 36 ? 30 : 18) + 18 + (faceNormals ? 12 : 0) +
                                 ((element.mu16_Flags & 0x80) ? 1 : 0) + ((element.mu16_Flags & 0x20) ? 6 : 0);
    if (!in.Ok() || uint64_t{triangles} * perTriangle > in.Remaining()) {
      APP_Log("Geometric visual: element %u's %u triangles do not fit", e, triangles);
      return false;
    }
    // Set even when the triangles are not kept, so a non-zero count does not prove that
    // mp_Triangles exists; loops over triangles have to test the pointer too.
    element.mu32_TriangleCount = triangles;
    if (triangles && n.keep && !AllocElementArrays(element, true, true, true)) return false;
    if (V >= 43) {
      uint32_t length = 0;
      ResourceStream* stream = reader.GetStream();
      // The length is just peeked: after the read the stream steps back 4 bytes, so ReadString
      // meets the string from its length word. With 20 bytes left, a length of 16 passes and 17 is
      // refused.
      if (stream->GetRemaining() < 4 || reader.Read32(&length, "elementName") != 4 || !stream->Skip(-4) ||
          length > stream->GetRemaining() - 4)
        return false;
      // One byte past the capacity stays zero: a name of exactly the
      // capacity is still terminated.
      char name[kGeomNameCapacity + 1] = {};
      reader.ReadString(name, kGeomNameCapacity, "elementName");
      if (name[0] && !SetElementName(e, name)) return false;
    }
    GeomTriangle* out = n.keep ? element.mp_Triangles : nullptr;
    if (V >= 45) {
      // The 15 indices of every triangle form one run, read straight over the array, so
      // GeomTriangle must stay exactly fifteen packed 16-bit values. The 18-byte parts follow as
      // one block here, whereas older versions put one after each triangle's indices.
      reader.ReadU16Array(out ? &out[0].mu16_Points[0] : nullptr, triangles * 15,
                          "mpt_Elements[i].pt_IndexedTriangles->au16_Index");
      GeomSkip(in, uint64_t{triangles} * 18);
    } else {
      for (uint32_t t = 0; t < triangles && in.Ok(); ++t) {
        GeomTriangle scratch{};
        GeomTriangle& tri = out ? out[t] : scratch;
        reader.ReadU16Array(tri.mu16_Points, 3, "points");
        reader.ReadU16Array(tri.mu16_UV0, 3, "uvs");
        reader.ReadU16Array(tri.mu16_Normals, 3, "normals");
        if (V >= 36) {
          reader.ReadU16Array(tri.mu16_Tangents, 3, "tangents");
          reader.ReadU16Array(tri.mu16_Binormals, 3, "binormals");
        } else {
          // These versions store no indices for the frame, so the normal index serves for all
          // three, the same layout RebuildTangents produces.
          std::memcpy(tri.mu16_Tangents, tri.mu16_Normals, sizeof tri.mu16_Normals);
          std::memcpy(tri.mu16_Binormals, tri.mu16_Normals, sizeof tri.mu16_Normals);
        }
        GeomSkip(in, 18);
      }
    }
    if (!in.Ok()) return false;
    if (out) {
      // Indices copied from the normals do not name entries of the stored tangent arrays, so a
      // count of 0 switches their check off.
      const uint32_t tangents = V >= 36 ? n.tangents : 0, binormals = V >= 36 ? n.binormals : 0;
      for (uint32_t t = 0; t < triangles; ++t) {
        if (!GeomTriangleInRange(out[t], n.points, n.uv0, n.normals, tangents, binormals)) {
          APP_Log("Geometric visual: element %u triangle %u names an index past its array", e, t);
          return false;
        }
      }
    }
    if (faceNormals) {
      if (n.keep && element.mp_FaceData) {
        reader.ReadArray32(element.mp_FaceData, triangles * 3, "reinterpret_cast<f32*>(mpt_Elements[i].pt_Normals)");
      } else {
        GeomSkip(in, uint64_t{triangles} * 12);
      }
      element.mu16_Flags &= static_cast<uint16_t>(~GeomElement::kHasFaceData);
    }
    if (element.mu16_Flags & 0x80) GeomSkip(in, triangles);
    if (element.mu16_Flags & 0x20) GeomSkip(in, uint64_t{triangles} * 6);
    if (!in.Ok()) return false;
  }

  // Vertex-colour layers.
  for (uint32_t i = 0; i < n.layers; ++i) {
    ColorSet* layer = m_ColorSets->At(i);
    if (V >= 40) {
      const uint32_t hasIndex = in.U32("hasIndex");
      if (hasIndex >= 1) m_ColorSets->SetIndex(i, in.U32("layerIndex"));
      GeomSkip(in, 32);
      if (!in.Ok()) return false;
      if (n.points) {
        const uint32_t index = layer->layerIndex;
        if (index != 0 && index != 2) {
          // Create was given the kept point count, which may be 0, so a layer that stores colours
          // is sized here from the count in the file. Layers with index 0 or 2 have theirs passed
          // over; n.keep plays no part.
          if (uint64_t{n.points} * 4 > in.Remaining() || !layer->Resize(n.points)) return false;
          in.Bytes(layer->mp_Colors, n.points * 4, "colors");  // stored in the stream's own byte order
        } else {
          GeomSkip(in, uint64_t{n.points} * 4);
        }
      }
      layer->weight = in.F32("weight");
      GeomSkip(in, 4);
    } else {
      // At version 39 a layer of 10 points takes 32 + 40 + 4 = 76 bytes; older versions add 4
      // before and 4 after the colours, which makes 84.
      GeomSkip(in, 32);
      if (V < 39) GeomSkip(in, 4);
      if (uint64_t{n.points} * 4 > in.Remaining()) return false;
      if (n.keep && n.points) {
        reader.ReadArray32(layer->mp_Colors, n.points, "colors");
      } else {
        GeomSkip(in, uint64_t{n.points} * 4);
      }
      GeomSkip(in, 4);
      if (V < 39) GeomSkip(in, 4);
      layer->FreeGpuBuffer(mp_BufferPool);
    }
    if (!in.Ok()) return false;
  }
  // These versions number the first two layers by position. It is done after the loop, so versions
  // 40 and 41 still pick the colours to keep by the stored index.
  if (V < 42) {
    if (m_ColorSets->Count() > 0) m_ColorSets->SetIndex(0, 0);
    if (m_ColorSets->Count() > 1) m_ColorSets->SetIndex(1, 1);
  }

  // Vertex modifiers, each read by its kind's registry object. A kind
  // without one (7, past the table, or a table not set up) leaves the rest
  // of the payload unreadable: its data carries no length.
  for (;;) {
    const uint32_t kindWord = in.U32("modifierKind");
    if (!in.Ok()) return false;
    if (kindWord == kGeomEndOfModifiers) break;
    bool known = false;
    // The known flag is separate from the pointer: a known kind may yield no modifier, and the
    // loop then goes on as long as the reader has not failed.
    VertexModifier* modifier = zev::VertexModifierKindTable::Load(reader, in, kindWord, &known);
    if (!known) {
      APP_Log("Geometric visual: unknown vertex modifier kind %u", kindWord);
      return false;
    }
    if (!in.Ok()) {
      // Not yet linked into the visual's list, so it has to be destroyed here.
      if (modifier) modifier->Destroy();
      APP_Log("Geometric visual: vertex modifier of kind %u is damaged", kindWord);
      return false;
    }
    if (modifier) AddModifier(modifier);
  }

  // Normal blending.
  if (in.U32("hasNormalBlend")) {
    // The block is a weight, one vector and 32 more: 4 + 12 + 384 = 400 bytes. The struct's size
    // stands in for that sum, so a member that is not stored would make this check too strict.
    if (sizeof(NormalBlendParams) > in.Remaining()) return false;
    mpt_NormalBlendParams = new (std::nothrow) NormalBlendParams;
    if (!mpt_NormalBlendParams) return false;
    in.Word(&mpt_NormalBlendParams->weight, "weight");
    reader.ReadVector3(&mpt_NormalBlendParams->t_Vector, "mpt_NormalBlendParams->t_Vector");
    reader.ReadArray32(mpt_NormalBlendParams->vectors, 32 * 3, "vectors");
  }
  gpuDataState = in.U32("gpuDataState");
  GeomSkip(in, 4);
  if (!in.Ok()) return false;

  // Element links (two 16-bit values per entry).
  if (in.U32("hasElementLinks")) {
    for (uint32_t e = 0; e < n.elements; ++e) {
      const uint32_t count = in.U32("linkCount");
      if (!in.Ok() || uint64_t{count} * 4 > in.Remaining()) return false;
      if (!count) continue;
      auto* pairs = static_cast<uint16_t*>(std::malloc(size_t{count} * 4));
      if (!pairs) return false;
      reader.ReadU16Array(pairs, count * 2, "elementLinks");
      const bool stored = SetSurfaceWords(e, count, pairs);
      std::free(pairs);
      if (!stored) return false;
    }
  }
  if (!in.Ok()) return false;

  // The prebuilt GPU data. Without a pool (no renderer) the blocks are
  // passed over: the object can build its GPU data from its source later.
  zev::GeometryPool* pool = target.mp_Pool;
  if (in.U32("hasVertexBuffer")) {
    if (!pool) {
      if (!zev::GeometryPool::SkipVertexBlock(reader)) return false;
    } else {
      m_VertexBuffer = pool->LoadVertexChunk(reader, kGeomBufferName, false, nullptr);
      if (!m_VertexBuffer) return false;
      mp_BufferPool = pool;
    }
  }
  if (!in.Ok()) return false;
  if (in.U32("hasPartTable")) {
    if (!pool) {
      if (!zev::GeometryPool::SkipIndexBlock(reader)) return false;
    } else {
      // The stored indices are in the producer's byte order: swapped with
      // the stream's own flag from the version that stores them so.
      m_IndexStreams = pool->LoadIndexStreams(reader, kGeomBufferName, V > 46 && reader.IsSwapping());
      if (!m_IndexStreams) return false;
      mp_BufferPool = pool;
      // Parts without a material take the element of the same index, or
      // the last element's.
      for (uint32_t p = 0; p < m_IndexStreams->GetRangeCount() && n.elements; ++p) {
        zev::IndexRange range = m_IndexStreams->GetRanges()[p];
        if (range.mu32_Material != 0xFFFFFFFFu) continue;
        range.mu32_Material = m_Elements[p < n.elements ? p : n.elements - 1].mu16_Material;
        m_IndexStreams->SetRange(p, range);
      }
    }
  }
  const uint32_t declaration = in.U32("declaration");
  if (!in.Ok()) return false;
  if (declaration && target.mp_Formats) m_VertexFormat = target.mp_Formats->Get(declaration);
  // This cannot be done when the chunk is loaded: the format is named by a word stored after both
  // GPU blocks.
  if (V >= 47 && m_VertexBuffer && m_VertexFormat && reader.IsSwapping())
    mp_BufferPool->FillVertexChunk(m_VertexBuffer, *m_VertexFormat, nullptr);

  const uint32_t remapCount = in.U32("pointRemapCount");
  if (!in.Ok()) return false;
  if (remapCount) {
    // Before version 45 a second block follows the remap, 8 bytes an entry, or 4 at version 27. At
    // version 40, 100 entries take 200 + 800 bytes.
    const uint64_t extra = V < 45 ? uint64_t{remapCount} * (V >= 28 ? 8 : 4) : 0;
    if (uint64_t{remapCount} * 2 + extra > in.Remaining()) return false;
    if (n.keep) {
      if (!AllocVertexToPoint(remapCount)) return false;
      reader.ReadU16Array(m_VertexToPoint, remapCount, "pointRemap");
    } else {
      GeomSkip(in, uint64_t{remapCount} * 2);
    }
    GeomSkip(in, extra);
  }
  vertexFormat = in.U32("vertexFormat");

  // Bounds.
  const uint32_t boundsType = in.U32("boundsType");
  if (!in.Ok()) return false;
  // Type 0 is a sphere of 28 bytes, type 1 a box of 36. A larger value means no stored volume, and
  // existing bounds are then fitted to the points if those were kept.
  if (boundsType <= 1) {
    if ((boundsType == 0 ? 28u : 36u) > in.Remaining()) return false;
    BoundingVolume* volume = nullptr;
    if (boundsType == 0) {
      volume = BoundingVolume::New<Sphere>();
    } else {
      volume = BoundingVolume::New<OOBox>();
    }
    if (!volume) return false;
    volume->Load(reader, 0);
    if (bounds) bounds->Release();
    bounds = volume;
    if (boundsType == 1) {
      CenterHalf box;
      volume->GetCenterHalf(box);
      // Refitted only when all three half extents are zero; a flat box such as (1, 0, 1) is kept
      // as stored.
      if (box.t_Half.x == 0.0f && box.t_Half.y == 0.0f && box.t_Half.z == 0.0f) FitBoundsToPoints();
    }
  } else if (bounds && m_Points) {
    bounds->FitPoints(m_Points, m_PointCount);
  }

  if (V < 32 && !GeomSkipLegacyA(in)) {
    APP_Log("Geometric visual: the legacy block is damaged");
    return false;
  }
  if (V >= 32) {
    const uint16_t cells = in.U16("cellCount");
    if (!in.Ok()) return false;
    if (cells) {
      m_BoundsHelper = new (std::nothrow) TriangleCellTree();
      if (!m_BoundsHelper || !m_BoundsHelper->Load(reader, cells, n.elements, m_Elements)) return false;
      if (!m_BoundsHelper->CellCount()) DestroyBoundsHelper();
    } else if (V == 32) {
      // Version 32 stores 24 more bytes when there are no cells; without this skip the values
      // after them would be misread.
      GeomSkip(in, 24);
    }
  }

  // The part drawn apart.
  if (V < 29) {
    GeomSkip(in, 4);
    const uint8_t dropLast = in.U8("flag");
    m_HasTrailingRange = 0;
    // Here the flag takes the last range away instead of marking one as drawn apart. With the
    // index block passed over there are no ranges, and nothing is removed.
    if (dropLast && m_IndexStreams && m_IndexStreams->GetRangeCount())
      m_IndexStreams->RemoveRange(m_IndexStreams->GetRangeCount() - 1);
  } else {
    if (V < 37) {
      const uint32_t words = in.U32("n");
      GeomSkip(in, uint64_t{words} * 4);
    }
    m_HasTrailingRange = in.U8("hasSpecialPart");
  }
  specialPartOffset = in.U8("specialPartOffset");
  specialPartCount = in.U8("specialPartCount");
  specialPartIndex = in.U8("specialPartIndex");
  if (V >= 44) {
    extraWord0 = in.U32("extraWord0");
    extraWord1 = in.F32("extraWord1");
  }
  if (!in.Ok() || !GeomSkipLegacyB(in)) return false;

  // The material list: requested only once the whole payload has been
  // read, so a refused visual leaves no request aimed at it.
  GeomSkip(in, 16);
  const big::Key materialKey = in.U32("materialList");
  if (V >= 38)
    for (uint32_t& word : drawConstants) word = in.U32("drawConstants");
  if (V >= 41) {
    // A tag of 0 brings its own word count; any other tag means four words. Words past the fourth
    // are read and dropped, and with a count of 2 the last two entries stay 0.
    const uint32_t tag = in.U32("bitfieldTag");
    uint32_t words = 4;
    if (tag == 0) {
      for (uint32_t& word : bitfield) word = 0;
      words = in.U32("bitfieldCount");
    }
    if (!in.Ok() || uint64_t{words} * 4 > in.Remaining()) return false;
    for (uint32_t i = 0; i < words; ++i) {
      const uint32_t word = in.U32("bitfield");
      if (i < 4) bitfield[i] = word;
    }
  }
  if (V >= 46) {
    // Read as signed: 0 or a negative value, such as 0xFFFFFFFF, means that no mesh follows.
    const int32_t size = static_cast<int32_t>(in.U32("physicsSize"));
    if (!in.Ok() || (size > 0 && static_cast<uint32_t>(size) > in.Remaining())) return false;
    if (size > 0) {
      void* data = std::malloc(static_cast<size_t>(size));
      if (!data || !in.Bytes(data, static_cast<uint32_t>(size), "physicsMesh")) {
        std::free(data);
        return false;
      }
      if (zev::PhysicsMeshInterface* physics = zev::g_pPhysicsMeshes.Get())
        m_CollisionMesh = physics->CreateFromBuffer("", data, static_cast<uint32_t>(size));
      std::free(data);
    }
  }
  if (!in.Ok()) return false;
  instanceable = (vertexFormat & kGeomNotInstanceable) == 0 ? 1 : 0;

  SetMaterialList(nullptr);
  if (materialKey != big::InvalidKey && loa::g_pInterface) {
    loa::g_pInterface->RequestLoad(materialKey, reinterpret_cast<void**>(&materials), MaterialList_Load, 0,
                                   reinterpret_cast<uintptr_t>(mp_BuildTarget), false,
                                   big::InvalidKey);
    if (V < 35 && materials) {
      // The oldest files name a list they are not drawn with.
      SetMaterialList(nullptr);
      DropGpuBuffers();
    }
  }
  // Asked for here and not in the reading loop, for the same reason as the material list.
  for (VertexModifier* m = m_Modifiers; m; m = m->mp_Next) m->RequestResources(mp_BuildTarget);
  // The oldest files' GPU data is rebuilt from the source data.
  if (V < 38) Unload(target);
  return true;
}
