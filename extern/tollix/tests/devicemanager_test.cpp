#include "tollix/device/devicemanager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core1a_support.h"
#include "tollix/core/error.h"
#include "tollix/device/devicealias.h"
#include "tollix/device/path.h"

namespace {

using Tollix::DeviceInterface;
using Tollix::DeviceManager;
using Tollix::Error;
using Tollix::File;
using Tollix::Path;

// A device that records what it is asked to open.
class FakeDevice : public DeviceInterface {
 public:
  FakeDevice(const char* names, uint32_t mask, char separator = 0) : DeviceInterface("fake:", "Fake", mask) {
    SetNames(names);
    SetSeparator(separator);
  }
  ~FakeDevice() override { TOLLIX_GOBJ(DeviceManager).UnregisterDevice(this); }
  bool GetAccessMode(const char*, uint32_t, uint32_t* mode) override {
    *mode = File::FULL;
    return true;
  }
  uint32_t GetTypeId() override { return 1000; }
  File* OpenFile(const char* resolved, uint32_t nameLength, uint32_t mode) override {
    opened = resolved;
    openedNameLength = nameLength;
    File* f = new File(this, mode);
    AddOpenFile(f);
    return f;
  }
  void CloseFile(File* file) override {
    RemoveOpenFile(file);
    delete file;
  }
  std::string opened;
  uint32_t openedNameLength = 0;
};

class DeviceManagerTest : public core1a::LibraryTest {
 protected:
  DeviceManager& Manager() { return TOLLIX_GOBJ(DeviceManager); }
  std::string Resolved(const char* path, DeviceInterface** device = nullptr) {
    Path p(path);
    if (device) *device = p.GetDevice();
    return p.GetDevice() ? p.GetResolvedPath() : "<none>";
  }
};

TEST_F(DeviceManagerTest, NamesAliasesAndSeparators) {
  FakeDevice disk("C:\\\0D:\\\0", 0);
  FakeDevice slashes("S:\\\0", 0, '\\');
  ASSERT_TRUE(Manager().RegisterDeviceTakeOver(&disk));  // C:\ is the start-up device's too
  ASSERT_TRUE(Manager().RegisterDevice(&slashes));
  Tollix::DeviceAlias run("run:=D:\\run\\");
  Tollix::DeviceAlias deep("deep:=run:levels\\");
  Tollix::DeviceAlias onS("sep:=S:\\run/");
  Tollix::DeviceAlias loopA("la:=lb:x\\");
  Tollix::DeviceAlias loopB("lb:=la:y\\");
  ASSERT_TRUE(run.IsDefined());

  struct Case {
    const char* path;
    const char* resolved;
    DeviceInterface* device;
  };
  const Case cases[] = {
      {"c:\\data\\x.bin", "c:\\data\\x.bin", &disk},
      {"C:/data/x.bin", "C:/data/x.bin", &disk},
      {"run:levels/a", "D:\\run\\levels/a", &disk},
      {"RUN:a", "D:\\run\\a", &disk},
      {"deep:a.bin", "D:\\run\\levels\\a.bin", &disk},  // through two aliases
      {"sep:levels/a", "S:\\run\\levels\\a", &slashes},    // the device's separator
      {"Q:\\x", "<none>", nullptr},
      // Outside text cannot climb above what the alias stands for.
      {"run:..\\..\\secret", "D:\\run\\secret", &disk},
      {"run:a/../../b", "D:\\run\\b", &disk},
      // An alias that leads back to itself resolves to nothing.
      {"la:file", "<none>", nullptr},
  };
  for (const Case& c : cases) {
    DeviceInterface* device = nullptr;
    EXPECT_EQ(Resolved(c.path, &device), c.resolved) << c.path;
    EXPECT_EQ(device, c.device) << c.path;
  }
  Path missing("Q:\\x");
  EXPECT_EQ(TOLLIX_GOBJ(Error).Get(), Error::DeviceNotFound);
  EXPECT_EQ(Manager().OpenFile("Q:\\x", File::READ), nullptr);
  EXPECT_EQ(TOLLIX_GOBJ(Error).Get(), Error::DeviceNotFound);

  // Opening goes to the device with the resolved string and the name length.
  File* f = Manager().OpenFile("sep:levels/b", File::READ);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(slashes.opened, "S:\\run\\levels\\b");
  EXPECT_EQ(slashes.openedNameLength, 3u);
  EXPECT_TRUE(Manager().CloseFile(f));
  EXPECT_FALSE(Manager().CloseFile(nullptr));

  // Definitions: an alias may not cover a device name of a device that
  // serves every mode; a definition without '=' registers nothing.
  Tollix::DeviceAlias overDevice;
  EXPECT_FALSE(overDevice.Define("C:\\=D:\\"));
  EXPECT_EQ(TOLLIX_GOBJ(Error).Get(), Error::Conflict);
  Tollix::DeviceAlias noEquals;
  EXPECT_FALSE(noEquals.Define("nothing"));
  EXPECT_FALSE(noEquals.IsDefined());
}

TEST_F(DeviceManagerTest, RelativePathsCurrentPathAndResolver) {
  FakeDevice disk("R:\\\0", 0);
  ASSERT_TRUE(Manager().RegisterDevice(&disk));
  // The current path must exist; the fake device's Exists is unsupported.
  EXPECT_FALSE(Manager().SetCurrentPath("R:\\work"));
  char current[8];
  EXPECT_FALSE(Manager().GetCurrentPath(current, 2));
  EXPECT_EQ(TOLLIX_GOBJ(Error).Get(), Error::BadParameter);
  const std::string tooLong(300, 'x');
  EXPECT_FALSE(Manager().SetCurrentPath(tooLong.c_str()));
  EXPECT_EQ(TOLLIX_GOBJ(Error).Get(), Error::BadParameter);

  // The resolver makes relative strings absolute.
  struct Resolver {
    static bool Resolve(const char* path, char* out, uint32_t size) {
      std::string absolute = std::string("R:\\base\\") + path;
      if (absolute.size() + 1 > size) return false;
      std::copy(absolute.begin(), absolute.end() + 1, out);
      return true;
    }
  };
  Manager().SetPathResolver(DeviceManager::PathResolver::FromFunction(&Resolver::Resolve));
  EXPECT_EQ(Resolved("sub/file.txt"), "R:\\base\\sub/file.txt");
  EXPECT_EQ(Resolved("./file.txt"), "R:\\base\\./file.txt");
  Manager().SetPathResolver(DeviceManager::PathResolver());
}

TEST_F(DeviceManagerTest, RegistrationWeightsAndTakeOver) {
  FakeDevice readOnly("X:\\\0", File::READ | File::RANDOM);
  FakeDevice readOnlyNarrow("X:\\\0", File::READ);
  FakeDevice all("X:\\\0Y:\\\0", 0);
  ASSERT_TRUE(Manager().RegisterDevice(&all));
  ASSERT_TRUE(Manager().RegisterDevice(&readOnlyNarrow));
  ASSERT_TRUE(Manager().RegisterDevice(&readOnly));
  // For READ|RANDOM the device whose mask has the most bits inside the mode wins.
  EXPECT_EQ(Manager().ResolvePath("X:\\f", File::READ | File::RANDOM), &readOnly);
  EXPECT_EQ(Manager().ResolvePath("X:\\f", File::READ), &readOnlyNarrow);
  EXPECT_EQ(Manager().ResolvePath("X:\\f", File::WRITE), &all);
  // Equal weights: the device registered first.
  FakeDevice reads("Z:\\\0", File::READ);
  FakeDevice writes("Z:\\\0", File::WRITE);
  ASSERT_TRUE(Manager().RegisterDevice(&reads));
  ASSERT_TRUE(Manager().RegisterDevice(&writes));
  EXPECT_EQ(Manager().ResolvePath("Z:\\f", File::READ | File::WRITE), &reads);
  EXPECT_EQ(Manager().ResolvePath("Z:\\f", File::WRITE), &writes);
  // A device that serves the name only for other modes: Unsupported.
  FakeDevice writeOnly("W:\\\0", File::WRITE);
  ASSERT_TRUE(Manager().RegisterDevice(&writeOnly));
  EXPECT_EQ(Manager().OpenFile("W:\\f", File::READ), nullptr);
  EXPECT_EQ(TOLLIX_GOBJ(Error).Get(), Error::Unsupported);

  // A name already served by a device with an equal mask.
  FakeDevice clash("Y:\\\0", 0);
  EXPECT_FALSE(Manager().RegisterDevice(&clash));
  EXPECT_EQ(TOLLIX_GOBJ(Error).Get(), Error::Conflict);
  EXPECT_TRUE(Manager().RegisterDeviceTakeOver(&clash));
  EXPECT_EQ(all.GetNameCount(), 1u);
  EXPECT_STREQ(all.GetNameAt(0), "X:\\");
  EXPECT_EQ(Manager().ResolvePath("Y:\\f", File::READ), &clash);
  FakeDevice last("X:\\\0", 0);
  EXPECT_FALSE(Manager().RegisterDeviceTakeOver(&last));  // the only name of `all`
  EXPECT_EQ(TOLLIX_GOBJ(Error).Get(), Error::Conflict);
  FakeDevice sub("X:\\sub\\\0", 0);
  EXPECT_FALSE(Manager().RegisterDeviceTakeOver(&sub));  // served through X:\, not a name of its own
  EXPECT_EQ(TOLLIX_GOBJ(Error).Get(), Error::NotFound);
}

TEST_F(DeviceManagerTest, SinksAndRebinding) {
  struct Counter {
    static uint32_t OnEvent(uint32_t event, void* data, void* user) {
      auto* calls = static_cast<std::vector<std::pair<uint32_t, void*>>*>(user);
      calls->push_back({event, data});
      return 1;
    }
    static uint32_t Other(uint32_t, void*, void* user) {
      ++*static_cast<int*>(user);
      return 2;
    }
    static uint32_t Third(uint32_t, void*, void*) { return 0; }
    static uint32_t Fourth(uint32_t, void*, void*) { return 0; }
    static uint32_t Fifth(uint32_t, void*, void*) {
      ADD_FAILURE() << "a fifth sink was called";
      return 0;
    }
  };
  std::vector<std::pair<uint32_t, void*>> calls, ignored;
  int others = 0;
  // Subscribing again only replaces the user data.
  EXPECT_TRUE(Manager().Subscribe(DeviceManager::DeviceAdded, &Counter::OnEvent, &ignored));
  EXPECT_TRUE(Manager().Subscribe(DeviceManager::DeviceAdded, &Counter::OnEvent, &calls));
  EXPECT_TRUE(Manager().Subscribe(DeviceManager::DeviceAdded, &Counter::Other, &others));
  EXPECT_TRUE(Manager().Subscribe(DeviceManager::DeviceAdded, &Counter::Third, nullptr));
  // Other listeners may already hold sinks of this event (the log writer).
  bool fifthTaken = true;
  fifthTaken = Manager().Subscribe(DeviceManager::DeviceAdded, &Counter::Fourth, nullptr) &&
               Manager().Subscribe(DeviceManager::DeviceAdded, &Counter::Fifth, nullptr);
  EXPECT_FALSE(fifthTaken);

  Path early("V:\\file");  // bound before the device exists
  EXPECT_EQ(early.GetDevice(), nullptr);
  FakeDevice v("V:\\\0", 0);
  ASSERT_TRUE(Manager().RegisterDevice(&v));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, DeviceManager::DeviceAdded);
  EXPECT_EQ(calls[0].second, &v);
  EXPECT_TRUE(ignored.empty());
  EXPECT_EQ(others, 1);
  EXPECT_EQ(Manager().Notify(DeviceManager::DeviceAdded, &v), 3u);  // results OR-ed
  EXPECT_TRUE(Manager().Bind(early));
  EXPECT_EQ(early.GetDevice(), &v);

  // Device errors reach DeviceError sinks, and the next success says 0.
  std::vector<std::pair<uint32_t, void*>> errors;
  struct ErrorSink {
    static uint32_t On(uint32_t, void* data, void* user) {
      auto* record = static_cast<DeviceManager::DeviceErrorRecord*>(data);
      static_cast<std::vector<std::pair<uint32_t, void*>>*>(user)->push_back({record->code, record->device});
      return 0;
    }
  };
  ASSERT_TRUE(Manager().Subscribe(DeviceManager::DeviceError, &ErrorSink::On, &errors));
  v.ReportError(nullptr, Error::AccessDenied);
  EXPECT_EQ(TOLLIX_GOBJ(Error).Get(), Error::AccessDenied);
  File* f = Manager().OpenFile("V:\\x", File::READ);  // a new file reports success
  ASSERT_NE(f, nullptr);
  Manager().CloseFile(f);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].first, Error::AccessDenied);
  EXPECT_EQ(errors[1].first, 0u);
  EXPECT_EQ(errors[1].second, &v);
  for (auto fn : {&Counter::OnEvent, &Counter::Other, &Counter::Third, &Counter::Fourth})
    Manager().Unsubscribe(DeviceManager::DeviceAdded, fn);
  Manager().Unsubscribe(DeviceManager::DeviceError, &ErrorSink::On);
}

}  // namespace
