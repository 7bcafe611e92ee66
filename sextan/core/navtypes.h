#pragma once
// Identities shared across the library: mesh ids, mesh slots and packed
// triangle and border references.
#include <cstdint>

namespace Sextan {

using MeshId = uint64_t;       // all ones for none
using MeshIndex = uint16_t;    // slot of a mesh in the manager's table
using TriangleRef = uint32_t;  // MeshIndex in bits 16-31, triangle index in bits 0-15
using BorderRef = uint32_t;    // MeshIndex in bits 16-31, border index in bits 0-15

inline constexpr MeshId InvalidMeshId = ~MeshId{0};
inline constexpr MeshIndex InvalidMeshIndex = 0xFFFF;
inline constexpr uint32_t InvalidRef = 0xFFFFFFFFu;

constexpr uint32_t MakeRef(MeshIndex mesh, uint16_t element) { return (uint32_t{mesh} << 16) | element; }
constexpr MeshIndex RefMeshIndex(uint32_t ref) { return static_cast<MeshIndex>(ref >> 16); }
constexpr uint16_t RefElementIndex(uint32_t ref) { return static_cast<uint16_t>(ref & 0xFFFFu); }

// A reference that names an element of a mesh slot.
constexpr bool IsValidRef(TriangleRef ref) { return RefElementIndex(ref) != 0xFFFF && RefMeshIndex(ref) != InvalidMeshIndex; }
// A border link that points somewhere.
constexpr bool IsLinked(BorderRef ref) { return ref != InvalidRef; }

}  // namespace Sextan
