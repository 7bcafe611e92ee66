#include "testsupport/plyx/swfwriter.h"

#include <algorithm>
#include <cstdlib>

namespace plyx::testsupport {
namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
uint32_t BitsFor(int32_t v) {
  uint32_t n = 1;
  while (n < 31 && (v < -(1 << (n - 1)) || v >= (1 << (n - 1)))) ++n;
  return n;
}

}  // namespace

std::vector<uint8_t> SwfWriter::RectBytes(Rect r) {
  const int32_t values[4] = {r.xmin, r.xmax, r.ymin, r.ymax};
  uint32_t bits = 0;
  for (int32_t v : values) bits = std::max(bits, BitsFor(v));
  std::vector<uint8_t> out;
  uint32_t acc = 0, count = 0;
  auto put = [&](uint32_t value, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) {
      acc = (acc << 1) | ((value >> i) & 1);
      if (++count == 8) {
        out.push_back(static_cast<uint8_t>(acc));
        acc = count = 0;
      }
    }
  };
  put(bits, 5);
  for (int32_t v : values) put(static_cast<uint32_t>(v), bits);
  if (count) out.push_back(static_cast<uint8_t>(acc << (8 - count)));
  return out;
}

SwfWriter::SwfWriter(const char* signature, uint8_t version, Rect frame, uint16_t rate, uint16_t frameCount) {
  bytes_.assign(signature, signature + 3);
  bytes_.push_back(version);
  Put32(bytes_, 0);
  const std::vector<uint8_t> rect = RectBytes(frame);
  bytes_.insert(bytes_.end(), rect.begin(), rect.end());
  Put16(bytes_, rate);
  Put16(bytes_, frameCount);
}

SwfWriter& SwfWriter::Tag(uint16_t code, const std::vector<uint8_t>& body, bool forceLong) {
  if (body.size() < 63 && !forceLong) {
    Put16(bytes_, static_cast<uint32_t>(code << 6) | static_cast<uint32_t>(body.size()));
  } else {
    Put16(bytes_, static_cast<uint32_t>(code << 6) | 63);
    Put32(bytes_, static_cast<uint32_t>(body.size()));
  }
  bytes_.insert(bytes_.end(), body.begin(), body.end());
  return *this;
}

SwfWriter& SwfWriter::TagWithLength(uint16_t code, int32_t declared, const std::vector<uint8_t>& body) {
  Put16(bytes_, static_cast<uint32_t>(code << 6) | 63);
  Put32(bytes_, static_cast<uint32_t>(declared));
  bytes_.insert(bytes_.end(), body.begin(), body.end());
  return *this;
}

SwfWriter& SwfWriter::SetBackgroundColor(uint8_t r, uint8_t g, uint8_t b) { return Tag(9, {r, g, b}); }
SwfWriter& SwfWriter::ShowFrame() { return Tag(1, {}); }
SwfWriter& SwfWriter::End() { return Tag(0, {}); }

SwfWriter& SwfWriter::FrameLabel(const std::string& label) {
  std::vector<uint8_t> body(label.begin(), label.end());
  body.push_back(0);
  return Tag(43, body);
}

SwfWriter& SwfWriter::DoAction(const std::vector<uint8_t>& actions) { return Tag(12, actions); }

SwfWriter& SwfWriter::DoInitAction(uint16_t spriteId, const std::vector<uint8_t>& actions) {
  std::vector<uint8_t> body;
  Put16(body, spriteId);
  body.insert(body.end(), actions.begin(), actions.end());
  return Tag(59, body);
}

SwfWriter& SwfWriter::ScriptLimits(uint16_t depth, uint16_t seconds) {
  std::vector<uint8_t> body;
  Put16(body, depth);
  Put16(body, seconds);
  return Tag(65, body);
}

SwfWriter& SwfWriter::DefineSound(uint16_t id) {
  std::vector<uint8_t> body;
  Put16(body, id);
  body.push_back(0x3E);  // format, rate, size, type
  Put32(body, 4);        // sample count
  body.insert(body.end(), {0, 0, 0, 0});
  return Tag(14, body);
}

SwfWriter& SwfWriter::StartSound(uint16_t id, uint8_t infoFlags) {
  std::vector<uint8_t> body;
  Put16(body, id);
  body.push_back(infoFlags);
  if (infoFlags & 1) Put32(body, 0);
  if (infoFlags & 2) Put32(body, 100);
  if (infoFlags & 4) Put16(body, 2);
  if (infoFlags & 8) {
    body.push_back(1);
    Put32(body, 0);
    Put32(body, 0);
  }
  return Tag(15, body);
}

SwfWriter& SwfWriter::DefineShape(uint16_t id, Rect bounds) {
  std::vector<uint8_t> body;
  Put16(body, id);
  const std::vector<uint8_t> rect = RectBytes(bounds);
  body.insert(body.end(), rect.begin(), rect.end());
  body.insert(body.end(), {0, 0, 0});  // no fills, no lines, end record
  return Tag(2, body);
}

SwfWriter& SwfWriter::DefineSprite(uint16_t id, uint16_t frames, const std::vector<uint8_t>& tags) {
  std::vector<uint8_t> body;
  Put16(body, id);
  Put16(body, frames);
  body.insert(body.end(), tags.begin(), tags.end());
  return Tag(39, body);
}

SwfWriter& SwfWriter::DefineFont2(uint16_t id, uint8_t flags, const std::string& name, uint16_t glyphs) {
  std::vector<uint8_t> body;
  Put16(body, id);
  body.push_back(flags);
  body.push_back(0);  // language
  body.push_back(static_cast<uint8_t>(name.size()));
  body.insert(body.end(), name.begin(), name.end());
  Put16(body, glyphs);
  Put16(body, 0);  // code table offset
  return Tag(48, body);
}

SwfWriter& SwfWriter::Raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

SwfWriter& SwfWriter::ForceDeclaredLength(uint32_t length) {
  forced_ = true;
  forcedLength_ = length;
  return *this;
}

std::vector<uint8_t> SwfWriter::Finish(size_t keep) const {
  std::vector<uint8_t> out = bytes_;
  const uint32_t length = forced_ ? forcedLength_ : static_cast<uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(length >> (8 * i));
  if (keep < out.size()) out.resize(keep);
  return out;
}

}  // namespace plyx::testsupport
