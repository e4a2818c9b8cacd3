// The batch entry as a user meets it: the built program run as a child process.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/test_dir.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

struct Result {
  int Status = -1;  // exit status, or 128 + signal
  std::string Out;
  std::string Err;
};

class BatchTest : public testing::Test {
 protected:
  // The program runs from a copy in its own directory, so that its settings are the factory
  // defaults whatever other tests leave beside the build.
  static void SetUpTestSuite() {
    ProgDir = new TempDir;
    Program = *ProgDir / "tz-olm";
    fs::copy_file(TZ_PROGRAM, Program);
    fs::copy_file(fs::path(TZ_SOURCE_DIR) / "data" / "tz-olm.rsv", *ProgDir / "tz-olm.rsv");
  }
  static void TearDownTestSuite() {
    delete ProgDir;
    ProgDir = nullptr;
  }

  Result Run(std::vector<std::string> args) {
    std::string outPath = work_ / ".stdout", errPath = work_ / ".stderr";
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(work_.Path.c_str()) != 0) _exit(125);
      int in = open("/dev/null", O_RDONLY);
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(Program.c_str()));
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(Program.c_str(), argv.data());
      _exit(126);
    }
    Result r;
    // A safety net against a hang, not a measurement: five minutes is far beyond any case here.
    for (int waited = 0; waited < 30000; ++waited) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      usleep(10000);
    }
    if (r.Status == -1) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      ADD_FAILURE() << "the program hung";
    }
    r.Out = ReadAll(outPath);
    r.Err = ReadAll(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return r;
  }

  std::string Listing(const std::string& name) { return ReadAll(work_ / name); }

  static inline TempDir* ProgDir = nullptr;
  static inline std::string Program;
  TempDir work_;
};

constexpr char Hello[] = "program Hello;\r\nbegin\r\n  writeln('hi')\r\nend.\r\n";

TEST_F(BatchTest, HelpAndVersionAnswerOnStdout) {
  Result r = Run({"--help"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_NE(r.Out.find("Usage: tz-olm"), std::string::npos);
  EXPECT_EQ(r.Err, "");
  r = Run({"--version"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "tz-olm 2.1\n");
}

TEST_F(BatchTest, UsageErrorsAndInvalidNames) {
  work_.Write("HELLO.PAS", Hello);
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"-x"}, {"HELLO", "A.LST", "B.LST"}, {"A+B"}, {""}, {"HELLO", "BAD NAME.LST"},
           {"HELLO", "dir/"}}) {
    Result r = Run(args);
    EXPECT_EQ(r.Status, 2) << args[0];
    EXPECT_NE(r.Err, "") << args[0];
  }
  EXPECT_FALSE(fs::exists(work_ / "hello.lst"));
}

TEST_F(BatchTest, ListsWithDefaultNames) {
  work_.Write("hello.pas", Hello);
  Result r = Run({"hello"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::string listing = Listing("hello.lst");
  EXPECT_NE(listing.find("TZ-OLM Listing For : HELLO.PAS"), std::string::npos);
  EXPECT_NE(listing.find("     3  1  |     writeln('hi')\r\n"), std::string::npos);
  EXPECT_EQ(ReadAll(work_ / "hello.pas"), Hello);
}

TEST_F(BatchTest, ExistingOutputIsOverwrittenUnderItsOwnName) {
  work_.Write("SRC/PROG.P", Hello);
  work_.Write("SRC/PROG.LST", "old listing");
  Result r = Run({"src/prog.p"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(Listing("SRC/PROG.LST").find("HELLO"), std::string::npos);
  EXPECT_FALSE(fs::exists(work_ / "SRC/prog.lst"));
}

TEST_F(BatchTest, OutputThatIsTheInputIsRefused) {
  work_.Write("PROG.PAS", Hello);
  work_.Write("OLD.LST", Hello);
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"prog.pas", "PROG.PAS"}, {"OLD.LST"}}) {
    Result r = Run(args);
    EXPECT_EQ(r.Status, 2) << args[0];
    EXPECT_NE(r.Err.find("input file"), std::string::npos) << r.Err;
  }
  EXPECT_EQ(ReadAll(work_ / "PROG.PAS"), Hello);
  EXPECT_EQ(ReadAll(work_ / "OLD.LST"), Hello);
}

TEST_F(BatchTest, InputThatCannotBeRead) {
  fs::create_directory(work_ / "DIR.PAS");
  EXPECT_EQ(Run({"missing"}).Status, 1);
  Result r = Run({"dir"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("DIR.PAS"), std::string::npos);
}

TEST_F(BatchTest, OutputThatCannotBeWritten) {
  work_.Write("HELLO.PAS", Hello);
  Result r = Run({"hello", "nodir/out.lst"});
  EXPECT_EQ(r.Status, 3);  // path not found
  EXPECT_NE(r.Err.find("Runtime error 3 at OpenListing, NODIR/OUT.LST."), std::string::npos) << r.Err;
  ASSERT_EQ(symlink("/dev/full", (work_ / "full.lst").c_str()), 0);
  r = Run({"hello", "full.lst"});
  EXPECT_EQ(r.Status, 101);
  EXPECT_NE(r.Err.find("Runtime error 101"), std::string::npos);
  EXPECT_EQ(ReadAll(work_ / "HELLO.PAS"), Hello);
}

TEST_F(BatchTest, IncludesThatCannotBeOpened) {
  fs::create_directory(work_ / "SUB.PAS");
  ASSERT_EQ(mkfifo((work_ / "PIPE.PAS").c_str(), 0644), 0);
  std::string main = "program Inc;\r\n{$I SUB}\r\n{$I PIPE}\r\n{$I GONE}\r\nend.\r\n";
  work_.Write("MAIN.PAS", main);
  Result r = Run({"main"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  for (const char* name : {"SUB.PAS", "PIPE.PAS", "GONE.PAS"})
    EXPECT_NE(r.Err.find(std::string("Include file not found: ") + name), std::string::npos)
        << r.Err;
  std::string listing = Listing("main.lst");
  EXPECT_NE(listing.find("     5  0  END."), std::string::npos);
  EXPECT_EQ(listing.find("> SUB.PAS"), std::string::npos);
  EXPECT_EQ(ReadAll(work_ / "MAIN.PAS"), main);
}

TEST_F(BatchTest, SelfIncludeStopsAtFifteenFiles) {
  work_.Write("SELF.PAS", "{$I SELF}\r\n");
  Result r = Run({"self"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find("Too many nested include files"), std::string::npos);
  std::string listing = Listing("self.lst");
  EXPECT_NE(listing.find("    15  0  {$I SELF}"), std::string::npos);
  EXPECT_EQ(listing.find("    16  0"), std::string::npos);
}

TEST_F(BatchTest, OddBytesInTheSource) {
  std::string bytes = "program Odd;\r\nx := 'a\0b';\r\n"s +
                      "s := '\x80\xFF\xE9';\r\n" + std::string(100000, 'y') + "\r\n" +
                      "one\rtwo\rthree\r" + "last;\x1A" + "hidden after the end\r\n";
  work_.Write("ODD.PAS", bytes);
  Result r = Run({"odd"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::string listing = Listing("odd.lst");
  EXPECT_NE(listing.find("     2  0  x := 'a\0b';\r\n"s), std::string::npos);
  EXPECT_NE(listing.find("     3  0  s := '\x80\xFF\xE9';"), std::string::npos);
  EXPECT_NE(listing.find("     5  0  one\r\n     6  0  two\r\n     7  0  three\r\n"),
            std::string::npos);
  EXPECT_NE(listing.find("     8  0  last;"), std::string::npos);
  EXPECT_EQ(listing.find("hidden"), std::string::npos);
  // The long line keeps its first 255 bytes, listed behind its prefix and wrapped.
  EXPECT_EQ(listing.find(std::string(256, 'y')), std::string::npos);
  EXPECT_EQ(ReadAll(work_ / "ODD.PAS"), bytes);
}

}  // namespace
