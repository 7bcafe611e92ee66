/*
 * Checks how endpoint parameters are built, copied, compared and stored in a byte stream, and how
 * they turn into query volumes and back. The stream tests write an object into a local buffer,
 * read it into a second object with a fresh stream over the same buffer, and compare the two with
 * the shared helpers. Two things do not pass through the stream: the w lane of a vector and bits
 * 4-7 of the flags. The volume tests need no stream; they check boxes whose extents follow from
 * position, direction, lengths and radius.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sextan/core/endpointparams.h"
#include "sextan/core/memstream.h"
#include "sextan/core/navvectorio.h"

namespace Sextan {
namespace {

// Compares all four lanes, w included. A tolerance of 0 demands exact equality and is passed where
// no rounding is expected.
void ExpectVector(const NavVector& actual, const NavVector& expected, float tol = 2e-6f) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], tol) << "lane " << i;
}

// Vectors must match exactly and m_Flags is compared as a whole, so callers have to allow for the
// w lanes and high flag bits that a round trip does not carry.
void ExpectSameFields(const EndpointParams& a, const EndpointParams& b) {
  ExpectVector(a.m_Position, b.m_Position, 0);
  ExpectVector(a.m_Direction, b.m_Direction, 0);
  EXPECT_EQ(a.m_Surface, b.m_Surface);
  EXPECT_EQ(a.m_BackLength, b.m_BackLength);
  EXPECT_EQ(a.m_Length, b.m_Length);
  EXPECT_EQ(a.m_Radius, b.m_Radius);
  EXPECT_EQ(a.m_NavlinkType, b.m_NavlinkType);
  EXPECT_EQ(a.m_NavlinkState, b.m_NavlinkState);
  EXPECT_EQ(a.m_HintTriangle, b.m_HintTriangle);
  EXPECT_EQ(a.m_MinHeight, b.m_MinHeight);
  EXPECT_EQ(a.m_Layer, b.m_Layer);
  EXPECT_EQ(a.m_PatchType, b.m_PatchType);
  EXPECT_EQ(a.m_AreaType, b.m_AreaType);
  EXPECT_EQ(a.m_Flags, b.m_Flags);
}

// Records the labels a text serializer would use as element names.
class LabelRecorder : public MemByteStream {
 public:
  using MemByteStream::MemByteStream;
  // Recording does not touch the write position or the buffer, so the bytes are still produced by
  // the base class.
  void SetLabel(const char* label) override { labels.push_back(label); }
  std::vector<std::string> labels;
};

TEST(EndpointParamsTest, Defaults) {
  const EndpointParams p;
  ExpectVector(p.m_Position, MakeVector(0, 0, 0), 0);
  ExpectVector(p.m_Direction, MakeVector(0, 0, -1), 0);
  EXPECT_EQ(p.m_Surface, -1);
  EXPECT_EQ(p.m_BackLength, 1.0f);
  EXPECT_EQ(p.m_Length, 2.0f);
  EXPECT_EQ(p.m_Radius, 0.5f);
  EXPECT_EQ(p.m_NavlinkType, -1);
  EXPECT_EQ(p.m_NavlinkState, 0xFFFFFFFFu);
  EXPECT_EQ(p.m_HintTriangle, 0xFFFFFFFFu);
  EXPECT_EQ(p.m_MinHeight, 0.0f);
  EXPECT_EQ(p.m_Layer, 0);
  EXPECT_EQ(p.m_PatchType, 0xFF);
  EXPECT_EQ(p.m_AreaType, 0xFF);
  EXPECT_FALSE(p.GetRejectBackface());
  EXPECT_FALSE(p.GetAcceptInactiveMesh());
  EXPECT_EQ(p.GetHintTriSide(), 3);

  // The two scalars are length and radius, in that order; back length has no argument and keeps
  // its default of 1.
  const EndpointParams q(MakeVector(1, 2, 3, 4), MakeVector(0, 1, 0, 0), 5.0f, 0.25f);
  ExpectVector(q.m_Position, MakeVector(1, 2, 3, 4), 0);
  EXPECT_EQ(q.m_BackLength, 1.0f);
  EXPECT_EQ(q.m_Length, 5.0f);
  EXPECT_EQ(q.m_Radius, 0.25f);
  EXPECT_EQ(q.m_Surface, -1);
}

TEST(EndpointParamsTest, CopyKeepsTheDestinationsHighFlagBits) {
  EndpointParams src;
  src.m_Flags = 0xF3;
  src.m_Layer = 4;
  EndpointParams dst;
  dst.m_Flags = 0xA0;
  dst = src;
  // The low four bits come from the source and the high four stay: 0xF3 assigned over 0xA0 gives
  // 0xA3.
  EXPECT_EQ(dst.m_Flags, 0xA3);
  EXPECT_EQ(dst.m_Layer, 4);
  const EndpointParams copy(src);
  // A newly constructed copy has no earlier high bits to keep, so 0xF3 arrives as 0x03.
  EXPECT_EQ(copy.m_Flags, 0x03);
}

TEST(EndpointParamsTest, DefaultsRoundTripThroughTheByteStream) {
  EndpointParams in;
  // This w must get lost: the expected object below has w at 0, and the comparison is exact.
  in.m_Position.w = 7.0f;
  unsigned char buffer[128] = {};
  MemByteStream writer(buffer, sizeof(buffer), true);
  in.Serialize(writer);
  // Booleans take one byte in the memory stream.
  EXPECT_EQ(writer.GetPosition(), 72u);

  // The target starts with values unlike the defaults, so a vector, length or radius that reading
  // skipped would show up.
  EndpointParams out(MakeVector(9, 9, 9, 9), MakeVector(9, 9, 9, 9), 9, 9);
  out.m_Flags = 0xF0;
  MemByteStream reader(buffer, sizeof(buffer), false);
  out.Serialize(reader);
  EndpointParams expected;
  // Bits 2-3 hold the hint side, 3 by default, which makes 0xC; the two booleans in bits 0-1 are
  // false. Together with the 0xF0 set before reading this gives 0xFC.
  expected.m_Flags = 0xFC;  // bits 4-7 untouched by reading
  ExpectSameFields(out, expected);
  EXPECT_EQ(out.m_Position.w, 0.0f);
  EXPECT_EQ(out.m_Direction.w, 0.0f);
}

TEST(EndpointParamsTest, EveryFieldRoundTripsInBothByteOrders) {
  EndpointParams in(MakeVector(1.5f, -2.25f, 3.0f), MakeVector(0.5f, 0.25f, -1.0f), 4.0f, 0.75f);
  in.m_Surface = 0x12345;
  in.m_BackLength = 0.125f;
  // All eight bytes differ, so a truncated or wrongly ordered 64-bit value cannot compare equal.
  in.m_NavlinkType = 0x0123456789ABCDEFll;
  in.m_NavlinkState = 0x80000001u;
  in.m_MinHeight = 1.75f;
  in.m_Layer = 3;
  in.m_PatchType = 7;
  in.m_AreaType = 9;
  // The shifted 1 stores hint side 1, which differs from the default 3. Bits 4-7 stay clear
  // because they would not survive the round trip.
  in.m_Flags = EndpointParams::RejectBackface | EndpointParams::AcceptInactiveMesh | (1 << 2);
  // Writer and reader share the swap setting, so this proves that they agree with each other, not
  // which byte order the buffer holds.
  for (bool swap : {false, true}) {
    unsigned char buffer[128] = {};
    MemByteStream writer(buffer, sizeof(buffer), true, swap);
    in.Serialize(writer);
    EndpointParams out;
    MemByteStream reader(buffer, sizeof(buffer), false, swap);
    out.Serialize(reader);
    ExpectSameFields(out, in);
    EXPECT_EQ(reader.GetPosition(), writer.GetPosition());
  }
}

TEST(EndpointParamsTest, KeysInOrder) {
  unsigned char buffer[128];
  LabelRecorder writer(buffer, sizeof(buffer), true);
  EndpointParams p;
  p.Serialize(writer);
  // The order is part of the stored format. The flags appear as three separate entries,
  // InactiveMesh, RejectBackface and HintTriSide, and each vector adds its own x, y and z after
  // its name.
  const std::vector<std::string> keys = {"Position",   "x",          "y",          "z",         "Direction",
                                         "x",          "y",          "z",          "Surface",   "Backlength",
                                         "Length",     "Radius",     "InactiveMesh", "HintNavIndex", "Layer",
                                         "NavlinkType", "NavLinkState", "PatchType", "AreaType",  "MinHeight",
                                         "RejectBackface", "HintTriSide"};
  EXPECT_EQ(writer.labels, keys);
}

// A stored point is three labelled floats; w is never stored and reads
// back as 0.
TEST(NavPointTest, ThreeLabelledFloatsAndNoW) {
  unsigned char buffer[32] = {};
  LabelRecorder writer(buffer, sizeof(buffer), true);
  NavVector written = MakeVector(1.5f, -2.0f, 3.25f, 7.0f);
  SerializeNavPoint(writer, written);
  EXPECT_EQ(writer.GetPosition(), 3 * sizeof(float));
  EXPECT_EQ(writer.labels, (std::vector<std::string>{"x", "y", "z"}));
  const float expected[3] = {1.5f, -2.0f, 3.25f};
  // Without swapping, the stored bytes equal the floats as they lie in memory, with no padding or
  // header.
  EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);
  MemByteStream reader(buffer, sizeof(buffer), false);
  NavVector read = MakeVector(9, 9, 9, 5);
  SerializeNavPoint(reader, read);
  ExpectVector(read, MakeVector(1.5f, -2.0f, 3.25f, 0.0f), 0);
}

TEST(EndpointParamsTest, SameEndpointComparesPlaceLayerAndSurfaceOnly) {
  EndpointParams a(MakeVector(1, 2, 3), MakeVector(0, 0, -1), 2.0f, 0.5f);
  EndpointParams b = a;
  // The position tolerance lies between this step of about 0.0000005, which still matches, and the
  // 0.000002 tried next, which does not.
  b.m_Position.x += 0.0000005f;
  b.m_Radius = 9.0f;
  b.m_NavlinkType = 4;
  EXPECT_TRUE(SameEndpoint(a, b));
  b.m_Position.x = a.m_Position.x + 0.000002f;
  EXPECT_FALSE(SameEndpoint(a, b));
  // Assigning again undoes the previous change, so each following check fails because of one field
  // alone.
  b = a;
  b.m_Layer = 1;
  EXPECT_FALSE(SameEndpoint(a, b));
  b = a;
  b.m_Surface = 2;
  EXPECT_FALSE(SameEndpoint(a, b));
  b = a;
  // Direction counts as well: a difference of about 0.00001 in one lane is enough to tell the
  // endpoints apart.
  b.m_Direction.z = -1.00001f;
  EXPECT_FALSE(SameEndpoint(a, b));
}

TEST(QueryVolumeTest, FromDefaultEndpoint) {
  EndpointParams p;
  p.m_Position = MakeVector(10, 20, 5);
  p.m_Layer = 2;
  p.m_Surface = 6;
  p.m_Flags |= EndpointParams::AcceptInactiveMesh;
  const QueryVolume v = MakeQueryVolume(p);
  EXPECT_EQ(v.m_Kind, 0u);
  // The box reaches from 1 behind the position to 2 ahead along -z, so z runs from 6 down to 3.
  // Its centre is 4.5 and its half length (1 + 2) / 2 = 1.5, held in half.y because axis 1 carries
  // the direction; the radius fills the other two lanes.
  ExpectVector(v.m_OrientedBox.centre, MakeVector(10, 20, 4.5f));
  ExpectVector(v.m_OrientedBox.half, MakeVector(0.5f, 1.5f, 0.5f), 0);
  ExpectVector(v.m_OrientedBox.axis[1], MakeVector(0, 0, -1));
  EXPECT_EQ(v.m_AxisBox.valid, 1);
  ExpectVector(v.m_AxisBox.minimum, MakeVector(9.5f, 19.5f, 3.0f), 1e-5f);
  ExpectVector(v.m_AxisBox.maximum, MakeVector(10.5f, 20.5f, 6.0f), 1e-5f);
  EXPECT_EQ(v.m_Layer, 2);
  EXPECT_EQ(v.m_Surface, 6);
  EXPECT_EQ(v.m_AcceptInactiveMesh, 1);
  EXPECT_EQ(v.m_PatchType, 0xFF);
}

TEST(QueryVolumeTest, ZeroLengthsAreRaisedJustBelowFiveHundredths) {
  EndpointParams p;
  p.m_BackLength = 0.0f;
  p.m_Length = 0.0f;
  p.m_Radius = 0.0f;
  const QueryVolume v = MakeQueryVolume(p);
  // The minimum applies to the sum of both lengths before it is halved, whereas the radius is
  // raised on its own and used whole.
  EXPECT_EQ(v.m_OrientedBox.half.y, 0.049999997f / 2.0f);
  EXPECT_EQ(v.m_OrientedBox.half.x, 0.049999997f);
  EXPECT_GT(v.m_OrientedBox.half.y, 0.0f);
}

TEST(QueryVolumeTest, BackToEndpointParams) {
  QueryVolume v;
  AxisBox box;
  box.Add(MakeVector(0, 0, 0));
  box.Add(MakeVector(2, 4, 6));
  SetAxisBox(v, box);
  v.m_Layer = 5;
  v.m_AcceptInactiveMesh = 1;
  ExpectVector(v.m_OrientedBox.centre, MakeVector(1, 2, 3), 0);
  ExpectVector(v.m_OrientedBox.half, MakeVector(1, 2, 3), 0);
  EndpointParams p = MakeEndpointParams(v);
  ExpectVector(p.m_Position, MakeVector(1, 2, 3), 0);
  // An axis box has no direction of its own, so z is taken: both lengths become the half height 3,
  // and the radius is 2, the larger of the half extents 1 and 2.
  ExpectVector(p.m_Direction, MakeVector(0, 0, 1), 0);
  EXPECT_EQ(p.m_Length, 3.0f);
  EXPECT_EQ(p.m_BackLength, 3.0f);
  EXPECT_EQ(p.m_Radius, 2.0f);
  EXPECT_EQ(p.m_Layer, 5);
  EXPECT_TRUE(p.GetAcceptInactiveMesh());
  EXPECT_EQ(p.GetHintTriSide(), 3);

  // The oriented form goes along its y axis; the axis box follows it.
  EndpointParams q(MakeVector(1, 1, 1), MakeVector(1, 0, 0), 3.0f, 0.5f);
  // Starting at x = 1, 1 back and 3 ahead span x from 0 to 4.
  q.m_BackLength = 1.0f;
  QueryVolume w = MakeQueryVolume(q);
  w.m_Kind = 1;
  // A separate copy keeps the argument independent of the member being set.
  OrientedBox turned = w.m_OrientedBox;
  SetOrientedBox(w, turned);
  ExpectVector(w.m_AxisBox.minimum, MakeVector(0, 0.5f, 0.5f), 1e-5f);
  ExpectVector(w.m_AxisBox.maximum, MakeVector(4, 1.5f, 1.5f), 1e-5f);
  const EndpointParams back = MakeEndpointParams(w);
  // The span survives but not its split: the position moves to the centre x = 2, and lengths 1 and
  // 3 come back as 2 and 2.
  ExpectVector(back.m_Position, MakeVector(2, 1, 1), 1e-5f);
  ExpectVector(back.m_Direction, MakeVector(1, 0, 0));
  EXPECT_FLOAT_EQ(back.m_Length, 2.0f);
  EXPECT_FLOAT_EQ(back.m_BackLength, 2.0f);
  EXPECT_FLOAT_EQ(back.m_Radius, 0.5f);
}

}  // namespace
}  // namespace Sextan
