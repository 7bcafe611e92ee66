// Stored particle systems: every version's rows in both byte orders, the
// legacy rules, the references the loader asks for, and damaged files
// refused without an allocation sized by an unchecked count.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "effects/particlesystem.h"
#include "kernel/big/fileheader.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "recordingpreloader.h"
#include "testsupport/fx/particlesystemwriter.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/zev/particlemodelbuilder.h"
#include "visuals/visual.h"

namespace {

using fxtest::StoredParticleSystem;
using fxtest::WriteParticleSystem;
using zev::ParticleSystem;

using zevtest::RecordingPreloader;

// The outcome of one load. The system lives on the heap, so moving this struct leaves its address
// alone, and the slot addresses that a preloader recorded during the load can still be compared
// afterwards. A refused file leaves the system in place with ok false.
struct Loaded {
  std::unique_ptr<ParticleSystem> system = std::make_unique<ParticleSystem>();
  bool ok = false;
  bool atPayloadEnd = false;
};

// Loads a whole file through Load with the byte-order flag.
Loaded LoadBytes(std::vector<uint8_t> file, bool swap) {
  // The file is taken by value because the stream reads straight from its bytes; both end with
  // this call, so a test may check the system but not go on reading.
  Loaded out;
  MemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
  StreamReader reader(&stream, swap);
  big::FileHeader header(true);
  // Without a readable header there is no payload size to measure against, so both flags stay
  // false.
  if (!header.Read(reader)) return out;
  out.ok = out.system->Load(reader, header);
  // Tells whether the rows consumed exactly the declared payload. A row read too long or too short
  // can still leave believable values, but it shows up here.
  out.atPayloadEnd = stream.Tell() == big::FileHeader::kSize + header.GetPayloadSize();
  return out;
}

TEST(ParticleSystemLoad, EveryVersionReadsItsRowsToTheEndInBothByteOrders) {
  for (uint32_t V = 0; V <= 21; ++V) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << "version " << V << (big ? " big-endian" : ""));
      StoredParticleSystem s;
      // More than one, because a stored count of 1 stands for no records at all.
      s.spawnDescCount = 3;
      const uint32_t written = V > 19 ? 19 : V;  // later versions are read as 19
      std::vector<uint8_t> file = WriteParticleSystem(s, written, big);
      // The version is the first 32-bit word after the 32-byte header, so its low byte is at 32 in
      // little-endian order and at 35 in big-endian order. Version 21 in a big-endian file reads
      // 0, 0, 0, 21. The comma keeps both assignments under the condition.
      if (V > 19) file[32] = big ? 0 : static_cast<uint8_t>(V), file[35] = big ? static_cast<uint8_t>(V) : 0;
      // Has to exist before the load, since it records the references while Load asks for them.
      RecordingPreloader preloader;
      Loaded l = LoadBytes(file, big);
      ASSERT_TRUE(l.ok);
      EXPECT_TRUE(l.atPayloadEnd);
      const ParticleSystem& m = *l.system;
      EXPECT_FLOAT_EQ(m.Settings().mf32_NbPerSecInit, 12.0f);
      // The running rate is not a row of its own value here: it starts out equal to the initial
      // rate.
      EXPECT_FLOAT_EQ(m.Settings().mf32_CurrentRate, 12.0f);
      EXPECT_FLOAT_EQ(m.Settings().mf32_EmitterLifeTime, 3.0f);
      EXPECT_FLOAT_EQ(m.Settings().mf32_SpeedMax, 2.5f);
      EXPECT_FLOAT_EQ(m.Settings().mf32_MulSizeY, 2.5f);
      EXPECT_FLOAT_EQ(m.Settings().mf32_RotateOffset, 0.75f);
      EXPECT_FLOAT_EQ(m.Settings().mt_LocalPivot.y, 0.2f);
      // Files before version 2 have no z for the pivot, and it must come out as 0 rather than take
      // bytes of the next row.
      EXPECT_FLOAT_EQ(m.Settings().mt_LocalPivot.z, V >= 2 ? 0.3f : 0.0f);
      EXPECT_EQ(m.Settings().mu32_ShapeKind, 1u);  // code 4: box
      EXPECT_EQ(m.Settings().mt_BoxMax.z, 3.0f);
      EXPECT_EQ(m.Settings().mt_ShapeCenter.y, 0.25f);
      EXPECT_EQ(m.Settings().mt_ScaledBoxMin.x, -0.5f);
      EXPECT_EQ(m.Settings().mu32_TrailNumOlds, 6u);
      EXPECT_EQ(m.Settings().mu32_GenGeomType, 1u);
      EXPECT_EQ(m.Settings().ma_Forces[0].kind, 8u);
      uint32_t p5;
      // The parameter holds an integer's bits, so its four bytes are copied out and compared as
      // they are. A numeric conversion would change them.
      std::memcpy(&p5, &m.Settings().ma_Forces[0].p[5], 4);
      EXPECT_EQ(p5, 0x805u);
      ASSERT_EQ(m.GetTypeCount(), 1u);
      const zev::ParticleType& t = *m.GetType(0);
      EXPECT_EQ(t.typeFlags, 0x0200);
      EXPECT_EQ(t.storedWord, 77u);
      EXPECT_FLOAT_EQ(t.lifeMax, 2.0f);
      // Checking the last key as well as a first one shows that the colours keep their order and
      // that each is swapped as a whole word.
      EXPECT_EQ(t.colorKeysA[7].mu32_Value, 0x11223344u + 7);
      EXPECT_EQ(t.colorKeysB[0].mu32_Value, 0x55667788u);
      EXPECT_EQ(t.tileColumns, 4);
      EXPECT_EQ(t.tileEndRow, 1);
      EXPECT_EQ(t.sizeMin.x, 1.0f);
      EXPECT_EQ(t.sizeMax.y, 5.0f);
      // Older files lack these rows; what they get instead depends on the class and is checked in
      // LegacyRulesAndClamps.
      if (V >= 4) {
        EXPECT_EQ(m.Settings().mf32_AngleYMin, 30.0f);
        EXPECT_EQ(m.Settings().mf32_AngleZMax, 60.0f);
        EXPECT_EQ(t.sizeMin.z, 3.0f);
        EXPECT_EQ(t.sizeMax.z, 6.0f);
      }
      // Stored class 2 with variant 2, or legacy code 2 split into (0, 2).
      EXPECT_EQ(m.Settings().mu32_KindClass, V >= 5 ? 2u : 0u);
      EXPECT_EQ(m.Settings().mu32_KindVariant, 2u);
      if (V >= 5) {
        EXPECT_EQ(m.Settings().mu32_DisplayFlags, 0x1234u);
      }
      // From here on, a field that is newer than the file must hold its default: 50 percent before
      // version 6, one tile column before 8, no spawn records before 16, a transfer total of 100
      // before 14.
      EXPECT_EQ(m.Settings().mu32_LODpercent, V >= 6 ? 40u : 50u);
      EXPECT_EQ(m.Settings().mu32_TileColumns, V >= 8 ? 4u : 1u);
      EXPECT_EQ(m.GetSpawnDescCount(), V >= 16 ? 3u : 0u);
      if (V >= 16) { EXPECT_EQ(m.GetSpawnDescs()[2].m_posOffset.x, 2.0f); }
      EXPECT_EQ(m.Settings().mau8_TransferCount[3], V >= 1 ? 4 : 0);
      EXPECT_EQ(m.Settings().mau8_TransferRandom[0], V >= 14 ? 5 : 0);
      EXPECT_EQ(m.Settings().mu32_TransferTotal, V >= 14 ? 200u : 100u);
      // Earlier files derive the burst fields from a flag and the lifetimes, which has its own
      // cases in the next test.
      if (V >= 12) {
        EXPECT_EQ(m.Settings().mu32_EmissionMode, 0u);
        EXPECT_EQ(m.Settings().mu16_BurstCount, 9);  // particles per burst
        EXPECT_EQ(m.Settings().mu16_BurstRepeat, 4);
        EXPECT_FLOAT_EQ(m.Settings().mf32_BurstPeriod, 0.25f);
      }
      // References: the material list and the visual by key, every curve
      // into its slot (system curves stored as 6, 7, 8, 0, 1, 5, 3, 4, 2, ...).
      EXPECT_TRUE(preloader.Requested(0x7000, &l.system->GetMaterialList()));
      EXPECT_TRUE(preloader.Requested(0x7200, &l.system->GetVisuals()[0]));
      // A request counts only if both key and slot match. Key 0x4000 + n is the nth stored curve,
      // so 0x4003 goes to slot 0 and 0x4008 to slot 2, following the order above.
      EXPECT_TRUE(preloader.Requested(0x4003, &l.system->Settings().mp_RateCurve));
      EXPECT_TRUE(preloader.Requested(0x4008, &l.system->Settings().mp_SpeedEmissionCurve));
      EXPECT_TRUE(preloader.Requested(0x4000, &l.system->GetSystemCurves()[6]));
      // Type curves are stored in slot order, so key 0x5000 + n belongs to slot n.
      EXPECT_TRUE(preloader.Requested(0x5000 + 21, &t.curves[21].curve));
      EXPECT_TRUE(preloader.Requested(0x5002, &t.curves[2].curve));
      // Curve 7 joined the rows in version 5 and the extra curve in version 17. For older files
      // the request must be absent, not made with a stray key.
      EXPECT_EQ(preloader.Requested(0x5007, &t.curves[7].curve), V >= 5);
      EXPECT_EQ(preloader.Requested(0x6000, &l.system->GetExtraCurve()), V >= 17);
      EXPECT_FALSE(preloader.Requested(0, &l.system->GetGenGeometry()));
    }
  }
}

TEST(ParticleSystemLoad, LegacyRulesAndClamps) {
  RecordingPreloader preloader;
  struct Case {
    const char* name;
    uint32_t version;
    void (*edit)(StoredParticleSystem&);
    void (*check)(const ParticleSystem&);
  };
  // Each case changes the default stored system, which is then written in the rows of the given
  // version; the check sees the loaded result. A new rule needs just another entry. The lambdas
  // must not capture anything, or they would not convert to the function pointers.
  const Case cases[] = {
      {"v3 copies the angle range, class 2 copies R1 and R4", 3,
       [](StoredParticleSystem& s) { s.kindByte = 4; },  // legacy code 4: class 2
       [](const ParticleSystem& m) {
         EXPECT_EQ(m.Settings().mu32_KindClass, 2u);
         EXPECT_EQ(m.Settings().mu32_KindVariant, 3u);
         // The rows of version 3 hold a single angle range, 10 to 20, which then serves all three
         // axes.
         EXPECT_EQ(m.Settings().mf32_AngleYMin, 10.0f);
         EXPECT_EQ(m.Settings().mf32_AngleZMin, 10.0f);
         EXPECT_EQ(m.Settings().mf32_AngleYMax, 20.0f);
         EXPECT_EQ(m.Settings().mf32_AngleZMax, 20.0f);
         const zev::ParticleType& t = *m.GetType(0);
         // Class 2 also spreads the first size over y and z, replacing the stored y of 2 that the
         // next case gets to keep.
         EXPECT_EQ(t.sizeMin.y, 1.0f);
         EXPECT_EQ(t.sizeMin.z, 1.0f);
         EXPECT_EQ(t.sizeMax.y, 4.0f);
         EXPECT_EQ(t.sizeMax.z, 4.0f);
       }},
      {"v3 of another class leaves R3 and R6 at 0", 3, [](StoredParticleSystem& s) { s.kindByte = 7; },
       [](const ParticleSystem& m) {
         EXPECT_EQ(m.Settings().mu32_KindClass, 1u);
         EXPECT_EQ(m.GetType(0)->sizeMin.y, 2.0f);
         EXPECT_EQ(m.GetType(0)->sizeMin.z, 0.0f);
       }},
      {"pre-v12 burst marker: one burst of the low half, period the longest life", 11,
       [](StoredParticleSystem& s) {
         s.flags |= 1;
         // The second sub-effect outlives the default one (5.5 against 2), so the period must come
         // from the longest life and not from the first entry.
         s.subFx.push_back(fxtest::StoredSubFx{});
         s.subFx[1].lifetime = 5.5f;
       },
       [](const ParticleSystem& m) {
         EXPECT_EQ(m.Settings().mu32_EmissionMode, 0u);
         EXPECT_EQ(m.Settings().mu16_BurstRepeat, 1);
         EXPECT_EQ(m.Settings().mu16_BurstCount, 7);
         EXPECT_FLOAT_EQ(m.Settings().mf32_BurstPeriod, 5.5f);
         // The marker bit is cleared once it has been turned into burst settings.
         EXPECT_EQ(m.Settings().mu32_PARFlags & 1, 0u);
       }},
      {"pre-v12 bursts without sub-effects get the floor period", 10,
       [](StoredParticleSystem& s) {
         s.flags |= 1;
         // With no lifetimes to compare, the period falls back to 1e-9, which keeps it above zero.
         s.subFx.clear();
       },
       [](const ParticleSystem& m) { EXPECT_FLOAT_EQ(m.Settings().mf32_BurstPeriod, 1e-9f); }},
      {"pre-v12 without the marker emits continuously", 10, [](StoredParticleSystem&) {},
       [](const ParticleSystem& m) {
         // Mode 1 is continuous emission, mode 0 is bursts.
         EXPECT_EQ(m.Settings().mu32_EmissionMode, 1u);
         EXPECT_EQ(m.Settings().mu16_BurstCount, 1);
       }},
      {"trail history 0 loads as 2", 19, [](StoredParticleSystem& s) { s.trailNumOlds = 0; },
       [](const ParticleSystem& m) { EXPECT_EQ(m.Settings().mu32_TrailNumOlds, 2u); }},
      {"trail history 1 loads as 2", 19, [](StoredParticleSystem& s) { s.trailNumOlds = 1; },
       [](const ParticleSystem& m) { EXPECT_EQ(m.Settings().mu32_TrailNumOlds, 2u); }},
      {"trail history 1000 loads as 255", 19, [](StoredParticleSystem& s) { s.trailNumOlds = 1000; },
       [](const ParticleSystem& m) { EXPECT_EQ(m.Settings().mu32_TrailNumOlds, 255u); }},
      {"burst period 0 loads as 1e-9", 19, [](StoredParticleSystem& s) { s.burstPeriod = 0.0f; },
       [](const ParticleSystem& m) { EXPECT_FLOAT_EQ(m.Settings().mf32_BurstPeriod, 1e-9f); }},
      {"a spawn count of 1 reads no record", 19, [](StoredParticleSystem& s) { s.spawnDescCount = 1; },
       [](const ParticleSystem& m) {
         // The count is reset along with the null pointer, so a loop over the records runs zero
         // times.
         EXPECT_EQ(m.GetSpawnDescCount(), 0u);
         EXPECT_EQ(m.GetSpawnDescs(), nullptr);
       }},
      {"shape code 10 has no block", 19, [](StoredParticleSystem& s) { s.shapeCode = 10; },
       [](const ParticleSystem& m) {
         // No shape bytes may be consumed for this code, or every later row would be read out of
         // step; the end-of-payload check in the loop below would catch that.
         EXPECT_EQ(m.Settings().mu32_ShapeKind, 6u);
         EXPECT_EQ(m.Settings().ma_Forces[0].kind, 8u);
       }},
      {"shape code 9 reads a cylinder", 19, [](StoredParticleSystem& s) { s.shapeCode = 9; },
       [](const ParticleSystem& m) {
         EXPECT_EQ(m.Settings().mu32_ShapeKind, 5u);
         EXPECT_EQ(m.Settings().mf32_Radius, 4.0f);
         EXPECT_EQ(m.Settings().mf32_Height, 6.0f);
         EXPECT_EQ(m.Settings().mt_ShapeCenter.x, 0.5f);
         EXPECT_EQ(m.Settings().mf32_ScaledRadius, 0.5f);
       }},
      {"shape code 11 reads a sphere", 19, [](StoredParticleSystem& s) { s.shapeCode = 11; },
       [](const ParticleSystem& m) {
         EXPECT_EQ(m.Settings().mu32_ShapeKind, 4u);
         EXPECT_EQ(m.Settings().mf32_Radius, 4.0f);
         EXPECT_EQ(m.Settings().mf32_ScaledRadius, 0.5f);
       }},
      {"shape code 0 reads a point", 19, [](StoredParticleSystem& s) { s.shapeCode = 0; },
       [](const ParticleSystem& m) { EXPECT_EQ(m.Settings().mt_ShapeCenter.z, 3.0f); }},
      {"pre-v18 invalid visual key gives no visual", 17, [](StoredParticleSystem& s) { s.visualKeys.clear(); },
       [](const ParticleSystem& m) { EXPECT_EQ(m.Settings().mu32_VisualCount, 0u); }},
      {"v18 stores a visual count", 18,
       [](StoredParticleSystem& s) {
         // Up to version 17 there is a single key without a count, so three visuals can only come
         // from the newer layout.
         s.visualKeys = {1, 2, 3};
       },
       [](const ParticleSystem& m) { EXPECT_EQ(m.Settings().mu32_VisualCount, 3u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoredParticleSystem s;
    c.edit(s);
    Loaded l = LoadBytes(WriteParticleSystem(s, c.version), false);
    ASSERT_TRUE(l.ok);
    // Applied to every case, since an edit that changes the row sizes must change what the loader
    // consumes by the same amount.
    EXPECT_TRUE(l.atPayloadEnd);
    c.check(*l.system);
  }
  // A v11 file has one extra byte: read as v10 or v12 rows, it does not end
  // at the payload's end.
  std::vector<uint8_t> v11 = WriteParticleSystem(StoredParticleSystem{}, 11);
  // Only the version's low byte changes, so the loader picks other rows for the same data.
  v11[32] = 10;
  EXPECT_FALSE(LoadBytes(v11, false).atPayloadEnd);
}

TEST(ParticleSystemLoad, CodeTables) {
  // Indexed by legacy code, each row holding class, then variant. SplitLegacyKind takes its
  // outputs the other way round, variant first. Code 4 gives class 2, variant 3.
  const uint32_t kinds[21][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3},  {2, 3},  {3, 3},  {1, 0},  {1, 1}, {1, 2}, {1, 3}, {0, 4},
                                 {0, 5}, {0, 6}, {0, 10}, {0, 11}, {0, 12}, {0, 13}, {0, 7}, {0, 8}, {0, 9}, {2, 3}};
  // Code 21 is one past the table. The conditions below keep it from being used as an index.
  for (uint32_t code = 0; code <= 21; ++code) {
    // 99 is in neither table, so finding it afterwards proves that an unknown code leaves the
    // outputs untouched.
    uint32_t variant = 99, kindClass = 99;
    ParticleSystem::SplitLegacyKind(code, &variant, &kindClass);
    EXPECT_EQ(kindClass, code <= 20 ? kinds[code][0] : 99u) << code;
    EXPECT_EQ(variant, code <= 20 ? kinds[code][1] : 99u) << code;
  }
  // Indexed by shape code, each row holding kind, then mode. Several codes share a kind: 1 to 4
  // are all kind 1 and differ in mode.
  const uint32_t shapes[12][2] = {{0, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 0}, {2, 1}, {2, 2}, {2, 3}, {3, 0}, {5, 0}, {6, 0}, {4, 0}};
  for (uint32_t code = 0; code <= 12; ++code) {
    uint32_t kind = 99, mode = 99;
    ParticleSystem::DecodeShapeCode(code, &kind, &mode);
    EXPECT_EQ(kind, code <= 11 ? shapes[code][0] : 99u) << code;
    EXPECT_EQ(mode, code <= 11 ? shapes[code][1] : 99u) << code;
  }
}

TEST(ParticleSystemLoad, LoadFromKeyOwnsTheResultAndRefusesEmptyOrDamagedFiles) {
  restest::FakeFileSystem files;
  RecordingPreloader preloader;
  StoredParticleSystem s;
  // Two sub-effects, unlike the default of one, so the count checked below must come from this
  // file.
  s.subFx.resize(2);
  files.Add(1, WriteParticleSystem(s, 19));
  files.Add(2, testsupport::ResourceFileWriter(0, 19).Build());
  const big::Key stored = 1;
  std::unique_ptr<ParticleSystem> loaded(ParticleSystem::LoadStored(stored, nullptr));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetTypeCount(), 2u);
  const big::Key empty = 2, missing = 9;
  EXPECT_EQ(ParticleSystem::LoadStored(empty, nullptr), nullptr);
  EXPECT_EQ(ParticleSystem::LoadStored(missing, nullptr), nullptr);
  // Files must be closed on each path taken above, the refusals included.
  EXPECT_EQ(files.OpenCount(), 0);
}

// The offset of the sub-effect count in a v19 payload of the default
// fixture: the payload without sub-effects and spawn byte, minus the count.
size_t SubFxCountOffset() {
  StoredParticleSystem s;
  s.subFx.clear();
  // The last byte is the spawn count and the four before it are the sub-effect count. The size
  // includes the header, so the result indexes the whole file. Sub-effects are stored after their
  // count, so the offset also holds for a file that has some.
  return WriteParticleSystem(s, 19).size() - 1 - 4;
}

TEST(ParticleSystemLoad, CutOrScrambledFilesLoadNothingAndRequestNothing) {
  StoredParticleSystem s;
  s.subFx.resize(2);
  s.spawnDescCount = 2;
  for (uint32_t V : {0u, 4u, 11u, 14u, 19u}) {
    const std::vector<uint8_t> whole = WriteParticleSystem(s, V);
    const uint32_t payload = static_cast<uint32_t>(whole.size()) - 32;
    // Tries every shorter length, from no payload at all to one byte missing. The full length is
    // left out because it loads.
    for (uint32_t cut = 0; cut < payload; ++cut) {
      std::vector<uint8_t> file(whole.begin(), whole.begin() + 32 + cut);
      const uint32_t declared = cut;
      // The declared size is cut to match, so the header agrees with the data and the refusal has
      // to come from reading the rows.
      std::memcpy(&file[4], &declared, 4);
      RecordingPreloader preloader;
      Loaded l = LoadBytes(file, false);
      ASSERT_FALSE(l.ok) << "version " << V << " cut at " << cut;
      // Requests carry addresses inside the system, which is destroyed with l at the end of each
      // pass. A request made before the whole file was accepted would outlive its target.
      EXPECT_TRUE(preloader.requests.empty());
    }
  }
  // Counts far beyond the bytes left allocate nothing.
  const size_t at = SubFxCountOffset();
  for (uint32_t count : {0xFFFFFFFFu, 0x10000u, 3u}) {
    std::vector<uint8_t> file = WriteParticleSystem(StoredParticleSystem{}, 19);
    std::memcpy(&file[at], &count, 4);
    const uint64_t before = zev::ParticleAllocationCount();
    RecordingPreloader preloader;
    EXPECT_FALSE(LoadBytes(file, false).ok) << count;
    // A count of 3 is small enough to look possible against the bytes left, so the load may
    // allocate before it runs out of data. It must still fail, but only the huge counts are held
    // to zero allocations.
    if (count != 3u) { EXPECT_EQ(zev::ParticleAllocationCount(), before) << count; }
  }
  // Scrambled bytes: whatever loads stays in bounds (the sanitizers watch).
  std::mt19937 random(7);
  // The fixed seed makes a failing round repeatable, as the standard defines this generator's
  // sequence.
  const std::vector<uint8_t> whole = WriteParticleSystem(s, 19);
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> file = whole;
    // Damage starts at byte 32, so the header stays whole and the load gets as far as the rows.
    for (int k = 0; k < 6; ++k) file[32 + random() % (file.size() - 32)] = static_cast<uint8_t>(random());
    RecordingPreloader preloader;
    // Odd rounds read the little-endian file with swapping on, which turns small counts into huge
    // ones: 1 becomes 0x01000000.
    Loaded l = LoadBytes(file, round & 1);
    if (!l.ok) { EXPECT_TRUE(preloader.requests.empty()); }
    // The limits are checked for refused files too, because a failed load may already have filled
    // some settings.
    EXPECT_LE(l.system->Settings().mu32_TrailNumOlds, 255u);
    EXPECT_LE(l.system->Settings().mu32_VisualCount, 255u);
  }
}

// A visual that counts its post-load preparations.
class CountingVisual final : public Visual {
 public:
  explicit CountingVisual(int* prepared) : m_Prepared(prepared) {}
  VisualClass* GetClass() override { return nullptr; }
  uint32_t UpdateVertexFormat() override { return 0; }
  uint32_t GetMaterialFlags(MaterialList*, VisualInstance*) override { return 0; }
  void Prepare() override { ++*m_Prepared; }

 private:
  // Points at the test's own counter, which has to outlive any call to Prepare.
  int* m_Prepared;
};

TEST(ParticleSystemLoad, PrepareReadiesTheVisualsAndSamplesEveryTypeOnce) {
  restest::EnsureTables();
  RecordingPreloader preloader;
  StoredParticleSystem s;
  // Two keys give the system two visual slots, which the test then fills by hand because the
  // preloader only records requests.
  s.visualKeys = {1, 2};
  Loaded l = LoadBytes(WriteParticleSystem(s, 19), false);
  ASSERT_TRUE(l.ok);
  ParticleSystem& m = *l.system;
  int prepared = 0;
  m.SetVisual(0, new CountingVisual(&prepared));
  m.SetVisual(1, new CountingVisual(&prepared));
  zev::ParticleType& t = *m.GetType(0);
  // Only a slot with a curve has something to sample, so curve 3 gets one before Prepare runs.
  t.curves[3].curve = testsupport::MakeLinearCurve(0.0f, 1.0f, 0.0f, 1.0f);
  m.Prepare();
  // Read before the second Prepare, so this makes no promise about whether visuals are prepared
  // again.
  EXPECT_EQ(prepared, 2);
  ASSERT_NE(t.evaluators, nullptr);
  ASSERT_NE(t.curves[3].sampled, nullptr);
  // Comparing addresses is enough: a table made anew while the first still exists could not have
  // the same one.
  const zev::SampledCurve* first = t.curves[3].sampled;
  m.Prepare();
  EXPECT_EQ(t.curves[3].sampled, first) << "tables already made are kept";
}

}  // namespace
