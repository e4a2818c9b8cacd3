// DOS text files on POSIX. Reading: a line ends at CR LF, a lone LF or a lone CR; a Ctrl-Z
// byte ends the text; a line longer than the string it is read into keeps its first bytes and
// the rest is skipped. Writing: CR LF line ends, buffered. Bytes are bytes: nothing is decoded.
// An I/O error on an open file ends the program with the run-time error report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "text/short_string.h"

struct TextReader {
  int Fd = -1;
  bool AtEnd = true;     // physical end or Ctrl-Z met
  bool AfterCR = false;  // a CR was consumed: an LF next belongs to its line end
  int32_t LineNo = 1;    // line of the next byte, for error reports
  std::string Name;      // as given to OpenText, for error reports
  std::size_t Pos = 0;
  std::size_t Fill = 0;
  unsigned char Buffer[16384];
};

// Opens a regular, readable file for reading (name lookup as in files.h). A directory, device,
// FIFO or socket, the file being written by the current listing, or a missing file: false,
// with errno telling why (ENOENT missing, EISDIR or ENODEV not a regular file, EACCES).
bool OpenText(TextReader& r, std::string_view name);
// The names under which the main file may be standard input and the listing standard output
// (the command line's "-"): OpenText of inputName reads descriptor 0 (once: what is read is
// gone), CreateText of outputName writes descriptor 1, where it stands. Empty names (the
// default) stand for no stream.
void SetStandardStreamNames(std::string_view inputName, std::string_view outputName);
void CloseText(TextReader& r);
bool IsOpen(const TextReader& r);

// Byte access for readers that cross line ends. A line end reads as one byte: the CR of a
// CR LF pair (its LF is skipped with it), a lone CR or a lone LF. LineNo grows as it is consumed.
// True at the physical end of the file or at a Ctrl-Z byte.
bool TextEof(TextReader& r);
// The next byte (0 to 255) without consuming it, or -1 at the end of the text.
int PeekByte(TextReader& r);
// Consumes and returns the next byte, or -1 at the end of the text.
int GetByte(TextReader& r);
// Skips the rest of the current line and its line end.
void SkipLine(TextReader& r);

// Reads one line into dest (its first dest.Capacity bytes) and skips to the next line.
// Gives false and an empty dest at the end of the text.
bool ReadLineInto(TextReader& r, char* dest, std::size_t capacity, std::size_t& length);
template <std::size_t N>
bool ReadTextLine(TextReader& r, ShortString<N>& line) {
  std::size_t n = 0;
  bool got = ReadLineInto(r, line.Data(), N, n);
  line.SetLength(n);
  return got;
}

// ReadTextLine whatever the line's length: its first 255 bytes in head, the rest (most often
// nothing) in rest.
bool ReadWholeLine(TextReader& r, String255& head, std::string& rest);

class BlockPipe;
struct WriteBack;

struct TextWriter {
  int Fd = -1;
  FileReplacement File;
  std::string Name;
  std::size_t Fill = 0;
  // Where the text goes: Buffer, or in the background mode a block of the pipe.
  unsigned char* Out = Buffer;
  std::size_t Room = sizeof Buffer;
  WriteBack* Background = nullptr;  // made by the first file in the background mode, then kept
  bool InBackground = false;
  unsigned char Buffer[65536];

  TextWriter() = default;
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
};

// Creates or replaces a file for writing (creation rules as in files.h), as a FileReplacement:
// a regular file appears under its name, whole, only at the close. False when the file cannot
// be created; errno tells why. In the background mode, full buffers are written by a thread of
// their own while the caller goes on. A write that fails is reported (the same run-time error)
// by the next CheckTextWriter or at the close, never by WriteText, so that any thread may write.
bool CreateText(TextWriter& w, std::string_view name, bool inBackground = false);
// The output a listing of that name is written to, for a writer of its own (a document):
// standard output under its name (SetStandardStreamNames), else a FileReplacement begun on it.
bool BeginOutput(FileReplacement& r, std::string_view name);
// In the background mode: the run-time error of a write that failed, if one did.
void CheckTextWriter(const TextWriter& w);
void WriteText(TextWriter& w, std::string_view text);
// The next n bytes of the buffer, for the caller to fill, when it has room for them all; else
// nullptr, and the caller writes them with WriteText.
inline unsigned char* ReserveText(TextWriter& w, std::size_t n) {
  if (w.Room - w.Fill < n) return nullptr;
  unsigned char* p = w.Out + w.Fill;
  w.Fill += n;
  return p;
}
void WriteFill(TextWriter& w, char c, std::size_t count);  // count copies of c
void WriteTextLine(TextWriter& w, std::string_view text);  // text, then CR LF
// Flushes, closes and puts the file in place; a failed flush, close or rename is a run-time
// error (101 mostly). False, the old file left as it was, when the file being replaced was read
// as a source while it was written (FileReplacement::TargetRead).
bool CloseTextWriter(TextWriter& w);
// Closes without putting the file in place: the old one stays as it was.
void AbandonTextWriter(TextWriter& w);
bool IsOpen(const TextWriter& w);
