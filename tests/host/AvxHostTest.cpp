#include "platform/Process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

struct Finished {
  int status = -1;
  std::string out, err;
};

// Runs avxhost with `arguments` and collects what it wrote.
Finished runAvxHost(std::vector<std::string> arguments) {
  platform::process::Process avxhost = platform::process::Process::start({.path = AVXHOST_PATH,
                                                                          .arguments = std::move(arguments),
                                                                          .output = platform::process::Stream::pipe,
                                                                          .error = platform::process::Stream::pipe});
  platform::process::StringSink out;
  platform::process::StringSink err;
  avxhost.readToEnd(&out, &err);
  const std::optional<platform::process::Termination> ended = avxhost.wait();
  return {ended ? ended->exitCode().value_or(-1) : -1, std::move(out.text), std::move(err.text)};
}

TEST(AvxHostDescribe, PrintsTheTestModulesDefinitionsAsATree) {
  const Finished run = runAvxHost({"describe", TESTMODULE_BUNDLE});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, IsEmpty());
  const char* expected[] = {
      "Plug-in {6B0C5C3E-1D0A-4E0B-9F3A-2C1D00000002} \"TestModule.avx\" version 1.0\n"
      "  vendor: {6B0C5C3E-1D0A-4E0B-9F3A-2C1D00000001} \"Host Test Vendor\"\n"
      "  host version: 2.1\n"
      "  attributes:\n"
      "    ACFATTR_Definition_Description = \"A module for testing the reference host.\" (ACFTypeID_UnicodeString)\n",
      "Component 0: effect {6B0C5C3E-1D0A-4E0B-9F3A-2C1D00000003} \"Test Invert\" version 1.0\n"
      "  type: ACFCompType_ImageEffect\n"
      "  class: {6B0C5C3E-1D0A-4E0B-9F3A-2C1D00000004}\n"
      "  attributes:\n"
      "    ACFATTR_Effect_Category = \"Tests\" (ACFTypeID_UnicodeString)\n"
      "    AVXATTR_Effect_Realtime = on (ACFTypeID_Boolean)\n"
      "  parameters:\n"
      "    {6B0C5C3E-1D0A-4E0B-9F3A-2C1D00000005} \"Invert\": ACFTypeID_Boolean, default on\n"
      "      description: \"Invert\"\n"
      "    {6B0C5C3E-1D0A-4E0B-9F3A-2C1D00000007} \"Label\": ACFTypeID_ASCIIString, default \"hello\"\n"
      "      description: \"Label\"\n"
      "  layouts:\n"
      "    {6B0C5C3E-1D0A-4E0B-9F3A-2C1D00000006} \"Invert\": ACF_WIDGET_CHECKBOX for \"Invert\"\n"
      "    {6B0C5C3E-1D0A-4E0B-9F3A-2C1D00000008} \"Label\"\n"
      "      {6B0C5C3E-1D0A-4E0B-9F3A-2C1D00000009} \"Label\": ACF_WIDGET_EDITBOX for \"Label\"\n"
      "  inputs:\n"
      "    ACFLayerID_Input \"Input\" (options 0)\n"
      "  outputs:\n"
      "    ACFLayerID_Output \"Output\" (options 0)\n"
      "  declared support:\n"
      "    4, 1, 0\n",
  };
  for (const char* part : expected) {
    EXPECT_THAT(run.out, HasSubstr(part));
  }
  EXPECT_THAT(run.out, Not(HasSubstr("Component 1")));
}

TEST(AvxHostDescribe, ListsTheCallsOnRequest) {
  const Finished run = runAvxHost({"describe", "--calls", TESTMODULE_BUNDLE});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("Calls:\n  host.QueryInterface(IID_IACFComponentFactory)\n"));
  EXPECT_THAT(run.out, HasSubstr("  effect1.DeclareSupport(4, 1, 0)\n"));
}

TEST(AvxHostDescribe, FailsWithAMessageForAPathThatIsNotAModule) {
  const std::string source = std::getenv("SKRIVO_SOURCE_DIR");
  for (const std::string& path : {source, source + "/README.md", std::string("/nonexistent/Nothing.avx"),
                                  std::string(TESTMODULE_WITHOUT_SHUTDOWN)}) {
    const Finished run = runAvxHost({"describe", path});
    EXPECT_EQ(run.status, 1) << path;
    EXPECT_THAT(run.err, HasSubstr("avxhost: " + path + ": ")) << path;
  }
}

TEST(AvxHostDescribe, HelpExplainsEveryCommandAndOption) {
  const Finished help = runAvxHost({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* text : {"describe [--calls] BUNDLE", "--calls", "-h, --help", "Exit status"}) {
    EXPECT_THAT(help.out, HasSubstr(text));
  }
  struct Misuse {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Misuse misuses[] = {
      {{}, "Usage: avxhost"},
      {{"render"}, "unknown command \"render\""},
      {{"describe"}, "which module?"},
      {{"describe", "--fast", TESTMODULE_BUNDLE}, "unexpected argument \"--fast\""},
  };
  for (const Misuse& misuse : misuses) {
    const Finished run = runAvxHost(misuse.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, HasSubstr(misuse.message));
  }
}

} // namespace

TEST(AvxHostPlay, RefusesEveryWrongOptionValueNamingTheOptionAndItsRange) {
  struct Misuse {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Misuse misuses[] = {
      {{"--frames", "0:2147483648"}, "for --frames: A:B, whole numbers from -2147483648 to 2147483647"},
      {{"--frames", "9:3"}, "wrong value \"9:3\" for --frames"},
      {{"--frames", "12"}, "wrong value \"12\" for --frames"},
      {{"--width", "100000"}, "wrong value \"100000\" for --width: a whole number of pixels from 1 to 8192"},
      {{"--height", "4294967295"}, "wrong value \"4294967295\" for --height: a whole number of pixels from 1 to 8192"},
      {{"--width", "0"}, "for --width"},
      {{"--height", "-1"}, "for --height"},
      {{"--rate", "0"}, "wrong value \"0\" for --rate: frames per second, more than 0 and at most 1000"},
      {{"--rate", "nan"}, "for --rate"},
      {{"--rate", "29.97fps"}, "for --rate"},
      {{"--start", "garbage"}, "wrong value \"garbage\" for --start: a timecode"},
      {{"--start", ""}, "for --start"},
      {{"--start", "01:61:00:00"}, "for --start"},
      {{"--start", "00:00:00:30"}, "frames below 30"},
      {{"--rate", "25", "--start", "00:00:00:25"}, "frames below 25"},
      {{"--offset", "-garbage"}, "wrong value \"-garbage\" for --offset: an optional - or + and then a timecode"},
      {{"--offset", "--1"}, "for --offset"},
      {{"--rate", "25", "--drop-frame"}, "--drop-frame needs a rate with drop-frame numbering (29.97 or 59.94), not 25"},
      {{"--drop-frame", "--rate", "23.976"}, "not 23.976"},
      {{"--rate"}, "--rate needs a value"},
  };
  for (const Misuse& misuse : misuses) {
    std::vector<std::string> arguments{"play", TESTMODULE_BUNDLE};
    arguments.insert(arguments.end(), misuse.arguments.begin(), misuse.arguments.end());
    const Finished run = runAvxHost(arguments);
    EXPECT_EQ(run.status, 2) << misuse.message;
    EXPECT_THAT(run.err, HasSubstr(misuse.message));
    EXPECT_THAT(run.out, IsEmpty()) << misuse.message;
  }
}

TEST(AvxHost, VersionIsTheProjects) {
  const Finished run = runAvxHost({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "avxhost " SKRIVO_VERSION "\n");
}
