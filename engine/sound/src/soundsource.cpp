#include "soundsource.h"

#include "slib/engine.h"
#include "slib/mixer.h"
#include "world/gao.h"

namespace soundsource {

bool Position(uint8_t state, uint32_t number, Gao* object, float out[3]) {
  if (state == 1) {
    const slib::Mixer* mixer = slib::g_Engine ? slib::g_Engine->GetMixer() : nullptr;
    if (!mixer || number < kFirstFixed || number > kLastFixed) return false;
    const float* p = mixer->GetMicro(number - kFirstFixed).position;
    out[0] = p[0], out[1] = p[1], out[2] = p[2];
    return true;
  }
  if (state != 2 || !object) return false;
  const mth::Vector3 p = object->GetGlobalPos();
  out[0] = p.x, out[1] = p.y, out[2] = p.z;
  return true;
}

}  // namespace soundsource
