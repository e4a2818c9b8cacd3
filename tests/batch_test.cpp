// The batch entry as a user meets it: the built program run as a child process.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "listing/html_test_support.h"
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
    fs::copy_file(fs::path(TZ_SOURCE_DIR) / "data" / "tz-olm-modern.rsv",
                  *ProgDir / "tz-olm-modern.rsv");
  }
  static void TearDownTestSuite() {
    delete ProgDir;
    ProgDir = nullptr;
  }

  // How the child's standard streams and environment are set up.
  struct Streams {
    std::string Dir;               // where the program runs, under the work directory
    std::string In = "/dev/null";  // a path; "" leaves standard input closed
    std::string Out;               // a path; "" the capture file; "closed" for none
    bool Append = false;           // Out is opened for appending, not emptied
    std::vector<std::string> Env;  // NAME=value, set for the child
    bool ErrOnPty = false;         // standard error is a terminal (read back into Err)
    // Written to a pipe that is standard input: the first part, then after a pause the second.
    std::vector<std::string> SlowIn;
    // Run as the unprivileged user 65534 when the tests run as root (for permissions that hold
    // no one back but root).
    bool Unprivileged = false;
  };

  Result Run(std::vector<std::string> args) { return Run(std::move(args), Streams{}); }

  Result Run(std::vector<std::string> args, const Streams& s) {
    std::string outPath = work_ / ".stdout", errPath = work_ / ".stderr";
    int master = -1;
    std::string slave;
    if (s.ErrOnPty) {
      master = posix_openpt(O_RDWR | O_NOCTTY);
      EXPECT_GE(master, 0);
      EXPECT_EQ(grantpt(master), 0);
      EXPECT_EQ(unlockpt(master), 0);
      slave = ptsname(master);
    }
    int feed[2] = {-1, -1};
    if (!s.SlowIn.empty()) {
      EXPECT_EQ(pipe(feed), 0);
    }
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir((work_ / s.Dir).c_str()) != 0) _exit(125);
      if (feed[0] >= 0) {
        close(feed[1]);
        dup2(feed[0], 0);
      } else if (!s.In.empty()) {
        dup2(open(s.In.c_str(), O_RDONLY), 0);
      }
      int err = s.ErrOnPty ? open(slave.c_str(), O_RDWR)
                           : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      if (s.Out != "closed") {
        dup2(open(s.Out.empty() ? outPath.c_str() : s.Out.c_str(),
                  O_WRONLY | O_CREAT | (s.Append ? O_APPEND : O_TRUNC), 0644),
             1);
      }
      // Closed last, so that no descriptor opened above takes the place.
      if (s.In.empty()) close(0);
      if (s.Out == "closed") close(1);
      for (const std::string& e : s.Env) putenv(strdup(e.c_str()));
      if (s.Unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        _exit(124);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(Program.c_str()));
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(Program.c_str(), argv.data());
      _exit(126);
    }
    if (feed[0] >= 0) {
      close(feed[0]);
      for (std::size_t i = 0; i < s.SlowIn.size(); ++i) {
        if (i > 0) usleep(800000);
        EXPECT_EQ(write(feed[1], s.SlowIn[i].data(), s.SlowIn[i].size()),
                  static_cast<ssize_t>(s.SlowIn[i].size()));
      }
      close(feed[1]);
    }
    Result r;
    std::string fromPty;
    // A safety net against a hang, not a measurement: five minutes is far beyond any case here.
    for (int waited = 0; waited < 30000; ++waited) {
      int status = 0;
      if (master >= 0) DrainInto(master, fromPty);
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
    if (master >= 0) {
      DrainInto(master, fromPty);
      close(master);
    }
    r.Out = ReadAll(outPath);
    r.Err = s.ErrOnPty ? fromPty : ReadAll(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return r;
  }

  // What the terminal has received so far (the terminal turns each LF into CR LF).
  static void DrainInto(int master, std::string& into) {
    char buf[4096];
    while (true) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return;
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return;
      into.append(buf, static_cast<std::size_t>(n));
    }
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
  EXPECT_EQ(r.Out.rfind("Usage: tz-olm [OPTION]... INPUT... [OUTPUT]\n", 0), 0u) << r.Out;
  EXPECT_EQ(r.Err, "");
  // Every option of the command line, and every exit status, is in the help.
  for (const char* option : {"-o, --output=FILE",
                             "--each",
                             "--cpi=",
                             "--width=",
                             "--lpi=",
                             "--lines=",
                             "--tab=",
                             "--lower-case",
                             "--capitalize",
                             "--bold",
                             "--underline",
                             "--printer=",
                             "--bars",
                             "--indent=",
                             "--includes",
                             "--units",
                             "--xref",
                             "--line-numbers",
                             "--nesting-numbers",
                             "--pages",
                             "--no-...",
                             "--format=",
                             "--dialect=",
                             "--paper=",
                             "--landscape",
                             "--portrait",
                             "--pages-per-sheet=",
                             "--color",
                             "--unit-path=",
                             "--settings=",
                             "--save-settings",
                             "-q, --quiet",
                             "-h, --help",
                             "--version",
                             "0 done",
                             "1 the input",
                             "2 usage",
                             "3 path",
                             "5 access",
                             "100 disk read",
                             "101 disk write",
                             "103 file not open",
                             "106 invalid"})
    EXPECT_NE(r.Out.find(option), std::string::npos) << option;
  EXPECT_EQ(Run({"-h"}).Out, r.Out);
  r = Run({"--version"});
  EXPECT_EQ(r.Status, 0);
  // Name and version, then one line of copyright and licence.
  EXPECT_EQ(r.Out.rfind("tz-olm 2.1\nCopyright (C) ", 0), 0u) << r.Out;
  EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 2) << r.Out;
}

TEST_F(BatchTest, UsageErrorsAndInvalidNames) {
  work_.Write("HELLO.PAS", Hello);
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"-x"},
                                             {"HELLO", "A.LST", "B.LST"},
                                             {"A+B"},
                                             {""},
                                             {"HELLO", "BAD NAME.LST"},
                                             {"HELLO", "dir/"},
                                             // The whole name is judged, not its last part.
                                             {"HELLO", "x\ny:z.lst"},
                                             {"HELLO", "-o", "d\x01r/z.lst"},
                                             {"HE\tLLO/../HELLO"}}) {
    Result r = Run(args);
    EXPECT_EQ(r.Status, 2) << args[0];
    EXPECT_NE(r.Err, "") << args[0];
    // One line, whatever bytes the name holds.
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'),
              r.Err.find("Try '") == std::string::npos ? 1 : 2)
        << r.Err;
  }
  EXPECT_FALSE(fs::exists(work_ / "hello.lst"));
  EXPECT_FALSE(fs::exists(work_ / "x\ny:z.lst"));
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

// --declarations flags the lines of each index entry where the name is declared, the columns
// kept; without it the index is as it always was.
TEST_F(BatchTest, DeclarationsAreFlaggedInTheIndex) {
  for (const auto& e : fs::directory_iterator(fs::path(TZ_SOURCE_DIR) / "examples"))
    fs::copy_file(e.path(), fs::path(work_.Path) / e.path().filename());
  Result r = Run({"--units", "--includes", "--xref", "--declarations", "SHAPES.PAS", "flagged.lst"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  r = Run({"--units", "--includes", "--xref", "SHAPES.PAS", "plain.lst"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string flagged = Listing("flagged.lst"), plain = Listing("plain.lst");
  for (const char* line : {
           // a parameter and a field of one name; the include file listed twice
           "     WIDTH          16*    31     50*    58     71     90*   100    102 \r\n",
           // the program, then the variable
           "     SHAPES          1*    20*    28     69     70     71 \r\n",
           // a unit without source declared by each uses clause; a listed one by its heading
           "     CRT             5*    79*\r\n",
           "     GEOMETRY        5     74*\r\n",
           // the interface heading declares, the implementation's uses it
           "     AREA           69     93*    97    100    102 \r\n",
           "     INTEGER        21     50     52 \r\n",
       }) {
    EXPECT_NE(flagged.find(line), std::string::npos) << line;
    std::string unflagged = line;
    std::replace(unflagged.begin(), unflagged.end(), '*', ' ');
    EXPECT_NE(plain.find(unflagged), std::string::npos) << unflagged;
  }
  // Only the index differs.
  EXPECT_EQ(flagged.size(), plain.size());
  EXPECT_EQ(flagged.substr(0, flagged.find("     A    ")), plain.substr(0, plain.find("     A    ")));
}

TEST_F(BatchTest, ExistingOutputIsOverwrittenUnderItsOwnName) {
  work_.Write("SRC/PROG.P", Hello);
  work_.Write("SRC/PROG.LST", "old listing");
  Result r = Run({"src/prog.p"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(Listing("SRC/PROG.LST").find("HELLO"), std::string::npos);
  EXPECT_FALSE(fs::exists(work_ / "SRC/prog.lst"));
}

// The names as a user gives them, mistakes among them: a later name with a source's extension is
// an input, never the output; a refused run says why, ends with its status and writes nothing;
// no source is ever changed.
TEST_F(BatchTest, NoSourceIsEverTakenForTheOutput) {
  constexpr char Other[] = "program Other;\r\nbegin\r\nend.\r\n";
  work_.Write("PROG.PAS", Hello);
  work_.Write("OTHER.PAS", Other);
  work_.Write("OLD.LST", Hello);
  fs::create_directory(work_ / "sub");
  struct Case {
    std::vector<std::string> Args;
    int Status;
    const char* Message;  // a line of standard error, or a part of it
    const char* Written;  // the listing made, for status 0
  };
  const Case cases[] = {
      {{"prog.pas", "other.pas"}, 0, "", "prog.lst"},
      {{"prog.pas", "Other.Pp"}, 1, "tz-olm: Other.Pp: no such file or directory\n", nullptr},
      {{"-o", "both", "prog.pas", "other.pas"}, 0, "", "both.lst"},
      {{"prog.pas", "list", "other.pas"}, 2, "name the output with -o", nullptr},
      {{"prog.pas", "-o", "prog.pas"}, 2, "extension of a Pascal source", nullptr},
      {{"prog.pas", "-o", "other.inc"}, 2, "extension of a Pascal source", nullptr},
      {{"OLD.LST"}, 2, "OLD.LST is the input file OLD.LST;", nullptr},
      {{"old.lst", "-o", "Old.Lst"}, 2, "OLD.LST is the input file OLD.LST;", nullptr},
      // Alone, OLD.LST's listing would be itself.
      {{"--each", "prog.pas", "old.lst"}, 2, "--each names each listing itself", nullptr},
      {{"--each", "old.lst", "other.pas"}, 2, "is the input file OLD.LST;", nullptr},
      {{"--each", "prog.pas", "PROG.PAS"}, 2, "both in PROG.LST", nullptr},
      {{"sub"}, 1, "tz-olm: sub: is a directory\n", nullptr},
      {{"prog", "missing"}, 1, "", "missing.lst"},
      {{"prog", "missing.pas", "out"},
       1,
       "tz-olm: missing.pas: no such file or directory\n",
       nullptr},
      {{"gone"}, 1, "tz-olm: gone (GONE.PAS): no such file or directory\n", nullptr},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.Args) what += a + " ";
    Result r = Run(c.Args);
    // "prog missing": MISSING is no source, so it is the output (MISSING.LST), made anew.
    const int status =
        c.Written != nullptr && std::string(c.Written) == "missing.lst" ? 0 : c.Status;
    EXPECT_EQ(r.Status, status) << what << r.Err;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << what << r.Err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work_.Path)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::vector<std::string> want = {"OLD.LST", "OTHER.PAS", "PROG.PAS", "sub"};
    if (status == 0) want.push_back(c.Written);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want) << what;
    if (status == 0) {
      EXPECT_NE(Listing(c.Written).find("TZ-OLM Listing For : PROG.PAS"), std::string::npos);
      fs::remove(work_ / c.Written);
    }
    EXPECT_EQ(ReadAll(work_ / "PROG.PAS"), Hello) << what;
    EXPECT_EQ(ReadAll(work_ / "OTHER.PAS"), Other) << what;
    EXPECT_EQ(ReadAll(work_ / "OLD.LST"), Hello) << what;
  }
}

// --each with two inputs whose listings would have one name: refused before anything is
// written, where the second listing replaced the first.
TEST_F(BatchTest, EachRefusesTwoInputsOfOneListing) {
  work_.Write("PROG.PAS", Hello);
  work_.Write("PROG.INC", "{ an include file }\r\n");
  Result r = Run({"--each", "prog.pas", "prog.inc"});
  EXPECT_EQ(r.Status, 2) << r.Err;
  EXPECT_NE(r.Err.find("--each would list prog.pas and prog.inc both in PROG.LST"),
            std::string::npos)
      << r.Err;
  EXPECT_FALSE(fs::exists(work_ / "prog.lst"));
}

// Three inputs in one listing: the given order, each after the first on a page of its own below
// its separator line; an input that is also a unit of an earlier one listed once; one cross
// reference over them all.
constexpr char One[] =
    "program One;\r\nuses Two;\r\nvar Shared: integer;\r\nbegin\r\n"
    "  Shared := 1\r\nend.\r\n";
constexpr char Two[] =
    "unit Two;\r\ninterface\r\nimplementation\r\nbegin\r\n"
    "  Shared := 2\r\nend.\r\n";
constexpr char Three[] = "{ an include file as an input }\r\nShared := 3;\r\n";

TEST_F(BatchTest, SeveralInputsMakeOneListing) {
  work_.Write("ONE.PAS", One);
  work_.Write("TWO.PAS", Two);
  work_.Write("THREE.INC", Three);
  Result r = Run({"one.pas", "three.inc", "two.pas"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string listing = Listing("one.lst");
  EXPECT_NE(listing.find("TZ-OLM Listing For : ONE.PAS"), std::string::npos);
  EXPECT_EQ(listing.find("TZ-OLM Listing For : T"), std::string::npos);
  const std::size_t three = listing.find("> THREE.INC\r\n");
  const std::size_t two = listing.find("> TWO.PAS\r\n");
  ASSERT_NE(three, std::string::npos) << listing;
  ASSERT_NE(two, std::string::npos) << listing;
  EXPECT_LT(three, two);
  EXPECT_EQ(listing.find("> TWO.PAS"), listing.rfind("> TWO.PAS")) << "listed twice";
  // Each starts a page: a form feed, the header, then its separator before any line.
  for (std::size_t at : {three, two}) {
    const std::size_t page = listing.rfind("\f", at);
    ASSERT_NE(page, std::string::npos);
    const std::string top = listing.substr(page, at - page);
    EXPECT_NE(top.find("TZ-OLM Listing For : ONE.PAS"), std::string::npos) << top;
    EXPECT_EQ(top.find("  0  "), std::string::npos) << top;
  }
  EXPECT_NE(listing.find("     6  0  END.\r\n"), std::string::npos);
  EXPECT_NE(listing.find("     8  0  Shared := 3;\r\n"), std::string::npos);
  EXPECT_NE(listing.find("    13  1  |     Shared := 2\r\n"), std::string::npos);
  // One entry, with lines of all three inputs.
  EXPECT_NE(listing.find("     SHARED        3      5      8     13 \r\n"), std::string::npos)
      << listing.substr(listing.rfind("\f", listing.find("SHARED")));
  EXPECT_EQ(listing.find("SHARED"), listing.rfind("SHARED"));
  EXPECT_EQ(ReadAll(work_ / "THREE.INC"), Three);
  EXPECT_EQ(ReadAll(work_ / "TWO.PAS"), Two);
}

// --each makes the listings the inputs make alone, byte for byte, under the same names.
TEST_F(BatchTest, EachInputListedAsIfAlone) {
  work_.Write("ONE.PAS", One);
  work_.Write("TWO.PAS", Two);
  work_.Write("THREE.INC", Three);
  Streams fixedDate;
  fixedDate.Env = {"SOURCE_DATE_EPOCH=1700000000"};
  std::vector<std::string> alone;
  for (const char* input : {"one.pas", "two.pas", "three.inc"}) {
    ASSERT_EQ(Run({input}, fixedDate).Status, 0) << input;
  }
  for (const char* output : {"one.lst", "two.lst", "three.lst"}) {
    alone.push_back(Listing(output));
    fs::remove(work_ / output);
  }
  Result r = Run({"--each", "one.pas", "two.pas", "three.inc"}, fixedDate);
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Listing("one.lst"), alone[0]);
  EXPECT_EQ(Listing("two.lst"), alone[1]);
  EXPECT_EQ(Listing("three.lst"), alone[2]);
  EXPECT_NE(alone[0].find("> TWO.PAS"), std::string::npos) << "the unit is in its listing";
}

// Run from another directory, in both dialects: the include file and the unit are found beside
// the file that names them, and the lines are those of a listing made beside the sources.
TEST_F(BatchTest, ARunFromAnotherDirectory) {
  for (const char* dialect : {"--dialect=classic", "--dialect=modern"}) {
    work_.Write("src/MAIN.PAS",
                "program Main;\r\nuses Extra;\r\n{$I PART.INC}\r\nbegin\r\nend.\r\n");
    work_.Write("src/PART.INC", "const\r\n  k = 1;\r\n");
    work_.Write("src/EXTRA.PAS",
                "unit Extra;\r\ninterface\r\n{$I PART.INC}\r\nimplementation\r\nend.\r\n");
    Streams inSrc;
    inSrc.Dir = "src";
    ASSERT_EQ(Run({dialect, "main"}, inSrc).Status, 0) << dialect;
    fs::create_directory(work_ / "elsewhere");
    Streams elsewhere;
    elsewhere.Dir = "elsewhere";
    Result r = Run({dialect, "../src/main.pas", "out"}, elsewhere);
    ASSERT_EQ(r.Status, 0) << dialect << r.Err;
    EXPECT_EQ(r.Err, "") << dialect;
    const std::string beside = Listing("src/main.lst");
    const std::string away = Listing("elsewhere/out.lst");
    for (const char* line : {"     4  0  CONST\r\n", "     5  0       k = 1;\r\n",
                             "     8  0  UNIT Extra;\r\n", "    12  0       k = 1;\r\n"}) {
      EXPECT_NE(beside.find(line), std::string::npos) << dialect << line << beside;
      EXPECT_NE(away.find(line), std::string::npos) << dialect << line << away;
    }
    EXPECT_NE(away.find("> ../SRC/PART.INC\r\n"), std::string::npos) << dialect << away;
    EXPECT_NE(away.find("> ../SRC/EXTRA.PAS\r\n"), std::string::npos) << dialect << away;
    fs::remove_all(work_ / "src");
    fs::remove_all(work_ / "elsewhere");
  }
}

// A message's place names the file as its directory holds it, not in the run's capitals: a
// name the user can open ("../src/Main.pas", where the run reads "../SRC/MAIN.PAS").
TEST_F(BatchTest, AMessagesPlaceIsTheFilesOwnName) {
  work_.Write("src/Main.pas",
              "program Main;\r\n{$I Part.inc}\r\n{$I NONE.INC}\r\nbegin\r\nend.\r\n");
  work_.Write("src/Part.inc", "const\r\n{$I GONE.INC}\r\n  k = 1;\r\n");
  fs::create_directory(work_ / "elsewhere");
  Streams elsewhere;
  elsewhere.Dir = "elsewhere";
  for (const char* dialect : {"--dialect=classic", "--dialect=modern"}) {
    Result r = Run({dialect, "../src/Main.pas", "out"}, elsewhere);
    ASSERT_EQ(r.Status, 0) << dialect << r.Err;
    EXPECT_EQ(r.Err,
              "tz-olm: ../src/Part.inc:2: include file not found: GONE.INC\n"
              "tz-olm: ../src/Main.pas:3: include file not found: NONE.INC\n")
        << dialect;
  }
}

std::string SettingsWith(const std::vector<std::pair<int, std::string>>& changes);

// Inputs in two directories, in both dialects: a unit the first cannot find beside it is found
// beside the second, which names it too; the listing is written beside the first.
TEST_F(BatchTest, EachInputsUnitsAreLookedForBesideIt) {
  work_.Write("a/MAIN.PAS", "program Main;\r\nuses Helper;\r\nbegin\r\nend.\r\n");
  work_.Write("b/SECOND.PAS", "program Second;\r\nuses Helper;\r\nbegin\r\nend.\r\n");
  work_.Write("b/HELPER.PAS", "unit Helper;\r\ninterface\r\nimplementation\r\nend.\r\n");
  for (const char* dialect : {"--dialect=classic", "--dialect=modern"}) {
    Result r = Run({dialect, "a/main.pas", "b/second.pas"});
    ASSERT_EQ(r.Status, 0) << dialect << r.Err;
    const std::string listing = Listing("a/main.lst");
    EXPECT_NE(listing.find("> B/SECOND.PAS\r\n"), std::string::npos) << dialect << listing;
    const std::size_t helper = listing.find("> B/HELPER.PAS\r\n");
    EXPECT_NE(helper, std::string::npos) << dialect << listing;
    EXPECT_EQ(helper, listing.rfind("> B/HELPER.PAS")) << dialect;
    EXPECT_NE(listing.find("  UNIT Helper;\r\n"), std::string::npos) << dialect;
    fs::remove(work_ / "a/main.lst");
  }
}

// A unit's source that cannot be read is reported with the line that names it, counted in its
// own file past an include file and a line the listing leaves unnumbered.
TEST_F(BatchTest, AUnitThatCannotBeReadNamesItsLine) {
  work_.Write("MAIN.PAS",
              "program Main;\r\n{$I PART.INC}\r\n{.PAGE}\r\nuses Gone in 'gone.pas',\r\n"
              "  Dir in 'dir';\r\nbegin\r\nend.\r\n");
  work_.Write("PART.INC", "const\r\n  k = 1;\r\n");
  fs::create_directory(work_ / "dir");
  Result r = Run({"--dialect=modern", "main"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err,
            "tz-olm: MAIN.PAS:4: cannot open GONE.PAS\n"
            "tz-olm: MAIN.PAS:5: cannot read DIR (a directory)\n");
  EXPECT_NE(Listing("main.lst").find("     6  1       |     Dir IN 'dir';\r\n"), std::string::npos);
}

// An output or settings file named through a symbolic link is written where the link ends: a
// link that ends on a Pascal source (there or not yet) is refused as the source's name is, and
// one that ends on any other file still takes the listing.
TEST_F(BatchTest, ALinkToASourceIsNoOutput) {
  constexpr char Other[] = "program Other;\r\nbegin\r\nend.\r\n";
  work_.Write("PROG.PAS", Hello);
  work_.Write("OTHER.PAS", Other);
  fs::create_symlink("OTHER.PAS", work_ / "other.lst");
  fs::create_symlink("NEW.PP", work_ / "new.lst");
  fs::create_symlink("OTHER.PAS", work_ / "page.html");
  fs::create_symlink("sub/LIST.TXT", work_ / "fine.lst");
  fs::create_directory(work_ / "sub");
  // A hard link is no link to follow: it is refused as the input, named as it stands.
  fs::create_hard_link(work_ / "PROG.PAS", work_ / "hard.lst");
  struct Case {
    std::vector<std::string> Args;
    int Status;
    const char* Message;
  };
  constexpr char Extension[] = "extension of a Pascal source";
  const Case cases[] = {
      {{"prog.pas", "other.lst"}, 2, Extension},
      {{"prog.pas", "-o", "new.lst"}, 2, Extension},
      {{"prog.pas", "page.html"}, 2, Extension},
      {{"--save-settings", "--settings=other.lst"}, 2, Extension},
      {{"--save-settings", "--settings=new.lst"}, 2, Extension},
      {{"prog.pas", "hard.lst"}, 2, "tz-olm: hard.lst is the input file PROG.PAS;"},
      {{"prog.pas", "fine.lst"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.Args) what += a + " ";
    Result r = Run(c.Args);
    EXPECT_EQ(r.Status, c.Status) << what << r.Err;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << what << r.Err;
    EXPECT_EQ(ReadAll(work_ / "OTHER.PAS"), Other) << what;
    EXPECT_EQ(ReadAll(work_ / "PROG.PAS"), Hello) << what;
    EXPECT_FALSE(fs::exists(work_ / "NEW.PP")) << what;
    EXPECT_FALSE(fs::exists(work_ / "OTHER_parts")) << what;
  }
  EXPECT_TRUE(fs::is_symlink(work_ / "fine.lst"));
  EXPECT_NE(ReadAll(work_ / "sub/LIST.TXT").find("TZ-OLM Listing For : PROG.PAS"),
            std::string::npos);
}

// No file the run reads is written with its listing: the reserved words, the settings file.
TEST_F(BatchTest, TheRunsDataFilesAreNeverItsOutput) {
  work_.Write("MAIN.PAS", Hello);
  work_.Write("my.cfg", SettingsWith({}));
  const std::string words = ReadAll(*ProgDir / "tz-olm.rsv");
  struct Case {
    std::vector<std::string> Args;
    std::string File;
  };
  const Case cases[] = {
      {{"main", *ProgDir / "tz-olm.rsv"}, *ProgDir / "tz-olm.rsv"},
      {{"main", "-o", *ProgDir / "TZ-OLM-MODERN.RSV", "--dialect=modern"},
       *ProgDir / "tz-olm-modern.rsv"},
      {{"--settings=my.cfg", "main", "my.cfg"}, work_ / "my.cfg"},
      {{"--settings=my.cfg", "--format=pdf", "main", "MY.CFG"}, work_ / "my.cfg"},
  };
  for (const Case& c : cases) {
    const std::string before = ReadAll(c.File);
    Result r = Run(c.Args);
    EXPECT_EQ(r.Status, 2) << c.File << r.Err;
    // Named as the disk spells it, not in the run's capitals.
    const std::string shown = c.File.rfind(work_.Path, 0) == 0 ? "my.cfg" : c.File;
    EXPECT_NE(r.Err.find("tz-olm: " + shown + " is one of the files the run reads"),
              std::string::npos)
        << r.Err;
    EXPECT_EQ(ReadAll(c.File), before) << c.File;
  }
  EXPECT_EQ(ReadAll(*ProgDir / "tz-olm.rsv"), words);
  EXPECT_FALSE(fs::exists(work_ / "main.lst"));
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
  EXPECT_EQ(r.Err, "tz-olm: cannot create NODIR/OUT.LST: path not found (error 3)\n");
  ASSERT_EQ(symlink("/dev/full", (work_ / "full.lst").c_str()), 0);
  r = Run({"hello", "full.lst"});
  EXPECT_EQ(r.Status, 101);
  EXPECT_EQ(r.Err, "tz-olm: cannot write FULL.LST: disk write error (error 101)\n");
  EXPECT_EQ(ReadAll(work_ / "HELLO.PAS"), Hello);
}

// The web page: chosen by the output name or by --format; a directory that cannot be written is
// the run-time error a text listing gives; standard output cannot take it.
TEST_F(BatchTest, TheHtmlFormat) {
  work_.Write("HELLO.PAS", Hello);
  Result r = Run({"hello", "Page.Html"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(Listing("page.html").find("<a href=\"#I.HELLO\">Hello</a>"), std::string::npos);
  r = Run({"--format=html", "hello", "-o", "other.lst"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Listing("other.lst").rfind("<!DOCTYPE html>", 0), 0u);
  r = Run({"hello", "nodir/out.htm"});
  EXPECT_EQ(r.Status, 3);
  EXPECT_EQ(r.Err, "tz-olm: cannot create NODIR/OUT.HTM: path not found (error 3)\n");
  r = Run({"--format=html", "hello", "-"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err.find("not to standard output"), std::string::npos);
  EXPECT_EQ(r.Out, "");
  if (geteuid() != 0) {
    fs::create_directory(work_ / "ro");
    fs::permissions(work_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    r = Run({"hello", "ro/x.html"});
    EXPECT_EQ(r.Status, 5);
  }
  // Nothing but the pages named is left in the directory.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(work_.Path))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"HELLO.PAS", "other.lst", "page.html"}));
}

// The files and folders under dir, each with its size, in name order (relative paths).
std::vector<std::string> Tree(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    found.push_back(fs::relative(e.path(), dir).string() +
                    (e.is_regular_file() ? " " + std::to_string(e.file_size()) : "/"));
  std::sort(found.begin(), found.end());
  return found;
}

// A source that lists as a page of a part for every 5,000 lines and more for its index.
std::string BigSource(int lines) {
  std::string big = "program Big;\r\nbegin\r\n";
  for (int i = 0; i < lines; ++i)
    big += "  x" + std::to_string(i % 5000) + " := x + " + std::to_string(i) + ";\r\n";
  return big + "end.\r\n";
}

// The run folders in dir (a page's folder of parts).
std::vector<std::string> RunFolders(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_directory()) found.push_back(e.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

// The page and its parts read back: every link lands, and the page names a folder that is there.
void ExpectWholeSite(const fs::path& page, const std::string& what) {
  const std::string run = HtmlRunFolder(page.string());
  ASSERT_NE(run, "") << what << ": the page names no folder";
  const HtmlFiles files = ReadHtmlListing(page.string());
  EXPECT_GT(files.Paths.size(), 10u) << what;
  EXPECT_EQ(BrokenLinks(files), std::vector<std::string>{}) << what;
}

// A run started on page.html in the work directory, its output thrown away.
pid_t StartRun(const std::string& program, const std::string& dir, const char* page = "page.html") {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(125);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execl(program.c_str(), program.c_str(), "-q", "BIG", page, static_cast<char*>(nullptr));
    _exit(126);
  }
  return pid;
}

int WaitRun(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits until a run folder of parts that is not among `known` holds `parts` files: the run
// making it is then halfway through its parts. Its name, or "" when the run ended first.
std::string WaitForParts(pid_t pid, const fs::path& folder, const std::vector<std::string>& known,
                         std::size_t parts) {
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    for (const std::string& run : RunFolders(folder)) {
      if (std::find(known.begin(), known.end(), run) != known.end()) continue;
      std::error_code ec;
      std::size_t n = 0;
      for (auto it = fs::directory_iterator(folder / run, ec);
           !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
      if (n >= parts) return run;
    }
    usleep(2000);
  }
  return "";
}

// A web page cut short by a signal, its folder of parts half made: the old page and its parts
// stay as they were, and nothing is left beside them (no folder of the run cut short).
TEST_F(BatchTest, AWebPageCutShortLeavesTheOldPageAndItsParts) {
  work_.Write("BIG.PAS", BigSource(300000));
  Result r = Run({"BIG", "page.html"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string page = Listing("page.html");
  const std::vector<std::string> work = Tree(work_.Path);
  ExpectWholeSite(work_ / "page.html", "the first run");
  const fs::path folder = work_ / "page_parts";
  const std::vector<std::string> first = RunFolders(folder);
  ASSERT_EQ(first.size(), 1u);
  const std::size_t parts = Tree(folder / first[0]).size();
  for (int sig : {SIGINT, SIGTERM}) {
    const pid_t pid = StartRun(Program, work_.Path);
    // The signal comes halfway through as long a run, measured by the parts it has made (the
    // first run's count), however fast or loaded the machine is.
    ASSERT_NE(WaitForParts(pid, folder, first, parts / 2), "") << "the run ended before the signal";
    kill(pid, sig);
    EXPECT_EQ(WaitRun(pid), 128 + sig);
    EXPECT_EQ(Listing("page.html"), page) << sig;
    EXPECT_EQ(Tree(work_.Path), work) << sig;
  }
}

// A run killed (SIGKILL: no ending hook runs) or stopped in the middle of its parts, and runs at
// once: the page always names a whole folder of its own run, and the folders no page names are
// cleared away by the next run that puts its page in place, never one whose run is still at
// work.
TEST_F(BatchTest, RunsKilledPausedOrAtOnceLeaveOneWholeSite) {
  work_.Write("BIG.PAS", BigSource(150000));
  ASSERT_EQ(Run({"BIG", "page.html"}).Status, 0);
  const fs::path folder = work_ / "page_parts";
  const std::string page = Listing("page.html");
  const std::vector<std::string> first = RunFolders(folder);
  ASSERT_EQ(first.size(), 1u);

  // Killed: the old site stands whole, beside the killed run's half folder.
  pid_t pid = StartRun(Program, work_.Path);
  const std::string killed = WaitForParts(pid, folder, first, 10);
  ASSERT_NE(killed, "") << "the run ended before its parts were half made";
  kill(pid, SIGKILL);
  EXPECT_EQ(WaitRun(pid), 128 + SIGKILL);
  EXPECT_EQ(Listing("page.html"), page);
  ExpectWholeSite(work_ / "page.html", "after a kill");
  EXPECT_EQ(RunFolders(folder).size(), 2u);

  // Stopped: a second run runs whole meanwhile and leaves the stopped run's folder alone; the
  // stopped one then ends, and its page, put in place last, is the one that stands.
  pid = StartRun(Program, work_.Path);
  const std::string stopped = WaitForParts(pid, folder, {first[0], killed}, 10);
  ASSERT_NE(stopped, "");
  kill(pid, SIGSTOP);
  Result r = Run({"-q", "BIG", "page.html"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  ExpectWholeSite(work_ / "page.html", "the run beside a stopped one");
  const std::string between = fs::path(HtmlRunFolder((work_ / "page.html"))).filename();
  // The killed run's folder and the first run's went; the stopped run's stays.
  EXPECT_EQ(RunFolders(folder),
            (std::vector<std::string>{std::min(between, stopped), std::max(between, stopped)}));
  kill(pid, SIGCONT);
  EXPECT_EQ(WaitRun(pid), 0);
  ExpectWholeSite(work_ / "page.html", "the stopped run, ended");
  EXPECT_EQ(RunFolders(folder), std::vector<std::string>{stopped});

  // Three at once: all end well, and one whole site is left, with nothing beside it.
  std::vector<pid_t> runs;
  for (int i = 0; i < 3; ++i) runs.push_back(StartRun(Program, work_.Path));
  for (pid_t p : runs) EXPECT_EQ(WaitRun(p), 0);
  ExpectWholeSite(work_ / "page.html", "three at once");
  EXPECT_EQ(RunFolders(folder).size(), 1u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(work_.Path))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"BIG.PAS", "page.html", "page_parts"}));
}

// A web page to a device or FIFO is one file: nothing can stand beside it, and no folder is made
// beside it.
TEST_F(BatchTest, AWebPageToADeviceOrFifoIsOneFile) {
  work_.Write("BIG.PAS", BigSource(30000));
  ASSERT_EQ(mkfifo((work_ / "pipe").c_str(), 0644), 0);
  std::string page;
  std::thread reader([&] { page = ReadAll(work_ / "pipe"); });
  Result r = Run({"-q", "--format=html", "BIG", "pipe"});
  reader.join();
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_FALSE(fs::exists(work_ / "pipe_parts"));
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("id=\"L30000\""), std::string::npos) << "every line in the one file";
  EXPECT_EQ(page.find("_parts/"), std::string::npos);
  r = Run({"-q", "--format=html", "BIG", "/dev/null"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_FALSE(fs::exists("/dev/null_parts"));
}

// What the folder of parts holds beside the runs' folders is the user's, and stays: a file put
// there, a run's folder holding a file the run read (an include file), a folder its owner made
// read-only (which the run says it leaves).
TEST_F(BatchTest, TheFolderOfPartsKeepsWhatIsNotAnOldPart) {
  const fs::path folder = work_ / "page_parts";
  work_.Write("BIG.PAS", BigSource(12000));
  ASSERT_EQ(Run({"-q", "BIG", "page.html"}).Status, 0);
  work_.Write("page_parts/notes.txt", "mine\n");
  ASSERT_EQ(Run({"-q", "BIG", "page.html"}).Status, 0);
  ExpectWholeSite(work_ / "page.html", "beside a user's file");
  EXPECT_EQ(ReadAll(folder / "notes.txt"), "mine\n");
  EXPECT_EQ(RunFolders(folder).size(), 1u);

  // An include file in the folder the page names: the run reads it, and its folder stays.
  const std::string old = RunFolders(folder)[0];
  const std::string include = "page_parts/" + old + "/tables.html";
  const std::string tables = ReadAll(work_ / include);
  work_.Write("INC.PAS", "program Inc;\r\n{$I " + include + "}\r\nbegin\r\nend.\r\n");
  Result r = Run({"-q", "INC", "page.html"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(ReadAll(work_ / include), tables);
  r = Run({"-q", "BIG", "page.html"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_FALSE(fs::exists(work_ / include)) << "read by no run, an old folder goes";

  // A read-only old folder: the new page stands, the old folder is left where it was and the
  // run says so; once it can be removed, the next run removes it.
  fs::permissions(ProgDir->Path, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  if (geteuid() == 0) {
    for (const auto& e : fs::recursive_directory_iterator(work_.Path))
      ASSERT_EQ(lchown(e.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(work_.Path.c_str(), 65534, 65534), 0);
  }
  Streams user;
  user.Unprivileged = true;
  const std::string stuck = RunFolders(folder)[0];
  fs::permissions(folder / stuck, fs::perms::owner_read | fs::perms::owner_exec);
  r = Run({"-q", "BIG", "page.html"}, user);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "tz-olm: Old parts left in place: page_parts/" + stuck + "\n");
  ExpectWholeSite(work_ / "page.html", "beside a read-only folder");
  EXPECT_EQ(RunFolders(folder).size(), 2u);
  fs::permissions(folder / stuck, fs::perms::owner_all);
  r = Run({"-q", "BIG", "page.html"}, user);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(RunFolders(folder).size(), 1u);
  EXPECT_FALSE(fs::exists(folder / stuck));
}

// A listing another run wrote into the folder of parts under a part's name (its output named
// so), and the site of another page that shares the folder of parts (PAGE.htm and PAGE.html
// both have PAGE_parts), are not this page's old parts: a later run of the page
// leaves them as they are, with the folders that hold them.
TEST_F(BatchTest, ARunOfThePageKeepsWhatOtherRunsWroteInItsFolderOfParts) {
  const fs::path folder = work_ / "page_parts";
  work_.Write("BIG.PAS", BigSource(12000));
  work_.Write("SMALL.PAS", "program Small;\r\nbegin\r\nend.\r\n");
  struct Case {
    const char* What;
    std::vector<std::string> Args;  // the other run's; RUN stands for the old run's folder
    const char* Output;
  };
  const Case cases[] = {
      {"a page in the old run's folder",
       {"-q", "SMALL", "page_parts/RUN/p0002.html"},
       "page_parts/RUN/p0002.html"},
      {"a text listing in the old run's folder",
       {"-q", "--format=text", "SMALL", "page_parts/RUN/x0001.html"},
       "page_parts/RUN/x0001.html"},
      {"a PDF in the old run's folder",
       {"-q", "--format=pdf", "SMALL", "page_parts/RUN/tables.html"},
       "page_parts/RUN/tables.html"},
      {"a text listing loose in the folder of parts",
       {"-q", "--format=text", "SMALL", "page_parts/p0002.html"},
       "page_parts/p0002.html"},
      {"the site of another page of that folder", {"-q", "BIG", "page.htm"}, "page.htm"},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    ASSERT_EQ(Run({"-q", "BIG", "page.html"}).Status, 0) << c.What;
    const std::string old = RunFolders(folder).at(0);
    std::vector<std::string> args;
    for (std::string a : c.Args) {
      if (const std::size_t at = a.find("RUN"); at != std::string::npos) a.replace(at, 3, old);
      args.push_back(a);
    }
    std::string output = c.Output;
    if (const std::size_t at = output.find("RUN"); at != std::string::npos)
      output.replace(at, 3, old);
    Result r = Run(args);
    ASSERT_EQ(r.Status, 0) << c.What << ": " << r.Err;
    const std::string written = ReadAll(work_ / output);
    ASSERT_FALSE(written.empty()) << c.What;
    r = Run({"-q", "BIG", "page.html"});
    EXPECT_EQ(r.Status, 0) << c.What << ": " << r.Err;
    EXPECT_TRUE(ReadAll(work_ / output) == written) << c.What << ": changed or gone";
    ExpectWholeSite(work_ / "page.html", c.What);
    if (output == "page.htm") ExpectWholeSite(work_ / "page.htm", c.What);
    fs::remove(work_ / output, ec);
  }
}

// A page named through a symbolic link is written to the file the link points to, and its folder
// goes beside that file, where the page's links lead.
TEST_F(BatchTest, AWebPageThroughALinkHasItsFolderBesideTheFile) {
  work_.Write("BIG.PAS", BigSource(12000));
  work_.Write("sub/page.html", "old\n");
  fs::create_symlink("sub/page.html", work_ / "link.html");
  Result r = Run({"-q", "BIG", "link.html"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(fs::is_symlink(work_ / "link.html"));
  ExpectWholeSite(work_ / "sub/page.html", "through a link");
  EXPECT_FALSE(fs::exists(work_ / "link_parts"));
}

// Names of the folder of parts that cannot be: the report says why, and the old page stands.
// A page's name up to the longest the folder's name allows is listed.
TEST_F(BatchTest, AFolderOfPartsThatCannotBeSaysWhy) {
  work_.Write("BIG.PAS", BigSource(12000));
  work_.Write("page_parts", "a file\n");
  Result r = Run({"-q", "BIG", "page.html"});
  EXPECT_EQ(r.Status, 5);
  EXPECT_EQ(r.Err,
            "tz-olm: cannot create page_parts (a file has the name): access denied (error 5)\n");
  EXPECT_FALSE(fs::exists(work_ / "page.html"));
  EXPECT_EQ(ReadAll(work_ / "page_parts"), "a file\n");
  // The folder's name is one longer than the page's without .html: 254 bytes make it 255.
  const std::string longest = std::string(249, 'n') + ".html";
  r = Run({"-q", "BIG", longest});
  EXPECT_EQ(r.Status, 0) << r.Err;
  ExpectWholeSite(work_ / longest, "the longest name");
  const std::string tooLong = std::string(250, 'n') + ".html";
  r = Run({"-q", "BIG", tooLong});
  EXPECT_EQ(r.Status, 3);
  EXPECT_EQ(r.Err, "tz-olm: cannot create " + std::string(250, 'n') +
                       "_parts (the name is too long): path not found (error 3)\n");
  EXPECT_FALSE(fs::exists(work_ / tooLong));
}

TEST_F(BatchTest, IncludesThatCannotBeOpened) {
  fs::create_directory(work_ / "SUB.PAS");
  ASSERT_EQ(mkfifo((work_ / "PIPE.PAS").c_str(), 0644), 0);
  std::string main = "program Inc;\r\n{$I SUB}\r\n{$I PIPE}\r\n{$I GONE}\r\nend.\r\n";
  work_.Write("MAIN.PAS", main);
  Result r = Run({"main"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // A missing file is not found; one that is there says why it cannot be read.
  for (const char* message :
       {"tz-olm: MAIN.PAS:2: include file cannot be read: SUB.PAS (a directory)\n",
        "tz-olm: MAIN.PAS:3: include file cannot be read: PIPE.PAS (not a regular file)\n",
        "tz-olm: MAIN.PAS:4: include file not found: GONE.PAS\n"})
    EXPECT_NE(r.Err.find(message), std::string::npos) << message << r.Err;
  std::string listing = Listing("main.lst");
  EXPECT_NE(listing.find("     5  0  END."), std::string::npos);
  EXPECT_EQ(listing.find("> SUB.PAS"), std::string::npos);
  EXPECT_EQ(ReadAll(work_ / "MAIN.PAS"), main);
}

// The control characters of a name (a NUL, an escape) show as '?' in its message: the message
// is whole and ends its line, and the terminal is sent nothing it would obey.
TEST_F(BatchTest, ControlCharactersOfANameShowAsQuestionMarks) {
  work_.Write("MAIN.PAS", "program P;\r\n{$I A\0B}\r\n{$I C\x1B[2J\x7F}\r\nend.\r\n"s);
  Result r = Run({"main"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err,
            "tz-olm: MAIN.PAS:2: include file not found: A?B.PAS\n"
            "tz-olm: MAIN.PAS:3: include file not found: C?[2J?.PAS\n");
  r = Run({"\x1B[2Jgone"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err, "tz-olm: ?[2JGONE.PAS is an invalid file name.\n");
}

TEST_F(BatchTest, SelfIncludeStopsAtFifteenFiles) {
  work_.Write("SELF.PAS", "{$I SELF}\r\n");
  Result r = Run({"self"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find("tz-olm: SELF.PAS:1: too many nested include files\n"), std::string::npos)
      << r.Err;
  std::string listing = Listing("self.lst");
  EXPECT_NE(listing.find("    15  0  {$I SELF}"), std::string::npos);
  EXPECT_EQ(listing.find("    16  0"), std::string::npos);
}

TEST_F(BatchTest, OddBytesInTheSource) {
  std::string bytes = "program Odd;\r\nx := 'a\0b';\r\n"s + "s := '\x80\xFF\xE9';\r\n" +
                      std::string(100000, 'y') + "\r\n" + "one\rtwo\rthree\r" + "last;\x1A" +
                      "hidden after the end\r\n";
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

// A program that every option of the form changes: tabs inside a line, a long line, an include
// file, a unit, nested blocks, enough lines for a short page to break.
void WriteOptionsProgram(const TempDir& dir) {
  dir.Write("MAIN.PAS",
            "Program Main;\r\nuses Extra;\r\n{$I PART.INC}\r\nvar i: integer;\r\nbegin\r\n"
            "  if i > 0 then\r\n  begin\r\n    i :=\t1;\r\n"
            "    writeln('a rather long line of text that will have to be wrapped somewhere');\r\n"
            "  end\r\nend.\r\n");
  dir.Write("PART.INC", "const\r\n  k = 1;\r\n");
  dir.Write("EXTRA.PAS", "unit Extra;\r\ninterface\r\nimplementation\r\nbegin\r\nend.\r\n");
}

// The 17 lines of a settings file: the factory values, with the given lines (from 0) changed.
std::string SettingsWith(const std::vector<std::pair<int, std::string>>& changes) {
  std::vector<std::string> lines = {"16", "132", "8", "66", "5", "1", "0", "0", "IBM Graphics",
                                    "1",  "5",   "1", "1",  "1", "1", "1", "1"};
  for (const auto& [line, value] : changes) lines[static_cast<std::size_t>(line)] = value;
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// Each option gives the listing that its settings-file line gives, for this run only; and the
// option back to the factory value wins over a settings file that holds another.
TEST_F(BatchTest, EachOptionActsAsItsSettingsLine) {
  struct Case {
    const char* Option;
    int Line;  // of the settings file, from 0
    const char* Value;
    const char* Back;  // the option that gives the factory value
  };
  const Case cases[] = {
      {"--cpi=10", 0, "10", "--cpi=16"},
      {"--width=60", 1, "60", "--width=132"},
      {"--lpi=6", 2, "6", "--lpi=8"},
      {"--lines=20", 3, "20", "--lines=66"},
      {"--tab=2", 4, "2", "--tab=5"},
      {"--no-capitalize", 5, "0", "--capitalize"},
      {"--bold", 6, "1", "--no-bold"},
      {"--underline", 7, "1", "--no-underline"},
      {"--printer=hp", 8, "HP LaserJet ", "--printer=ibm"},
      {"--printer=epson", 8, "Epson FX    ", "--printer=ibm"},
      {"--printer=none", 8, "None        ", "--printer=ibm"},
      {"--no-bars", 9, "0", "--bars"},
      {"--indent=2", 10, "2", "--indent=5"},
      {"--no-xref", 11, "0", "--xref"},
      {"--no-line-numbers", 12, "0", "--line-numbers"},
      {"--no-nesting-numbers", 13, "0", "--nesting-numbers"},
      {"--no-pages", 14, "0", "--pages"},
      {"--no-units", 15, "0", "--units"},
      {"--no-includes", 16, "0", "--includes"},
  };
  WriteOptionsProgram(work_);
  work_.Write("FACTORY.CFG", SettingsWith({}));
  Streams fixedDate;
  fixedDate.Env = {"SOURCE_DATE_EPOCH=1700000000"};
  ASSERT_EQ(Run({"main", "factory"}, fixedDate).Status, 0);
  const std::string factory = Listing("factory.lst");
  EXPECT_NE(factory.find("11/14/23"), std::string::npos);  // the date of SOURCE_DATE_EPOCH
  Streams badDate;
  badDate.Env = {"SOURCE_DATE_EPOCH=soon"};
  Result dated = Run({"main", "today"}, badDate);
  EXPECT_EQ(dated.Status, 0);
  EXPECT_EQ(dated.Err,
            "tz-olm: SOURCE_DATE_EPOCH is not a number of seconds; today's date is used\n");
  for (const Case& c : cases) {
    work_.Write("VALUE.CFG", SettingsWith({{c.Line, c.Value}}));
    Result r = Run({c.Option, "main", "option"}, fixedDate);
    ASSERT_EQ(r.Status, 0) << c.Option << r.Err;
    r = Run({"--settings=VALUE.CFG", "main", "file"}, fixedDate);
    ASSERT_EQ(r.Status, 0) << c.Option << r.Err;
    r = Run({"--settings=VALUE.CFG", c.Back, "main", "back"}, fixedDate);
    ASSERT_EQ(r.Status, 0) << c.Option << r.Err;
    const std::string option = Listing("option.lst");
    EXPECT_NE(option, factory) << c.Option << " changes nothing in this program";
    EXPECT_EQ(option, Listing("file.lst")) << c.Option;
    EXPECT_EQ(Listing("back.lst"), factory) << c.Back;
    EXPECT_EQ(ReadAll(work_ / "VALUE.CFG"), SettingsWith({{c.Line, c.Value}})) << "never saved";
  }
  EXPECT_FALSE(fs::exists(*ProgDir / "tz-olm.cfg"));
}

// Lower Case is never in the settings file: --lower-case gives small letters whatever the file
// says of Capitalize; --capitalize wins over it only when it is not asked for.
// A Free Pascal program: its include file in small letters, a dotted unit found on the unit
// path, a unit given by its path, a class and a try block.
constexpr char ModernMain[] =
    "program Main;\r\n"
    "uses Sys.Tools, Other in 'lib/other.pp';\r\n"
    "// don't stop here\r\n"
    "{$i defs}\r\n"
    "type\r\n"
    "  TFoo = class(TObject)\r\n"
    "    procedure Bar;\r\n"
    "  end;\r\n"
    "procedure TFoo.Bar;\r\n"
    "begin\r\n"
    "  try\r\n"
    "    Run;\r\n"
    "  finally\r\n"
    "    Done;\r\n"
    "  end;\r\n"
    "end;\r\n"
    "begin\r\n"
    "end.\r\n";

TEST_F(BatchTest, TheModernDialectFromTheCommandLineAndFromTheSettingsFile) {
  work_.Write("main.pas", ModernMain);
  work_.Write("defs.inc", "const Limit = 10;\r\n");
  work_.Write("units/sys.tools.pas", "unit Sys.Tools;\r\ninterface\r\nimplementation\r\nend.\r\n");
  work_.Write("lib/other.pp", "unit Other;\r\ninterface\r\nimplementation\r\nend.\r\n");
  const std::vector<std::string> wanted = {
      "     4  0  {$i defs}\r\n",
      "     5  0  CONST Limit = 10;\r\n",  // the include file's line
      "     7  0       TFoo = CLASS(TObject)\r\n",
      "     8  1       |     PROCEDURE Bar;\r\n",
      "     9  0       END;\r\n",
      "    13  2  |     |     Run;\r\n",
      "    14  1  |     FINALLY\r\n",
      "    16  1  |     END;\r\n",
      "> UNITS/SYS.TOOLS.PAS\r\n",
      "> LIB/OTHER.PP\r\n",
      "    10 TFOO.BAR        MAIN.PAS\r\n",
  };
  Result r = Run({"--dialect=modern", "--unit-path=units", "main.pas", "m.lst"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::string modern = Listing("m.lst");
  for (const std::string& line : wanted) EXPECT_NE(modern.find(line), std::string::npos) << line;
  // The classic dialect follows none of it; the settings file's 18th line chooses the modern one.
  r = Run({"main.pas", "c.lst"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Listing("c.lst").find("CONST Limit"), std::string::npos);
  work_.Write("modern.cfg",
              "16\r\n132\r\n8\r\n66\r\n5\r\n1\r\n0\r\n0\r\nIBM Graphics\r\n1\r\n5\r\n1\r\n1\r\n"
              "1\r\n1\r\n1\r\n1\r\n1\r\n");
  r = Run({"--settings=modern.cfg", "--unit-path=units", "main.pas", "s.lst"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Listing("s.lst"), modern);
}

TEST_F(BatchTest, LowerCaseWinsOverTheSettingsFile) {
  WriteOptionsProgram(work_);
  ASSERT_EQ(Run({"--lower-case", "main"}).Status, 0);
  std::string listing = Listing("main.lst");
  EXPECT_NE(listing.find("  program Main;\r\n"), std::string::npos);
  EXPECT_NE(listing.find("  begin\r\n"), std::string::npos);
  ASSERT_EQ(Run({"--lower-case", "--no-lower-case", "main"}).Status, 0);
  EXPECT_NE(Listing("main.lst").find("  PROGRAM Main;\r\n"), std::string::npos);
  Result r = Run({"--lower-case", "--capitalize", "main"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err.find("--lower-case and --capitalize"), std::string::npos) << r.Err;
}

// A bad command line is refused before anything is read or written.
TEST_F(BatchTest, BadOptionsAndValuesAreUsageErrors) {
  WriteOptionsProgram(work_);
  const std::vector<std::vector<std::string>> cases = {
      {"--width=300", "main"},
      {"--width=39", "main"},
      {"--width=", "main"},
      {"--width=1e2", "main"},
      {"--width", "main"},
      {"--cpi=11", "main"},
      {"--cpi=0", "main"},
      {"--lpi=7", "main"},
      {"--lines=9", "main"},
      {"--lines=256", "main"},
      {"--tab=0", "main"},
      {"--tab=11", "main"},
      {"--indent=0", "main"},
      {"--indent=10", "main"},
      {"--printer=lp", "main"},
      {"--format=ps", "main"},
      {"--dialect=x", "main"},
      {"--paper=a13", "main"},
      {"--xref=1", "main"},
      {"--bogus", "main"},
      {"-x", "main"},
      {"-o"},
      {"--each", "main", "-o", "b"},
      {"-o", "a", "-o", "b", "main"},
      {"--each", "main", "out"},
      {"main", "-o", "x.pas"},
      {"main", "-o", "X.Dpr"},
      {"-", "main.pas"},
      {"main", "part.inc", "a", "b"},
      {"--unit-path=", "main"},
      {"--save-settings", "main"},
      {"--settings=", "main"},
      {"--settings=main.pas", "--save-settings"},
      {"--quiet"},
      {"main", "a", "b"},
  };
  const std::vector<std::string> before = {"EXTRA.PAS", "MAIN.PAS", "PART.INC"};
  for (const std::vector<std::string>& args : cases) {
    Result r = Run(args);
    std::string what = args[0] + (args.size() > 1 ? " " + args[1] : "");
    EXPECT_EQ(r.Status, 2) << what;
    EXPECT_EQ(r.Out, "") << what;
    EXPECT_EQ(r.Err.rfind("tz-olm: ", 0), 0u) << what << ": " << r.Err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work_.Path)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, before) << what;
  }
  EXPECT_FALSE(fs::exists(*ProgDir / "tz-olm.cfg"));
}

// "-" is standard input and standard output, alone or both at once; the listing is the one a
// file would get.
TEST_F(BatchTest, StandardInputAndOutput) {
  WriteOptionsProgram(work_);
  ASSERT_EQ(Run({"main"}).Status, 0);
  const std::string file = Listing("main.lst");
  Result r = Run({"main", "-"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, file);
  EXPECT_EQ(r.Err, "");  // neither progress nor summary when standard error is no terminal
  EXPECT_EQ(Run({"-o", "-", "main"}).Out, file);
  EXPECT_EQ(Run({"main", "/dev/stdout"}).Out, file);
  // A device keeps its name: no new file beside it.
  ASSERT_EQ(symlink("/dev/null", (work_ / "SINK").c_str()), 0);
  r = Run({"main", "SINK"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_FALSE(fs::exists(work_ / "sink.lst"));
  EXPECT_TRUE(fs::is_symlink(work_ / "SINK"));

  Streams in;
  in.In = work_ / "MAIN.PAS";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-"}, {"-", "-"}, {"-", "stdin.out"}, {"/dev/stdin", "/dev/stdout"}}) {
    r = Run(args, in);
    ASSERT_EQ(r.Status, 0) << args.size() << r.Err;
    const bool toFile = args.size() == 2 && args[1] == "stdin.out";
    std::string listing = toFile ? Listing("stdin.out") : r.Out;
    EXPECT_EQ(r.Out.empty(), toFile);
    EXPECT_NE(listing.find("TZ-OLM Listing For : STDIN "), std::string::npos);
    // The include file and the unit are found from the current directory.
    EXPECT_NE(listing.find("> PART.INC\r\n"), std::string::npos);
    EXPECT_NE(listing.find("  UNIT Extra;\r\n"), std::string::npos);
    // Past the header, the lines are the file's.
    std::size_t from = file.find("\r\n     1  ");
    EXPECT_EQ(listing.substr(from, 300), file.substr(from, 300));
  }
}

// A standard stream that is the other file of the run is refused, and nothing is written.
TEST_F(BatchTest, StreamThatIsTheOtherFileIsRefused) {
  work_.Write("MAIN.PAS", Hello);
  work_.Write("main.lst", "old listing");
  Streams appendToInput;
  appendToInput.Out = work_ / "MAIN.PAS";
  appendToInput.Append = true;
  Result r = Run({"main", "-"}, appendToInput);
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err.find("standard output is the input file"), std::string::npos) << r.Err;
  Streams readOutput;
  readOutput.In = work_ / "main.lst";
  r = Run({"-", "main"}, readOutput);
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err.find("standard input is the output file"), std::string::npos) << r.Err;
  EXPECT_EQ(ReadAll(work_ / "MAIN.PAS"), Hello);
  EXPECT_EQ(ReadAll(work_ / "main.lst"), "old listing");
}

// A standard output that is closed or full, for the listing, --help or --version: an error and
// its status, never 0. A standard input that is closed cannot be read.
TEST_F(BatchTest, StandardOutputClosedOrFull) {
  WriteOptionsProgram(work_);
  struct Case {
    std::vector<std::string> Args;
    const char* Out;
    int Status;
  };
  const Case cases[] = {
      {{"main", "-"}, "/dev/full", 101}, {{"main", "-"}, "closed", 103},
      {{"--help"}, "/dev/full", 101},    {{"--help"}, "closed", 103},
      {{"--version"}, "/dev/full", 101}, {{"--version"}, "closed", 103},
  };
  for (const Case& c : cases) {
    Streams s;
    s.Out = c.Out;
    Result r = Run(c.Args, s);
    EXPECT_EQ(r.Status, c.Status) << c.Args[0] << " " << c.Out;
    EXPECT_NE(r.Err.find("tz-olm: cannot write standard output: "), std::string::npos)
        << c.Args[0] << " " << c.Out << ": " << r.Err;
  }
  EXPECT_FALSE(fs::exists(work_ / "main.lst"));
  Streams closed;
  closed.In = "";
  Result r = Run({"-", "out"}, closed);
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("tz-olm: cannot read standard input"), std::string::npos) << r.Err;
}

// A settings file named by --settings must be there and readable; a number it cannot hold is
// reported with its line.
TEST_F(BatchTest, NamedSettingsFileThatCannotBeRead) {
  WriteOptionsProgram(work_);
  fs::create_directory(work_ / "DIR.CFG");
  work_.Write("BAD.CFG", "16\r\nwide\r\n");
  work_.Write("sub/status", "16\r\n132\r\n8\r\n66\r\nfive\r\n");
  struct Case {
    const char* Option;
    int Status;
    const char* Message;
  };
  const Case cases[] = {
      {"--settings=none.cfg", 2,
       "tz-olm: cannot read the settings file none.cfg: file not found (error 2)\n"},
      {"--settings=nodir/x.cfg", 2,
       "tz-olm: cannot read the settings file nodir/x.cfg: file not found (error 2)\n"},
      {"--settings=DIR.CFG", 5,
       "tz-olm: cannot read the settings file DIR.CFG: access denied (error 5)\n"},
      {"--settings=BAD.CFG", 106,
       "tz-olm: the settings file BAD.CFG, line 2: invalid numeric format (error 106)\n"},
      {"--settings=sub/status", 106,
       "tz-olm: the settings file sub/status, line 5: invalid numeric format (error 106)\n"},
  };
  for (const Case& c : cases) {
    Result r = Run({c.Option, "main"});
    EXPECT_EQ(r.Status, c.Status) << c.Option;
    EXPECT_EQ(r.Err, c.Message) << c.Option;
    EXPECT_FALSE(fs::exists(work_ / "main.lst")) << c.Option;
  }
}

// --save-settings writes the options in force, the command line's included, and nothing else.
TEST_F(BatchTest, SaveSettingsWritesTheOptionsInForce) {
  Result r = Run({"--save-settings", "--width=100", "--no-xref", "--printer=hp", "--lower-case"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // Lower Case is not kept; it turned Capitalize off.
  const std::string want = SettingsWith({{1, "100"}, {5, "0"}, {8, "HP LaserJet "}, {11, "0"}});
  EXPECT_EQ(ReadAll(*ProgDir / "tz-olm.cfg"), want);
  EXPECT_EQ(r.Out, "");
  // A run reads it and leaves it as it is.
  WriteOptionsProgram(work_);
  ASSERT_EQ(Run({"main"}).Status, 0);
  const std::string saved = Listing("main.lst");
  ASSERT_EQ(Run({"--xref", "main"}).Status, 0);
  EXPECT_EQ(ReadAll(*ProgDir / "tz-olm.cfg"), want);
  EXPECT_GT(Listing("main.lst").size(), saved.size());  // the cross reference is back
  // With --settings the named file is written, made anew when it is not there yet.
  ASSERT_EQ(Run({"--settings=mine.cfg", "--save-settings", "--tab=3"}).Status, 0);
  EXPECT_EQ(ReadAll(work_ / "mine.cfg"), SettingsWith({{4, "3"}}));
  ASSERT_EQ(Run({"--settings=mine.cfg", "--save-settings", "--lpi=6"}).Status, 0);
  EXPECT_EQ(ReadAll(work_ / "mine.cfg"), SettingsWith({{2, "6"}, {4, "3"}}));
  // The dialect is the 18th line, there only for the modern one.
  ASSERT_EQ(Run({"--settings=dialect.cfg", "--save-settings", "--dialect=modern"}).Status, 0);
  EXPECT_EQ(ReadAll(work_ / "dialect.cfg"), SettingsWith({}) + "1\r\n");
  ASSERT_EQ(Run({"--settings=dialect.cfg", "--save-settings", "--dialect=classic"}).Status, 0);
  EXPECT_EQ(ReadAll(work_ / "dialect.cfg"), SettingsWith({}));
  r = Run({"--settings=nodir/x.cfg", "--save-settings"});
  EXPECT_EQ(r.Status, 3);
  EXPECT_EQ(r.Err,
            "tz-olm: cannot write the settings file nodir/x.cfg: path not found (error 3)\n");
  fs::remove(*ProgDir / "tz-olm.cfg");
}

// On a terminal, a run of more than half a second shows a progress line, cleared at the end,
// then a summary; --quiet shows neither.
TEST_F(BatchTest, ProgressAndSummaryOnATerminal) {
  std::string first = "program Slow;\r\n", second;
  for (int i = 0; i < 50; ++i) first += "x := " + std::to_string(i) + ";\r\n";
  for (int i = 0; i < 50; ++i) second += "y := " + std::to_string(i) + ";\r\n";
  second += "end.\r\n";
  Streams s;
  s.ErrOnPty = true;
  s.SlowIn = {first, second};
  Result r = Run({"-", "slow"}, s);
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::size_t shown = r.Err.find("\rtz-olm: STDIN: ");
  ASSERT_NE(shown, std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find(" lines, 1 file\033[K", shown), std::string::npos) << r.Err;
  std::size_t cleared = r.Err.find("\r\033[K", shown);
  ASSERT_NE(cleared, std::string::npos) << r.Err;
  // Two pages of lines and one of cross reference.
  EXPECT_EQ(r.Err.substr(cleared + 4), "tz-olm: slow.lst: 102 lines, 3 pages\r\n");
  EXPECT_NE(Listing("slow.lst").find("Page        3\r\n"), std::string::npos);
  EXPECT_EQ(Listing("slow.lst").find("Page        4\r\n"), std::string::npos);
  s.SlowIn.clear();
  s.In = work_ / "slow.lst";
  r = Run({"--quiet", "-", "quiet"}, s);
  ASSERT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
}

}  // namespace
