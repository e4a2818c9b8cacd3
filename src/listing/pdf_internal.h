// What the PDF back-end's files share: the object numbers, the output file, the faces and the
// codes of the characters, the document's state, and the records of the sheets with the
// painters that draw them.
#pragma once

#include <fontconfig/fontconfig.h>
#include <hb.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "listing/listing_backend.h"
#include "listing/span_codec.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "platform/worker_pool.h"

namespace pdf_internal {

// The objects whose numbers are known from the start; the sheets' objects are numbered from
// FirstFree as they are made, and the outline's entries, the named destinations and the
// cross-reference stream after the last sheet's.
enum : uint32_t {
  ObjCatalog = 1,
  ObjPages,
  ObjResources,
  ObjInfo,
  ObjOutlines,
  ObjEncoding,   // the code-to-CID map both faces share
  ObjToUnicode,  // the text behind the codes
  ObjFaces,      // per face: Type0 font, CID font, descriptor, font file, CID-to-glyph map
  FirstFree = ObjFaces + 3 * 5,  // three faces: regular, bold, the fallback
};
constexpr uint32_t FaceObjects = 5;

struct OutputFile {
  FileReplacement File;
  std::vector<char> Buffer;
  std::size_t Fill = 0;
  uint64_t Flushed = 0;
  int Err = 0;  // the first write that failed
};
// The cross-reference stream (rows of W[1 5 2], each with the PNG filter byte), made as the
// objects are written, so that millions of links leave neither a table in memory nor a long
// pass at the end. The objects from FirstFree on come in the order of their numbers (the
// sheets', then the end's): their rows are compressed as they come, as one raw deflate stream.
// The few below FirstFree are written at the end: their rows are kept, and compressed last into
// a deflate stream of their own that ends on a byte (a sync flush), which goes in front of the
// others' in the zlib stream. The first row of the later part has no filter, so that neither
// part reads the other's rows.
class XrefStream {
 public:
  XrefStream() = default;
  XrefStream(const XrefStream&) = delete;
  XrefStream& operator=(const XrefStream&) = delete;
  ~XrefStream() { Reset(); }

  // Back to no rows (and no compressor).
  void Reset();
  void InFile(uint32_t number, uint64_t offset) { Note(number, 1, offset, 0); }
  void InStream(uint32_t number, uint32_t stream, uint32_t index) {
    Note(number, 2, stream, index);
  }
  // The stream's bytes (zlib, FlateDecode's), for the objects below size: the last one noted.
  std::string Finish(uint32_t size);

 private:
  struct Entry {
    uint8_t Type = 0;
    uint64_t Field = 0;
    uint16_t Index = 65535;  // a free object's generation
  };
  void Note(uint32_t number, uint8_t type, uint64_t field, uint16_t index);
  void PutRow(const Entry& e);
  void Pack(int flush);

  Entry Low[FirstFree];
  z_stream Z{};
  bool Started = false;
  std::string Packed;           // the later part, compressed so far
  unsigned char Rows[1 << 16];  // ... and its rows waiting for it
  std::size_t Fill = 0;
  unsigned char Before[8] = {};  // the row before (for the filter Up)
  bool First = true;             // the next row is the later part's first
  uint32_t Next = FirstFree;     // the number of the later part's next row
  uLong Adler = 1;               // of the later part's rows
  uLong Length = 0;
};

void AppendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A number of the content streams: at most three decimals, no trailing zeros, put at p (at most
// 24 bytes); p then points past it (made by hand: the links give millions of them).
inline char* PutNumber(char* p, double value, int decimals = 3) {
  if (!(value > -1e12 && value < 1e12)) value = 0;
  static constexpr int Tens[] = {1, 10, 100, 1000};
  auto thousandths = static_cast<long long>(value * Tens[decimals] + (value < 0 ? -0.5 : 0.5)) *
                     Tens[3 - decimals];
  char text[24];
  char* end = text + sizeof text;
  char* q = end;
  const bool negative = thousandths < 0;
  unsigned long long v = negative ? -thousandths : thousandths;
  unsigned fraction = static_cast<unsigned>(v % 1000);
  v /= 1000;
  if (fraction != 0) {
    int digits = 3;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    for (int i = 0; i < digits; ++i, fraction /= 10) *--q = static_cast<char>('0' + fraction % 10);
    *--q = '.';
  }
  do {
    *--q = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative && (q[0] != '0' || q + 1 != end)) *--q = '-';
  const auto n = static_cast<std::size_t>(end - q);
  std::memcpy(p, q, n);
  return p + n;
}

inline void AppendNumber(std::string& out, double value, int decimals = 3) {
  char text[24];
  out.append(text, static_cast<std::size_t>(PutNumber(text, value, decimals) - text));
}

// A whole number, in decimals (at most 20 bytes).
inline char* PutUnsigned(char* p, uint64_t v) {
  char text[20];
  char* end = text + sizeof text;
  char* q = end;
  do {
    *--q = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  const auto n = static_cast<std::size_t>(end - q);
  std::memcpy(p, q, n);
  return p + n;
}

inline void AppendUnsigned(std::string& out, uint64_t v) {
  char text[20];
  out.append(text, static_cast<std::size_t>(PutUnsigned(text, v) - text));
}

// The streams are packed whole, by libdeflate (the zlib format FlateDecode reads).
// A compressor at DeflateLevel (std::bad_alloc when there is no memory for one).
libdeflate_compressor* NewCompressor();
bool Deflate(libdeflate_compressor* z, std::string_view in, std::string& out, std::size_t& size);

// The fastest level, which here also packs best: on the sheets' streams of the compiler corpus
// (bench/pdf.sh) level 1 gives 37 MB of 221 MB, levels 2 to 6 51 to 46 MB at 1.5 to 2.8 times
// its processor time (zlib: 53 MB at level 1, at twice the time).
constexpr int DeflateLevel = 1;

// --- the faces ---------------------------------------------------------------------------------

constexpr const char* DebianFontDir = "/usr/share/fonts/truetype/dejavu/";

struct Face {
  std::string Path;
  hb_blob_t* Blob = nullptr;
  hb_face_t* HbFace = nullptr;
  hb_font_t* Font = nullptr;
  unsigned Upem = 2048;
  int Advance = 1233;
  int Ascender = 0, Descender = 0, CapHeight = 0;
  int UnderlinePosition = 0, UnderlineThickness = 0;
  int BBox[4] = {0, 0, 0, 0};
  std::string PostScriptName;
  std::vector<uint16_t> Glyphs;  // by CID
  bool Bold = false;
};
constexpr int FallbackFace = 2;

void ReleaseFace(Face& f);
bool LoadFace(Face& f, const std::string& path, bool bold, unsigned index = 0);

// In PDF units (1000 to the em).
inline double FontUnits(const Face& f, int v) { return 1000.0 * v / f.Upem; }
// Every glyph's advance as the document states it (the face is fixed-pitch).
inline int StatedAdvance(const Face& f) { return static_cast<int>(FontUnits(f, f.Advance) + 0.5); }

// --- characters and codes ----------------------------------------------------------------------

// A character is drawn with a code: one byte for printable ASCII (the code is the CID), two
// bytes 8000h + k for the k-th other character met (CID 128 + k). Both faces share the codes.
// Codes are given out by the thread that makes the pages, in the order of the listing, so the
// document is the same from run to run; the drawing threads look them up.
constexpr uint32_t MaxOthers = 0x8000;
constexpr int32_t NoCode = -1;  // no room for more: drawn as '?'

// The picture of a byte of a line that is not UTF-8, and of a control byte in any line.
inline char32_t Cp437Char(unsigned char b) {
  return Cp437ToUnicode[b] == 0 ? U' ' : Cp437ToUnicode[b];
}

// The faces of one document and the codes of its characters.
struct PdfFonts {
  Face Faces[3];  // DejaVu Sans Mono, its bold, and a face fontconfig finds for what they lack
  std::vector<char32_t> Others;                    // k -> character
  std::unordered_map<char32_t, uint16_t> OtherOf;  // character -> k, under OthersLock
  std::mutex OthersLock;
  std::vector<uint16_t> FallbackWidth;  // k -> its advance in the fallback face (1000 to the
                                        // em), 0 when the main faces draw it; under OthersLock
  int FallbackLookups = 0;              // fontconfig asked for a face, while none is found
  int32_t Cp437Other[256];  // k of code page 437's byte: set before a page that needs it is drawn
  // fontconfig's configuration for the document's looks, made at the first and freed at the
  // end (the library's own, of FcInit, is never freed).
  FcConfig* FallbackConfig = nullptr;

  PdfFonts() = default;
  PdfFonts(const PdfFonts&) = delete;
  PdfFonts& operator=(const PdfFonts&) = delete;
  ~PdfFonts() { Release(); }

  // Gives the character its code, on the making thread.
  void AssignCode(char32_t c);
  // The code of the character, and (fallback) its advance when the fallback face draws it.
  int32_t CodeOf(char32_t c, uint16_t& fallback) {
    std::lock_guard<std::mutex> held(OthersLock);
    auto found = OtherOf.find(c);
    if (found == OtherOf.end()) return NoCode;
    fallback = FallbackWidth[found->second];
    return found->second;
  }
  int32_t CodeOf(char32_t c) {
    uint16_t fallback = 0;
    return CodeOf(c, fallback);
  }
  void ResetCodes();
  // The faces and fontconfig's configuration let go.
  void Release();

 private:
  void LoadFallbackFace(char32_t c);
};

// --- the document ------------------------------------------------------------------------------

struct MarkPlace {
  ListingMark Kind;
  std::string Name;
  uint32_t Page;  // the listing page, from 0
  uint32_t Row;   // from 1
};

// Every mark stands at least this far inside the paper's edge (10 mm), and two listing pages of
// a sheet this far apart.
constexpr double Margin = 28.35;  // 10 mm is 28.3465 points; the document writes three decimals

// A row of a listing page.
constexpr uint32_t NoPage = UINT32_MAX;
struct RowPlace {
  uint32_t Page = NoPage, Row = 1;
};

// Where each listed line stands, by its number, in blocks that stay where they are: a million
// lines' table grows without a copy of itself beside it, and without room to spare.
class LinePlaceTable {
 public:
  bool empty() const { return Size == 0; }
  std::size_t size() const { return Size; }
  const RowPlace& operator[](std::size_t i) const { return Blocks[i >> Shift][i & Mask]; }
  const RowPlace& back() const { return (*this)[Size - 1]; }
  void push_back(RowPlace place) {
    if ((Size & Mask) == 0) Blocks.push_back(std::make_unique<RowPlace[]>(Mask + 1));
    Blocks.back()[Size & Mask] = place;
    ++Size;
  }
  // Up to n places, each the one given.
  void resize(std::size_t n, RowPlace fill) {
    while (Size < n) push_back(fill);
  }

 private:
  static constexpr int Shift = 16;
  static constexpr std::size_t Mask = (std::size_t{1} << Shift) - 1;
  std::vector<std::unique_ptr<RowPlace[]>> Blocks;
  std::size_t Size = 0;
};

// Where a listing page lies: its sheet (the document's page, from 0), its scale and its lower
// left corner there, and its height before the scale.
struct PagePlace {
  uint32_t Sheet = 0;
  double Scale = 1, Left = 0, Bottom = 0, ListHeight = 0;
};

struct Doc {
  std::string Title;
  int Year = 0, Month = 0, Day = 0;
  double Cpi = 10, Lpi = 6;
  uint32_t LinesPerPage = 66, CharsPerLine = 132;
  bool PageBreaksHeaders = true;
  double PaperWidth = 0, PaperHeight = 0;  // 0: each sheet its pages' size and the margins
  uint32_t PagesPerSheet = 1;
  bool Stacked = false;  // two pages a sheet one above the other, not side by side
  double FontSize = 10;  // with Stretch, so that the advance is 1/Cpi inch
  double Stretch = 100;  // the horizontal scaling, in percent
  std::string FontSizeText;
  double UnderlineBelow = 0, UnderlineThickness = 0;  // in points, from the base line
  double Raise = 0;                                   // the base line above the bottom of its line
  bool Color = false;           // comments, strings, directives and numbers in their colours
  double Above = 0, Below = 0;  // how far the faces' glyphs may reach past the first line's top
                                // and the last line's bottom
  bool InPage = false;
  uint32_t Rows = 0;              // of the page being made
  uint32_t MaxColumns = 0;        // ... and its widest line
  bool OnlyHeader = true;         // ... and it holds nothing but its header and blank lines
  bool Held = false;              // such a page, ended: the document's last unless another follows
  uint32_t PageCount = 0;         // sheets handed in
  std::vector<PagePlace> Places;  // by listing page; the sheets' own once they are handed in
  std::vector<MarkPlace> Marks;
  std::size_t MarksPlaced = 0;  // the marks before this one have their page
  uint32_t NextObject = FirstFree;
  std::vector<uint32_t> SheetObjects;  // by sheet: its page object
  // The links, made when the cross reference is: the named destinations (as PDF names, without
  // the slash) and where each lands, where each listed line stands (by its number; a number
  // not listed stands for the line before it), the cut names that are being joined.
  bool Links = false;
  std::vector<std::string> Names;  // grows under NamesLock (see there)
  std::unordered_map<std::string, uint32_t> NameOf;
  std::vector<RowPlace> Targets;  // by name; Page NoPage while it is not known
  std::vector<std::pair<uint32_t, std::string>> Chains;  // a cut identifier's name and its text
  // The uses resolved at the run's end: each one's name, its ticket and its text; and the
  // answers, by ticket, given before the end.
  struct LateLink {
    uint32_t Name;
    uint32_t Ticket;
    std::string Text;
  };
  std::vector<LateLink> Lates;
  std::vector<uint32_t> LateNames;  // by ticket: its name, UINT32_MAX while it has none
  std::vector<int32_t> LateAnswers;
  LinePlaceTable LinePlaces;
  int32_t LastListed = 0;
  bool FileTable = false;     // the table being put is of unit or include files
  bool ChainOpen = false;     // the last identifier may go on in the next piece of its line
  bool EntryPending = false;  // an entry began with blanks only: its name is in the next piece
  std::string EntryCut;       // the name of an entry that may go on in the next piece
  RowPlace EntryCutAt;
  RowPlace XrefStart;
  std::unordered_set<std::string> Referenced;  // the entries the painters linked to
};
// --- the pages: made into records here, drawn and compressed on a few threads, written in order -

// A page's record: per line [flags: 1], the line with its spans (span_codec), and the
// document's own byte of each span.
enum : uint8_t { LineUtf8 = 1, LineLinked = 2 };       // LineLinked: the whole line is a link
enum : uint8_t { SpanLinked = 1, SpanQuietRule = 2 };  // the span is a link; ... ruled faintly

// Where a link goes: an entry of the index named by the span's own text, a named destination,
// or a row of a page already placed.
enum class LinkKind : uint8_t { Entry, Named, Row };
struct PageLink {
  LinkKind Kind;
  uint32_t Name = 0;           // Named: its number in D.Names
  uint32_t Page = 0, Row = 0;  // Row: the listing page and the row, till the sheet is placed
  uint32_t Object = 0;         // ... then the sheet's page object and the row's top
  double X = 0, Y = 0;
};

struct PageSlot {
  std::string Record;
  std::size_t RecordSize = 0;
  double ListWidth = 0, ListHeight = 0;  // the listing page, before the scale
  PagePlace Place;
  std::vector<PageLink> Links;  // in the order of the linked spans and lines of the record
};

// A sheet: one listing page, or two side by side.
struct PageJob {
  PageSlot Slots[2];
  uint32_t SlotCount = 0;
  std::string Packed;
  std::size_t PackedSize = 0;
  std::string Objects;  // the page and its links as an object stream, compressed ("" for none)
  std::size_t ObjectsSize = 0;
  std::size_t ObjectsFirst = 0;  // where its first object begins, uncompressed
  uint32_t PageObject = 0;       // the page; its content stream the next, its object stream
  uint32_t LinkCount = 0;        // the one after (its links the ones after that)
  double Width = 0, Height = 0;  // the paper
  bool Done = false;
};
constexpr std::size_t JobRing = 32;

// A growing byte buffer written through a pointer: no zero fill, no check per byte.
struct Bytes {
  std::string Data;
  std::size_t Size = 0;
  char* Room(std::size_t n) {
    if (Size + n > Data.size()) Data.resize(std::max(Data.size() * 2, Size + n + 4096));
    return Data.data() + Size;
  }
  void Done(const char* end) { Size = static_cast<std::size_t>(end - Data.data()); }
  void Add(std::string_view s) {
    char* p = Room(s.size());
    std::memcpy(p, s.data(), s.size());
    Size += s.size();
  }
  std::string_view View() const { return std::string_view(Data.data(), Size); }
};

// Puts a byte of a code into a literal string.
inline char* PutCodeByte(char* p, unsigned char b) {
  if (b == '(' || b == ')' || b == '\\') {
    *p++ = '\\';
  } else if (b == '\r') {
    *p++ = '\\';
    b = 'r';
  } else if (b == '\n') {
    *p++ = '\\';
    b = 'n';
  }
  *p++ = static_cast<char>(b);
  return p;
}

inline char* PutOther(char* p, int32_t k) {
  if (k == NoCode) {
    *p++ = '?';
    return p;
  }
  p = PutCodeByte(p, static_cast<unsigned char>(0x80 + (k >> 8)));
  return PutCodeByte(p, static_cast<unsigned char>(k & 0xFF));
}

struct Underline {
  uint32_t Row, From, To;  // columns from 0, To behind the last
};

// Where a link of a page is drawn, and its text.
struct LinkArea {
  uint32_t Row, From, To;
  std::string_view Text;
};

// What a drawing thread keeps from page to page.
struct Painter {
  Bytes Body;
  std::vector<Underline> Rules;
  std::vector<Underline> QuietRules;  // under the links to lines
  std::vector<LinkArea> LinkAreas;
  Bytes Objects;  // a sheet's object stream, before it is compressed, from ObjectsStart
  std::size_t ObjectsStart = 0;
  Bytes Table;                                 // ... the numbers and places of its objects
  uint32_t NextLink = 0;                       // the number of the next link object
  std::unordered_set<std::string> Referenced;  // the entries linked to
  std::string Recent[1024];                    // ... the last noted of each hash
  std::string Name;
  std::string FontSizeText;
  bool BoldNow = false;               // the face set last
  TextKind KindNow = TextKind::None;  // ... the colour
  bool SlantedNow = false;            // ... and the slant
  double FirstBase = 0;               // the base line of the first row of the listing page
  libdeflate_compressor* Z = nullptr;
};

struct Compressor {
  PageJob Jobs[JobRing];
  uint64_t Filled = 0;   // jobs handed in
  uint64_t Taken = 0;    // jobs a thread has started
  uint64_t Written = 0;  // jobs on the file
  std::mutex Lock;
  std::condition_variable Work;
  std::condition_variable Finished;
  bool Stop = false;
  WorkerPool Painters{"the PDF's pages"};
  Painter Own;  // the making thread's, without helpers
};
// A line of a page's record.
struct RecordedLine {
  std::string_view Text;
  span_codec::EncodedSpans Spans;
  const unsigned char* Owns;  // the document's own byte of each span
  std::size_t SpanCount;
  uint8_t Flags;
  std::size_t From(std::size_t s) const { return Spans.From(s); }
  std::size_t Length(std::size_t s) const { return Spans.Length(s); }
  uint8_t Marks(std::size_t s) const { return Spans.Marks(s); }
  uint8_t Own(std::size_t s) const { return Owns[s]; }
  bool Utf8() const { return (Flags & LineUtf8) != 0; }
};

// Where a line's drawing stands: its string open or not, and whether the line has been moved to.
struct LineState {
  bool Open = false;
  bool First = true;   // the line's first show (') moves to the line
  bool Moved = false;  // the text matrix was set inside the line (a slanted run)
};

// The names of the links' destinations, as the page objects write them.
char* PutPdfName(char* p, std::string_view bytes);
void AppendPdfName(std::string& out, std::string_view bytes);
// An entry's name is cut as the cross reference cuts it: I. and at most three bytes for each
// of its first MaxEntryName.
constexpr std::size_t MaxEntryName = 64;
constexpr std::size_t EntryNameRoom = 2 + 3 * MaxEntryName;
char* PutEntryName(char* p, std::string_view identifier);
void AppendEntryName(std::string& out, std::string_view identifier);

bool Readable(const std::string& path);

// One document as it is written, from the back-end's Begin to its End: the file, its objects,
// the fonts, the pages' records and the painters that draw them. The making thread (the page
// writer's) calls the back-end's calls; the painters read the document's state that the sheets
// they draw were made with.
class PdfDocument {
 public:
  // painters: the threads that draw and compress the sheets beside the making thread (-1: as
  // many as the processors allow, up to 4; 0: the making thread draws each as it is handed in).
  explicit PdfDocument(int painters) : WantedThreads(painters) {}
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;
  ~PdfDocument();

  bool Begin(const DocumentInfo& info, std::string_view outputPath);
  void StartPage(uint32_t pageNo);
  void PutLine(const PageLine& line);
  void Mark(ListingMark mark, std::string_view name);
  void EndPage();
  bool End();
  void SettleLateUses(std::vector<int32_t> answers) { D.LateAnswers = std::move(answers); }

 private:
  // --- the file (pdf_document.cpp) ---
  void WriteAll(const char* p, std::size_t n);
  void FlushOut();
  void Emit(std::string_view s) {
    if (Out.Fill + s.size() > Out.Buffer.size()) FlushOut();
    if (s.size() > Out.Buffer.size()) {
      WriteAll(s.data(), s.size());
      Out.Flushed += s.size();
      return;
    }
    std::memcpy(Out.Buffer.data() + Out.Fill, s.data(), s.size());
    Out.Fill += s.size();
  }
  uint64_t Position() const { return Out.Flushed + Out.Fill; }
  void NoteOffset(uint32_t number, uint64_t where) { Xref.InFile(number, where); }
  void BeginObject(uint32_t number);
  void ObjectHead(uint32_t number);  // "N 0 obj", its place noted already
  void EndObject();
  void EmitStream(uint32_t number, std::string_view entries, std::string_view bytes);

  double LinePitch() const { return 72.0 / D.Lpi; }
  double Advance() const { return 72.0 / D.Cpi; }
  // The top of a row of a placed listing page, on its sheet.
  double RowTop(const PagePlace& p, uint32_t row) const {
    return p.Bottom + p.Scale * (p.ListHeight - (row - 1) * LinePitch());
  }

  // --- the links of a page, noted with its lines (pdf_document.cpp) ---
  uint32_t NameNumber(std::string name);
  void DefineName(std::string name, RowPlace at);
  void CloseChain();
  void CloseEntryCut();
  void NoteLandings(const PageLine& line, RowPlace here);
  void NoteLinks(const PageLine& line, std::size_t spans, uint32_t columns, char* owns,
                 uint8_t& flags);

  // --- the end of the document (pdf_document.cpp, the faces' part in pdf_fonts.cpp) ---
  void AppendView(std::string& out, uint32_t page, uint32_t row);
  void AppendDestination(std::string& out, uint32_t page, uint32_t row);
  void EmitOutline();
  RowPlace FallbackLanding();
  uint32_t EmitDestinations();
  void EmitCrossReference();
  void EmitEncoding();
  void EmitToUnicode();
  void EmitFace(int index);
  void EmitTail();

  // --- the pages' records and the sheets (pdf_backend.cpp) ---
  void StartDocumentPage();
  void RecordLine(const PageLine& line);
  void PlaceSlots(PageJob& job);
  void FinishSheet();
  void CommitSlot();
  void FinishDocumentPage(bool mayHold = true);
  void PlaceMarks();

  // --- the drawing of a sheet and the painters (pdf_sheet.cpp) ---
  void BeginSlot(Painter& pt, const PageSlot& slot);
  char* PutRun(Painter& pt, char* p, LineState& ls, const RecordedLine& line, std::size_t& i,
               std::size_t stop, uint32_t& column);
  char* PutTextMatrix(Painter& pt, char* p, bool slanted, uint32_t column, uint32_t row);
  char* SetRunStyle(Painter& pt, char* p, LineState& ls, uint8_t marks, uint32_t column,
                    uint32_t row);
  void DrawLine(Painter& pt, const RecordedLine& line, uint32_t row);
  void DrawRules(Painter& pt, const PageSlot& slot, const std::vector<Underline>& under,
                 bool quiet);
  void AddLinkObjects(Painter& pt, const PageSlot& slot);
  void Paint(Painter& pt, PageJob& job);
  void StartPainter(Painter& pt);
  void PaintLoop();
  void WritePage(const PageJob& job);
  PageJob& FreeJob();
  void HandIn(PageJob& job);
  void WriteDonePages(bool wait);
  void StartCompressor();
  void StopCompressor();

  PdfFonts Fonts;
  Doc D;
  // D.Names grows on the making thread while the page painters read it, and a push may move
  // every string: both hold this.
  std::mutex NamesLock;
  PageJob* Making = nullptr;  // the sheet being made
  OutputFile Out;
  // Where each object is, as they are written.
  XrefStream Xref;
  Compressor* C = nullptr;  // the painters, from Begin to End
  int WantedThreads;
};

}  // namespace pdf_internal
