#include "FakePrograms.h"
#include "Fixtures.h"

#include "platform/Opener.h"
#include "platform/Alerts.h"
#include "platform/Bundle.h"
#include "platform/Web.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

using testing::ElementsAre;

// Shows the panel and waits for its answer.
std::optional<platform::alerts::AlertAnswer> answerTo(const platform::alerts::Alert& alert) {
  // Two layers can be empty here: no pending answer means that no panel came up, and a pending
  // answer may itself yield nothing. The helper folds both into nullopt. The default stop token
  // has no stop state, so the wait ends only with the panel.
  const std::optional<platform::alerts::PendingAnswer> answer = platform::alerts::showAlertPanel(alert);
  return answer ? (*answer)({}) : std::nullopt;
}

// The message holds <, > and &, so a test can tell text passed on literally from text that was
// escaped or taken as markup.
const platform::alerts::Alert alert{"Skrivo Plugin Update Available", "Version <4.2> & more", "Download Update",
                                    "Cancel"};

// Both programs are within reach, so this also fixes the preference: zenity is tried before
// kdialog.
TEST(KzPluginSoftwareUpdatePanel, ZenityGetsTheTextsLiterallyAndItsStatusIsTheAnswer) {
  const FakePrograms fake({"zenity", "kdialog"});
  // A display has to be named before a panel is tried at all; NoPanelWithoutADisplayOrAProgram
  // covers the other side.
  setenv("DISPLAY", ":fake", 1);
  struct Case {
    const char* status;
    std::optional<platform::alerts::AlertAnswer> answer;
  };
  // zenity lets its caller choose its exit statuses through the variables ZENITY_OK, ZENITY_CANCEL
  // and ZENITY_ESC. That is how a pressed Cancel stays apart from a plain status 1, which must
  // count as no answer. Closing the panel by Escape counts as Cancel.
  const Case cases[] = {
      {"ZENITY_OK", platform::alerts::AlertAnswer::defaultButton},
      {"ZENITY_CANCEL", platform::alerts::AlertAnswer::alternateButton},
      {"ZENITY_ESC", platform::alerts::AlertAnswer::alternateButton},
      // GTK's own status when the display cannot be opened: no panel was shown.
      {"1", std::nullopt},
      {"255", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    setenv("FAKE_PROGRAM_STATUS", c.status, 1);
    EXPECT_EQ(answerTo(alert), c.answer);
  }
  // The panel was shown five times, yet one run's arguments are expected: they are the same for
  // each status and do not pile up in the record. The --no-markup option is what lets <4.2> go
  // through unescaped.
  EXPECT_THAT(fake.recordedArguments(),
              ElementsAre("--question", "--no-markup", "--title=Skrivo Plugin Update Available",
                          "--text=Version <4.2> & more", "--ok-label=Download Update", "--cancel-label=Cancel"));
}

// With kdialog, status 1 is the No button and so a real answer, unlike the same status from
// zenity. The message is wrapped in <qt> and read as rich text, hence <4.2> must arrive as
// &lt;4.2&gt; and & as &amp;. The title and button labels are passed as they are.
TEST(KzPluginSoftwareUpdatePanel, KdialogGetsTheMessageEscaped) {
  const FakePrograms fake({"kdialog"});
  setenv("DISPLAY", ":fake", 1);
  setenv("FAKE_PROGRAM_STATUS", "1", 1);
  EXPECT_EQ(answerTo(alert), platform::alerts::AlertAnswer::alternateButton);
  EXPECT_THAT(fake.recordedArguments(),
              ElementsAre("--title", "Skrivo Plugin Update Available", "--yes-label", "Download Update",
                          "--no-label", "Cancel", "--yesno", "<qt>Version &lt;4.2&gt; &amp; more</qt>"));
}

TEST(KzPluginSoftwareUpdatePanel, NoPanelWithoutADisplayOrAProgram) {
  {
    const FakePrograms fake({"zenity"});
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(answerTo(alert), std::nullopt);
  }
  const FakePrograms none({});
  setenv("DISPLAY", ":fake", 1);
  EXPECT_EQ(answerTo(alert), std::nullopt);
}

TEST(KzPluginSoftwareUpdateOpener, PassesTheAddressAsOneArgumentWithoutAShell) {
  const FakePrograms fake({"xdg-open"});
  // A shell would run the $(...) and backtick parts, split at the semicolon and go to the
  // background at &. One recorded argument equal to the whole address shows that none of this
  // happened.
  const std::string address = "https://www.orvanta.com/a?b=$(touch${IFS}x)&c=`id`;d";
  platform::opener::openAddress(address);
  EXPECT_THAT(fake.recordedArguments(), ElementsAre(address));
}

TEST(KzPluginSoftwareUpdateWebAddress, AcceptsOnlyWellFormedHttpAndHttps) {
  struct Case {
    const char* address;
    bool accepted;
  };
  // The scheme is matched without regard to case, and a port, query and fragment are allowed.
  // Refused are other schemes, a missing scheme, a missing host, a single slash, and a blank or
  // line break anywhere. An option such as --help must fail too, since an accepted address may
  // become a program's argument.
  const Case cases[] = {
      {"https://downloads.orvanta.com/skrivo/SkrivoTC-4.2.pkg", true},
      {"HTTP://www.orvanta.com", true},
      {"http://127.0.0.1:8080/x?y=1#z", true},
      {"file:///etc/passwd", false},
      {"ftp://www.orvanta.com/x", false},
      {"javascript:alert(1)", false},
      {"www.orvanta.com/download", false},
      {"Download from our site", false},
      {"https://", false},
      {"http:/www.orvanta.com", false},
      {"https://www.orvanta.com/a b", false},
      {"https://www.orvanta.com/\n", false},
      {"--help", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::web::isWebAddress(c.address), c.accepted) << c.address;
  }
}

// File addresses are read here although isWebAddress refuses them, so the two functions cannot
// replace each other. A refused or malformed address gives nullopt, not an empty document.
TEST(KzPluginSoftwareUpdateWebDocument, ReadsFileAddressesAndRefusesOtherSchemes) {
  const std::string expected = fixture("appcast-one-item.xml");
  EXPECT_EQ(platform::web::readWebDocument({.address = "file://" + fixturePath("appcast-one-item.xml").string()}),
            expected);
  EXPECT_EQ(platform::web::readWebDocument({.address = "ftp://127.0.0.1/appcast.xml"}), std::nullopt);
  EXPECT_EQ(platform::web::readWebDocument({.address = "not an address"}), std::nullopt);
  EXPECT_EQ(platform::web::readWebDocument({.address = ""}), std::nullopt);
}

TEST(KzPluginSoftwareUpdateBundle, FindsTheBundleOfLoadedCode) {
  void* probe = dlopen(BUNDLE_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(probe, nullptr) << dlerror();
  // The probe's function runs inside the loaded module and reports the identifier of the bundle
  // that module finds for itself, not the one of the test program.
  auto identifier = reinterpret_cast<const char* (*)()>(dlsym(probe, "bundleProbeIdentifier"));
  ASSERT_NE(identifier, nullptr);
  EXPECT_STREQ(identifier(), "com.orvanta.skrivo.timecode");
  // Closing comes last: the function, and possibly the text it returned, live in the module's
  // memory.
  dlclose(probe);

  // Static storage puts this address inside the program's own image. An address on the stack would
  // belong to no loaded file.
  static const char outsideAnyBundle = 0;
  const std::optional<platform::bundle::LoadedCode> program = platform::bundle::codeAt(&outsideAnyBundle);
  ASSERT_TRUE(program);
  EXPECT_EQ(program->file, std::filesystem::canonical("/proc/self/exe"));
  EXPECT_EQ(program->bundle, std::nullopt);
}

// A folder of its own, removed at the end.
class ScratchFolder {
public:
  ScratchFolder() {
    // mkdtemp overwrites the six X in place, so it needs a writable buffer; path_ takes a copy of
    // the result before the buffer goes.
    std::string pattern = (std::filesystem::temp_directory_path() / "skrivo-bundle-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  // remove_all deletes links themselves and does not follow them, so a module linked into a
  // scratch bundle survives.
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

  // A bundle Name.avx naming `executable` (in Contents/Linux) in its information.
  std::filesystem::path bundle(const std::string& name, const std::string& identifier, const std::string& executable) {
    const std::filesystem::path folder = path_ / (name + ".avx");
    // Only the folders are made. Whether the named executable becomes a file, a link or stays
    // missing is up to the caller.
    std::filesystem::create_directories(folder / "Contents/Linux");
    // The temporary stream is closed at the end of this statement, so the file is complete on
    // return. The texts go in unescaped and must not contain XML's special characters.
    std::ofstream(folder / "Contents/Info.plist")
        << "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" << identifier
        << "</string><key>CFBundleExecutable</key><string>" << executable << "</string></dict></plist>\n";
    return folder;
  }

private:
  std::filesystem::path path_;
};

// The module's own lookup goes by the file its code really came from: a bundle whose
// executable is a link to a module elsewhere does not lend it its information.
TEST(KzPluginSoftwareUpdateBundle, CodeLoadedThroughALinkOutOfABundleBelongsWhereItLies) {
  ScratchFolder scratch;
  const std::filesystem::path borrowed = scratch.bundle("Borrowed", "com.example.borrowed", "Probe.so");
  std::filesystem::create_symlink(BUNDLE_PROBE, borrowed / "Contents/Linux/Probe.so");
  void* probe = dlopen((borrowed / "Contents/Linux/Probe.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(probe, nullptr) << dlerror();
  auto identifier = reinterpret_cast<const char* (*)()>(dlsym(probe, "bundleProbeIdentifier"));
  ASSERT_NE(identifier, nullptr);
  // Going by the path given to dlopen would have answered com.example.borrowed.
  EXPECT_STREQ(identifier(), "com.orvanta.skrivo.timecode");
  dlclose(probe);
}

TEST(KzPluginSoftwareUpdateBundle, AnExecutableIsAFileOfTheBundlesOwn) {
  ScratchFolder scratch;
  std::ofstream(scratch.path() / "elsewhere.so") << "code";
  const std::filesystem::path plain = scratch.bundle("Plain", "plain", "Plain.so");
  std::ofstream(plain / "Contents/Linux/Plain.so") << "code";
  const std::filesystem::path inside = scratch.bundle("Inside", "inside", "Link.so");
  std::ofstream(inside / "Contents/Linux/Real.so") << "code";
  // A relative link is resolved from the folder it lies in, here Contents/Linux, so it stays
  // within the bundle.
  std::filesystem::create_symlink("Real.so", inside / "Contents/Linux/Link.so");
  const std::filesystem::path outside = scratch.bundle("Outside", "outside", "Link.so");
  std::filesystem::create_symlink(scratch.path() / "elsewhere.so", outside / "Contents/Linux/Link.so");
  const std::filesystem::path sneaking = scratch.bundle("Sneaking", "sneaking", "Link.so");
  // Three steps up from Sneaking.avx/Contents/Linux reach the scratch folder, then the path goes
  // down into Plain.avx. A file in a neighbouring bundle is still outside this one.
  std::filesystem::create_symlink("../../../Plain.avx/Contents/Linux/Plain.so", sneaking / "Contents/Linux/Link.so");

  using Result = std::variant<std::filesystem::path, platform::bundle::BundleFault>;
  // An accepted link yields its target, Real.so and not Link.so. For "../Plain.so" no file exists
  // either, but the fault is about the name, so the name is judged before the file is looked for.
  const std::pair<std::filesystem::path, Result> cases[] = {
      {plain, plain / "Contents/Linux/Plain.so"},
      {inside, inside / "Contents/Linux/Real.so"},
      {outside, platform::bundle::BundleFault::executableOutside},
      {sneaking, platform::bundle::BundleFault::executableOutside},
      {scratch.bundle("Missing", "missing", "Missing.so"), platform::bundle::BundleFault::missingExecutable},
      {scratch.bundle("Escape", "escape", "../Plain.so"), platform::bundle::BundleFault::executableNameNotAFile},
      {scratch.bundle("Nameless", "nameless", ""), platform::bundle::BundleFault::noExecutableName},
  };
  for (const auto& [folder, expected] : cases) {
    SCOPED_TRACE(folder.string());
    const std::optional<platform::bundle::Bundle> bundle = platform::bundle::bundleAt(folder);
    // A faulty executable does not make the bundle disappear: the fault sits in its executable
    // field and the rest stays readable.
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->executable, expected);
  }
}

TEST(KzPluginSoftwareUpdateBundle, ReadsTheInformationDictionaryOfABundlePath) {
  const std::optional<platform::bundle::Bundle> bundle = platform::bundle::bundleAt(fixturePath("Skrivo.avx"));
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->text("CFBundleVersion"), "41");
  EXPECT_EQ(platform::bundle::bundleAt(fixturePath("no-such.avx")), std::nullopt);
  EXPECT_EQ(platform::bundle::bundleAt(fixturePath("")), std::nullopt);
}

// A binary property list of `objects` (each an encoded object whose references are
// 4 bytes wide), the first one its root.
std::string binaryPropertyList(const std::vector<std::string>& objects) {
  // Writes the highest byte first: bigEndian(300, 4) gives 00 00 01 2C.
  auto bigEndian = [](uint64_t value, int width) {
    std::string bytes;
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
      bytes += static_cast<char>(value >> shift & 0xFF);
    }
    return bytes;
  };
  std::string list = "bplist00";
  std::string offsets;
  for (const std::string& object : objects) {
    // Offsets count from the start of the list and must be taken before the object is appended.
    // The first one is 8, the length of the header.
    offsets += bigEndian(list.size(), 4);
    list += object;
  }
  const uint64_t table = list.size();
  // The trailer is 32 bytes: six zeros, the widths of offsets and references (both 4), the object
  // count, the root's index 0 and the start of the offset table. The reference width has to match
  // what binaryArray writes.
  return list + offsets + std::string(6, '\0') + '\x04' + '\x04' + bigEndian(objects.size(), 8) +
         bigEndian(0, 8) + bigEndian(table, 8);
}

// An array (marker 0xA_) of the objects at `references`.
std::string binaryArray(const std::vector<uint32_t>& references) {
  // The low four bits hold the count, so two references give 0xA2. This form serves up to 14
  // references; 15 there would announce a separate count.
  std::string object(1, static_cast<char>(0xA0 | references.size()));
  for (const uint32_t reference : references) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      object += static_cast<char>(reference >> shift & 0xFF);
    }
  }
  return object;
}

// Each object an array of the next, `count` deep; with `width` references to it each.
std::string binaryChain(uint32_t count, std::size_t width) {
  std::vector<std::string> objects;
  // With count 3 and width 2, object 0 is [1, 1], object 1 is [2, 2] and object 2 is the empty
  // array. Writing i + 1 < count also keeps a count of 0 from wrapping round.
  for (uint32_t i = 0; i + 1 < count; ++i) {
    objects.push_back(binaryArray(std::vector<uint32_t>(width, i + 1)));
  }
  objects.push_back(binaryArray({}));
  return binaryPropertyList(objects);
}

// Lists that would exhaust libplist's stack or unfold into billions of nodes are no
// property lists; what real lists share still reads.
TEST(KzPluginSoftwareUpdatePropertyList, HostileShapesAreUnreadable) {
  const std::pair<const char*, std::string> hostile[] = {
      // libplist reads binary lists recursively.
      {"binary chain 100 000 deep, 900 KB", binaryChain(100'000, 1)},
      {"binary chain 257 deep", binaryChain(257, 1)},
      // Each level names the next twice: 300 bytes unfold into 2^40 nodes.
      {"binary list doubling 40 times", binaryChain(40, 2)},
      {"binary array holding itself", binaryPropertyList({binaryArray({0})})},
      {"binary reference past the objects", binaryPropertyList({binaryArray({7})})},
      // libplist frees every tree recursively.
      {"XML nested 300 000 deep, 4 MB", nestedPropertyList(300'000)},
      {"XML nesting hidden behind closing tags in comments",
       replaceAll(nestedPropertyList(300), "<array>", "<array><!--</array>-->")},
  };
  for (const auto& [name, bytes] : hostile) {
    EXPECT_EQ(platform::plist::parse(bytes), std::nullopt) << name;
  }

  // 256 levels still read, against the 257 refused above; the empty innermost array counts as a
  // level.
  EXPECT_TRUE(platform::plist::parse(binaryChain(256, 1)));
  // Empty containers, comments and character sections do not hide or add nesting; the
  // empty array within the innermost one is the 256th level.
  EXPECT_TRUE(platform::plist::parse(replaceAll(nestedPropertyList(255), "<array>",
                                                "<array><dict/><array/><!-- </dict> --><string><![CDATA[</array>]]></string>")));
  // A dictionary whose two values are one shared string, as writers store repeated texts.
  const std::string keyA = "\x51" "a", keyB = "\x51" "b", one = "\x53" "one";
  // 0xD2 marks a dictionary of two pairs: key references 1 and 2, then value references 3 and 3.
  // The length 16 is given because the text begins with a zero byte, where a plain C string would
  // end.
  const std::string dictionaryOfTwo = "\xD2" + std::string("\0\0\0\1" "\0\0\0\2" "\0\0\0\3" "\0\0\0\3", 16);
  const std::string sharedText = binaryPropertyList({dictionaryOfTwo, keyA, keyB, one});
  const std::optional<platform::plist::Value> dictionary = platform::plist::parse(sharedText);
  ASSERT_TRUE(dictionary);
  EXPECT_EQ(*dictionary->find("a")->string(), "one");
  EXPECT_EQ(*dictionary->find("b")->string(), "one");
}

// A file is read only up to a bound: a huge one, or a device that never ends, is no list.
TEST(KzPluginSoftwareUpdatePropertyList, FilesAreReadUpToSixteenMebibytes) {
  ScratchFolder scratch;
  // The filler makes the whole document exactly `bytes` long. The size must be at least that of
  // head and tail together, or the subtraction wraps.
  auto listWithText = [](std::size_t bytes) {
    const std::string head = "<plist version=\"1.0\"><string>", tail = "</string></plist>";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
  };
  const std::pair<std::size_t, bool> cases[] = {{16 * 1024 * 1024, true}, {16 * 1024 * 1024 + 1, false}};
  for (const auto& [size, readable] : cases) {
    const std::filesystem::path file = scratch.path() / "large.plist";
    std::ofstream(file) << listWithText(size);
    EXPECT_EQ(platform::plist::readFile(file).has_value(), readable) << size;
  }
  EXPECT_EQ(platform::plist::readFile("/dev/zero"), std::nullopt);
  // A pipe planted in place of the file gives no list at once, rather than waiting for a writer.
  const std::filesystem::path pipe = scratch.path() / "planted.plist";
  // A blocking open would hang the test here instead of failing it, as nobody ever opens the other
  // end.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(platform::plist::readFile(pipe), std::nullopt);
}

// Nesting deep enough to exhaust the stack reads as no property list; what real lists
// nest reads as usual.
TEST(KzPluginSoftwareUpdatePropertyList, DeepNestingIsUnreadable) {
  ScratchFolder scratch;
  const std::filesystem::path deep = scratch.path() / "deep.plist";
  std::ofstream(deep) << nestedPropertyList(40'000);
  EXPECT_EQ(platform::plist::readFile(deep), std::nullopt);
  EXPECT_EQ(platform::plist::parse(nestedPropertyList(257)), std::nullopt);

  std::optional<platform::plist::Value> usual = platform::plist::parse(nestedPropertyList(256));
  int depth = 0;
  // Walks down the first elements without recursion. An empty array is counted before the walk
  // ends, so 256 levels give 256; an unreadable list leaves the depth at 0 and fails.
  for (const platform::plist::Value* value = usual ? &*usual : nullptr; value && value->array(); ++depth) {
    value = value->array()->empty() ? nullptr : &value->array()->front();
  }
  EXPECT_EQ(depth, 256);
}

} // namespace
