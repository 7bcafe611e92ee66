/*
 * Turns a state and number, or an object, into a position and facing. GetRecord fills the default
 * record first, so a failed lookup still leaves usable values, while Position leaves its output
 * untouched on failure.
 */
#include "soundsource.h"

#include <cstring>

#include "slib/engine.h"
#include "slib/mixer.h"
#include "world/gao.h"

namespace soundsource {

bool GetRecord(uint8_t state, uint32_t number, Gao* object, SourceRecord* out) {
  *out = kDefaultRecord;
  if (state == 1) {
    const slib::Mixer* mixer = slib::g_Engine ? slib::g_Engine->GetMixer() : nullptr;
    // The range check comes before the subtraction, which maps 100 to 115 onto micros 0 to 15 and
    // would wrap for smaller numbers.
    if (!mixer || number < kFirstFixed || number > kLastFixed) return false;
    const slib::MicroRecord& micro = mixer->GetMicro(number - kFirstFixed);
    std::memcpy(out->position, micro.position, sizeof out->position);
    // The orientation is read as rows of three floats: sight is floats 3 to 5, banking 6 to 8,
    // matching rows 1 and 2 of an object's matrix below.
    std::memcpy(out->sight, micro.orientation + 3, sizeof out->sight);
    std::memcpy(out->banking, micro.orientation + 6, sizeof out->banking);
    return true;
  }
  if (state != 2 || !object) return false;
  const Transform& t = object->GetGlobalMatrix();
  const auto put = [](float* field, const mth::Vector3& v) {
    field[0] = v.x;
    field[1] = v.y;
    field[2] = v.z;
  };
  put(out->position, t.m_Translation);
  put(out->sight, t.m_RotationMatrix.GetRow3(1));
  put(out->banking, t.m_RotationMatrix.GetRow3(2));
  return true;
}

bool Position(uint8_t state, uint32_t number, Gao* object, float out[3]) {
  SourceRecord record;
  if (!GetRecord(state, number, object, &record)) return false;
  std::memcpy(out, record.position, sizeof record.position);
  return true;
}

}  // namespace soundsource
