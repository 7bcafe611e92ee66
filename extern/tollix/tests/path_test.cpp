/*
 * Checks how path strings are stored, split, joined, made relative and tied to a device. Most
 * tests are tables that run one Path operation per row and compare the resulting text. The fixture
 * supplies a disk device for the drive letters, so a path such as C:\dir binds without any file
 * being there. The last test uses a drive that has no device at first and registers one later.
 */
#include "tollix/device/path.h"

#include <gtest/gtest.h>

#include <string>

#include "core1a_support.h"
#include "tollix/core/error.h"
#include "tollix/device/devicemanager.h"
#include "tollix/device/diskdevice.h"

namespace {

using Tollix::Path;

std::string S(Tollix::String s) { return s.CStr(); }

// Paths with a disk device that serves C:\ and D:\ (no file is touched).
// C:\ is taken over from the start-up device, which serves it too.
class PathTest : public core1a::LibraryTest {
 protected:
  // The base set-up has to run first, because the device manager used here belongs to the started
  // library.
  void SetUp() override {
    LibraryTest::SetUp();
    // The roots form a list of strings that each end in a zero, closed by an empty one: the
    // literal's own terminator supplies that last zero.
    m_Disk = new Tollix::DiskDevice("C:\\\0D:\\\0");
    ASSERT_TRUE(TOLLIX_GOBJ(DeviceManager).RegisterDeviceTakeOver(m_Disk));
  }
  // Reverse order of SetUp: the device goes while the library is still running.
  void TearDown() override {
    delete m_Disk;
    LibraryTest::TearDown();
  }
  Tollix::DiskDevice* m_Disk = nullptr;
};

TEST_F(PathTest, RelativeFlagAndTrailingSeparator) {
  struct Case {
    const char* text;
    bool relative;
  };
  // A device prefix or a leading separator makes a path absolute, and so C:x is not relative even
  // without a separator. The empty string is not relative either.
  const Case cases[] = {{"data/x", true}, {"./x", true},     {"../x", true},   {"/x", false},
                        {"\\\\srv\\x", false}, {"C:x", false}, {"game:x", false}, {"", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(Path(c.text).IsRelative(), c.relative) << c.text;
    EXPECT_EQ(Path::IsRelativeString(c.text), c.relative) << c.text;
  }
  struct Stored {
    const char* text;
    const char* stored;
  };
  // One trailing separator at most is dropped, so a// keeps its first slash. A separator right
  // after the device colon stays, since it marks the root.
  const Stored stored[] = {{"C:\\dir\\", "C:\\dir"}, {"C:\\", "C:\\"}, {"c:/", "c:/"}, {"a/", "a"}, {"a//", "a/"}};
  for (const Stored& c : stored) EXPECT_STREQ(Path(c.text).CStr(), c.stored) << c.text;

  Path bound("C:\\dir\\file.txt");
  EXPECT_EQ(bound.GetDevice(), m_Disk);
  EXPECT_STREQ(bound.GetResolvedPath(), "C:\\dir\\file.txt");
  char small[4];
  EXPECT_FALSE(bound.GetString(small, sizeof(small)));
  char big[64];
  EXPECT_TRUE(bound.GetString(big, sizeof(big)));
  EXPECT_STREQ(big, "C:\\dir\\file.txt");
  EXPECT_TRUE(Path("x/y") == Path("x/y"));
  // Equality compares the characters as stored; the two kinds of separator are not treated as the
  // same.
  EXPECT_FALSE(Path("x/y") == Path("x\\y"));
  EXPECT_TRUE(Path("") == Path());
}

TEST_F(PathTest, NameParts) {
  struct Case {
    const char* path;
    const char* device;
    const char* parent;
    const char* directory;
    const char* fileName;
    const char* fileNameOrString;
    const char* extension;
  };
  // With no separator at all, GetParent gives back the whole string while GetDirectory gives an
  // empty one, or just the device part as in game:x.bin. Either kind of separator counts, and the
  // last one splits off the name.
  const Case cases[] = {
      {"C:\\dir\\a.tar.gz", "C", "C:\\dir", "C:\\dir", "a.tar.gz", "a.tar.gz", "gz"},
      {"dir/.profile", "", "dir", "dir", ".profile", ".profile", "profile"},
      {"readme", "", "readme", "", "", "readme", ""},
      {"game:x.bin", "game", "game:x.bin", "game:", "x.bin", "x.bin", "bin"},
      {"a/b\\c", "", "a/b", "a/b", "c", "c", ""},
  };
  for (const Case& c : cases) {
    const Path p(c.path);
    EXPECT_EQ(S(p.GetDeviceName()), c.device) << c.path;
    EXPECT_EQ(S(p.GetParent()), c.parent) << c.path;
    EXPECT_EQ(S(p.GetDirectory()), c.directory) << c.path;
    EXPECT_EQ(S(p.GetFileName()), c.fileName) << c.path;
    EXPECT_EQ(S(p.GetFileNameOrString()), c.fileNameOrString) << c.path;
    EXPECT_EQ(S(p.GetExtension()), c.extension) << c.path;
  }
  EXPECT_EQ(S(Path("readme.md").GetExtensionOrString()), "md");
  // A bare name has no file name part, so the extension is empty too unless the OrString form
  // falls back to the whole string.
  EXPECT_EQ(S(Path("readme.md").GetExtension()), "");
}

TEST_F(PathTest, AppendCombineAndMakeRelative) {
  struct Append {
    const char* base;
    const char* part;
    const char* result;
  };
  // A backslash is inserted unless the base is empty, ends in a device colon, or the part brings
  // its own separator. The base a/ has already lost its slash when the Path was built, hence a\b.
  const Append appends[] = {{"game:", "b", "game:b"}, {"a", "b", "a\\b"}, {"a/", "b", "a\\b"},
                            {"a", "/b", "a/b"},       {"", "b", "b"},       {"a", "", "a"}};
  for (const Append& c : appends) {
    Path p(c.base);
    p.Append(c.part);
    EXPECT_STREQ(p.CStr(), c.result) << c.base << " + " << c.part;
  }
  Path relative("x");
  Path appended("C:\\a");
  appended.AppendPath(relative);
  EXPECT_STREQ(appended.CStr(), "C:\\a\\x");

  struct Combine {
    const char* relative;
    const char* base;
    const char* result;
  };
  // Each .. removes one folder of the base and a single dot vanishes: ../b/./c on C:\a\x drops x
  // and adds b and c. Surplus .. steps stop at the device, which leaves C: and no root separator.
  const Combine combines[] = {{"../b/./c", "C:\\a\\x", "C:/a/b/c"},
                              {"..\\..\\y", "C:\\a", "C:y"},
                              {"x/y", "rel/base", "rel/base/x/y"},
                              {"../../..", "C:\\a", "C:"}};
  for (const Combine& c : combines)
    EXPECT_EQ(S(Path::Combine(Path(c.relative), Path(c.base))), c.result) << c.relative << " on " << c.base;

  struct Relative {
    const char* to;
    const char* from;
    const char* result;
  };
  // The result leads from the first path to the second: from C:/a/b/c two steps up reach C:/a.
  // Letter case is ignored when common folders are matched, and paths on different devices give an
  // empty result.
  const Relative relatives[] = {{"C:/a/b/c", "C:/a", "../.."},
                                {"C:/a", "C:/a/b/c", "b/c"},
                                {"C:/a/x", "C:/a/y/z", "../y/z"},
                                {"C:/a", "C:/a", "."},
                                {"C:/A/b", "c:/a/B/d", "d"},
                                {"C:/a", "D:/a", ""}};
  for (const Relative& c : relatives) {
    const Path r = Path::MakeRelative(Path(c.to), Path(c.from));
    EXPECT_STREQ(r.CStr(), c.result) << c.to << " -> " << c.from;
    // Holds for the empty result as well, although a Path built from an empty string is not
    // relative.
    EXPECT_TRUE(r.IsRelative());
  }
}

TEST_F(PathTest, CloneSharesTheStringsAndBindingFollowsTheDevices) {
  // No device serves E: yet. The path is still built, but stays unbound and leaves an error
  // behind.
  Path original("E:\\data");
  EXPECT_EQ(original.GetDevice(), nullptr);
  EXPECT_EQ(TOLLIX_GOBJ(Error).Get(), Tollix::Error::DeviceNotFound);
  Path* clone = original.Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_TRUE(*clone == original);
  // A device added later is found by the next binding.
  Tollix::DiskDevice e("E:\\\0");
  ASSERT_TRUE(TOLLIX_GOBJ(DeviceManager).RegisterDevice(&e));
  EXPECT_TRUE(TOLLIX_GOBJ(DeviceManager).Bind(*clone));
  EXPECT_EQ(clone->GetDevice(), &e);
  // Released while e is still alive, since the clone is bound to it.
  clone->Release();
}

}  // namespace
