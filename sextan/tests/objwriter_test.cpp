/*
 * Checks the text that a mesh writes as OBJ through a line writer on top of a buffered output
 * stream. The fixture maps drive N to a fresh temporary folder and registers a disk device for it,
 * so the stream's output lands in a real file. Dump runs that whole path and reads the file back,
 * and the tests compare the text with exact strings, line endings included.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "fakemeshservices.h"
#include "navmeshfixtures.h"
#include "sextan/navmesh/objwriter.h"
#include "tollix/device/devicemanager.h"
#include "tollix/device/diskdevice.h"
#include "tollix/stream/stream.h"
#include "win32/file.h"

namespace Sextan::testing {
namespace {

namespace fs = std::filesystem;

// Writes through a core-library output stream into a file of a temporary
// folder served as drive N.
class ObjDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Root = fs::temp_directory_path() / ("navobj" + std::to_string(std::random_device{}()));
    fs::create_directories(m_Root);
    win32::SetDriveRoot('N', m_Root.c_str());
    m_Disk = std::make_unique<Tollix::DiskDevice>("N:\\\0");
    ASSERT_TRUE(TOLLIX_GOBJ(DeviceManager).RegisterDevice(m_Disk.get()));
  }
  // The device is unregistered before it is freed, because the manager was handed a raw pointer.
  // The error-code form of remove_all reports a failed delete without throwing.
  void TearDown() override {
    TOLLIX_GOBJ(DeviceManager).UnregisterDevice(m_Disk.get());
    m_Disk.reset();
    win32::SetDriveRoot('N', nullptr);
    std::error_code ec;
    fs::remove_all(m_Root, ec);
  }

  // The inner scope ends the stream before the file is read back, so buffered text is not missed.
  // Binary mode keeps each \r\n as written.
  std::string Dump(NavMesh& mesh, uint8_t enabled, int32_t* lines = nullptr) {
    {
      uint8_t buffer[64];  // small, so the stream writes out several times
      Tollix::OutStream out("N:\\mesh.obj", buffer, sizeof(buffer));
      ObjTextWriter writer(&out);
      writer.m_Enabled = enabled;
      mesh.WriteObj(writer);
      if (lines) *lines = writer.m_LineCount;
    }
    std::ifstream in(m_Root / "mesh.obj", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path m_Root;
  std::unique_ptr<Tollix::DiskDevice> m_Disk;
};

// Faces keep triangle order and a material line comes at each change of area type, so 3 appears
// twice around 5. Indices are written from 1: triangle {0, 1, 4} would be 1 2 5.
TEST_F(ObjDumpTest, VerticesThenFacesGroupedByAreaType) {
  FakeMeshServices services;
  testsupport::NavRecordMesh m = GridMesh(2, 1);
  m.triangles.push_back({0, 1, 4});
  m.areaTypes = {3, 3, 5, 3, 255};
  m.vertices.push_back({7, 8, 9});  // a free slot is written too
  m.refCounts = {1, 1, 1, 1, 1, 1, -1};
  m.freeVertices = {6};
  MeshPtr mesh = LoadRecord(m);
  ASSERT_TRUE(mesh);
  mesh->GetTriangle(4)->m_Flags |= NavTriangle::FlagFree;  // not written
  int32_t lines = 0;
  const std::string text = Dump(*mesh, 1, &lines);
  const std::string expected =
      "v 0.000000 0.000000 0.000000 \r\n"
      "v 1.000000 0.000000 0.000000 \r\n"
      "v 2.000000 0.000000 0.000000 \r\n"
      "v 0.000000 1.000000 0.000000 \r\n"
      "v 1.000000 1.000000 0.000000 \r\n"
      "v 2.000000 1.000000 0.000000 \r\n"
      "v 7.000000 8.000000 9.000000 \r\n"
      "\r\n"
      "usemtl 255\r\n"
      "usemtl 3\r\n"
      "f 1 2 5\r\n"
      "f 1 5 4\r\n"
      "usemtl 5\r\n"
      "f 2 3 6\r\n"
      "usemtl 3\r\n"
      "f 2 6 5\r\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(lines, 16);

  // This dump reuses mesh.obj, so the empty text also requires the earlier 16 lines to be gone.
  EXPECT_EQ(Dump(*mesh, 0, &lines), "");
  EXPECT_EQ(lines, 0);
}

TEST_F(ObjDumpTest, OneMaterialLineForAreaType255AndIndentedLines) {
  FakeMeshServices services;
  MeshPtr mesh = LoadRecord(GridMesh(1, 1));
  ASSERT_TRUE(mesh);
  const std::string text = Dump(*mesh, 1);
  EXPECT_NE(text.find("\r\nusemtl 255\r\nf 1 2 4\r\nf 1 4 3\r\n"), std::string::npos);
  EXPECT_EQ(text.find("usemtl 255"), text.rfind("usemtl 255"));

  {
    uint8_t buffer[16];
    Tollix::OutStream out("N:\\lines.txt", buffer, sizeof(buffer));
    ObjTextWriter writer(&out);
    // Two levels give eight spaces, put once at the start of the Write call: b7, after the
    // embedded newline, is not indented.
    writer.m_Indentation = 2;
    writer.Write("a\nb%d\n", 7);
    ObjTextWriter detached;
    detached.Write("nothing\n");
    EXPECT_EQ(detached.m_LineCount, 0);
  }
  std::ifstream in(m_Root / "lines.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "        a\r\nb7\r\n");
}

}  // namespace
}  // namespace Sextan::testing
