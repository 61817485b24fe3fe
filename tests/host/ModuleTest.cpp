#include "HostTestSupport.h"

#include "acf/ACFIdentifiers.h"
#include "acf/ACFPtr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// A folder of this test's own, removed at the end.
class ScratchFolder {
public:
  ScratchFolder() : path_(fs::path(testing::TempDir()) / ("skrivotest-" + std::to_string(getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

  fs::path write(const fs::path& relative, const std::string& text) const {
    const fs::path file = path_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    return file;
  }

private:
  fs::path path_;
};

std::string infoPlist(const std::string& executable) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
         "<string>" +
         executable + "</string></dict></plist>\n";
}

std::string repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) {
    result += text;
  }
  return result;
}

std::string loadError(const fs::path& path) {
  try {
    host::Module module(path);
  } catch (const host::ModuleError& error) {
    return error.what();
  }
  return "loaded";
}

TEST(ReferenceHostModule, LoadsABundleFolderOrTheLibraryInside) {
  const fs::path library = fs::path(TESTMODULE_BUNDLE) / "Contents" / "Linux" / "TestModule.so";
  EXPECT_EQ(host::moduleExecutable(TESTMODULE_BUNDLE), library);
  for (const fs::path& path : {fs::path(TESTMODULE_BUNDLE), library}) {
    host::Module module(path);
    EXPECT_TRUE(module.loaded());
    EXPECT_EQ(module.executable(), library);
    host::Recorder recorder;
    auto& referenceHost = recorder.make<host::ReferenceHost>("host");
    EXPECT_EQ(module.unload(referenceHost.unknown()), ACF_OK);
    EXPECT_FALSE(module.loaded());
  }
}

TEST(ReferenceHostModule, RefusesWhatIsNotAModuleNamingTheCause) {
  ScratchFolder scratch;
  const fs::path text = scratch.write("notes.txt", "not a library\n");
  scratch.write("NoInfo.avx/Contents/Linux/NoInfo.so", "");
  scratch.write("Escape.avx/Contents/Info.plist", infoPlist("../../notes.txt"));
  scratch.write("Missing.avx/Contents/Info.plist", infoPlist("Missing.so"));
  scratch.write("Garbled.avx/Contents/Info.plist", "<plist><dict><key>");
  // Nested deep enough to exhaust the stack of a reader that recursed without a bound.
  scratch.write("Deep.avx/Contents/Info.plist",
                "<plist version=\"1.0\">" + repeated("<array>", 40'000) + repeated("</array>", 40'000) + "</plist>");
  // A link that leads out of the bundle, to a real module elsewhere.
  scratch.write("Linked.avx/Contents/Info.plist", infoPlist("Linked.so"));
  fs::create_directories(scratch.path() / "Linked.avx/Contents/Linux");
  fs::create_symlink(fs::path(TESTMODULE_BUNDLE) / "Contents/Linux/TestModule.so",
                     scratch.path() / "Linked.avx/Contents/Linux/Linked.so");

  struct Case {
    fs::path path;
    const char* cause;
  };
  const Case cases[] = {
      {TESTMODULE_WITHOUT_SHUTDOWN, "the entry point ACFShutdown is missing"},
      {scratch.path() / "absent.avx", "no such file or folder"},
      {text, "cannot be loaded"},
      {scratch.path() / "NoInfo.avx", "not a module bundle (no Contents/Info.plist)"},
      {scratch.path() / "Escape.avx", "CFBundleExecutable \"../../notes.txt\" is not a file name"},
      {scratch.path() / "Missing.avx", "executable"},
      {scratch.path() / "Garbled.avx", "not a property list"},
      {scratch.path() / "Deep.avx", "not a property list"},
      {scratch.path() / "Linked.avx", "the bundle's executable Linked.so leads outside it"},
  };
  for (const Case& c : cases) {
    const std::string error = loadError(c.path);
    EXPECT_THAT(error, HasSubstr(c.cause)) << c.path;
    EXPECT_THAT(error, HasSubstr(c.path.string()));
  }
}

TEST(ReferenceHostModule, UnloadWaitsUntilTheModuleHasNoObjectsAlive) {
  skrivotest::LoadedTestModule loaded;
  void* raw = nullptr;
  ASSERT_EQ(loaded.module.entryPoints().getClassFactory(loaded.host.unknown(), testmodule::ClassID,
                                                        IID_IACFClassFactory, &raw),
            ACF_OK);
  auto factory = ACFPtr<IACFClassFactory>::attach(static_cast<IACFClassFactory*>(raw));
  EXPECT_EQ(loaded.module.unload(loaded.host.unknown()), ACF_E_FAIL);
  EXPECT_TRUE(loaded.module.loaded());
  factory.reset();
  EXPECT_EQ(loaded.module.unload(loaded.host.unknown()), ACF_OK);
  EXPECT_FALSE(loaded.module.loaded());
}

} // namespace
