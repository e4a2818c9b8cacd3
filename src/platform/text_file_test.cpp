#include "platform/text_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/run_error.h"
#include "platform/test_dir.h"

namespace {

// Every line of the file as ReadTextLine gives it into a 255-byte string.
std::vector<std::string> Lines(const std::string& path) {
  static TextReader r;  // the buffer is large: keep it off the stack
  std::vector<std::string> out;
  EXPECT_TRUE(OpenText(r, path));
  String255 line;
  while (ReadTextLine(r, line)) out.emplace_back(line.View());
  EXPECT_TRUE(TextEof(r));
  CloseText(r);
  return out;
}

struct LineCase {
  const char* What;
  std::string Bytes;
  std::vector<std::string> Expected;
};

TEST(TextReader, SplitsLinesAtEveryKindOfLineEnd) {
  std::string high;
  for (int c = 0x80; c <= 0xFF; ++c) high += static_cast<char>(c);
  const std::vector<LineCase> cases = {
      {"empty file", "", {}},
      {"CR LF", "abc\r\n", {"abc"}},
      {"CR LF twice", "abc\r\n\r\n", {"abc", ""}},
      {"LF", "a\nb\n", {"a", "b"}},
      {"CR", "a\rb\r", {"a", "b"}},
      {"mixed", "a\r\nb\nc\rd\n\re", {"a", "b", "c", "d", "", "e"}},
      {"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
      {"last line without end", "a\r\nlast", {"a", "last"}},
      {"Ctrl-Z ends the text inside a line",
       "ab\x1A"
       "cd\r\nef\r\n",
       {"ab"}},
      {"Ctrl-Z at a line start",
       "ab\r\n\x1A"
       "cd\r\n",
       {"ab"}},
      {"only Ctrl-Z", "\x1A", {}},
      {"NUL and high bytes",
       std::string("a\0b", 3) + high + "\r\n",
       {std::string("a\0b", 3) + high}},
      {"lone line end", "\r\n", {""}},
  };
  TempDir dir;
  for (const LineCase& c : cases) {
    std::string path = dir.Write("case.txt", c.Bytes);
    EXPECT_EQ(Lines(path), c.Expected) << c.What;
  }
}

TEST(TextReader, LongLinesKeepTheirFirstBytes) {
  TempDir dir;
  for (std::size_t len : {254u, 255u, 256u, 300u}) {
    std::string line;
    for (std::size_t i = 0; i < len; ++i) line += static_cast<char>('a' + i % 26);
    std::string path = dir.Write("long.txt", line + "\r\nnext\r\n");
    std::vector<std::string> got = Lines(path);
    ASSERT_EQ(got.size(), 2u) << len;
    EXPECT_EQ(got[0], line.substr(0, 255)) << len;
    EXPECT_EQ(got[1], "next") << len;
  }
}

TEST(TextReader, ShortStringGetsOnlyItsCapacity) {
  TempDir dir;
  static TextReader r;
  ASSERT_TRUE(OpenText(r, dir.Write("s.txt", "abcdefgh\nxy\n")));
  ShortString<5> s;
  ASSERT_TRUE(ReadTextLine(r, s));
  EXPECT_EQ(s.View(), "abcde");
  ASSERT_TRUE(ReadTextLine(r, s));
  EXPECT_EQ(s.View(), "xy");
  EXPECT_FALSE(ReadTextLine(r, s));
  EXPECT_TRUE(s.Empty());
  CloseText(r);
}

TEST(TextReader, FileLargerThanTheBufferWithLineEndsAcrossFills) {
  static TextReader probe;
  const std::size_t buf = sizeof probe.Buffer;
  TempDir dir;
  // A CR as the last byte of the first fill and its LF as the first byte of the next; then a
  // CR just before the boundary with a lone line end after; then many short lines.
  std::string first(buf - 1, 'x');
  std::string bytes = first + "\r\n" + std::string(buf - 2, 'y') + "\r" + "\n\n";
  std::vector<std::string> expected = {first, std::string(buf - 2, 'y').substr(0, 255), ""};
  for (int i = 0; i < 5000; ++i) {
    bytes += "line " + std::to_string(i) + "\r\n";
    expected.push_back("line " + std::to_string(i));
  }
  expected[0] = first.substr(0, 255);
  std::vector<std::string> got = Lines(dir.Write("big.txt", bytes));
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_EQ(got, expected);
}

TEST(TextReader, EveryLineEndPositionAroundTheBoundary) {
  // The CR LF pair falls anywhere around the end of the first buffer fill.
  static TextReader probe;
  const std::size_t buf = sizeof probe.Buffer;
  TempDir dir;
  for (std::size_t lead = buf - 3; lead <= buf + 1; ++lead) {
    std::string bytes = std::string(lead, 'q') + "\r\nz\r\n";
    std::vector<std::string> got = Lines(dir.Write("b.txt", bytes));
    ASSERT_EQ(got.size(), 2u) << lead;
    EXPECT_EQ(got[1], "z") << lead;
  }
}

TEST(TextReader, ByteAccessAcrossLineEnds) {
  TempDir dir;
  static TextReader r;
  ASSERT_TRUE(OpenText(r, dir.Write("cfg", "1\r\n2\n\r3 4\rxx\x1Ayy")));
  EXPECT_EQ(r.LineNo, 1);
  EXPECT_EQ(PeekByte(r), '1');
  EXPECT_EQ(PeekByte(r), '1');  // peeking does not move
  EXPECT_EQ(GetByte(r), '1');
  EXPECT_EQ(GetByte(r), '\r');  // CR LF reads as its CR alone
  EXPECT_EQ(r.LineNo, 2);
  EXPECT_EQ(PeekByte(r), '2');
  EXPECT_EQ(GetByte(r), '2');
  EXPECT_EQ(GetByte(r), '\n');
  EXPECT_EQ(GetByte(r), '\r');  // LF then CR: two line ends
  EXPECT_EQ(r.LineNo, 4);
  EXPECT_EQ(GetByte(r), '3');
  SkipLine(r);  // the rest of "3 4" and its lone CR
  EXPECT_EQ(r.LineNo, 5);
  EXPECT_FALSE(TextEof(r));
  EXPECT_EQ(GetByte(r), 'x');
  EXPECT_EQ(GetByte(r), 'x');
  EXPECT_TRUE(TextEof(r));  // Ctrl-Z
  EXPECT_EQ(PeekByte(r), -1);
  EXPECT_EQ(GetByte(r), -1);
  CloseText(r);
  EXPECT_FALSE(IsOpen(r));
}

TEST(TextReader, ByteAccessThenLineReadingAgree) {
  TempDir dir;
  static TextReader r;
  ASSERT_TRUE(OpenText(r, dir.Write("mix", "ab\r\ncd\r\n")));
  EXPECT_EQ(GetByte(r), 'a');
  EXPECT_EQ(GetByte(r), 'b');
  EXPECT_EQ(GetByte(r), '\r');
  String255 line;
  ASSERT_TRUE(ReadTextLine(r, line));  // the LF of the pair is no empty line
  EXPECT_EQ(line.View(), "cd");
  EXPECT_FALSE(ReadTextLine(r, line));
  CloseText(r);
}

TEST(TextReader, RefusesWhatIsNoRegularReadableFile) {
  TempDir dir;
  static TextReader r;
  EXPECT_FALSE(OpenText(r, dir / "missing.txt"));
  EXPECT_FALSE(IsOpen(r));

  std::filesystem::create_directory(dir / "PROG.PAS");
  EXPECT_FALSE(OpenText(r, dir / "PROG.PAS"));

  // Opening a FIFO would block until a writer came: it must be refused without opening.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(OpenText(r, dir / "fifo"));
  EXPECT_FALSE(OpenText(r, dir / "FIFO"));
  EXPECT_FALSE(OpenText(r, "/dev/null"));

  // A file marked as the one being written is never read, under any of its names.
  std::string out = dir.Write("out.lst", "x\r\n");
  int fd = open(out.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ForbidReading(fd);
  EXPECT_FALSE(OpenText(r, out));
  EXPECT_FALSE(OpenText(r, dir / "Out.Lst"));
  AllowAllReading();
  close(fd);
  EXPECT_TRUE(OpenText(r, out));
  CloseText(r);

  if (geteuid() != 0) {  // root reads everything
    std::string locked = dir.Write("locked.txt", "x");
    chmod(locked.c_str(), 0);
    EXPECT_FALSE(OpenText(r, locked));
  }
}

TEST(TextReader, FindsTheFileUnderAnotherCase) {
  TempDir dir;
  static TextReader r;
  dir.Write("sub/Prog.pas", "begin\r\n");
  ASSERT_TRUE(OpenText(r, dir.Path + "\\SUB\\PROG.PAS"));
  EXPECT_EQ(r.Name, dir.Path + "\\SUB\\PROG.PAS");  // errors name the file as the user did
  String255 line;
  ASSERT_TRUE(ReadTextLine(r, line));
  EXPECT_EQ(line.View(), "begin");
  CloseText(r);
}

TEST(TextWriter, WritesCrLfLineEnds) {
  TempDir dir;
  static TextWriter w;
  ASSERT_TRUE(CreateText(w, dir / "OUT.LST"));
  EXPECT_TRUE(IsOpen(w));
  WriteTextLine(w, "one");
  WriteText(w, "tw");
  WriteTextLine(w, "o");
  WriteTextLine(w, "");
  WriteText(w, std::string_view("\0\xFF", 2));
  CloseTextWriter(w);
  EXPECT_FALSE(IsOpen(w));
  EXPECT_EQ(ReadAll(dir / "out.lst"), std::string("one\r\ntwo\r\n\r\n\0\xFF", 14));
}

// Both ways of writing: in the caller's thread, and handed to the writer's thread.
class TextWriterModes : public testing::TestWithParam<bool> {};
class TextWriterDeathTest : public testing::TestWithParam<bool> {};

TEST_P(TextWriterModes, OutputLargerThanTheBuffersArrivesWhole) {
  TempDir dir;
  static TextWriter w;
  // Several files one after the other through the same writer: each ends complete, and the
  // background blocks come back for the next one. The name stays, so a longer old file is
  // replaced by a shorter one too.
  std::string name = dir / "big.lst";
  for (int file = 0; file < 7; ++file) {
    ASSERT_TRUE(CreateText(w, name, GetParam()));
    std::string expected = "head";
    WriteText(w, "head");
    std::string line(97 + file, 'm');
    for (int i = 0; i < 12000 * (file % 3); ++i) {
      line[0] = static_cast<char>('a' + i % 26);
      WriteTextLine(w, line);
      expected += line + "\r\n";
    }
    std::string big(300000, static_cast<char>('0' + file));  // wider than any buffer
    WriteText(w, big);
    expected += big;
    CloseTextWriter(w);
    EXPECT_FALSE(IsOpen(w));
    EXPECT_EQ(ReadAll(name), expected) << "file " << file;
  }
}

TEST_P(TextWriterModes, ReplacesAFileFarLargerThanTheNewOne) {
  TempDir dir;
  static TextWriter w;
  std::string name = dir / "old.lst";
  {
    // 80 MB of old file (sparse, so the test stays light), cut away over several blocks.
    int fd = open(name.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 80 * 1024 * 1024), 0);
    ASSERT_EQ(pwrite(fd, "old", 3, 10 * 1024 * 1024), 3);
    close(fd);
  }
  ASSERT_TRUE(CreateText(w, name, GetParam()));
  std::string expected;
  std::string line(99, 'n');
  for (int i = 0; i < 15000; ++i) {
    line[0] = static_cast<char>('a' + i % 26);
    WriteTextLine(w, line);
    expected += line + "\r\n";
  }
  CloseTextWriter(w);
  EXPECT_EQ(ReadAll(name), expected);  // 1.5 MB: the old length and bytes are gone
}

// On tmpfs the writer's thread takes the file's pages ahead of the writes, as far as the old
// file went: a new file far shorter than the old one keeps no page past its end, and a longer
// one arrives whole past that point.
TEST(TextWriter, PagesTakenAheadOnTmpfsArriveAsTheBytesWithoutSpare) {
  struct statfs fs;
  if (statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC) GTEST_SKIP() << "no tmpfs";
  char tmpl[] = "/dev/shm/tz-olm-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) GTEST_SKIP() << "no directory on tmpfs";
  const std::string name = std::string(tmpl) + "/old.lst";
  static TextWriter w;
  for (const std::size_t size :
       {std::size_t{24} << 20, std::size_t{2} << 20, std::size_t{3} << 20}) {
    ASSERT_TRUE(CreateText(w, name, true));
    std::string expected;
    std::string line(99, 'p');
    for (std::size_t i = 0; expected.size() < size; ++i) {
      line[0] = static_cast<char>('a' + i % 26);
      WriteTextLine(w, line);
      expected += line + "\r\n";
    }
    CloseTextWriter(w);
    EXPECT_EQ(ReadAll(name), expected);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    // What is kept past the end without the give-back is megabytes (the pages found ahead, as
    // far as the old file went); under load the kernel now and then still counts a page or two
    // it is dropping, so a little slack is allowed.
    constexpr std::size_t Slack = 64 * 1024;
    EXPECT_LE(static_cast<std::size_t>(st.st_blocks) * 512,
              (expected.size() + 4095) / 4096 * 4096 + Slack)
        << "pages past the end of a file of " << expected.size();
  }
  unlink(name.c_str());
  rmdir(tmpl);
}

// The names in dir, the hidden ones (a temporary left behind) included.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A file being replaced appears only whole: a run cut short, by the program's own end or by a
// signal whose default ends it, leaves the old file as it was (or no file) and no temporary.
TEST(TextWriterDeathTest, ReplacementCutShortLeavesTheOldFileWhole) {
  struct Case {
    const char* What;
    void (*End)();
    std::function<bool(int)> Status;
  };
  const Case cases[] = {
      {"EndProgram", [] { EndProgram(3); }, testing::ExitedWithCode(3)},
      {"exit", [] { std::exit(4); }, testing::ExitedWithCode(4)},
      {"SIGTERM", [] { raise(SIGTERM); }, testing::KilledBySignal(SIGTERM)},
      {"SIGINT", [] { kill(getpid(), SIGINT); }, testing::KilledBySignal(SIGINT)},
      {"SIGQUIT", [] { raise(SIGQUIT); }, testing::KilledBySignal(SIGQUIT)},
      {"SIGUSR1", [] { raise(SIGUSR1); }, testing::KilledBySignal(SIGUSR1)},
      {"SIGXFSZ", [] { raise(SIGXFSZ); }, testing::KilledBySignal(SIGXFSZ)},
  };
  std::string line(99, 'n');
  std::string text;
  for (int i = 0; i < 30000; ++i) {
    line[0] = static_cast<char>('a' + i % 26);
    text += line + "\r\n";
  }
  for (bool old : {true, false}) {
    for (const Case& c : cases) {
      TempDir dir;
      std::string name = dir / "old.lst";
      if (old) {
        int fd = open(name.c_str(), O_WRONLY | O_CREAT, 0640);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 8 * 1024 * 1024), 0);  // sparse, so the test stays light
        ASSERT_EQ(pwrite(fd, "old", 3, 8 * 1024 * 1024 - 3), 3);
        close(fd);
      }
      EXPECT_EXIT(
          {
            static TextWriter w;
            if (!CreateText(w, name, true)) std::_Exit(7);
            WriteText(w, text);  // three background blocks and some
            usleep(20000);
            c.End();
            std::_Exit(8);
          },
          c.Status, "")
          << c.What;
      if (old) {
        std::string left = ReadAll(name);
        EXPECT_EQ(left.size(), 8u * 1024 * 1024) << c.What;
        EXPECT_EQ(left.substr(left.size() - 3), "old") << c.What;
        struct stat st;
        ASSERT_EQ(stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << c.What;
        EXPECT_EQ(Entries(dir.Path), std::vector<std::string>{"old.lst"}) << c.What;
      } else {
        EXPECT_EQ(Entries(dir.Path), std::vector<std::string>{}) << c.What;
      }
    }
  }
}

// While the new file is written the name shows the old one whole; the close puts the new one in
// its place, with the old one's permissions, through a symbolic link to the file it points to.
TEST_P(TextWriterModes, TheNameHoldsTheOldFileUntilTheClose) {
  TempDir dir;
  static TextWriter w;
  std::string real = dir.Write("real.lst", "old\r\n");
  chmod(real.c_str(), 0604);
  ASSERT_EQ(symlink("real.lst", (dir / "link.lst").c_str()), 0);
  for (const char* name : {"REAL.LST", "LINK.LST"}) {
    ASSERT_TRUE(CreateText(w, dir / name, GetParam()));
    WriteText(w, std::string(3 << 20, 'x'));  // past the background blocks
    WriteTextLine(w, name);
    EXPECT_EQ(ReadAll(real), "old\r\n") << name;
    ASSERT_TRUE(CloseTextWriter(w));
    EXPECT_EQ(ReadAll(real), std::string(3 << 20, 'x') + name + "\r\n") << name;
    struct stat st;
    ASSERT_EQ(lstat((dir / "link.lst").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    EXPECT_EQ(Entries(dir.Path), (std::vector<std::string>{"link.lst", "real.lst"}));
    dir.Write("real.lst", "old\r\n");
  }
}

// A file read as a source while it is being replaced is never replaced: the close refuses.
TEST_P(TextWriterModes, AFileReadWhileReplacedIsLeftAsItWas) {
  TempDir dir;
  static TextWriter w;
  static TextReader r;
  std::string source = dir.Write("Shapes.inc", "source\r\n");
  ASSERT_TRUE(CreateText(w, dir / "SHAPES.INC", GetParam()));
  ASSERT_TRUE(OpenText(r, dir / "SHAPES.INC"));  // still the old file: it may be read
  CloseText(r);
  WriteTextLine(w, "listing");
  EXPECT_FALSE(CloseTextWriter(w));
  EXPECT_EQ(ReadAll(source), "source\r\n");
  EXPECT_EQ(Entries(dir.Path), std::vector<std::string>{"Shapes.inc"});
  // The next replacement of it, with no read, goes through.
  ASSERT_TRUE(CreateText(w, dir / "SHAPES.INC", GetParam()));
  WriteTextLine(w, "listing");
  EXPECT_TRUE(CloseTextWriter(w));
  EXPECT_EQ(ReadAll(source), "listing\r\n");
}

// Several processes replacing one file at once: it ends as one of their files, whole.
TEST(TextWriter, ConcurrentReplacementsLeaveOneWholeFile) {
  TempDir dir;
  std::string name = dir / "same.lst";
  for (bool old : {false, true}) {
    if (old) dir.Write("same.lst", std::string(5 << 20, 'o'));
    std::vector<pid_t> children;
    for (int k = 0; k < 8; ++k) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        static TextWriter w;
        if (!CreateText(w, name, true)) std::_Exit(7);
        std::string line(99, static_cast<char>('a' + k));
        for (int i = 0; i < 20000 + 3000 * k; ++i) WriteTextLine(w, line);
        std::_Exit(CloseTextWriter(w) ? 0 : 9);
      }
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string left = ReadAll(name);
    ASSERT_FALSE(left.empty());
    const int k = left[0] - 'a';
    ASSERT_GE(k, 0);
    ASSERT_LT(k, 8);
    std::string line(99, static_cast<char>('a' + k));
    std::string expected;
    for (int i = 0; i < 20000 + 3000 * k; ++i) expected += line + "\r\n";
    EXPECT_TRUE(left == expected) << (old ? "over an old file" : "a fresh file");
    EXPECT_EQ(Entries(dir.Path), std::vector<std::string>{"same.lst"});
  }
}

TEST_P(TextWriterDeathTest, FullDiskWhileTheBufferFillsIsRunTimeError101) {
  TempDir dir;
  std::string link = dir / "full.lst";
  ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
  const bool background = GetParam();
  EXPECT_EXIT(
      {
        static TextWriter w;
        if (!CreateText(w, link, background)) std::_Exit(7);
        // Far more than the background blocks hold, so that the writer must have failed and
        // handed its blocks back before the loop ends.
        std::string chunk(1000, 'x');
        for (int i = 0; i < 40000; ++i) {
          WriteText(w, chunk);
          CheckTextWriter(w);  // does nothing in the caller's mode: WriteText reports there
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(101), "Runtime error 101 at ");
}

TEST_P(TextWriterDeathTest, FullDiskAtTheCloseIsRunTimeError101) {
  TempDir dir;
  std::string link = dir / "full.lst";
  ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
  const bool background = GetParam();
  EXPECT_EXIT(
      {
        static TextWriter w;
        if (!CreateText(w, dir / "FULL.LST", background)) std::_Exit(7);
        WriteTextLine(w, "text");
        CloseTextWriter(w);
        std::_Exit(0);
      },
      testing::ExitedWithCode(101), "^Runtime error 101 at " + dir.Path + "/FULL\\.LST\\.\n$");
}

std::string ModeName(const testing::TestParamInfo<bool>& info) {
  return info.param ? "Background" : "InTheCaller";
}
INSTANTIATE_TEST_SUITE_P(Both, TextWriterModes, testing::Values(false, true), ModeName);
INSTANTIATE_TEST_SUITE_P(Both, TextWriterDeathTest, testing::Values(false, true), ModeName);

TEST(TextWriter, CreateFailsWhereNoFileCanBe) {
  TempDir dir;
  static TextWriter w;
  EXPECT_FALSE(CreateText(w, dir / "NODIR/OUT.LST"));
  std::filesystem::create_directory(dir / "adir");
  EXPECT_FALSE(CreateText(w, dir / "ADIR"));
  EXPECT_FALSE(IsOpen(w));
}

}  // namespace
