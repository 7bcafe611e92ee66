/*
 * Hands each coordinate to the serializer by reference, right after setting its label.
 */
#include "sextan/core/navvectorio.h"

namespace Sextan {

void SerializeNavPoint(Tollix::SerializerInterface& s, NavVector& v) {
  s.SetLabel("x");
  s.Serialize(v.x);
  s.SetLabel("y");
  s.Serialize(v.y);
  s.SetLabel("z");
  s.Serialize(v.z);
  v.w = 0.0f;
}

}  // namespace Sextan
