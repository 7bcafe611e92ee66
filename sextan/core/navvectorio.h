#pragma once
// Points in the library's records: x, y and z under their labels; w is not
// stored and reads back as 0.
#include "sextan/core/navmath.h"
#include "tollix/serialization/serializerinterface.h"

namespace Sextan {

void SerializeNavPoint(Tollix::SerializerInterface& s, NavVector& v);

}  // namespace Sextan
