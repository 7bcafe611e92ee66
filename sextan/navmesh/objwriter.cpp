/*
 * Turns formatted text into stream bytes and dumps a mesh as Wavefront OBJ text through the same
 * path. WriteObj passes each line to Write, which formats it, puts the indentation in front,
 * widens the line ends and hands the bytes to the stream. Vertices go out first, then the faces,
 * with a material line wherever the area type changes.
 */
#include "sextan/navmesh/objwriter.h"

#include <cstdarg>
#include <cstdio>

#include "sextan/dynamic/dynamichandler.h"
#include "sextan/navmesh/navmesh.h"
#include "tollix/stream/streaminterface.h"

namespace Sextan {

namespace {
constexpr int BufferSize = 2048;
}

void ObjTextWriter::Write(const char* format, ...) {
  if (!m_Enabled || !m_Stream) return;
  char text[BufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);

  // The indentation goes in front, within the same buffer size.
  const char* line = text;
  char indented[BufferSize];
  if (m_Indentation > 0) {
    int n = 0;
    // At level 2, 8 spaces go in front. They use up the same 2047 characters, so deep indentation
    // cuts the end of a long text.
    for (int i = 0; i < m_Indentation * 4 && n < BufferSize - 1; ++i) indented[n++] = ' ';
    for (const char* c = text; *c && n < BufferSize - 1; ++c) indented[n++] = *c;
    indented[n] = '\0';
    line = indented;
  }

  // Each character may become two.
  char output[2 * BufferSize];
  uint32_t length = 0;
  for (const char* c = line; *c; ++c) {
    if (*c == '\n') {
      output[length++] = '\r';
      ++m_LineCount;
    }
    output[length++] = *c;
  }
  m_Stream->WriteBytes(output, length);
}

void NavMesh::WriteObj(ObjTextWriter& writer) const {
  // Every slot, free ones too, so that face indices are pool indices + 1.
  for (uint32_t i = 0; i < m_VertexPool->GetVertexCount(); ++i) {
    const NavVector& p = m_VertexPool->GetVertex(i).m_Position;
    writer.Write("v %f %f %f \n", p.x, p.y, p.z);
  }
  writer.Write("\n");
  // Equal to the material named first, so leading triangles of area type 255 add no second usemtl
  // line.
  uint32_t material = 255;
  writer.Write("usemtl %s\n", "255");
  for (const NavTriangle& t : m_Triangles) {
    if (t.IsFree()) continue;
    if (t.m_AreaType != material) {
      material = t.m_AreaType;
      char name[8];
      std::snprintf(name, sizeof(name), "%u", material);
      writer.Write("usemtl %s\n", name);
    }
    writer.Write("f %d %d %d\n", t.m_Vertices[0] + 1, t.m_Vertices[1] + 1, t.m_Vertices[2] + 1);
  }
}

}  // namespace Sextan
