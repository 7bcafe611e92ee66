/*
 * Builds SWF movies in memory for tests, byte by byte. The constructor writes the file header, and
 * the tag methods assemble a body and hand it to Tag, which adds the record header and appends
 * both to bytes_. They return the writer, so calls chain, and tags appear in call order. Finish
 * copies the buffer and fills in the file length, which is unknown until then. Raw, TagWithLength
 * and ForceDeclaredLength let a test produce data that is deliberately inconsistent.
 */
#include "testsupport/plyx/swfwriter.h"

#include <algorithm>
#include <cstdlib>

namespace plyx::testsupport {
namespace {

// Low byte first, so 0x1234 goes out as 34 12. Bits above the sixteenth are dropped.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
// Finds the smallest two's complement width that holds v: 0 and -1 need 1 bit, 1 needs 2, 100
// needs 8 and -64 needs 7. The search stops at 31, the largest width a five-bit count can express.
uint32_t BitsFor(int32_t v) {
  uint32_t n = 1;
  while (n < 31 && (v < -(1 << (n - 1)) || v >= (1 << (n - 1)))) ++n;
  return n;
}

// Bits written most significant first, padded to a byte at the end.
class BitWriter {
 public:
  // Only the low n bits are used, so a negative number cast to unsigned keeps its sign bit at
  // width n: -3 in 3 bits is 101. A width of 0 writes nothing.
  void Put(uint32_t value, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) {
      acc_ = (acc_ << 1) | ((value >> i) & 1);
      if (++count_ == 8) {
        out_.push_back(static_cast<uint8_t>(acc_));
        acc_ = count_ = 0;
      }
    }
  }
  std::vector<uint8_t> Finish() {
    // The leftover bits move to the top of the last byte: 101 becomes 10100000.
    if (count_) out_.push_back(static_cast<uint8_t>(acc_ << (8 - count_)));
    acc_ = count_ = 0;
    return out_;
  }

 private:
  std::vector<uint8_t> out_;
  uint32_t acc_ = 0, count_ = 0;
};

}  // namespace

// Drops the header the constructor wrote, leaving bare tags such as the contents of a sprite.
// Finish patches bytes 4 to 7, so it belongs to writers that kept their header.
SwfWriter SwfWriter::Tags() {
  SwfWriter w;
  w.bytes_.clear();
  return w;
}

// Each pair shares one width, that of its wider member. With no scale or rotation, tx 100 and ty
// -20 need 8 and 6 bits, so both take 8: two flag bits, a width of 01000 and the two values make
// 23 bits, padded to 10 C9 D8.
std::vector<uint8_t> SwfWriter::MatrixBytes(const SwfMatrix& m) {
  BitWriter w;
  w.Put(m.hasScale ? 1 : 0, 1);
  if (m.hasScale) {
    const uint32_t n = std::max(BitsFor(m.a), BitsFor(m.d));
    w.Put(n, 5);
    w.Put(static_cast<uint32_t>(m.a), n);
    w.Put(static_cast<uint32_t>(m.d), n);
  }
  w.Put(m.hasRotate ? 1 : 0, 1);
  if (m.hasRotate) {
    const uint32_t n = std::max(BitsFor(m.b), BitsFor(m.c));
    w.Put(n, 5);
    w.Put(static_cast<uint32_t>(m.b), n);
    w.Put(static_cast<uint32_t>(m.c), n);
  }
  // A zero translation takes width 0 and no value bits, but the width itself is still written, as
  // it has no flag to announce it.
  const uint32_t n = (m.tx || m.ty) ? std::max(BitsFor(m.tx), BitsFor(m.ty)) : 0;
  w.Put(n, 5);
  w.Put(static_cast<uint32_t>(m.tx), n);
  w.Put(static_cast<uint32_t>(m.ty), n);
  return w.Finish();
}

// The add flag comes before the multiply flag, yet the multiply terms come before the add terms.
// All terms share one width, stored in four bits, so they must fit 15 signed bits, -16384 to
// 16383. A multiplier of 256 needs 10.
std::vector<uint8_t> SwfWriter::CxformBytes(const SwfCxform& c, bool withAlpha) {
  const int count = withAlpha ? 4 : 3;
  uint32_t n = 1;
  for (int i = 0; i < count; ++i) {
    if (c.hasMult) n = std::max(n, BitsFor(c.mult[i]));
    if (c.hasAdd) n = std::max(n, BitsFor(c.add[i]));
  }
  BitWriter w;
  w.Put(c.hasAdd ? 1 : 0, 1);
  w.Put(c.hasMult ? 1 : 0, 1);
  w.Put(n, 4);
  if (c.hasMult)
    for (int i = 0; i < count; ++i) w.Put(static_cast<uint32_t>(c.mult[i]), n);
  if (c.hasAdd)
    for (int i = 0; i < count; ++i) w.Put(static_cast<uint32_t>(c.add[i]), n);
  return w.Finish();
}

std::vector<uint8_t> SwfWriter::ClipActions(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& records) {
  std::vector<uint8_t> out;
  Put16(out, 0);
  uint32_t all = 0;
  // The union of the events of all records goes ahead of them.
  for (const auto& r : records) all |= r.first;
  Put32(out, all);
  for (const auto& r : records) {
    Put32(out, r.first);
    Put32(out, static_cast<uint32_t>(r.second.size()));
    out.insert(out.end(), r.second.begin(), r.second.end());
  }
  // A zero event mask ends the list, so a record with mask 0 would be read as the end. An empty
  // list gives ten zero bytes.
  Put32(out, 0);
  return out;
}

SwfWriter& SwfWriter::PlaceObject(uint16_t id, uint16_t depth, const SwfMatrix& m, const SwfCxform* cxform) {
  std::vector<uint8_t> body;
  Put16(body, id);
  Put16(body, depth);
  const std::vector<uint8_t> mb = MatrixBytes(m);
  body.insert(body.end(), mb.begin(), mb.end());
  // No flag tells that a color transform follows; a reader can only infer it from the bytes left
  // in the tag.
  if (cxform) {
    const std::vector<uint8_t> cb = CxformBytes(*cxform, false);
    body.insert(body.end(), cb.begin(), cb.end());
  }
  return Tag(4, body);
}

// Negative character, ratio, clipDepth and blendMode mean absent, while 0 is a real value. The
// flags and the fields below test the same conditions and must change together, or a reader loses
// its place. A move at depth 5 with only a matrix starts 05 05 00 in the one-byte form.
std::vector<uint8_t> SwfWriter::PlaceBody(const SwfPlace& p, bool third) {
  uint32_t flags = 0;
  if (p.move) flags |= 0x01;
  if (p.character >= 0) flags |= 0x02;
  if (p.hasMatrix) flags |= 0x04;
  if (p.hasCxform) flags |= 0x08;
  if (p.ratio >= 0) flags |= 0x10;
  if (p.hasName) flags |= 0x20;
  if (p.clipDepth >= 0) flags |= 0x40;
  if (p.hasClipActions) flags |= 0x80;
  // This bit does not fit the single flag byte of PlaceObject2, so the blend mode is left out
  // there.
  if (third && p.blendMode >= 0) flags |= 0x200;
  std::vector<uint8_t> body;
  if (third) Put16(body, flags);
  else body.push_back(static_cast<uint8_t>(flags));
  Put16(body, p.depth);
  if (p.character >= 0) Put16(body, static_cast<uint32_t>(p.character));
  if (p.hasMatrix) {
    const std::vector<uint8_t> mb = MatrixBytes(p.matrix);
    body.insert(body.end(), mb.begin(), mb.end());
  }
  if (p.hasCxform) {
    const std::vector<uint8_t> cb = CxformBytes(p.cxform, true);
    body.insert(body.end(), cb.begin(), cb.end());
  }
  if (p.ratio >= 0) Put16(body, static_cast<uint32_t>(p.ratio));
  if (p.hasName) {
    body.insert(body.end(), p.name.begin(), p.name.end());
    body.push_back(0);
  }
  if (p.clipDepth >= 0) Put16(body, static_cast<uint32_t>(p.clipDepth));
  if (third && p.blendMode >= 0) body.push_back(static_cast<uint8_t>(p.blendMode));
  // Copied as ready-made bytes, in the form ClipActions returns. They come last, after the blend
  // mode, although their flag bit is lower.
  if (p.hasClipActions) body.insert(body.end(), p.clipActions.begin(), p.clipActions.end());
  return body;
}

SwfWriter& SwfWriter::PlaceObject2(const SwfPlace& place) { return Tag(26, PlaceBody(place, false)); }
SwfWriter& SwfWriter::PlaceObject3(const SwfPlace& place) { return Tag(70, PlaceBody(place, true)); }

SwfWriter& SwfWriter::RemoveObject(uint16_t id, uint16_t depth) {
  std::vector<uint8_t> body;
  Put16(body, id);
  Put16(body, depth);
  return Tag(5, body);
}

SwfWriter& SwfWriter::RemoveObject2(uint16_t depth) {
  std::vector<uint8_t> body;
  Put16(body, depth);
  return Tag(28, body);
}

// All four values use the width of the widest. For 0, 11000, 0, 8000 that is 15 bits, so 5 + 4 *
// 15 = 65 bits fill nine bytes.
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
  // Holds the place of the file length at offset 4 until Finish writes it.
  Put32(bytes_, 0);
  const std::vector<uint8_t> rect = RectBytes(frame);
  bytes_.insert(bytes_.end(), rect.begin(), rect.end());
  Put16(bytes_, rate);
  Put16(bytes_, frameCount);
}

// The short header packs code and length into 16 bits: code 9 with 3 bytes is 9 * 64 + 3 = 0x0243.
// Length 63 marks the long form, so a body of exactly 63 bytes already needs it. The code must
// stay below 1024 to fit.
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

// The declared length is not checked against the body, so a tag can claim more or less than it
// holds; -1 goes out as FF FF FF FF.
SwfWriter& SwfWriter::TagWithLength(uint16_t code, int32_t declared, const std::vector<uint8_t>& body) {
  Put16(bytes_, static_cast<uint32_t>(code << 6) | 63);
  Put32(bytes_, static_cast<uint32_t>(declared));
  bytes_.insert(bytes_.end(), body.begin(), body.end());
  return *this;
}

SwfWriter& SwfWriter::SetBackgroundColor(uint8_t r, uint8_t g, uint8_t b) { return Tag(9, {r, g, b}); }
SwfWriter& SwfWriter::ShowFrame() { return Tag(1, {}); }
// Finish adds no end tag, so a caller that wants one calls this last.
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

// Each of the four low flag bits brings its own field, in this order. With all four set the body
// is 22 bytes; higher bits are written but add no data.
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

// The tags are copied unchanged, so they need their own record headers and end tag. The frame
// count is not compared with them.
SwfWriter& SwfWriter::DefineSprite(uint16_t id, uint16_t frames, const std::vector<uint8_t>& tags) {
  std::vector<uint8_t> body;
  Put16(body, id);
  Put16(body, frames);
  body.insert(body.end(), tags.begin(), tags.end());
  return Tag(39, body);
}

// The name length is a single byte, so names must stay within 255 bytes. The glyph count is only
// declared; no glyph data follows.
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

// Only remembered here, so it may be called at any point before Finish.
SwfWriter& SwfWriter::ForceDeclaredLength(uint32_t length) {
  forced_ = true;
  forcedLength_ = length;
  return *this;
}

std::vector<uint8_t> SwfWriter::Finish(size_t keep) const {
  std::vector<uint8_t> out = bytes_;
  // Taken before the cut below, so a shortened file still declares its full size: 100 bytes with
  // keep 40 give 40 bytes that claim 100.
  const uint32_t length = forced_ ? forcedLength_ : static_cast<uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(length >> (8 * i));
  if (keep < out.size()) out.resize(keep);
  return out;
}

}  // namespace plyx::testsupport
