// Hostile input and faults: the batch entry run as a child process on files made to break it.
// Every run must end in time and by itself (no signal) with the status the case names, and
// must leave its sources and its settings file as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hostile/child.h"
#include "hostile/pty_session.h"
#include "listing/pdf_backend.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

constexpr uid_t Nobody = 65534;

ChildOptions Options(std::vector<std::string> args) {
  ChildOptions o;
  o.Args = std::move(args);
  return o;
}

template <class F>
ChildOptions Options(std::vector<std::string> args, F change) {
  ChildOptions o = Options(std::move(args));
  change(o);
  return o;
}

// Lines joined with CR LF, one after the last too.
std::string Dos(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// Bytes of a fixed pseudo-random sequence, so that a failure can be reproduced.
std::string NoiseBytes(std::size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// lines copies of text, written in blocks so that no copy of the whole file is held.
void WriteRepeated(const std::string& path, const std::string& text, std::size_t lines) {
  std::ofstream out(path, std::ios::binary);
  std::string block;
  for (int i = 0; i < 4096; ++i) block += text;
  for (std::size_t done = 0; done < lines;) {
    std::size_t n = std::min<std::size_t>(4096, lines - done);
    out.write(block.data(), static_cast<std::streamsize>(n * text.size()));
    done += n;
  }
}

std::string Tail(const std::string& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::streamoff size = in.tellg();
  std::streamoff from =
      size > static_cast<std::streamoff>(n) ? size - static_cast<std::streamoff>(n) : 0;
  in.seekg(from);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An orderly end with the given status, in time.
void ExpectEnd(const ChildResult& r, int status, const std::string& what) {
  ASSERT_TRUE(r.Started) << what;
  EXPECT_FALSE(r.TimedOut) << what << ": did not end in time";
  EXPECT_TRUE(r.Exited) << what << ": ended by signal " << r.Status << "\n" << r.Err;
  EXPECT_EQ(r.Status, status) << what << "\n" << r.Err.substr(0, 2000);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A listing that was closed in order: with page breaks it ends with a form feed line.
bool EndsInOrder(const std::string& listingPath) { return Tail(listingPath, 3) == "\f\r\n"; }

struct SourceCase {
  const char* Name;
  std::string Bytes;
};

TEST(HostileTest, SourcesThatAreNotPascalAreListed) {
  std::string noCtrlZ = NoiseBytes(1 << 18, 7);
  for (char& c : noCtrlZ)
    if (c == '\x1A') c = '\x1B';
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "begin repeat case x of record object ";
  std::vector<SourceCase> cases = {
      {"binary", noCtrlZ},
      {"nul_lines",
       [] {
         std::string s;
         for (int i = 0; i < 1000; ++i) s += std::string(1000, '\0') + "\r\n";
         return s;
       }()},
      {"one_10mb_line",
       [] {
         std::string s;
         while (s.size() < 10'000'000) s += "begin x := 'y'; { z } ";
         return s;
       }()},
      {"unclosed_comment_and_string",
       Dos({"program p; { never closed", "'also never", "begin", "end."}) +
           std::string(100000, '{') + "\r\n" + std::string(100000, '\'')},
      {"too_deep", Dos(std::vector<std::string>(300, deep.substr(0, 250))) +
                       Dos(std::vector<std::string>(600, "end end end end end until x end"))},
      {"line_ends_only", std::string(200000, '\r') + std::string(200000, '\n')},
  };
  for (const SourceCase& c : cases) {
    ProgramCase pc;
    WriteFile(pc.WorkFile("MAIN.PAS"), c.Bytes);
    Snapshot before = TakeSnapshot(pc.Work.Path);
    ChildResult r = pc.Run(Options({"MAIN.PAS"}));
    ExpectEnd(r, 0, c.Name);
    EXPECT_TRUE(EndsInOrder(pc.WorkFile("main.lst"))) << c.Name;
    EXPECT_EQ(TakeSnapshot(pc.Work.Path, {"main.lst"}), before) << c.Name;
  }
}

TEST(HostileTest, AFileOfCtrlZIsAnEmptyFile) {
  ProgramCase pc;
  WriteFile(pc.WorkFile("EMPTY.PAS"), "");
  ChildResult empty = pc.Run(Options({"EMPTY.PAS", "ONE.LST"}));
  ExpectEnd(empty, 0, "empty");
  WriteFile(pc.WorkFile("EMPTY.PAS"), std::string(100000, '\x1A'));
  ChildResult ctrlZ = pc.Run(Options({"EMPTY.PAS", "TWO.LST"}));
  ExpectEnd(ctrlZ, 0, "Ctrl-Z");
  std::string one = ReadAll(pc.WorkFile("one.lst"));
  ASSERT_NE(one, "");
  EXPECT_EQ(ReadAll(pc.WorkFile("two.lst")), one);
}

// Include and unit names that are not readable regular files are passed over, never opened:
// nothing blocks on a FIFO or reads a device without end.
TEST(HostileTest, IncludeAndUnitNamesThatAreNotFiles) {
  ProgramCase pc;
  const std::string longName = std::string(245, 'L') + ".INC";  // its directive fills 254 bytes
  std::string main =
      Dos({"program p;", "uses SUBDIR, PIPE, ZERO, NOREAD;", "{$I SUBDIR.INC}", "{$I PIPE.INC}",
           "{$I ZERO.INC}", "{$I NOREAD.INC}", "{$I SRC/../UP.INC}", "{$I " + longName + "}",
           "{$I " + std::string(250, 'N') + "}", "begin end."});
  WriteFile(pc.WorkFile("MAIN.PAS"), main);
  for (const char* name : {"SUBDIR.INC", "SUBDIR.PAS", "SRC"})
    fs::create_directory(pc.WorkFile(name));
  for (const char* name : {"PIPE.INC", "PIPE.PAS"})
    ASSERT_EQ(mkfifo(pc.WorkFile(name).c_str(), 0666), 0);
  for (const char* name : {"ZERO.INC", "ZERO.PAS"})
    fs::create_symlink("/dev/zero", pc.WorkFile(name));
  for (const char* name : {"NOREAD.INC", "NOREAD.PAS"}) {
    WriteFile(pc.WorkFile(name), "secret;\r\n");
    chmod(pc.WorkFile(name).c_str(), 0);
  }
  WriteFile(pc.WorkFile("UP.INC"), "up;\r\n");
  WriteFile(pc.WorkFile(longName), "long;\r\n");
  Snapshot before = TakeSnapshot(pc.Work.Path);

  // As root every file is readable: run as another user so that the unreadable ones are.
  ChildResult r =
      pc.Run(Options({"MAIN.PAS"}, [](ChildOptions& o) { o.User = geteuid() == 0 ? Nobody : 0; }));
  ExpectEnd(r, 0, "odd include names");
  // Each says why it cannot be read, after the line that names it.
  for (const char* message :
       {"MAIN.PAS:3: include file cannot be read: SUBDIR.INC (a directory)\n",
        "MAIN.PAS:4: include file cannot be read: PIPE.INC (not a regular file)\n",
        "MAIN.PAS:5: include file cannot be read: ZERO.INC (not a regular file)\n",
        "MAIN.PAS:6: include file cannot be read: NOREAD.INC (access denied)\n"})
    EXPECT_TRUE(Contains(r.Err, "tz-olm: "s + message)) << message << "\n" << r.Err;
  // The whole name, which no box would hold.
  EXPECT_TRUE(
      Contains(r.Err, "MAIN.PAS:9: include file not found: " + std::string(250, 'N') + ".PAS\n"))
      << r.Err;
  std::string listing = ReadAll(pc.WorkFile("main.lst"));
  EXPECT_TRUE(Contains(listing, "> SRC/../UP.INC\r\n"));
  EXPECT_TRUE(Contains(listing, "  up;\r\n"));
  // The file marker "{.FILE name}" holds 255 bytes: the separator shows what fits of the name.
  EXPECT_TRUE(Contains(listing, "> " + longName.substr(0, 248) + "\r\n"));
  EXPECT_TRUE(Contains(listing, "  long;\r\n"));
  EXPECT_FALSE(Contains(listing, "secret"));
  for (const char* unit : {"> SUBDIR.PAS", "> PIPE.PAS", "> ZERO.PAS", "> NOREAD.PAS"})
    EXPECT_FALSE(Contains(listing, unit)) << unit;
  EXPECT_TRUE(EndsInOrder(pc.WorkFile("main.lst")));
  EXPECT_EQ(TakeSnapshot(pc.Work.Path, {"main.lst"}), before);
}

// The modern dialect's bad input: every run ends in time, lists what it can and says what it
// could not follow.
TEST(HostileTest, ModernSourcesThatBreakTheRules) {
  ProgramCase pc;
  fs::copy_file(fs::path(TZ_SOURCE_DIR) / "data" / "tz-olm-modern.rsv",
                pc.Prog("tz-olm-modern.rsv"));
  const std::string tooLong =
      "{$I " + std::string(300, 'L') + "}";  // cut at 255 bytes: no directive
  std::string main = Dos(
      {"program p;", "uses ADir in 'adir', APipe in 'apipe', AZero in 'azero', Up in '../up.pas',",
       "  Loop;", "s := '// not a comment'; x := 1;", "s := 'left open", "{$I}",
       "{$I '" + std::string("a\0b", 3) + "'}", tooLong, "{$I subdir}", "{$I apipe}",
       "type TNever = class", "  procedure Run;", "begin end."});
  WriteFile(pc.WorkFile("MAIN.PAS"), main);
  fs::create_directories(pc.WorkFile("adir"));
  fs::create_directories(pc.WorkFile("subdir.inc"));
  ASSERT_EQ(mkfifo(pc.WorkFile("apipe").c_str(), 0666), 0);
  fs::create_symlink("/dev/zero", pc.WorkFile("azero"));
  WriteFile(pc.Work.Path + "/../up.pas", Dos({"unit Up;", "up_marker;", "end."}));
  WriteFile(pc.WorkFile("loop.pas"), Dos({"unit Loop;", "uses Loop;", "loop_marker;", "end."}));
  Snapshot before = TakeSnapshot(pc.Work.Path);
  ChildResult r = pc.Run(Options({"--dialect=modern", "MAIN.PAS"}));
  ExpectEnd(r, 0, "modern bad input");
  for (const char* message :
       {"MAIN.PAS:6: include directive without a file name\n",
        "MAIN.PAS:7: include file not found: A?B\n",
        "MAIN.PAS:9: include file cannot be read: SUBDIR.INC (a directory)\n",
        "MAIN.PAS:10: include file cannot be read: APIPE (not a regular file)\n",
        // A unit's source with the line that names it.
        "MAIN.PAS:2: cannot read ADIR (a directory)\n",
        "MAIN.PAS:2: cannot read APIPE (not a regular file)\n",
        "MAIN.PAS:2: cannot read AZERO (not a regular file)\n"})
    EXPECT_TRUE(Contains(r.Err, message)) << message << "\n" << r.Err;
  std::string listing = ReadAll(pc.WorkFile("main.lst"));
  // The string ends with its line: the lines after it are program text.
  EXPECT_TRUE(Contains(listing, "     4  0  s := '// not a comment'; x := 1;\r\n")) << listing;
  EXPECT_TRUE(Contains(listing, "    13  1       |     BEGIN END.\r\n")) << listing;
  // A path out of the tree is followed like any other; a unit that uses itself is listed once.
  EXPECT_TRUE(Contains(listing, "up_marker;"));
  EXPECT_EQ(listing.find("loop_marker;"), listing.rfind("loop_marker;"));
  EXPECT_NE(listing.find("loop_marker;"), std::string::npos);
  EXPECT_TRUE(EndsInOrder(pc.WorkFile("main.lst")));
  EXPECT_EQ(TakeSnapshot(pc.Work.Path, {"main.lst"}), before);
  fs::remove(pc.Work.Path + "/../up.pas");
}

// Beside the sources, the files a run reads are never its output: the printer file, and a PDF's
// fonts (named through a link in the work directory). The run is another user's, who could not
// replace the system's font even if the check failed.
TEST(HostileTest, APrinterFileOrAFontIsNeverTheOutput) {
  ProgramCase pc;
  WriteFile(pc.WorkFile("MAIN.PAS"), Dos({"program p;", "begin end."}));
  fs::copy_file(fs::path(TZ_SOURCE_DIR) / "data" / "tz-olm.pdf.sample", pc.Prog("tz-olm.pdf"));
  std::string regular, bold, problem;
  ASSERT_TRUE(FindPdfFonts(regular, bold, problem)) << problem;
  fs::create_symlink(regular, pc.WorkFile("face.lst"));
  fs::create_symlink(bold, pc.WorkFile("bold.lst"));
  fs::create_symlink(pc.Prog("tz-olm.pdf"), pc.WorkFile("printer.lst"));
  const Snapshot prog = TakeSnapshot(pc.ProgDir.Path);
  const Snapshot work = TakeSnapshot(pc.Work.Path);
  const std::string face = ReadAll(regular);
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"--format=pdf", "MAIN", "face.lst"},
                                             {"--format=pdf", "MAIN", "-o", "bold.lst"},
                                             {"MAIN", "printer.lst"},
                                             {"--format=html", "MAIN", "-o", "printer.lst"}}) {
    ChildResult r =
        pc.Run(Options(args, [](ChildOptions& o) { o.User = geteuid() == 0 ? Nobody : 0; }));
    ExpectEnd(r, 2, args.back());
    EXPECT_TRUE(Contains(r.Err, "is one of the files the run reads")) << r.Err;
  }
  EXPECT_EQ(TakeSnapshot(pc.ProgDir.Path), prog);
  EXPECT_EQ(TakeSnapshot(pc.Work.Path), work);
  EXPECT_EQ(ReadAll(regular), face);
}

TEST(HostileTest, FilesThatIncludeOrUseEachOther) {
  ProgramCase pc;
  WriteFile(pc.WorkFile("MAIN.PAS"),
            Dos({"program main;", "uses LOOPA, LOOPB, MAIN;", "{$I A.INC}", "begin end."}));
  WriteFile(pc.WorkFile("A.INC"), Dos({"a;", "{$I B.INC}"}));
  WriteFile(pc.WorkFile("B.INC"), Dos({"b;", "{$I A.INC}"}));
  WriteFile(pc.WorkFile("LOOPA.PAS"), Dos({"unit loopa;", "interface", "uses LOOPB, LOOPA;",
                                           "a_marker;", "implementation", "end."}));
  WriteFile(pc.WorkFile("LOOPB.PAS"), Dos({"unit loopb;", "interface", "uses LOOPA;", "b_marker;",
                                           "implementation", "end."}));
  Snapshot before = TakeSnapshot(pc.Work.Path);
  ChildResult r = pc.Run(Options({"MAIN.PAS"}));
  ExpectEnd(r, 0, "include and unit cycles");
  EXPECT_TRUE(Contains(r.Err, "tz-olm: B.INC:2: too many nested include files\n")) << r.Err;
  std::string listing = ReadAll(pc.WorkFile("main.lst"));
  EXPECT_TRUE(Contains(listing, "a_marker;"));
  EXPECT_TRUE(Contains(listing, "b_marker;"));
  // Each unit file is listed once, however often it is named.
  EXPECT_EQ(listing.find("a_marker;"), listing.rfind("a_marker;"));
  EXPECT_EQ(listing.find("b_marker;"), listing.rfind("b_marker;"));
  EXPECT_TRUE(EndsInOrder(pc.WorkFile("main.lst")));
  EXPECT_EQ(TakeSnapshot(pc.Work.Path, {"main.lst"}), before);
}

TEST(HostileTest, NamesAtTheLengthLimit) {
  ProgramCase pc;
  std::string base(251, 'Q');  // 255 bytes with ".PAS", the longest a name may be
  WriteFile(pc.WorkFile(base + ".PAS"), Dos({"begin end."}));
  ChildResult r = pc.Run(Options({base}));
  ExpectEnd(r, 0, "255-byte name");
  std::string lowerBase(251, 'q');
  EXPECT_TRUE(fs::exists(pc.WorkFile(lowerBase + ".lst")));

  r = pc.Run(Options({base + "Q.PAS"}));
  ExpectEnd(r, 2, "256-byte name");
  EXPECT_TRUE(Contains(r.Err, "too long")) << r.Err;

  WriteFile(pc.WorkFile("SHORT.PAS"), Dos({"begin end."}));
  r = pc.Run(Options({"../" + fs::path(pc.Work.Path).filename().string() + "/short.pas"}));
  ExpectEnd(r, 0, "a name through ../");
  EXPECT_TRUE(fs::exists(pc.WorkFile("short.lst")));
}

// Ten million lines with the cross reference off: the run completes in bounded memory.
TEST(HostileTest, TenMillionLinesInBoundedMemory) {
  ProgramCase pc;
  // The source and its listing take about 700 MB.
  std::error_code ec;
  if (fs::space(pc.Work.Path, ec).available < (2ull << 30) && !ec)
    GTEST_SKIP() << "less than 2 GB free beside " << pc.Work.Path
                 << ": ten million lines not tried";
  WriteFile(pc.Prog("tz-olm.cfg"), SettingsWithoutXref());
  // A tenth of the lines first: the peak must not grow with the length of the source. Under the
  // address sanitizer the peak is mostly the sanitizer's own (its shadow, and the freed blocks it
  // holds back), so there only the growth is held to a bound.
  WriteRepeated(pc.WorkFile("MID.PAS"), "begin x := x + 1; end;\r\n", 1'000'000);
  ChildResult mid = pc.Run(Options({"MID.PAS"}, [](ChildOptions& o) { o.TimeoutSeconds = 120; }));
  ExpectEnd(mid, 0, "a million lines");
  fs::remove(pc.WorkFile("mid.lst"));
  fs::remove(pc.WorkFile("MID.PAS"));
  WriteRepeated(pc.WorkFile("BIG.PAS"), "begin x := x + 1; end;\r\n", 10'000'000);
  ChildResult r = pc.Run(Options({"BIG.PAS"}, [](ChildOptions& o) { o.TimeoutSeconds = 240; }));
  ExpectEnd(r, 0, "ten million lines");
  EXPECT_GT(r.MaxRssKb, 0) << "the peak size was never read";
  EXPECT_GT(mid.MaxRssKb, 0) << "the peak size was never read";
  // Nine million more lines may cost the allocator's slack, not a few bytes a line.
  EXPECT_LT(r.MaxRssKb, mid.MaxRssKb + 8 * 1024) << "a million lines: " << mid.MaxRssKb << " KB";
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(r.MaxRssKb, 50 * 1024);
#endif
  RecordProperty("peak_rss_kb", static_cast<int>(r.MaxRssKb));
  std::string tail = Tail(pc.WorkFile("big.lst"), 4096);
  EXPECT_TRUE(Contains(tail, "10000000")) << tail;
  EXPECT_TRUE(Contains(tail, "BEGIN x := x + 1; END;\r\n")) << tail;
  EXPECT_FALSE(Contains(tail, "10000001")) << tail;
  EXPECT_TRUE(EndsInOrder(pc.WorkFile("big.lst")));
  fs::remove(pc.WorkFile("big.lst"));
  fs::remove(pc.WorkFile("BIG.PAS"));
}

struct SettingsCase {
  const char* Name;
  std::string Bytes;  // empty: a directory or FIFO of that name, as Kind says
  int Status;
  const char* Message;  // on stderr, or nullptr
  bool Whole = true;    // the source line stands whole in the listing (not cut into pieces)
  int Kind = 0;         // 0 a file, 1 a directory, 2 a FIFO
};

TEST(HostileTest, SettingsFilesOfEveryKind) {
  std::vector<SettingsCase> cases = {
      {"every field 0", SettingsText(std::vector<std::string>(17, "0")), 0, nullptr, false},
      // Tab size and indentation 255: the prefix fills the line, whose end is cut.
      {"every field 255", SettingsText(std::vector<std::string>(17, "255")), 0, nullptr, false},
      {"numbers too big", SettingsText(std::vector<std::string>(17, std::string(100000, '9'))), 0,
       nullptr},
      {"garbage on line 2", "16\r\nxyz\r\n", 106,
       "tz-olm: the settings file tz-olm.cfg, line 2: invalid numeric format (error 106)\n"},
      {"binary", "\x80\x01\x02" + NoiseBytes(5000, 3), 106,
       "tz-olm: the settings file tz-olm.cfg, line 1: invalid numeric format (error 106)\n"},
      {"only Ctrl-Z", std::string(10, '\x1A'), 0, nullptr},
      {"a directory", "", 0, nullptr, true, 1},
      {"a FIFO", "", 0, nullptr, true, 2},
  };
  for (const SettingsCase& c : cases) {
    ProgramCase pc;
    WriteFile(pc.WorkFile("MAIN.PAS"), Dos({"program p;", "begin", "  writeln('x')", "end."}));
    if (c.Kind == 0) WriteFile(pc.Prog("tz-olm.cfg"), c.Bytes);
    if (c.Kind == 1) fs::create_directory(pc.Prog("tz-olm.cfg"));
    if (c.Kind == 2) {
      ASSERT_EQ(mkfifo(pc.Prog("tz-olm.cfg").c_str(), 0666), 0);
    }
    Snapshot before = TakeSnapshot(pc.ProgDir.Path);
    ChildResult r = pc.Run(Options({"MAIN.PAS"}));
    ExpectEnd(r, c.Status, c.Name);
    if (c.Message != nullptr) {
      EXPECT_TRUE(Contains(r.Err, c.Message)) << c.Name << "\n" << r.Err;
    }
    // A settings file that ends the program does so before the listing is begun.
    EXPECT_EQ(fs::exists(pc.WorkFile("main.lst")), c.Status == 0) << c.Name;
    if (c.Status == 0 && c.Whole) {
      EXPECT_TRUE(Contains(ReadAll(pc.WorkFile("main.lst")), "writeln('x')\r\n")) << c.Name;
    }
    EXPECT_EQ(TakeSnapshot(pc.ProgDir.Path), before) << c.Name;
  }
}

// 100,000 lines holding every byte value; the pairs read last decide.
TEST(HostileTest, PrinterDefinitionsOfEveryByteAndManyLines) {
  const char* keys[] = {"PRINTER ID",
                        "HIGHLIGHT ON",
                        "HIGHLIGHT OFF",
                        "UNDERLINE ON",
                        "UNDERLINE OFF",
                        "COMPRESSED ON",
                        "CPI10",
                        "CPI12",
                        "LPI6",
                        "LPI8",
                        "RESET",
                        "NOT A KEY",
                        ""};
  std::string file;
  int b = 0;
  for (int pair = 0; pair < 49990; ++pair) {
    file += keys[pair % 13] + "\r\n"s;
    for (int i = pair % 70; i > 0; --i) {  // some values longer than a line is read
      char c = static_cast<char>(b++ % 256);
      file += c == '\r' || c == '\n' || c == '\x1A' ? '.' : c;
    }
    file += pair % 2 ? "\r\n" : "\n";
  }
  file += Dos({"PRINTER ID", "Mine<33>", "RESET", "<27>E<0>\xFF!", "CPI10", "", "CPI12", "",
               "COMPRESSED ON", "<15>", "LPI6", "", "LPI8", "<27>0"});
  file +=
      "\x1A"
      "RESET\r\nafter the end\r\n";
  for (int c = 0; c < 256; ++c) ASSERT_NE(file.find(static_cast<char>(c)), std::string::npos) << c;

  ProgramCase pc;
  WriteFile(pc.Prog("tz-olm.pdf"), file);
  // The user's printer, 16 cpi and 8 lines per inch.
  WriteFile(pc.Prog("tz-olm.cfg"), SettingsText({"16", "132", "8", "66", "5", "1", "1", "1",
                                                 "Mine!", "1", "5", "0", "1", "1", "1", "1", "1"}));
  WriteFile(pc.WorkFile("MAIN.PAS"), Dos({"begin end."}));
  Snapshot before = TakeSnapshot(pc.ProgDir.Path);
  ChildResult r = pc.Run(Options({"MAIN.PAS"}));
  ExpectEnd(r, 0, "printer definitions");
  std::string listing = ReadAll(pc.WorkFile("main.lst"));
  // Reset, compressed, 8 lpi, compressed again.
  EXPECT_EQ(listing.substr(0, 9),
            "\x1B"
            "E\0\xFF!\x0F\x1B"
            "0\x0F"s);
  EXPECT_EQ(TakeSnapshot(pc.ProgDir.Path), before);
}

TEST(HostileTest, ReservedWordFileOfManyLines) {
  std::string words;
  char buf[16];
  for (int i = 0; i < 100000; ++i) {
    std::snprintf(buf, sizeof buf, "w%05d\r\n", i);
    words += buf;
  }
  ProgramCase pc;
  WriteFile(pc.Prog("tz-olm.rsv"), words);
  WriteFile(pc.WorkFile("MAIN.PAS"), Dos({"w00017 w00249 w00250 w99999"}));
  ChildResult r = pc.Run(Options({"MAIN.PAS"}));
  ExpectEnd(r, 0, "100,000 reserved words");
  EXPECT_TRUE(Contains(r.Err, "ERROR: Too many reserved words, Max is250")) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "Last word included is W00249")) << r.Err;
  // The first 250 words are reserved (so capitalised), the rest are not.
  EXPECT_TRUE(Contains(ReadAll(pc.WorkFile("main.lst")), "W00017 W00249 w00250 w99999\r\n"));
}

// A listing that cannot be written: the report names the error, the status is its code, and
// no source is touched.
// An output that names a source of the run (an include file, an include of an include, a unit
// file, under another letter case, through a symbolic link or a hard link) is never written:
// the run says so, exits with status 2 and every file is left as it was. A name with a source's
// extension, or a link that ends on one, is refused before the run; one without, once the run
// has read the file.
TEST(HostileTest, AnOutputThatIsASourceOfTheRunIsNotWritten) {
  struct Case {
    const char* What;
    const char* Output;
    const char* Message;
  };
  constexpr char Extension[] = "has the extension of a Pascal source";
  constexpr char Source[] = "is a source file of the run";
  const Case cases[] = {{"the include file", "SHAPES.INC", Extension},
                        {"in small letters", "shapes.inc", Extension},
                        {"an include of an include", "INNER.INC", Extension},
                        {"the unit file", "GEOMETRY.PAS", Extension},
                        {"a symbolic link to the include", "LINK.LST", Extension},
                        {"a hard link to the unit", "HARD.LST", Source}};
  for (const Case& c : cases) {
    ProgramCase pc;
    WriteFile(pc.WorkFile("SHAPES.PAS"),
              Dos({"program shapes;", "uses Geometry;", "{$I SHAPES.INC}", "begin end."}));
    WriteFile(pc.WorkFile("Shapes.inc"), Dos({"procedure Draw;", "{$I inner.inc}", "begin end;"}));
    WriteFile(pc.WorkFile("INNER.INC"), Dos({"const Inner = 1;"}));
    WriteFile(pc.WorkFile("GEOMETRY.PAS"),
              Dos({"unit Geometry;", "interface", "implementation", "end."}));
    fs::create_symlink("Shapes.inc", pc.WorkFile("link.lst"));
    fs::create_hard_link(pc.WorkFile("GEOMETRY.PAS"), pc.WorkFile("hard.lst"));
    Snapshot before = TakeSnapshot(pc.Work.Path);
    ChildResult r = pc.Run(Options({"SHAPES", "-o", c.Output}));
    ExpectEnd(r, 2, c.What);
    EXPECT_TRUE(Contains(r.Err, c.Message)) << c.What << "\n" << r.Err;
    EXPECT_FALSE(Contains(r.Err, "not found")) << c.What << "\n" << r.Err;
    EXPECT_EQ(TakeSnapshot(pc.Work.Path), before) << c.What;
  }
}

// Under an address-space limit the program starts no thread it cannot have and reserves no
// stacks it does not use: where threads cannot be made the run goes on in fewer threads, or in
// one, and the listing is the one an unlimited run makes (a thread that could not be made
// ended the program with an uncaught exception, status 134, an old listing left empty).
TEST(HostileTest, ARunUnderAnAddressSpaceLimitIsWhole) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers reserve far more address space than any limit here";
#endif
  ProgramCase pc;
  WriteFile(pc.WorkFile("ONE.PAS"), Dos({"program one; begin writeln(1) end."}));
  WriteFile(pc.WorkFile("MANY.PAS"), Dos({"program many;"}));
  WriteRepeated(pc.WorkFile("MANY.PAS"), "begin x := x + 1; Alpha; Beta; end;\r\n", 50'000);
  ExpectEnd(pc.Run(Options({"ONE.PAS", "ONE.REF"})), 0, "unlimited");
  ExpectEnd(pc.Run(Options({"MANY.PAS", "MANY.REF"})), 0, "unlimited");
  for (std::uintmax_t mb : {50, 30}) {
    for (const char* name : {"ONE", "MANY"}) {
      const std::string what = std::string(name) + " under " + std::to_string(mb) + " MB";
      WriteFile(pc.WorkFile(std::string(name) + ".LST"), "an old listing\r\n");
      ChildResult r = pc.Run(Options({std::string(name) + ".PAS"},
                                     [&](ChildOptions& o) { o.AddressSpaceBytes = mb << 20; }));
      ExpectEnd(r, 0, what);
      EXPECT_FALSE(Contains(r.Err, "terminate")) << what << "\n" << r.Err;
      const std::string made = ReadAll(pc.WorkFile(std::string(name) + ".LST"));
      EXPECT_TRUE(made == ReadAll(pc.WorkFile(std::string(name) == "ONE" ? "one.ref" : "many.ref")))
          << what;
      EXPECT_GT(made.size(), 100u) << what;
    }
  }
}

// When memory runs out the cross reference drops what finds no room, and the run says how much
// on standard error and ends with status 8; what it prints plus what it lost is everything.
// (It dropped in silence and ended with 0.) The limits run down from one with room for all.
TEST(HostileTest, ACrossReferenceShortOfMemorySaysWhatItLost) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers reserve far more address space than any limit here";
#endif
  ProgramCase pc;
  constexpr int Names = 400'000;
  {
    std::ofstream out(pc.WorkFile("NAMES.PAS"), std::ios::binary);
    char line[32];
    for (int i = 0; i < Names; ++i)
      out.write(line, std::snprintf(line, sizeof line, "ID%06d;\r\n", i));
  }
  int dropped = 0;
  for (std::uintmax_t mb : {200, 32, 28, 24}) {
    const std::string what = "under " + std::to_string(mb) + " MB";
    ChildResult r =
        pc.Run(Options({"NAMES.PAS"}, [&](ChildOptions& o) { o.AddressSpaceBytes = mb << 20; }));
    ASSERT_TRUE(r.Exited) << what << ": ended by signal " << r.Status << "\n" << r.Err;
    if (r.Status != 0 && r.Status != 8) break;  // too little to start at all
    std::size_t printed = 0;
    std::ifstream in(pc.WorkFile("names.lst"), std::ios::binary);
    for (std::string line; std::getline(in, line);) printed += line.rfind("     ID", 0) == 0;
    std::size_t lost = 0;
    const std::size_t at = r.Err.find("memory ran out: ");
    if (r.Status == 8) {
      ASSERT_NE(at, std::string::npos) << what << "\n" << r.Err;
      lost = std::stoul(r.Err.substr(at + 16));
      ++dropped;
    } else {
      EXPECT_EQ(at, std::string::npos) << what << "\n" << r.Err;
    }
    EXPECT_EQ(printed + lost, static_cast<std::size_t>(Names)) << what << "\n" << r.Err;
  }
  EXPECT_GT(dropped, 0) << "no limit made the index drop anything";
}

// A web page or a PDF whose buffers find no memory: the run ends with run-time error 203 and
// leaves the old document as it was, with no half-made file or folder beside it; or it has room
// and the document is whole. The limits run down from one with room for the whole document
// (the PDF needs far more: its painters' threads, the names its links land on) to one too small
// to start, so that memory runs out in each of the document's stages on the way: the lines'
// threads, the PDF's painters, the end on the run's own thread. (The memory that failed inside
// the back-ends ended the program through an uncaught std::bad_alloc, status 134; later through
// std::terminate's handler.)
TEST(HostileTest, ADocumentShortOfMemoryEndsWithError203) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers reserve far more address space than any limit here";
#endif
  ProgramCase pc;
  {
    std::ofstream out(pc.WorkFile("NAMES.PAS"), std::ios::binary);
    char line[32];
    for (int i = 0; i < 400'000; ++i)
      out.write(line, std::snprintf(line, sizeof line, "ID%06d;\r\n", i));
  }
  const struct {
    const char* Page;
    std::vector<std::uintmax_t> Limits;  // MB
    std::string End;                     // the last bytes of a whole document
  } documents[] = {
      {"names.html", {128, 64, 56, 48, 40, 32, 28, 24, 20}, "</body></html>\n"},
      {"names.pdf", {384, 160, 112, 64, 36, 20}, "%%EOF\n"},
  };
  for (const auto& d : documents) {
    int whole = 0;
    int refused = 0;
    for (const std::uintmax_t mb : d.Limits) {
      const std::string what = std::string(d.Page) + " under " + std::to_string(mb) + " MB";
      WriteFile(pc.WorkFile(d.Page), "an old document");
      const Snapshot before = TakeSnapshot(pc.Work.Path);
      ChildResult r = pc.Run(
          Options({"NAMES.PAS", d.Page}, [&](ChildOptions& o) { o.AddressSpaceBytes = mb << 20; }));
      ASSERT_TRUE(r.Exited) << what << ": ended by signal " << r.Status << "\n" << r.Err;
      EXPECT_FALSE(Contains(r.Err, "terminate")) << what << "\n" << r.Err;
      if (r.Status == 0 || r.Status == 8) {
        EXPECT_EQ(Tail(pc.WorkFile(d.Page), d.End.size()), d.End) << what;
        ++whole;
        continue;
      }
      ASSERT_EQ(r.Status, 203) << what << "\n" << r.Err;
      // In words, or the plain way where the words found no memory either.
      EXPECT_TRUE(Contains(r.Err, "out of memory (error 203)") ||
                  Contains(r.Err, "Runtime error 203"))
          << what << "\n"
          << r.Err;
      EXPECT_EQ(TakeSnapshot(pc.Work.Path), before) << what;
      // Caught where it was thrown, on its thread: never left to std::terminate's handler.
      EXPECT_FALSE(Contains(r.Err, "the listing's buffers")) << what << "\n" << r.Err;
      ++refused;
    }
    EXPECT_GT(whole, 0) << d.Page << ": no limit had room for the document";
    EXPECT_GT(refused, 0) << d.Page << ": no limit was too small for the document";
  }
}

// A font file that is no regular file (a FIFO, a device put in its place) is refused at once,
// with its name and why, and no document is made. (A FIFO held the PDF run for ever: only the
// permission to read it was looked at.)
TEST(HostileTest, AFontThatIsNoRegularFileIsRefused) {
  const std::string dir = "/usr/share/fonts/truetype/dejavu/";
  ProgramCase pc;
  WriteFile(pc.WorkFile("A.PAS"), Dos({"program a;", "begin", "end."}));
  const std::string fifo = pc.Logs / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const char* face : {"DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf"}) {
    const std::string font = dir + face;
    if (!fs::is_regular_file(font)) GTEST_SKIP() << "no " << font << " to stand in for";
    for (const std::string& other : {fifo, "/dev/zero"s}) {
      const std::string what = other + " as " + face;
      ChildResult r = pc.Run(Options({"A.PAS", "a.pdf"}, [&](ChildOptions& o) {
        o.BindOver = {{other, font}};
        o.TimeoutSeconds = 20;
      }));
      if (r.Exited && r.Status == NoPrivateMount) GTEST_SKIP() << "no private bind mount here";
      ExpectEnd(r, 2, what);
      EXPECT_TRUE(Contains(r.Err, font + " (not a regular file)")) << what << "\n" << r.Err;
      EXPECT_FALSE(fs::exists(pc.WorkFile("a.pdf"))) << what;
    }
  }
}

// A settings file that is a symbolic link into managed dotfiles: saving writes the file it
// points to, atomically, and the link stays. (The save put a regular file in the link's place
// and the file it pointed to kept its old values.)
TEST(HostileTest, SettingsSavedThroughASymbolicLink) {
  ProgramCase pc;
  TempDir dotfiles;
  WriteFile(dotfiles / "tz-olm.cfg", SettingsWithoutXref());
  fs::create_symlink(dotfiles / "tz-olm.cfg", pc.Prog("tz-olm.cfg"));
  ChildResult r = pc.Run(Options({"--cpi=10", "--save-settings"}));
  ExpectEnd(r, 0, "save through the link");
  EXPECT_TRUE(fs::is_symlink(pc.Prog("tz-olm.cfg")));
  std::string saved = ReadAll(dotfiles / "tz-olm.cfg");
  EXPECT_EQ(saved.substr(0, 4), "10\r\n") << saved;
  EXPECT_NE(saved, SettingsWithoutXref());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dotfiles.Path)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"tz-olm.cfg"});
}

// Line numbers of eight digits in an index of more than one batch of names (the parallel
// printing): every number keeps one blank after it and the line its CR LF. (An eight-digit
// number was followed by whatever byte the buffer held: ID049  10000000\r\r\n, ID063
// 10000014\0\r\n.)
TEST(HostileTest, AnIndexOfEightDigitLineNumbers) {
  ProgramCase pc;
  WriteFile(pc.Prog("tz-olm.cfg"), SettingsText({"16", "132", "8", "66", "5", "1", "0", "0", "None",
                                                 "0", "5", "1", "0", "0", "0", "0", "0"}));
  WriteRepeated(pc.WorkFile("WIDE.PAS"), "\r\n", 9'999'950);
  {
    std::ofstream out(pc.WorkFile("WIDE.PAS"), std::ios::binary | std::ios::app);
    char line[16];
    for (int i = 0; i < 100; ++i)
      out.write(line, std::snprintf(line, sizeof line, "id%03d;\r\n", i));
  }
  ChildResult r = pc.Run(Options({"WIDE.PAS"}));
  ExpectEnd(r, 0, "eight-digit line numbers");
  std::string tail = Tail(pc.WorkFile("wide.lst"), 200 * 40);
  int seen = 0;
  for (int i = 0; i < 100; ++i) {
    char want[40];
    std::snprintf(want, sizeof want, "     ID%03d  %6d \r\n", i, 9'999'951 + i);
    seen += Contains(tail, want);
  }
  EXPECT_EQ(seen, 100) << tail.substr(tail.size() > 3000 ? tail.size() - 3000 : 0);
  fs::remove(pc.WorkFile("wide.lst"));
  fs::remove(pc.WorkFile("WIDE.PAS"));
}

// Eight runs that write the same output at once leave one whole listing, one of theirs, on a
// fresh file and over an old one, and no temporary beside it. (The file held pages of four
// different listings.)
TEST(HostileTest, RunsWritingOneOutputAtOnceLeaveOneWholeListing) {
  ProgramCase pc;
  constexpr int Runs = 8;
  std::vector<std::string> alone(Runs);
  for (int k = 0; k < Runs; ++k) {
    const std::string name = "P" + std::to_string(k);
    WriteRepeated(pc.WorkFile(name + ".PAS"), "begin " + name + " := " + name + " + 1; end;\r\n",
                  20'000 + 3'000 * k);
    ExpectEnd(pc.Run(Options({name + ".PAS", name + ".REF"})), 0, name + " alone");
    alone[k] = ReadAll(pc.WorkFile("p" + std::to_string(k) + ".ref"));
    ASSERT_GT(alone[k].size(), 100'000u);
  }
  for (bool old : {false, true}) {
    if (old) WriteRepeated(pc.WorkFile("same.lst"), "an old listing\r\n", 200'000);
    std::vector<std::thread> runs;
    std::vector<ChildResult> results(Runs);
    for (int k = 0; k < Runs; ++k) {
      runs.emplace_back([&, k] {
        results[k] = pc.Run(Options({"P" + std::to_string(k) + ".PAS", "SAME.LST"}));
      });
    }
    for (std::thread& t : runs) t.join();
    for (int k = 0; k < Runs; ++k) ExpectEnd(results[k], 0, "run " + std::to_string(k));
    const std::string left = ReadAll(pc.WorkFile("same.lst"));
    int matches = 0;
    for (const std::string& listing : alone) matches += left == listing;
    EXPECT_EQ(matches, 1) << (old ? "over an old file" : "a fresh file") << ": " << left.size()
                          << " bytes";
    int others = 0;
    for (const auto& e : fs::directory_iterator(pc.Work.Path)) {
      const std::string n = e.path().filename();
      others += n != "same.lst" && n.find(".PAS") == std::string::npos &&
                n.find(".ref") == std::string::npos;
    }
    EXPECT_EQ(others, 0) << "something was left beside the listing";
  }
}

// A listing its owner made read-only is left alone, although the directory would let the
// temporary be renamed over it: access denied (status 5), as when the file was written in place.
TEST(HostileTest, AReadOnlyListingIsNotReplaced) {
  ProgramCase pc;
  WriteFile(pc.WorkFile("MAIN.PAS"), Dos({"begin end."}));
  WriteFile(pc.WorkFile("main.lst"), "kept\r\n");
  chmod(pc.WorkFile("main.lst").c_str(), 0444);
  ChildResult r =
      pc.Run(Options({"MAIN.PAS"}, [](ChildOptions& o) { o.User = geteuid() == 0 ? Nobody : 0; }));
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  ExpectEnd(r, 5, "read-only listing");
  EXPECT_EQ(ReadAll(pc.WorkFile("main.lst")), "kept\r\n");
}

TEST(HostileTest, ListingThatCannotBeWritten) {
  ProgramCase pc;
  WriteRepeated(pc.WorkFile("MAIN.PAS"), "begin x := x + 1; end;\r\n", 200000);
  fs::create_directory(pc.WorkFile("OUT"));
  fs::create_symlink("/dev/full", pc.WorkFile("full.lst"));
  Snapshot before = TakeSnapshot(pc.Work.Path);

  // A full disk met in the middle of the run, not only at its end.
  ChildResult r = pc.Run(Options({"MAIN.PAS", "FULL.LST"}));
  ExpectEnd(r, 101, "disk full");
  EXPECT_TRUE(Contains(r.Err, "tz-olm: cannot write FULL.LST: disk write error (error 101)\n"))
      << r.Err;

  r = pc.Run(Options({"MAIN.PAS", "OUT/MAIN.LST"},
                     [&](ChildOptions& o) { o.ReadOnlyDir = pc.WorkFile("OUT"); }));
  if (r.Exited && r.Status == NoPrivateMount) {
    GTEST_SKIP() << "no private read-only mount here: the read-only listing directory is not tried";
  }
  ExpectEnd(r, 5, "read-only listing directory");
  EXPECT_TRUE(Contains(r.Err, "tz-olm: cannot create OUT/MAIN.LST: access denied (error 5)\n"))
      << r.Err;
  EXPECT_TRUE(fs::is_empty(pc.WorkFile("OUT")));
  EXPECT_EQ(TakeSnapshot(pc.Work.Path), before);
}

// With the program directory read-only, the settings come from the configuration directory.
TEST(HostileTest, SettingsFromTheConfigurationDirectory) {
  struct Row {
    const char* Name;
    bool ReadOnly;
    bool UseXdg;
    std::size_t HeaderLength;  // CharsPerLine - 3
  };
  for (const Row& row : {Row{"program directory writable", false, true, 77},
                         Row{"read-only, XDG_CONFIG_HOME", true, true, 47},
                         Row{"read-only, ~/.config", true, false, 42}}) {
    ProgramCase pc;
    WriteFile(pc.Prog("tz-olm.cfg"),
              SettingsText({"16", "80", "8", "66", "5", "1", "0", "0", "None", "1", "5", "0", "1",
                            "1", "1", "1", "1"}));
    TempDir config;
    WriteFile(config / "tz-olm/tz-olm.cfg",
              SettingsText({"16", "50", "8", "66", "5", "1", "0", "0", "None", "1", "5", "0", "1",
                            "1", "1", "1", "1"}));
    WriteFile(pc.Logs / ".config/tz-olm/tz-olm.cfg",
              SettingsText({"16", "45", "8", "66", "5", "1", "0", "0", "None", "1", "5", "0", "1",
                            "1", "1", "1", "1"}));
    WriteFile(pc.WorkFile("MAIN.PAS"), Dos({"begin end."}));
    Snapshot before = TakeSnapshot(pc.ProgDir.Path);
    ChildOptions o = Options({"MAIN.PAS"});
    if (row.UseXdg) o.Env.push_back("XDG_CONFIG_HOME=" + config.Path);
    if (row.ReadOnly) o.ReadOnlyDir = pc.ProgDir.Path;
    ChildResult r = pc.Run(o);
    if (r.Exited && r.Status == NoPrivateMount) GTEST_SKIP() << "no private read-only mount here";
    ExpectEnd(r, 0, row.Name);
    std::string listing = ReadAll(pc.WorkFile("main.lst"));
    std::size_t end = listing.find("\r\n");
    ASSERT_NE(end, std::string::npos) << row.Name;
    EXPECT_EQ(end, row.HeaderLength) << row.Name << ": " << listing.substr(0, end);
    EXPECT_EQ(TakeSnapshot(pc.ProgDir.Path), before) << row.Name;
  }
}

// SIGTERM or SIGINT in the middle of a run ends it at once with 128 + the signal; the old
// listing is left whole (or, without one, no listing), the sources and the settings are intact
// and nothing is left beside them.
TEST(HostileTest, SignalsInTheMiddleOfARun) {
  for (bool old : {true, false}) {
    for (int sig : {SIGTERM, SIGINT}) {
      ProgramCase pc;
      WriteFile(pc.Prog("tz-olm.cfg"), SettingsWithoutXref());
      WriteRepeated(pc.WorkFile("MAIN.PAS"), "begin x := x + 1; end;\r\n", 3'000'000);
      if (old) WriteRepeated(pc.WorkFile("main.lst"), "an old listing\r\n", 100'000);
      Snapshot work = TakeSnapshot(pc.Work.Path);
      Snapshot prog = TakeSnapshot(pc.ProgDir.Path);
      // Sent once the listing has grown past its first buffers, well before its end.
      ChildResult r = pc.Run(Options({"MAIN.PAS"}, [&](ChildOptions& o) {
        o.SignalAtWritten = 8 << 20;
        o.Signal = sig;
      }));
      ASSERT_FALSE(r.TimedOut);
      ASSERT_TRUE(r.Signalled) << "the run ended before the listing grew:\n" << r.Err;
      EXPECT_EQ(r.ShellStatus(), 128 + sig) << r.Err;
      EXPECT_EQ(TakeSnapshot(pc.Work.Path), work)
          << (old ? "over an old listing" : "a fresh listing");
      EXPECT_EQ(TakeSnapshot(pc.ProgDir.Path), prog);
    }
  }
}

// SIGTERM at moments spread over the leaving of the options form, where the settings are
// saved: the file is always the old one or the new one, whole, and nothing is left beside it.
TEST(HostileTest, SignalsAroundTheSettingsSave) {
  // Written by hand in a form the program would not write, so that a save shows.
  std::string old = SettingsText({"$10", "$64", "8", "66", "5", "1", "0", "0", "None        ", "1",
                                  "5", "1", "1", "1", "1", "1", "1"});
  std::string saved = SettingsText({"16", "100", "8", "66", "5", "1", "0", "0", "None        ", "1",
                                    "5", "1", "1", "1", "1", "1", "1"});
  int sawOld = 0, sawSaved = 0;
  for (int delayUs = 0; delayUs < 4000; delayUs += 400) {
    ProgramCase pc;
    WriteFile(pc.Prog("tz-olm.cfg"), old);
    WriteFile(pc.WorkFile("DEMO.PAS"), Dos({"program demo;", "begin", "end."}));
    PtySession s;
    ASSERT_TRUE(StartPty(s, pc.Program, pc.Work.Path,
                         {"TERM=xterm", "LC_ALL=C", "PATH=/usr/bin:/bin", "HOME=" + pc.Logs.Path}));
    // Title screen, input name, output name, then End on the form.
    for (const char* keys : {" ", "demo\r", "out\r"}) {
      ASSERT_TRUE(WaitQuiet(s, 200, 10000)) << "the program never waited for a key";
      SendKeys(s, keys);
    }
    ASSERT_TRUE(WaitForText(s, "Page Format", 10000)) << "not at the options form";
    ASSERT_TRUE(WaitQuiet(s, 200, 10000));
    SendKeys(s, "\x1b[F");
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    kill(s.Pid, SIGTERM);
    ASSERT_TRUE(WaitPtyEnd(s, 10000)) << "no end after SIGTERM";
    int status = WIFEXITED(s.WaitStatus) ? WEXITSTATUS(s.WaitStatus) : 128 + WTERMSIG(s.WaitStatus);
    EXPECT_EQ(status, 128 + SIGTERM) << delayUs;
    std::string now = ReadAll(pc.Prog("tz-olm.cfg"));
    EXPECT_TRUE(now == old || now == saved) << delayUs << " us: a broken settings file:\n" << now;
    sawOld += now == old;
    sawSaved += now == saved;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(pc.ProgDir.Path))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"tz-olm", "tz-olm.cfg", "tz-olm.rsv"})) << delayUs;
  }
  RecordProperty("old_settings_kept", sawOld);
  RecordProperty("new_settings_saved", sawSaved);
}

// With the program directory read-only, the interactive program saves its settings to the
// configuration directory and leaves the program directory's file alone.
TEST(HostileTest, SettingsSavedToTheConfigurationDirectory) {
  ProgramCase pc;
  std::string old = SettingsText({"$10", "$64", "8", "66", "5", "1", "0", "0", "None        ", "1",
                                  "5", "1", "1", "1", "1", "1", "1"});
  WriteFile(pc.Prog("tz-olm.cfg"), old);
  WriteFile(pc.WorkFile("DEMO.PAS"), Dos({"program demo;", "begin", "end."}));
  TempDir config;
  PtySession s;
  ASSERT_TRUE(StartPty(s, pc.Program, pc.Work.Path,
                       {"TERM=xterm", "LC_ALL=C", "PATH=/usr/bin:/bin", "HOME=" + pc.Logs.Path,
                        "XDG_CONFIG_HOME=" + config.Path},
                       pc.ProgDir.Path));
  // Title, names, End on the form; then the key after the run and No to running again.
  for (const char* keys : {" ", "demo\r", "out\r", "\x1b[F", " ", "n"}) {
    ASSERT_TRUE(WaitQuiet(s, 200, 10000));
    if (waitpid(s.Pid, &s.WaitStatus, WNOHANG) == s.Pid) {
      s.Ended = true;
      break;
    }
    SendKeys(s, keys);
  }
  if (!s.Ended) {
    WaitQuiet(s, 200, 10000);
    SendKeys(s, "\r");  // should the answer want its Enter
    ASSERT_TRUE(WaitPtyEnd(s, 10000));
  } else {
    close(s.Master);
  }
  if (WIFEXITED(s.WaitStatus) && WEXITSTATUS(s.WaitStatus) == NoPrivateMount)
    GTEST_SKIP() << "no private read-only mount here";
  EXPECT_TRUE(WIFEXITED(s.WaitStatus) && WEXITSTATUS(s.WaitStatus) == 0) << s.WaitStatus;
  EXPECT_EQ(ReadAll(pc.Prog("tz-olm.cfg")), old);
  EXPECT_EQ(ReadAll(config / "tz-olm/tz-olm.cfg"),
            SettingsText({"16", "100", "8", "66", "5", "1", "0", "0", "None        ", "1", "5", "1",
                          "1", "1", "1", "1", "1"}));
  EXPECT_TRUE(fs::exists(pc.WorkFile("out.lst")));
}

}  // namespace
