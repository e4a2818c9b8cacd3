#include "listing/pdf_backend.h"

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>
#include <paper.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "listing/span_codec.h"
#include "listing/title.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "platform/processors.h"
#include "platform/run_error.h"
#include "platform/text_file.h"
#include "platform/worker_pool.h"
#include "settings/settings.h"

namespace {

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

// --- the file ----------------------------------------------------------------------------------

struct OutputFile {
  FileReplacement File;
  std::vector<char> Buffer;
  std::size_t Fill = 0;
  uint64_t Flushed = 0;
  int Err = 0;  // the first write that failed
};
OutputFile Out;

void WriteAll(const char* p, std::size_t n) {
  while (n > 0 && Out.Err == 0) {
    const ssize_t done = ::write(Out.File.Fd, p, n);
    if (done < 0) {
      if (errno != EINTR) Out.Err = errno;
    } else if (done == 0) {
      Out.Err = EIO;
    } else {
      p += done;
      n -= static_cast<std::size_t>(done);
    }
  }
}

void FlushOut() {
  WriteAll(Out.Buffer.data(), Out.Fill);
  Out.Flushed += Out.Fill;
  Out.Fill = 0;
}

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

uint64_t Position() { return Out.Flushed + Out.Fill; }

// Where each object is: those written in the file by their number and place (a few for each
// sheet), those in an object stream as runs of numbers (millions of links would make a table
// by number as large as the document's text).
std::vector<std::pair<uint32_t, uint64_t>> Offsets;
struct StreamRun {
  uint32_t First, Count;  // object numbers
  uint32_t Stream;
  uint32_t FirstIndex;  // the place of the first in the stream
};
std::vector<StreamRun> StreamRuns;

void NoteOffset(uint32_t number, uint64_t where) { Offsets.emplace_back(number, where); }

void BeginObject(uint32_t number) {
  NoteOffset(number, Position());
  char head[32];
  const int n = std::snprintf(head, sizeof head, "%u 0 obj\n", number);
  Emit(std::string_view(head, static_cast<std::size_t>(n)));
}

void EndObject() { Emit("\nendobj\n"); }

void AppendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(std::string& out, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n > 0) out.append(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1));
}

// A number of the content streams: at most three decimals, no trailing zeros (made by hand:
// the links give millions of them).
void AppendNumber(std::string& out, double value, int decimals = 3) {
  if (!(value > -1e12 && value < 1e12)) value = 0;
  static constexpr int Tens[] = {1, 10, 100, 1000};
  auto thousandths = static_cast<long long>(value * Tens[decimals] + (value < 0 ? -0.5 : 0.5)) *
                     Tens[3 - decimals];
  char text[32];
  char* end = text + sizeof text;
  char* p = end;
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
    for (int i = 0; i < digits; ++i, fraction /= 10) *--p = static_cast<char>('0' + fraction % 10);
    *--p = '.';
  }
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative && (p[0] != '0' || p + 1 != end)) *--p = '-';
  out.append(p, static_cast<std::size_t>(end - p));
}

// A whole number, in decimals.
void AppendUnsigned(std::string& out, uint64_t v) {
  char text[24];
  char* end = text + sizeof text;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  out.append(p, static_cast<std::size_t>(end - p));
}

// Compresses in into out, whose first `size` bytes it fills; out keeps its largest size, so that
// a buffer used page after page is neither zeroed nor grown again.
bool Deflate(z_stream& z, std::string_view in, std::string& out, std::size_t& size) {
  deflateReset(&z);
  const std::size_t bound = deflateBound(&z, in.size());
  if (out.size() < bound) out.resize(bound);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  size = static_cast<std::size_t>(reinterpret_cast<char*>(z.next_out) - out.data());
  return result == Z_STREAM_END;
}

// The fastest level: on the corpus of bench/pdf.sh the document is 52 MB against 48 MB at level 6
// (the text listing is 341 MB), for a sixth less processor time.
constexpr int DeflateLevel = 1;

// A stream object: the dictionary's entries (without Length and Filter) and the bytes, which
// are compressed here.
void EmitStream(uint32_t number, std::string_view entries, std::string_view bytes) {
  z_stream z{};
  deflateInit(&z, DeflateLevel);
  std::string packed;
  std::size_t size = 0;
  Deflate(z, bytes, packed, size);
  packed.resize(size);
  deflateEnd(&z);
  BeginObject(number);
  std::string dict = "<<";
  dict += entries;
  AppendFormat(dict, "/Length %zu/Filter/FlateDecode>>\nstream\n", packed.size());
  Emit(dict);
  Emit(packed);
  Emit("\nendstream");
  EndObject();
}

// --- text --------------------------------------------------------------------------------------

// A PDF text string: the bytes themselves when they are printable ASCII, else UTF-16 by the
// listing's encoding rule.
std::string TextString(std::string_view bytes) {
  bool plain = true;
  for (char c : bytes) plain = plain && c >= 0x20 && c < 0x7F;
  std::string out;
  if (plain) {
    out += '(';
    for (char c : bytes) {
      if (c == '(' || c == ')' || c == '\\') out += '\\';
      out += c;
    }
    return out + ')';
  }
  out = "<FEFF";
  auto unit = [&](unsigned u) { AppendFormat(out, "%04X", u); };
  const bool utf8 = IsValidUtf8(bytes);
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t c = utf8 ? DecodeUtf8(bytes, i) : static_cast<unsigned char>(bytes[i++]);
    if (c < 0x20 || c == 0x7F || (!utf8 && c >= 0x80)) c = Cp437ToUnicode[c];
    if (c == 0) c = ' ';
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(static_cast<unsigned>(c));
    }
  }
  return out + '>';
}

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
Face Faces[3];  // DejaVu Sans Mono, its bold, and a face fontconfig finds for what they lack
constexpr int FallbackFace = 2;

int16_t ReadInt16(const char* p) {
  return static_cast<int16_t>(static_cast<unsigned char>(p[0]) << 8 |
                              static_cast<unsigned char>(p[1]));
}

void ReleaseFace(Face& f) {
  if (f.Font != nullptr) hb_font_destroy(f.Font);
  if (f.HbFace != nullptr) hb_face_destroy(f.HbFace);
  if (f.Blob != nullptr) hb_blob_destroy(f.Blob);
  f = Face();
}

bool LoadFace(Face& f, const std::string& path, bool bold, unsigned index = 0) {
  ReleaseFace(f);
  f.Path = path;
  f.Bold = bold;
  // Read whole by the program (HarfBuzz's own opening would wait for ever on a FIFO).
  auto* bytes = new std::string;
  if (!ReadRegularFile(path, *bytes) || bytes->size() > UINT_MAX) {
    delete bytes;
    return false;
  }
  f.Blob = hb_blob_create_or_fail(bytes->data(), static_cast<unsigned>(bytes->size()),
                                  HB_MEMORY_MODE_READONLY, bytes,
                                  [](void* held) { delete static_cast<std::string*>(held); });
  if (f.Blob == nullptr) return false;
  f.HbFace = hb_face_create(f.Blob, index);
  f.Font = hb_font_create(f.HbFace);
  f.Upem = hb_face_get_upem(f.HbFace);
  hb_codepoint_t m = 0;
  if (f.Upem == 0 || !hb_font_get_nominal_glyph(f.Font, 'M', &m)) return false;
  f.Advance = static_cast<int>(hb_font_get_glyph_h_advance(f.Font, m));
  hb_position_t v = 0;
  if (hb_ot_metrics_get_position(f.Font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &v)) f.Ascender = v;
  if (hb_ot_metrics_get_position(f.Font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &v))
    f.Descender = v;
  if (hb_ot_metrics_get_position(f.Font, HB_OT_METRICS_TAG_CAP_HEIGHT, &v)) f.CapHeight = v;
  if (hb_ot_metrics_get_position(f.Font, HB_OT_METRICS_TAG_UNDERLINE_OFFSET, &v))
    f.UnderlinePosition = v;
  if (hb_ot_metrics_get_position(f.Font, HB_OT_METRICS_TAG_UNDERLINE_SIZE, &v))
    f.UnderlineThickness = v;
  if (f.UnderlineThickness <= 0) f.UnderlineThickness = static_cast<int>(f.Upem / 20);
  if (f.UnderlinePosition >= 0) f.UnderlinePosition = -static_cast<int>(f.Upem / 10);
  hb_blob_t* head = hb_face_reference_table(f.HbFace, HB_TAG('h', 'e', 'a', 'd'));
  unsigned length = 0;
  const char* data = hb_blob_get_data(head, &length);
  if (length >= 44) {
    for (int i = 0; i < 4; ++i) f.BBox[i] = ReadInt16(data + 36 + 2 * i);
  }
  hb_blob_destroy(head);
  char name[128];
  unsigned size = sizeof name;
  if (hb_ot_name_get_utf8(f.HbFace, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size,
                          name) > 0) {
    for (char* p = name; *p != 0; ++p) {
      const bool ok = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') ||
                      (*p >= '0' && *p <= '9') || *p == '-';
      if (ok) f.PostScriptName += *p;
    }
  }
  if (f.PostScriptName.empty()) f.PostScriptName = bold ? "DejaVuSansMono-Bold" : "DejaVuSansMono";
  return true;
}

// In PDF units (1000 to the em).
double FontUnits(const Face& f, int v) { return 1000.0 * v / f.Upem; }
// Every glyph's advance as the document states it (the face is fixed-pitch).
int StatedAdvance(const Face& f) { return static_cast<int>(FontUnits(f, f.Advance) + 0.5); }

// --- characters and codes ----------------------------------------------------------------------

// A character is drawn with a code: one byte for printable ASCII (the code is the CID), two
// bytes 8000h + k for the k-th other character met (CID 128 + k). Both faces share the codes.
// Codes are given out by the thread that makes the pages, in the order of the listing, so the
// document is the same from run to run; the drawing threads look them up.
constexpr uint32_t MaxOthers = 0x8000;
std::vector<char32_t> Others;                    // k -> character
std::unordered_map<char32_t, uint16_t> OtherOf;  // character -> k, under OthersLock
std::mutex OthersLock;
std::vector<uint16_t> FallbackWidth;  // k -> its advance in the fallback face (1000 to the em),
                                      // 0 when the main faces draw it; under OthersLock
int FallbackLookups = 0;              // fontconfig asked for a face, while none is found
int32_t Cp437Other[256];  // k of code page 437's byte: set before a page that needs it is drawn

constexpr int32_t NoCode = -1;  // no room for more: drawn as '?'

uint16_t GlyphOf(const Face& f, char32_t c) {
  hb_codepoint_t g = 0;
  if (f.Font == nullptr) return 0;
  if (!hb_font_get_nominal_glyph(f.Font, c, &g)) return 0;
  return static_cast<uint16_t>(g);
}

// The picture of a byte of a line that is not UTF-8, and of a control byte in any line.
char32_t Cp437Char(unsigned char b) { return Cp437ToUnicode[b] == 0 ? U' ' : Cp437ToUnicode[b]; }

// A face that fontconfig knows to have the character, in TrueType outlines, loaded as the
// fallback face (a fixed-pitch one first, then by file name, so the choice is the same from run
// to run); its glyphs for the codes given out so far are found.
// fontconfig's configuration for the document's looks, made at the first and freed at the end
// (the library's own, of FcInit, is never freed).
FcConfig* FallbackConfig = nullptr;

void LoadFallbackFace(char32_t c) {
  if (FallbackConfig == nullptr) FallbackConfig = FcInitLoadConfigAndFonts();
  if (FallbackConfig == nullptr) return;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
  FcObjectSet* fields = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_SPACING, FC_CHARSET, nullptr);
  FcFontSet* fonts = FcFontList(FallbackConfig, pattern, fields);
  struct Candidate {
    bool Proportional;
    std::string File;
    int Index;
    bool operator<(const Candidate& o) const {
      return std::tie(Proportional, File, Index) < std::tie(o.Proportional, o.File, o.Index);
    }
  };
  std::vector<Candidate> candidates;
  for (int i = 0; fonts != nullptr && i < fonts->nfont; ++i) {
    FcChar8* file = nullptr;
    FcCharSet* has = nullptr;
    int index = 0, spacing = FC_PROPORTIONAL;
    if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch ||
        FcCharSetHasChar(has, c) == FcFalse)
      continue;
    FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index);
    FcPatternGetInteger(fonts->fonts[i], FC_SPACING, 0, &spacing);
    candidates.push_back({spacing != FC_MONO, reinterpret_cast<const char*>(file), index});
  }
  if (fonts != nullptr) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(fields);
  FcPatternDestroy(pattern);
  std::sort(candidates.begin(), candidates.end());
  Face& f = Faces[FallbackFace];
  for (const Candidate& candidate : candidates) {
    if (LoadFace(f, candidate.File, false, static_cast<unsigned>(candidate.Index)) &&
        GlyphOf(f, c) != 0) {
      f.Glyphs.assign(128, 0);
      for (char32_t a = 0x20; a < 0x7F; ++a) f.Glyphs[a] = GlyphOf(f, a);
      for (char32_t other : Others) f.Glyphs.push_back(GlyphOf(f, other));
      return;
    }
    ReleaseFace(f);
  }
}

// Gives the character its code, on the making thread.
void AssignCode(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return;
  std::lock_guard<std::mutex> held(OthersLock);
  if (OtherOf.count(c) != 0 || Others.size() >= MaxOthers) return;
  const auto k = static_cast<uint16_t>(Others.size());
  Others.push_back(c);
  OtherOf.emplace(c, k);
  for (Face& f : Faces) f.Glyphs.push_back(GlyphOf(f, c));
  FallbackWidth.push_back(0);
  if (Faces[0].Glyphs.back() != 0) return;
  Face& fallback = Faces[FallbackFace];
  // A few looks for a face that has what the main one lacks; the first found serves the rest.
  if (fallback.Font == nullptr && FallbackLookups < 16) {
    ++FallbackLookups;
    LoadFallbackFace(c);
  }
  const uint16_t g = GlyphOf(fallback, c);
  if (g == 0) return;
  fallback.Glyphs.back() = g;
  const double width = FontUnits(fallback, hb_font_get_glyph_h_advance(fallback.Font, g));
  FallbackWidth.back() = static_cast<uint16_t>(std::clamp(width + 0.5, 1.0, 4000.0));
}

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

void ResetCodes() {
  Others.clear();
  OtherOf.clear();
  FallbackWidth.clear();
  FallbackLookups = 0;
  std::fill(std::begin(Cp437Other), std::end(Cp437Other), NoCode);
  for (Face& f : Faces) {
    f.Glyphs.assign(128, 0);
    for (char32_t c = 0x20; c < 0x7F; ++c) f.Glyphs[c] = GlyphOf(f, c);
  }
}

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
  std::vector<RowPlace> LinePlaces;
  int32_t LastListed = 0;
  bool FileTable = false;     // the table being put is of unit or include files
  bool ChainOpen = false;     // the last identifier may go on in the next piece of its line
  bool EntryPending = false;  // an entry began with blanks only: its name is in the next piece
  std::string EntryCut;       // the name of an entry that may go on in the next piece
  RowPlace EntryCutAt;
  RowPlace XrefStart;
  std::unordered_set<std::string> Referenced;  // the entries the painters linked to
};
Doc D;
// D.Names grows on the making thread while the page painters read it, and a push may move every
// string: both hold this.
std::mutex NamesLock;

double LinePitch() { return 72.0 / D.Lpi; }
double Advance() { return 72.0 / D.Cpi; }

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
  std::string Objects;  // a sheet's object stream, before it is compressed
  std::string Offsets;
  std::unordered_set<std::string> Referenced;  // the entries linked to
  std::string Name, LastName;
  std::string FontSizeText;
  bool BoldNow = false;               // the face set last
  TextKind KindNow = TextKind::None;  // ... the colour
  bool SlantedNow = false;            // ... and the slant
  double FirstBase = 0;               // the base line of the first row of the listing page
  z_stream Z{};
};

// The start of a listing page's drawing: its place on the sheet, the face, the line pitch, and
// the text position above its first line.
void BeginSlot(Painter& pt, const PageSlot& slot) {
  std::string head = "q ";
  AppendNumber(head, slot.Place.Scale);
  head += " 0 0 ";
  AppendNumber(head, slot.Place.Scale);
  head += ' ';
  AppendNumber(head, slot.Place.Left);
  head += ' ';
  AppendNumber(head, slot.Place.Bottom);
  head += " cm\nBT\n/F1 ";
  head += pt.FontSizeText;
  head += " Tf\n";
  if (D.Stretch != 100) {
    char stretch[32];
    head.append(stretch, static_cast<std::size_t>(
                             std::snprintf(stretch, sizeof stretch, "%.5f Tz\n", D.Stretch)));
  }
  AppendNumber(head, LinePitch());
  head += " TL\n0 ";
  AppendNumber(head, slot.ListHeight + D.Raise);
  head += " Td\n";
  pt.Body.Add(head);
  pt.BoldNow = false;
  pt.KindNow = TextKind::None;
  pt.SlantedNow = false;
  pt.FirstBase = slot.ListHeight + D.Raise - LinePitch();
}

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

// Reads the line at r; r then points past it.
RecordedLine ReadRecordedLine(const char*& r) {
  const auto* p = reinterpret_cast<const unsigned char*>(r);
  const span_codec::EncodedLine coded = span_codec::View(p + 1);
  RecordedLine line{coded.Text, coded.Spans, coded.End, coded.Spans.Count, p[0]};
  r = reinterpret_cast<const char*>(coded.End + coded.Spans.Count);
  return line;
}

// The colours of the kinds of text with --color, by TextKind (those of the web page; each reads
// on paper and in grey): black, a comment's grey (drawn slanted too), a string's green, a
// directive's purple, a number's brown.
constexpr std::string_view KindColour[] = {"0 g\n", "0.373 0.42 0.471 rg\n",
                                           "0.051 0.439 0.204 rg\n", "0.478 0.243 0.616 rg\n",
                                           "0.639 0.31 0 rg\n"};
static_assert(std::size(KindColour) == static_cast<std::size_t>(TextKind::Number) + 1);

char* Put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// Where a line's drawing stands: its string open or not, and whether the line has been moved to.
struct LineState {
  bool Open = false;
  bool First = true;   // the line's first show (') moves to the line
  bool Moved = false;  // the text matrix was set inside the line (a slanted run)
};

// Ends the open string with its show; end: the line's last, else one that an operator follows.
char* CloseShow(char* p, LineState& ls, bool end = false) {
  if (ls.Open) {
    p = Put(p, ls.First ? (end ? ")'" : ")' ") : (end ? ")Tj" : ")Tj "));
    ls.First = false;
    ls.Open = false;
  }
  return p;
}

// Puts the characters of text[i, stop) into the open string; column counts them. A character
// of the fallback face is shown in it, squeezed into its column.
char* PutRun(Painter& pt, char* p, LineState& ls, const RecordedLine& line, std::size_t& i,
             std::size_t stop, uint32_t& column) {
  const std::string_view text = line.Text;
  while (i < stop) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F) {
      p = PutCodeByte(p, b);
      ++i;
    } else if (line.Utf8() && b >= 0x80) {
      uint16_t fallback = 0;
      const int32_t k = CodeOf(DecodeUtf8(text, i), fallback);
      if (fallback == 0) {
        p = PutOther(p, k);
      } else {
        pt.Body.Done(p);
        p = pt.Body.Room(160 + 4 * (stop - i));
        p = CloseShow(p, ls);
        std::string show = "/F3 ";
        show += pt.FontSizeText;
        show += " Tf ";
        AppendNumber(show, D.Stretch * StatedAdvance(Faces[0]) / fallback);
        show += " Tz (";
        p = Put(p, show);
        p = PutOther(p, k);
        show = ")Tj /F";
        show += pt.BoldNow ? '2' : '1';
        show += ' ';
        show += pt.FontSizeText;
        show += " Tf ";
        AppendNumber(show, D.Stretch);
        show += " Tz (";
        p = Put(p, show);
        ls.Open = true;
      }
    } else if (b == 0) {
      *p++ = ' ';  // code page 437 shows NUL as a blank
      ++i;
    } else {
      p = PutOther(p, Cp437Other[b]);
      ++i;
    }
    ++column;
  }
  return p;
}

// The text matrix at the column of the row's base line: slanted or upright.
char* PutTextMatrix(Painter& pt, char* p, bool slanted, uint32_t column, uint32_t row) {
  std::string m = slanted ? "1 0 0.2 1 " : "1 0 0 1 ";
  AppendNumber(m, column * Advance());
  m += ' ';
  AppendNumber(m, pt.FirstBase - (row - 1) * LinePitch());
  m += " Tm";
  return Put(p, m);
}

// The face, the colour and the slant of the run about to be drawn at column.
char* SetRunStyle(Painter& pt, char* p, LineState& ls, uint8_t marks, uint32_t column,
                  uint32_t row) {
  const bool bold = (marks & SpanBold) != 0;
  TextKind kind = D.Color ? SpanKind(marks) : TextKind::None;
  if (static_cast<std::size_t>(kind) >= std::size(KindColour)) kind = TextKind::None;
  const bool slanted = kind == TextKind::Comment;
  if (bold == pt.BoldNow && kind == pt.KindNow && slanted == pt.SlantedNow) return p;
  p = CloseShow(p, ls);
  if (bold != pt.BoldNow) {
    p = Put(p, bold ? "/F2 " : "/F1 ");
    p = Put(p, pt.FontSizeText);
    p = Put(p, " Tf");
    pt.BoldNow = bold;
  }
  if (kind != pt.KindNow) {
    p = Put(p, KindColour[static_cast<std::size_t>(kind)]);
    pt.KindNow = kind;
  }
  if (slanted != pt.SlantedNow) {
    if (ls.First) {
      p = Put(p, "T*\n");  // onto the line before its matrix is set
      ls.First = false;
    }
    p = PutTextMatrix(pt, p, slanted, column, row);
    *p++ = '\n';
    ls.Moved = true;
    pt.SlantedNow = slanted;
  }
  return p;
}

// One line as text shows on the next line, each run of the same marks in its face (and with
// --color its kind's colour); the underlined runs noted for their rules.
void DrawLine(Painter& pt, const RecordedLine& line, uint32_t row) {
  const std::size_t size = line.Text.size();
  // Each byte of text gives at most 4 bytes of string; a change of face, colour and slant about
  // 120.
  char* p = pt.Body.Room(4 * size + 128 * line.SpanCount + 96);
  LineState ls;
  uint32_t column = 0;
  std::size_t span = 0;
  std::size_t i = 0;
  while (i < size) {
    while (span < line.SpanCount && line.From(span) + line.Length(span) <= i) ++span;
    uint8_t marks = 0;
    std::size_t stop = size;
    if (span < line.SpanCount) {
      if (line.From(span) <= i) {
        marks = line.Marks(span);
        stop = line.From(span) + line.Length(span);
      } else {
        stop = line.From(span);
      }
    }
    if ((marks & SpanCode) != 0) {
      i = stop;
      continue;
    }
    p = SetRunStyle(pt, p, ls, marks, column, row);
    if (!ls.Open) {
      *p++ = '(';
      ls.Open = true;
    }
    const uint32_t startColumn = column;
    const std::size_t startByte = i;
    p = PutRun(pt, p, ls, line, i, stop, column);
    if ((marks & SpanUnderline) != 0 && column > startColumn)
      pt.Rules.push_back({row, startColumn, column});
    if (span < line.SpanCount && line.From(span) <= startByte) {
      const uint8_t own = line.Own(span);
      if ((own & SpanLinked) != 0)
        pt.LinkAreas.push_back(
            {row, startColumn, column, line.Text.substr(startByte, i - startByte)});
      if ((own & SpanQuietRule) != 0 && column > startColumn)
        pt.QuietRules.push_back({row, startColumn, column});
    }
  }
  if ((line.Flags & LineLinked) != 0) pt.LinkAreas.push_back({row, 0, column, {}});
  if (ls.Open) {
    p = CloseShow(p, ls, true);
  } else if (ls.First) {
    p = Put(p, "T*");
  }
  // The next line moves from this one's start.
  if (ls.Moved) {
    pt.SlantedNow = false;
    *p++ = '\n';
    p = PutTextMatrix(pt, p, false, 0, row);
  }
  *p++ = '\n';
  pt.Body.Done(p);
}

// Rules under runs of a listing page, after its text: the underlines, or the quiet ones under
// the links to lines (half as thick, in a pale blue that prints as a light grey).
void DrawRules(Painter& pt, const PageSlot& slot, const std::vector<Underline>& under, bool quiet) {
  if (under.empty()) return;
  std::string rules = quiet ? "0.55 0.65 0.85 rg\n" : "";
  const double thickness = D.UnderlineThickness * (quiet ? 0.5 : 1);
  for (const Underline& u : under) {
    const double base = slot.ListHeight - u.Row * LinePitch() + D.Raise;
    AppendNumber(rules, u.From * Advance());
    rules += ' ';
    AppendNumber(rules, base + D.UnderlineBelow - thickness);  // the font gives the top
    rules += ' ';
    AppendNumber(rules, (u.To - u.From) * Advance());
    rules += ' ';
    AppendNumber(rules, thickness);
    rules += " re\n";
  }
  rules += quiet ? "f\n0 g\n" : "f\n";
  pt.Body.Add(rules);
}

// A name of the document: # and the bytes a name cannot hold as #XX.
void AppendPdfName(std::string& out, std::string_view bytes) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    const bool plain = c > 0x20 && c < 0x7F && std::strchr("#()<>[]{}/%", c) == nullptr;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '#';
      out += Hex[c >> 4];
      out += Hex[c & 15];
    }
  }
}

// The destination name of the index entry of an identifier: its text in capitals, cut as the
// cross reference cuts names.
void AppendEntryName(std::string& out, std::string_view identifier) {
  char name[64];
  const std::size_t n = std::min<std::size_t>(identifier.size(), sizeof name);
  for (std::size_t i = 0; i < n; ++i) {
    const char c = identifier[i];
    name[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  out += "I.";
  AppendPdfName(out, std::string_view(name, n));
}

// The link annotations of a listing page, each an object of the sheet's object stream: the
// area the painter drew it in, no border, where it goes.
void AddLinkObjects(Painter& pt, const PageSlot& slot) {
  const PagePlace& at = slot.Place;
  // Each link has its area (one of none would be an empty one: the page names them all).
  static const LinkArea None{1, 0, 0, {}};
  for (std::size_t i = 0; i < slot.Links.size(); ++i) {
    const PageLink& link = slot.Links[i];
    const LinkArea& area = i < pt.LinkAreas.size() ? pt.LinkAreas[i] : None;
    AppendUnsigned(pt.Offsets, pt.Objects.size());
    pt.Offsets += ' ';
    std::string& out = pt.Objects;
    const double top = at.Bottom + at.Scale * (slot.ListHeight - (area.Row - 1) * LinePitch());
    out += "<</Subtype/Link/Rect[";
    // A tenth of a point is near enough for where a click lands.
    AppendNumber(out, at.Left + at.Scale * area.From * Advance(), 1);
    out += ' ';
    AppendNumber(out, top - at.Scale * LinePitch(), 1);
    out += ' ';
    AppendNumber(out, at.Left + at.Scale * area.To * Advance(), 1);
    out += ' ';
    AppendNumber(out, top, 1);
    out += "]/Border[0 0 0]/Dest";
    switch (link.Kind) {
      case LinkKind::Entry:
        pt.Name.clear();
        AppendEntryName(pt.Name, area.Text);
        out += '/';
        out += pt.Name;
        if (pt.Name != pt.LastName) {
          pt.Referenced.insert(pt.Name);
          pt.LastName = pt.Name;
        }
        break;
      case LinkKind::Named: {
        out += '/';
        std::lock_guard<std::mutex> hold(NamesLock);
        out += D.Names[link.Name];
        break;
      }
      case LinkKind::Row:
        out += '[';
        AppendUnsigned(out, link.Object);
        out += " 0 R/XYZ ";
        AppendNumber(out, link.X);
        out += ' ';
        AppendNumber(out, link.Y);
        out += " null]";
        break;
    }
    out += ">>\n";
  }
}

void AppendPageDictionary(std::string& out, const PageJob& job) {
  out += "<</Type/Page/Parent 2 0 R/MediaBox[0 0 ";
  AppendNumber(out, job.Width);
  out += ' ';
  AppendNumber(out, job.Height);
  AppendFormat(out, "]/Resources 3 0 R/Contents %u 0 R", job.PageObject + 1);
  if (job.LinkCount > 0) {
    out += "/Annots[";
    for (uint32_t i = 0; i < job.LinkCount; ++i) {
      AppendUnsigned(out, job.PageObject + 3 + i);
      out += (i + 1) % 16 == 0 ? " 0 R\n" : " 0 R ";
    }
    out += ']';
  }
  out += ">>";
}

// The content stream of the sheet: for each listing page the lines as text, then the underline
// rules; compressed into the job. With links, the page and its links as an object stream too.
void Paint(Painter& pt, PageJob& job) {
  pt.Body.Size = 0;
  pt.Objects.clear();
  pt.Offsets.clear();
  if (job.LinkCount > 0) {
    pt.Offsets = std::to_string(job.PageObject) + " 0 ";
    AppendPageDictionary(pt.Objects, job);
    pt.Objects += '\n';
  }
  for (uint32_t s = 0; s < job.SlotCount; ++s) {
    const PageSlot& slot = job.Slots[s];
    pt.Rules.clear();
    pt.QuietRules.clear();
    pt.LinkAreas.clear();
    BeginSlot(pt, slot);
    uint32_t row = 0;
    const char* r = slot.Record.data();
    const char* end = r + slot.RecordSize;
    while (r < end) DrawLine(pt, ReadRecordedLine(r), ++row);
    pt.Body.Add(pt.KindNow == TextKind::None ? "ET\n" : "ET\n0 g\n");
    DrawRules(pt, slot, pt.Rules, false);
    DrawRules(pt, slot, pt.QuietRules, true);
    pt.Body.Add("Q\n");
    if (!slot.Links.empty()) AddLinkObjects(pt, slot);
  }
  Deflate(pt.Z, pt.Body.View(), job.Packed, job.PackedSize);
  if (job.LinkCount > 0) {
    // The numbers and places of the objects, then the objects.
    uint32_t number = job.PageObject + 3;
    std::string head;
    std::size_t at = pt.Offsets.find(' ', pt.Offsets.find(' ') + 1) + 1;
    head = pt.Offsets.substr(0, at);
    while (at < pt.Offsets.size()) {
      const std::size_t next = pt.Offsets.find(' ', at) + 1;
      AppendUnsigned(head, number++);
      head += ' ';
      head.append(pt.Offsets, at, next - at);
      at = next;
    }
    job.ObjectsFirst = head.size();
    head += pt.Objects;
    Deflate(pt.Z, head, job.Objects, job.ObjectsSize);
  }
}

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
Compressor* C = nullptr;
int WantedThreads = -1;

void StartPainter(Painter& pt) {
  pt.FontSizeText = D.FontSizeText;
  deflateInit(&pt.Z, DeflateLevel);
}

void PaintLoop() {
  Painter pt;
  StartPainter(pt);
  std::unique_lock<std::mutex> held(C->Lock);
  while (true) {
    C->Work.wait(held, [] { return C->Stop || C->Taken < C->Filled; });
    if (C->Taken == C->Filled) break;
    PageJob& job = C->Jobs[C->Taken++ % JobRing];
    held.unlock();
    Paint(pt, job);
    held.lock();
    job.Done = true;
    C->Finished.notify_all();
  }
  deflateEnd(&pt.Z);
  D.Referenced.merge(pt.Referenced);  // under the lock
}

void WritePage(const PageJob& job) {
  std::string dict;
  if (job.LinkCount == 0) {
    BeginObject(job.PageObject);
    AppendPageDictionary(dict, job);
    Emit(dict);
    EndObject();
  }
  BeginObject(job.PageObject + 1);
  dict.clear();
  AppendFormat(dict, "<</Length %zu/Filter/FlateDecode>>\nstream\n", job.PackedSize);
  Emit(dict);
  Emit(std::string_view(job.Packed.data(), job.PackedSize));
  Emit("\nendstream");
  EndObject();
  if (job.LinkCount == 0) return;
  // The page and its links in an object stream.
  const uint32_t stream = job.PageObject + 2;
  StreamRuns.push_back({job.PageObject, 1, stream, 0});
  StreamRuns.push_back({job.PageObject + 3, job.LinkCount, stream, 1});
  BeginObject(stream);
  dict.clear();
  AppendFormat(dict, "<</Type/ObjStm/N %u/First %zu/Length %zu/Filter/FlateDecode>>\nstream\n",
               job.LinkCount + 1, job.ObjectsFirst, job.ObjectsSize);
  Emit(dict);
  Emit(std::string_view(job.Objects.data(), job.ObjectsSize));
  Emit("\nendstream");
  EndObject();
}

// Writes the finished pages at the head of the ring; with wait, the oldest one whatever it takes.
void WriteDonePages(bool wait) {
  std::unique_lock<std::mutex> held(C->Lock);
  while (C->Written < C->Filled) {
    PageJob& job = C->Jobs[C->Written % JobRing];
    if (!job.Done) {
      if (!wait) return;
      C->Finished.wait(held, [&] { return job.Done; });
    }
    held.unlock();
    WritePage(job);
    held.lock();
    job.Done = false;
    ++C->Written;
    wait = false;
  }
}

PageJob& FreeJob() {
  if (C->Filled - C->Written == JobRing) WriteDonePages(true);
  return C->Jobs[C->Filled % JobRing];
}

void HandIn(PageJob& job) {
  if (C->Painters.Workers() == 0) {
    Paint(C->Own, job);
    job.Done = true;
    ++C->Filled;
    ++C->Taken;
    WriteDonePages(false);
    return;
  }
  {
    std::lock_guard<std::mutex> held(C->Lock);
    ++C->Filled;
  }
  C->Work.notify_one();
  WriteDonePages(false);
}

void StartCompressor() {
  C = new Compressor;
  StartPainter(C->Own);
  int threads = WantedThreads;
  // A painter for every processor besides the making thread's, up to 4; none on one processor,
  // where the making thread paints each page as it is handed in (fewer, or none, too when a
  // thread cannot be made).
  if (threads < 0) threads = std::min(4, UsableProcessors() - 1);
  C->Painters.Start(
      threads, [](void*) { PaintLoop(); }, nullptr);
}

void StopCompressor() {
  if (C == nullptr) return;
  {
    std::lock_guard<std::mutex> held(C->Lock);
    C->Stop = true;
  }
  C->Work.notify_all();
  C->Painters.Join();
  deflateEnd(&C->Own.Z);
  D.Referenced.merge(C->Own.Referenced);
  delete C;
  C = nullptr;
}

// --- the lines of a page, on the making thread -------------------------------------------------

PageJob* Making = nullptr;  // the sheet being made

void CommitSlot();

void StartDocumentPage() {
  if (D.Held) CommitSlot();  // a page of nothing but its header, yet not the last
  D.InPage = true;
  D.Rows = 0;
  D.MaxColumns = 0;
  D.OnlyHeader = true;
  if (Making == nullptr) {
    Making = &FreeJob();
    Making->SlotCount = 0;
    for (PageSlot& slot : Making->Slots) slot.Links.clear();
  }
  Making->Slots[Making->SlotCount].RecordSize = 0;
  Making->Slots[Making->SlotCount].Links.clear();
}

// --- the links of a page, noted with its lines ---

// The number of a named destination (made on first use).
uint32_t NameNumber(std::string name) {
  std::lock_guard<std::mutex> hold(NamesLock);
  auto [it, made] = D.NameOf.try_emplace(std::move(name), static_cast<uint32_t>(D.Names.size()));
  if (made) {
    D.Names.push_back(it->first);
    D.Targets.emplace_back();
  }
  return it->second;
}

// The named destination lands on the row (its first place only).
void DefineName(std::string name, RowPlace at) {
  RowPlace& target = D.Targets[NameNumber(std::move(name))];
  if (target.Page == NoPage) target = at;
}

std::string EntryDestination(std::string_view identifier) {
  std::string name;
  AppendEntryName(name, identifier);
  return name;
}

std::string FileDestination(std::string_view file) {
  std::string name = "F.";
  AppendPdfName(name, file);
  return name;
}

void CloseChain() { D.ChainOpen = false; }

// The entry being cut ends: its name lands on its first line.
void CloseEntryCut() {
  if (D.EntryCut.empty()) return;
  DefineName(EntryDestination(D.EntryCut), D.EntryCutAt);
  D.EntryCut.clear();
}

// The entries of the index and the rows of the file tables are where links land.
void NoteLandings(const PageLine& line, RowPlace here) {
  const std::string_view text = line.Text;
  if (line.Role == LineRole::Xref) {
    if (!D.EntryCut.empty()) {
      // The rest of a cut name begins the piece after it.
      if (line.Continuation && text.size() > 10) {
        std::string_view rest = text.substr(10);
        rest = rest.substr(0, rest.find(' '));
        D.EntryCut += rest;
        if (rest.size() != text.size() - 10) CloseEntryCut();
      } else {
        CloseEntryCut();
      }
    }
    // A name that did not fit beside its five blanks begins the next piece.
    const bool onPiece = line.Continuation && D.EntryPending;
    const std::string_view entry = onPiece ? PieceName(text) : EntryOf(text, line.Continuation);
    D.EntryPending = IsBlankEntryStart(text, line.Continuation);
    if (entry.empty() || D.EntryPending) return;
    if (entry.size() + (onPiece ? 10 : 5) == text.size()) {
      // The name may go on in the next piece.
      D.EntryCut = std::string(entry);
      D.EntryCutAt = here;
    } else {
      DefineName(EntryDestination(entry), here);
    }
  } else if (line.Role == LineRole::Table && D.FileTable && !line.Continuation) {
    const std::string_view file = TableFileOf(line);
    if (!file.empty()) DefineName(FileDestination(file), here);
  }
}

// Notes the links of the line (into the slot's, in the order the painter meets them, and the
// spans' own bytes of the record), and the places where links land.
void NoteLinks(const PageLine& line, std::size_t spans, uint32_t columns, char* owns,
               uint8_t& flags) {
  PageSlot& slot = Making->Slots[Making->SlotCount];
  const RowPlace here{static_cast<uint32_t>(D.Places.size()), D.Rows};
  const std::string_view text = line.Text.substr(0, 0xFFFF);
  // A wrapped line's piece that goes on with the identifier the piece before it ended in.
  const bool joins = line.Continuation && spans > 0 &&
                     (line.Spans[0].Marks & SpanIdentifier) != 0 && line.Spans[0].From == 10;
  if (!joins && line.Role != LineRole::Header && line.Role != LineRole::Blank &&
      line.Role != LineRole::Separator)
    CloseChain();
  if (line.Role != LineRole::Source) CloseChain();
  if (line.Role == LineRole::Separator) {
    flags |= LineLinked;
    slot.Links.push_back({LinkKind::Named, NameNumber(FileDestination(line.FileName))});
    return;
  }
  if (line.Role == LineRole::Source && !line.Continuation && line.SourceLine > D.LastListed) {
    D.LastListed = line.SourceLine;
    const auto n = static_cast<std::size_t>(line.SourceLine);
    D.LinePlaces.resize(n, D.LinePlaces.empty() ? here : D.LinePlaces.back());
    D.LinePlaces.push_back(here);
  }
  NoteLandings(line, here);
  for (std::size_t i = 0; i < spans; ++i) {
    const LineSpan& sp = line.Spans[i];
    if ((sp.Marks & SpanCode) != 0 || sp.Length == 0 || sp.From >= text.size()) continue;
    const std::size_t end = std::min<std::size_t>(text.size(), sp.From + sp.Length);
    if (line.Role == LineRole::Source && (sp.Marks & SpanIdentifier) != 0) {
      const std::string_view piece = text.substr(sp.From, end - sp.From);
      // An identifier that ends a full line may go on in the next piece: its pieces all link
      // to the whole identifier's entry, through a name of their own.
      const bool mayGoOn = end == text.size() && columns >= D.CharsPerLine;
      if (i == 0 && joins && D.ChainOpen) {
        D.Chains.back().second += piece;
        slot.Links.push_back({LinkKind::Named, D.Chains.back().first});
        D.ChainOpen = mayGoOn;
      } else if (mayGoOn) {
        const uint32_t name = NameNumber("C." + std::to_string(D.Chains.size()));
        D.Chains.emplace_back(name, std::string(piece));
        slot.Links.push_back({LinkKind::Named, name});
        D.ChainOpen = true;
      } else {
        slot.Links.push_back({LinkKind::Entry});
      }
      owns[i] = SpanLinked;
    } else if ((sp.Marks & SpanLineRef) != 0 && sp.Value > 0 && !D.LinePlaces.empty()) {
      const auto n = static_cast<std::size_t>(sp.Value);
      const RowPlace to = n < D.LinePlaces.size() ? D.LinePlaces[n] : D.LinePlaces.back();
      PageLink link{LinkKind::Row};
      link.Page = to.Page;
      link.Row = to.Row;
      slot.Links.push_back(link);
      owns[i] = SpanLinked | SpanQuietRule;
    }
  }
}

// Into the page's record; the codes its characters need are given out here.
void RecordLine(const PageLine& line) {
  ++D.Rows;
  if (line.Role != LineRole::Header && line.Role != LineRole::Blank) D.OnlyHeader = false;
  PageSlot& job = Making->Slots[Making->SlotCount];
  const std::string_view text = line.Text.substr(0, 0xFFFF);
  const std::size_t spans = std::min<std::size_t>(line.SpanCount, 255);
  const std::size_t need = 1 + span_codec::Measure(text, line.Spans, spans) + spans;
  if (job.RecordSize + need > job.Record.size())
    job.Record.resize(std::max(job.Record.size() * 2, job.RecordSize + need + 8192));
  char* p = job.Record.data() + job.RecordSize;
  auto* u = reinterpret_cast<unsigned char*>(p);
  char* owns = reinterpret_cast<char*>(
      span_codec::Encode(u + 1, line.SourceLine, text, line.Spans, spans));
  if (spans != 0) std::memset(owns, 0, spans);
  std::size_t codeBytes = 0;
  bool special = false;  // bytes other than printable ASCII outside the codes
  std::size_t at = 0;
  auto look = [&](std::size_t from, std::size_t to) {
    unsigned char any = 0;  // one pass the compiler can do many bytes at a time
    for (std::size_t i = from; i < to; ++i)
      any |= static_cast<unsigned char>(static_cast<unsigned char>(text[i]) - 0x20) >= 0x5F;
    special = special || any != 0;
  };
  for (std::size_t i = 0; i < spans; ++i) {
    const LineSpan& span = line.Spans[i];
    if ((span.Marks & SpanCode) != 0) {
      look(at, span.From);
      at = std::size_t{span.From} + span.Length;
      codeBytes += span.Length;
    }
  }
  look(at, text.size());
  uint8_t flags = 0;
  uint32_t columns = static_cast<uint32_t>(text.size() - codeBytes);
  if (special) {
    // The encoding rule reads the drawn bytes; the characters they show get their codes.
    std::string drawn;
    at = 0;
    for (std::size_t i = 0; i < spans; ++i) {
      if ((line.Spans[i].Marks & SpanCode) == 0) continue;
      drawn.append(text.substr(at, line.Spans[i].From - at));
      at = std::size_t{line.Spans[i].From} + line.Spans[i].Length;
    }
    drawn.append(text.substr(at));
    const bool utf8 = IsValidUtf8(drawn);
    if (utf8) flags |= LineUtf8;
    columns = 0;
    for (std::size_t i = 0; i < drawn.size(); ++columns) {
      const auto b = static_cast<unsigned char>(drawn[i]);
      if (utf8 && b >= 0x80) {
        AssignCode(DecodeUtf8(drawn, i));
        continue;
      }
      ++i;
      if ((b >= 0x20 && b < 0x7F) || b == 0) continue;
      if (Cp437Other[b] == NoCode) {
        const char32_t c = Cp437Char(b);
        AssignCode(c);
        Cp437Other[b] = CodeOf(c);
      }
    }
  }
  // A sheet's links stay within what its object stream can number.
  if (D.Links && Making->Slots[0].Links.size() + Making->Slots[1].Links.size() < 30000)
    NoteLinks(line, spans, columns, owns, flags);
  p[0] = static_cast<char>(flags);
  job.RecordSize += need;
  D.MaxColumns = std::max(D.MaxColumns, columns);
}

// The top of a row of a placed listing page, on its sheet.
double RowTop(const PagePlace& p, uint32_t row) {
  return p.Bottom + p.Scale * (p.ListHeight - (row - 1) * LinePitch());
}

// Where each listing page of the sheet lies on it: on a named paper each in its share of the
// room inside the margins, scaled down to fit it when it must, and centred there; to fit, the
// sheet is the pages and the margins.
void PlaceSlots(PageJob& job) {
  const uint32_t n = job.SlotCount;
  // The glyphs of the first and last lines may reach past them: the margins are kept from them.
  const double reach = D.Above + D.Below;
  double share = 0;  // the room across for each listing page
  if (D.PaperWidth <= 0) {
    job.Height = 0;
    for (uint32_t s = 0; s < n; ++s) {
      share = std::max(share, job.Slots[s].ListWidth);
      job.Height = std::max(job.Height, job.Slots[s].ListHeight + reach);
    }
    job.Width = share * D.PagesPerSheet + Margin * (D.PagesPerSheet + 1);
    job.Height += 2 * Margin;
  } else {
    job.Width = D.PaperWidth;
    job.Height = D.PaperHeight;
    share = (job.Width - Margin * (D.PagesPerSheet + 1)) / D.PagesPerSheet;
  }
  const double room = job.Height - 2 * Margin;
  for (uint32_t s = 0; s < n; ++s) {
    PageSlot& slot = job.Slots[s];
    PagePlace& place = slot.Place;
    const double high = slot.ListHeight + reach;
    place.Sheet = D.PageCount;
    // Written with three decimals, rounded down: rounded to the nearest, a page scaled to the
    // width of its share came out up to half a thousandth wider, past the margin. (A scale of a
    // hair below 1 from the sums of fit's sheet is 1.)
    place.Scale =
        std::floor(std::min({1.0, share / slot.ListWidth, room / high}) * 1000 + 1e-6) / 1000;
    place.Left = Margin + s * (share + Margin) + (share - slot.ListWidth * place.Scale) / 2;
    place.Bottom = Margin + (room - high * place.Scale) / 2 + D.Below * place.Scale;
    place.ListHeight = slot.ListHeight;
  }
}

// The sheet is full, or the document ends: it is placed and handed in to be drawn.
void FinishSheet() {
  if (Making == nullptr) return;
  PageJob& job = *Making;
  Making = nullptr;
  if (job.SlotCount == 0) return;  // taken, but nothing put on it: left for the next
  PlaceSlots(job);
  const std::size_t first = D.Places.size() - job.SlotCount;
  for (uint32_t s = 0; s < job.SlotCount; ++s) D.Places[first + s] = job.Slots[s].Place;
  // Its objects: the page, the content stream, and with links the object stream and the links.
  job.PageObject = D.NextObject;
  D.SheetObjects.push_back(job.PageObject);
  job.LinkCount = 0;
  for (uint32_t s = 0; s < job.SlotCount; ++s) {
    for (PageLink& link : job.Slots[s].Links) {
      if (link.Kind != LinkKind::Row) continue;
      // A line of this sheet or one before it: placed.
      const PagePlace& to = D.Places[link.Page];
      link.Object = D.SheetObjects[to.Sheet];
      link.X = to.Left;
      link.Y = RowTop(to, link.Row);
    }
    job.LinkCount += static_cast<uint32_t>(job.Slots[s].Links.size());
  }
  D.NextObject += 2 + (job.LinkCount > 0 ? 1 + job.LinkCount : 0);
  HandIn(job);
  ++D.PageCount;
}

// The listing page just ended is one of its sheet's.
void CommitSlot() {
  D.Held = false;
  ++Making->SlotCount;
  D.Places.emplace_back();
  if (Making->SlotCount == D.PagesPerSheet) FinishSheet();
}

// The page made: its size. A page that holds nothing but its header waits: the document
// leaves it out when nothing follows it.
void FinishDocumentPage(bool mayHold = true) {
  if (!D.InPage) return;
  D.InPage = false;
  // A page holds LinesPerPage lines of CharsPerLine columns; one that holds more (separators
  // past its end, a hand-edited narrow page) is made larger, and scaled like any other.
  PageSlot& slot = Making->Slots[Making->SlotCount];
  slot.ListWidth = std::max(D.CharsPerLine, D.MaxColumns) * Advance();
  slot.ListHeight = std::max(D.LinesPerPage, D.Rows) * LinePitch();
  const bool marked = D.MarksPlaced > 0 && D.Marks[D.MarksPlaced - 1].Page == D.Places.size();
  if (mayHold && D.OnlyHeader && !marked) {
    D.Held = true;
    return;
  }
  CommitSlot();
}

// --- finding the faces and the paper -----------------------------------------------------------

// A font file is a regular file that can be read (a FIFO in its place would hold the run).
bool Readable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// The size of a paper libpaper knows by that name, in points; false for a name it does not know.
bool LibpaperSize(const char* name, double& width, double& height) {
  bool found = false;
  if (const struct paper* p = paperinfo(name)) {
    if (paperpswidth(p) > 0 && paperpsheight(p) > 0) {
      width = paperpswidth(p);
      height = paperpsheight(p);
      found = true;
    }
  }
  return found;
}

// The paper, in points, as the sheet lies: the choice of the run, else the system's (libpaper),
// else A4; 0 for fit.
void ChoosePaper(double& width, double& height) {
  width = 595.276;
  height = 841.89;
  switch (PaperChoice) {
    case PaperFit:
      width = height = 0;
      return;
    case PaperLetter:
      width = 612;
      height = 792;
      break;
    case PaperLegal:
      width = 612;
      height = 1008;
      break;
    case PaperA4:
      break;
    default: {
      paperinit();
      if (PaperChoice == PaperNamed) {
        LibpaperSize(std::string(PaperName.View()).c_str(), width, height);
      } else if (char* name = systempapername()) {
        // Without a paper set anywhere, libpaper names its own default; the listing takes A4
        // then.
        LibpaperSize(name, width, height);
        std::free(name);
      }
      paperdone();
      break;
    }
  }
  const bool landscape =
      SheetChoice.Orientation == SheetLandscape ||
      (SheetChoice.Orientation == SheetUpright && SheetChoice.PagesPerSheet == 2);
  if (landscape != (width > height)) std::swap(width, height);
}

// --- the end of the document: fonts, outline, catalog, cross-reference table --------------------

void EmitCMapHead(std::string& out, const char* ordering, const char* name, int type) {
  out += "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n";
  AppendFormat(out, "/CIDSystemInfo << /Registry (Adobe) /Ordering (%s) /Supplement 0 >> def\n",
               ordering);
  AppendFormat(out, "/CMapName /%s def\n/CMapType %d def\n", name, type);
  out += "2 begincodespacerange\n<00> <7F>\n<8000> <FFFF>\nendcodespacerange\n";
}

void EmitCMapTail(std::string& out) {
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

// Code k's two bytes.
void AppendCode(std::string& out, std::size_t k) {
  AppendFormat(out, "<%04X>", static_cast<unsigned>(0x8000 + k));
}

void EmitEncoding() {
  std::string cmap;
  EmitCMapHead(cmap, "Identity", "TZOLM-Listing", 1);
  const std::size_t blocks = (Others.size() + 255) / 256;
  std::vector<std::string> ranges;
  ranges.push_back("<20> <7E> 32");
  for (std::size_t b = 0; b < blocks; ++b) {
    std::string r;
    AppendFormat(r, "<%04X> <%04X> %zu", static_cast<unsigned>(0x8000 + b * 256),
                 static_cast<unsigned>(0x8000 + b * 256 + 255), 128 + b * 256);
    ranges.push_back(r);
  }
  for (std::size_t i = 0; i < ranges.size(); i += 100) {
    const std::size_t n = std::min<std::size_t>(100, ranges.size() - i);
    AppendFormat(cmap, "%zu begincidrange\n", n);
    for (std::size_t j = 0; j < n; ++j) cmap += ranges[i + j] + "\n";
    cmap += "endcidrange\n";
  }
  EmitCMapTail(cmap);
  EmitStream(ObjEncoding,
             "/Type/CMap/CMapName/TZOLM-Listing/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/"
             "Supplement 0>>",
             cmap);
}

void EmitToUnicode() {
  std::string cmap;
  EmitCMapHead(cmap, "UCS", "Adobe-Identity-UCS", 2);
  cmap += "1 beginbfrange\n<20> <7E> <0020>\nendbfrange\n";
  for (std::size_t i = 0; i < Others.size(); i += 100) {
    const std::size_t n = std::min<std::size_t>(100, Others.size() - i);
    AppendFormat(cmap, "%zu beginbfchar\n", n);
    for (std::size_t k = i; k < i + n; ++k) {
      AppendCode(cmap, k);
      const char32_t c = Others[k];
      if (c >= 0x10000) {
        AppendFormat(cmap, " <%04X%04X>\n", static_cast<unsigned>(0xD800 + ((c - 0x10000) >> 10)),
                     static_cast<unsigned>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      } else {
        AppendFormat(cmap, " <%04X>\n", static_cast<unsigned>(c));
      }
    }
    cmap += "endbfchar\n";
  }
  EmitCMapTail(cmap);
  EmitStream(ObjToUnicode, "", cmap);
}

// Six capitals that tell this subset from another of the same face.
std::string SubsetTag(const Face& f) {
  uint32_t h = 2166136261u;
  for (uint16_t g : f.Glyphs) h = (h ^ g) * 16777619u;
  std::string tag;
  for (int i = 0; i < 6; ++i) {
    tag += static_cast<char>('A' + h % 26);
    h /= 26;
  }
  return tag;
}

// The face cut to the glyphs the document uses, the glyph numbers kept; false when it cannot be.
bool SubsetFace(const Face& f, std::string& bytes) {
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (input == nullptr) return false;
  hb_set_t* glyphs = hb_subset_input_glyph_set(input);
  hb_set_add(glyphs, 0);
  for (uint16_t g : f.Glyphs) hb_set_add(glyphs, g);
  hb_set_t* unicodes = hb_subset_input_unicode_set(input);
  hb_set_clear(unicodes);
  // What a PDF reader needs of the face: its outlines and metrics, no layout tables or hints.
  hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (hb_tag_t t :
       {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
        HB_TAG('k', 'e', 'r', 'n'), HB_TAG('h', 'd', 'm', 'x'), HB_TAG('V', 'D', 'M', 'X'),
        HB_TAG('L', 'T', 'S', 'H'), HB_TAG('g', 'a', 's', 'p')})
    hb_set_add(drop, t);
  hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
  hb_face_t* subset = hb_subset_or_fail(f.HbFace, input);
  hb_subset_input_destroy(input);
  if (subset == nullptr) return false;
  hb_blob_t* blob = hb_face_reference_blob(subset);
  unsigned length = 0;
  const char* data = hb_blob_get_data(blob, &length);
  bytes.assign(data, length);
  hb_blob_destroy(blob);
  hb_face_destroy(subset);
  return !bytes.empty();
}

void EmitFace(int index) {
  const Face& f = Faces[index];
  const uint32_t base = ObjFaces + FaceObjects * static_cast<uint32_t>(index);
  std::string font;
  if (!SubsetFace(f, font)) {
    // The whole face, when it cannot be cut.
    unsigned length = 0;
    const char* data = hb_blob_get_data(f.Blob, &length);
    font.assign(data, length);
  }
  const std::string name = SubsetTag(f) + "+" + f.PostScriptName;
  std::string dict;
  BeginObject(base);
  AppendFormat(dict,
               "<</Type/Font/Subtype/Type0/BaseFont/%s/Encoding %u 0 R/DescendantFonts[%u 0 "
               "R]/ToUnicode %u 0 R>>",
               name.c_str(), ObjEncoding, base + 1, ObjToUnicode);
  Emit(dict);
  EndObject();
  BeginObject(base + 1);
  dict.clear();
  // The fallback face's characters have their own widths (each is squeezed into its column as
  // it is drawn); every other is as wide as the main face's.
  const bool fallback = index == FallbackFace;
  AppendFormat(dict,
               "<</Type/Font/Subtype/CIDFontType2/BaseFont/%s/CIDSystemInfo<</Registry(Adobe)/"
               "Ordering(Identity)"
               "/Supplement 0>>/FontDescriptor %u 0 R/DW %d/CIDToGIDMap %u 0 R",
               name.c_str(), base + 2, StatedAdvance(fallback ? Faces[0] : f), base + 4);
  if (fallback) {
    dict += "/W[";
    for (std::size_t k = 0; k < FallbackWidth.size(); ++k)
      if (FallbackWidth[k] != 0) AppendFormat(dict, "%zu[%u]\n", 128 + k, FallbackWidth[k]);
    dict += ']';
  }
  dict += ">>";
  Emit(dict);
  EndObject();
  BeginObject(base + 2);
  dict.clear();
  AppendFormat(
      dict,
      "<</Type/FontDescriptor/FontName/%s/Flags %d/FontBBox[%d %d %d %d]/ItalicAngle 0/Ascent "
      "%d/Descent %d"
      "/CapHeight %d/StemV %d%s/FontFile2 %u 0 R>>",
      name.c_str(), (f.Bold ? 1 << 18 : 0) + 32 + (fallback ? 0 : 1),
      static_cast<int>(FontUnits(f, f.BBox[0])), static_cast<int>(FontUnits(f, f.BBox[1])),
      static_cast<int>(FontUnits(f, f.BBox[2])), static_cast<int>(FontUnits(f, f.BBox[3])),
      static_cast<int>(FontUnits(f, f.Ascender)), static_cast<int>(FontUnits(f, f.Descender)),
      static_cast<int>(FontUnits(f, f.CapHeight)), f.Bold ? 140 : 80,
      f.Bold ? "/FontWeight 700" : "", base + 3);
  Emit(dict);
  EndObject();
  std::string entries;
  AppendFormat(entries, "/Length1 %zu", font.size());
  EmitStream(base + 3, entries, font);
  std::string map;
  map.reserve((128 + Others.size()) * 2);
  for (uint16_t g : f.Glyphs) {
    map += static_cast<char>(g >> 8);
    map += static_cast<char>(g & 0xFF);
  }
  EmitStream(base + 4, "", map);
}

// The view of a row of a listing page: its sheet, the top of the row at the listing page's left.
void AppendView(std::string& out, uint32_t page, uint32_t row) {
  const PagePlace& p = D.Places[std::min<std::size_t>(page, D.Places.size() - 1)];
  AppendFormat(out, "[%u 0 R/XYZ ", D.SheetObjects[p.Sheet]);
  AppendNumber(out, p.Left);
  out += ' ';
  AppendNumber(out, RowTop(p, row));
  out += " null]";
}

void AppendDestination(std::string& out, uint32_t page, uint32_t row) {
  out += "/Dest";
  AppendView(out, page, row);
}

void EmitOutline() {
  const uint32_t first = D.NextObject;
  D.NextObject += static_cast<uint32_t>(D.Marks.size());
  const auto count = static_cast<uint32_t>(D.Marks.size());
  BeginObject(ObjOutlines);
  std::string dict = "<</Type/Outlines";
  if (count > 0)
    AppendFormat(dict, "/First %u 0 R/Last %u 0 R/Count %u", first, first + count - 1, count);
  Emit(dict + ">>");
  EndObject();
  for (uint32_t i = 0; i < count; ++i) {
    const MarkPlace& m = D.Marks[i];
    BeginObject(first + i);
    dict = "<</Title ";
    dict += TextString(m.Name);
    AppendFormat(dict, "/Parent %u 0 R", ObjOutlines);
    if (i > 0) AppendFormat(dict, "/Prev %u 0 R", first + i - 1);
    if (i + 1 < count) AppendFormat(dict, "/Next %u 0 R", first + i + 1);
    AppendDestination(dict, m.Page, m.Row);
    dict += ">>";
    Emit(dict);
    EndObject();
  }
}

// Where a link with no landing of its own goes: the start of the cross reference, else the first
// page.
RowPlace FallbackLanding() {
  for (const MarkPlace& m : D.Marks)
    if (m.Kind == ListingMark::CrossReference) return {m.Page, m.Row};
  return {0, 1};
}

// The named destinations the links go to: the entries of the index, the rows of the file tables,
// the cut identifiers (each the entry of the whole); a name with nowhere of its own to land
// lands where FallbackLanding says.
uint32_t EmitDestinations() {
  for (const auto& [name, text] : D.Chains) {
    const std::string entry = EntryDestination(text);
    auto found = D.NameOf.find(entry);
    if (found != D.NameOf.end()) D.Targets[name] = D.Targets[found->second];
  }
  // In their order, not the painters': the document is the same from run to run.
  std::vector<std::string> referenced(D.Referenced.begin(), D.Referenced.end());
  std::sort(referenced.begin(), referenced.end());
  for (std::string& name : referenced) NameNumber(std::move(name));
  const uint32_t number = D.NextObject++;
  BeginObject(number);
  Emit("<<");
  const RowPlace fallback = FallbackLanding();
  std::string text;
  for (std::size_t i = 0; i < D.Names.size(); ++i) {
    const RowPlace& at = D.Targets[i].Page == NoPage ? fallback : D.Targets[i];
    text += '/';
    text += D.Names[i];
    AppendView(text, at.Page, at.Row);
    text += '\n';
    if (text.size() > 60000) {
      Emit(text);
      text.clear();
    }
  }
  Emit(text);
  Emit(">>");
  EndObject();
  return number;
}

// The cross-reference stream: each object's place in the file or in its object stream, its
// table compressed as it is made.
void EmitCrossReference() {
  const uint32_t number = D.NextObject++;
  const uint64_t at = Position();
  NoteOffset(number, at);
  std::sort(Offsets.begin(), Offsets.end());
  std::sort(StreamRuns.begin(), StreamRuns.end(),
            [](const StreamRun& a, const StreamRun& b) { return a.First < b.First; });
  z_stream z{};
  deflateInit(&z, DeflateLevel);
  std::string packed, table;
  auto pack = [&](int flush) {
    z.next_in = reinterpret_cast<Bytef*>(table.data());
    z.avail_in = static_cast<uInt>(table.size());
    do {
      char out[65536];
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, flush);
      packed.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
    table.clear();
  };
  auto put = [&](int type, uint64_t field, unsigned index) {
    table += static_cast<char>(type);
    for (int shift = 32; shift >= 0; shift -= 8) table += static_cast<char>(field >> shift & 0xFF);
    table += static_cast<char>(index >> 8 & 0xFF);
    table += static_cast<char>(index & 0xFF);
    if (table.size() >= 65536) pack(Z_NO_FLUSH);
  };
  put(0, 0, 65535);
  std::size_t placed = 0, run = 0;
  for (uint32_t i = 1; i < number + 1; ++i) {
    while (placed < Offsets.size() && Offsets[placed].first < i) ++placed;
    while (run < StreamRuns.size() && StreamRuns[run].First + StreamRuns[run].Count <= i) ++run;
    if (placed < Offsets.size() && Offsets[placed].first == i) {
      put(1, Offsets[placed].second, 0);
    } else if (run < StreamRuns.size() && StreamRuns[run].First <= i) {
      const StreamRun& r = StreamRuns[run];
      put(2, r.Stream, r.FirstIndex + (i - r.First));
    } else {
      put(0, 0, 65535);
    }
  }
  pack(Z_FINISH);
  deflateEnd(&z);
  std::string dict;
  BeginObject(number);
  AppendFormat(dict,
               "<</Type/XRef/Size %u/W[1 5 2]/Root %u 0 R/Info %u 0 R/Length %zu/Filter/"
               "FlateDecode>>\nstream\n",
               number + 1, ObjCatalog, ObjInfo, packed.size());
  Emit(dict);
  Emit(packed);
  Emit("\nendstream");
  EndObject();
  std::string tail;
  AppendFormat(tail, "startxref\n%llu\n%%%%EOF\n", static_cast<unsigned long long>(at));
  Emit(tail);
}

void EmitTail() {
  EmitEncoding();
  EmitToUnicode();
  EmitFace(0);
  EmitFace(1);
  const bool fallback =
      std::any_of(FallbackWidth.begin(), FallbackWidth.end(), [](uint16_t w) { return w != 0; });
  if (fallback) EmitFace(FallbackFace);
  BeginObject(ObjResources);
  std::string dict;
  AppendFormat(dict, "<</Font<</F1 %u 0 R/F2 %u 0 R", ObjFaces, ObjFaces + FaceObjects);
  if (fallback) AppendFormat(dict, "/F3 %u 0 R", ObjFaces + 2 * FaceObjects);
  dict += ">>/ProcSet[/PDF/Text]>>";
  Emit(dict);
  EndObject();
  // The page tree: one level, its kids written as they are counted.
  BeginObject(ObjPages);
  Emit("<</Type/Pages/Kids[");
  std::string kids;
  for (uint32_t i = 0; i < D.PageCount; ++i) {
    AppendFormat(kids, "%u 0 R%s", D.SheetObjects[i], (i + 1) % 10 == 0 ? "\n" : " ");
    if (kids.size() > 60000) {
      Emit(kids);
      kids.clear();
    }
  }
  Emit(kids);
  dict.clear();
  AppendFormat(dict, "]/Count %u>>", D.PageCount);
  Emit(dict);
  EndObject();
  EmitOutline();
  const uint32_t dests = D.Names.empty() && D.Referenced.empty() ? 0 : EmitDestinations();
  BeginObject(ObjInfo);
  dict = "<</Title ";
  dict += TextString(ListingTitle(D.Title));
  dict += "/Creator(tz-olm 2.1)/Producer(tz-olm 2.1)";
  AppendFormat(dict, "/CreationDate(D:%04d%02d%02d)>>", D.Year, D.Month, D.Day);
  Emit(dict);
  EndObject();
  BeginObject(ObjCatalog);
  dict.clear();
  AppendFormat(dict, "<</Type/Catalog/Pages %u 0 R/Outlines %u 0 R%s", ObjPages, ObjOutlines,
               D.Marks.empty() ? "" : "/PageMode/UseOutlines");
  if (dests != 0) AppendFormat(dict, "/Dests %u 0 R", dests);
  Emit(dict + ">>");
  EndObject();
  EmitCrossReference();
}

// --- the back-end's calls ----------------------------------------------------------------------

bool Begin(const DocumentInfo& info, std::string_view outputPath) {
  std::string regular, bold, problem;
  if (!FindPdfFonts(regular, bold, problem)) RunTimeError(ErrFileNotFound, problem);
  if (!LoadFace(Faces[0], regular, false)) RunTimeError(ErrFileNotFound, "the font " + regular);
  if (!LoadFace(Faces[1], bold, true)) RunTimeError(ErrFileNotFound, "the font " + bold);
  D = Doc();
  // The links go to the cross reference and the tables, and come with them.
  D.Links = Settings.CrossReference;
  D.Color = SheetChoice.Color;
  D.Title = std::string(info.Title);
  D.Year = info.Year;
  D.Month = info.Month;
  D.Day = info.Day;
  // Values only a hand-edited settings file gives are taken as the printer would.
  D.Cpi = info.Cpi == 0 ? 10 : info.Cpi;
  D.Lpi = info.LinesPerInch == 0 ? 6 : info.LinesPerInch;
  D.LinesPerPage = info.LinesPerPage == 0 ? 1 : info.LinesPerPage;
  D.CharsPerLine = info.CharsPerLine == 0 ? 1 : info.CharsPerLine;
  D.PageBreaksHeaders = info.PageBreaksHeaders;
  ChoosePaper(D.PaperWidth, D.PaperHeight);
  D.PagesPerSheet = SheetChoice.PagesPerSheet == 2 ? 2 : 1;
  // The advance the document states (DW, whole thousandths of the size) times the size is
  // 1/Cpi inch, to well below a thousandth of a column over a line. A face that would be taller
  // than its line (10 characters per inch at 8 lines) keeps the line's height and is drawn
  // wider, as the printer's is.
  const double natural = Advance() * 1000 / StatedAdvance(Faces[0]);
  D.FontSize = std::min(natural, LinePitch());
  D.Stretch = 100 * natural / D.FontSize;
  char size[32];
  D.FontSizeText.assign(
      size, static_cast<std::size_t>(std::snprintf(size, sizeof size, "%.5f", D.FontSize)));
  const Face& face = Faces[0];
  const double descent = std::max(0.0, -FontUnits(face, face.Descender)) / 1000 * D.FontSize;
  D.Raise = std::max(0.0, (LinePitch() - D.FontSize) / 2) + std::min(descent, LinePitch() / 3);
  D.UnderlineThickness = FontUnits(face, face.UnderlineThickness) / 1000 * D.FontSize;
  for (const Face& f : Faces) {
    const double top = FontUnits(f, std::max(f.Ascender, f.BBox[3])) / 1000 * D.FontSize;
    const double bottom = -FontUnits(f, std::min(f.Descender, f.BBox[1])) / 1000 * D.FontSize;
    D.Above = std::max(D.Above, D.Raise + top - LinePitch());
    D.Below = std::max(D.Below, bottom - D.Raise);
  }
  D.UnderlineBelow = FontUnits(face, face.UnderlinePosition) / 1000 * D.FontSize;
  ResetCodes();

  Out = OutputFile();
  if (!BeginOutput(Out.File, outputPath)) return false;
  Out.Buffer.resize(1 << 20);
  Offsets.clear();
  StreamRuns.clear();
  Emit("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
  StartCompressor();
  return true;
}

void StartPage(uint32_t) { StartDocumentPage(); }

void PlaceMarks() {
  for (; D.MarksPlaced < D.Marks.size(); ++D.MarksPlaced) {
    D.Marks[D.MarksPlaced].Page = static_cast<uint32_t>(D.Places.size());
    D.Marks[D.MarksPlaced].Row = D.Rows + 1;
  }
}

void PutLine(const PageLine& line) {
  // One stream without page breaks is cut into pages here.
  if (!D.PageBreaksHeaders && D.Rows >= D.LinesPerPage) {
    FinishDocumentPage(false);
    StartDocumentPage();
  }
  if (D.MarksPlaced < D.Marks.size()) PlaceMarks();
  RecordLine(line);
}

void Mark(ListingMark mark, std::string_view name) {
  D.Marks.push_back(MarkPlace{mark, std::string(name), 0, 1});
  CloseChain();
  CloseEntryCut();
  if (mark == ListingMark::Table)
    D.FileTable = name.find("Unit File") != std::string_view::npos ||
                  name.find("Include File") != std::string_view::npos;
}

void EndPage() {
  if (D.MarksPlaced < D.Marks.size()) PlaceMarks();
  FinishDocumentPage();
}

bool End() {
  if (D.InPage) EndPage();
  // A page of nothing but its header at the end is left out.
  D.Held = false;
  FinishSheet();
  if (D.PageCount == 0) {
    // A document has at least one page.
    StartDocumentPage();
    FinishDocumentPage(false);
    FinishSheet();
  }
  WriteDonePages(true);
  while (C->Written < C->Filled) WriteDonePages(true);
  StopCompressor();
  CloseEntryCut();
  EmitTail();
  FlushOut();
  for (Face& f : Faces) ReleaseFace(f);
  if (FallbackConfig != nullptr) FcConfigDestroy(FallbackConfig);
  FallbackConfig = nullptr;
  Offsets = {};
  StreamRuns = {};
  if (Out.Err != 0) {
    const int err = Out.Err;
    AbandonReplacement(Out.File);
    errno = err;
    return false;
  }
  Out.Buffer.clear();
  Out.Buffer.shrink_to_fit();
  if (CommitReplacement(Out.File)) return true;
  if (Out.File.TargetRead) errno = 0;
  return false;
}

}  // namespace

const ListingBackend PdfBackend{Begin, StartPage, PutLine, Mark,   EndPage,
                                End,   nullptr,   nullptr, nullptr};

void SetPdfCompressionThreads(int threads) { WantedThreads = threads; }

namespace {

// The file of the face of that family and weight that fontconfig knows, or "".
std::string FontconfigFile(int weight) {
  std::string path;
  if (FcInit() == FcFalse) return path;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("DejaVu Sans Mono"));
  FcPatternAddInteger(pattern, FC_WEIGHT, weight);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* family = nullptr;
    FcChar8* file = nullptr;
    int found = -1;
    // fontconfig always offers something: only the family itself, in that weight, will do.
    if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
        FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
        FcPatternGetInteger(match, FC_WEIGHT, 0, &found) == FcResultMatch &&
        std::string_view(reinterpret_cast<const char*>(family)) == "DejaVu Sans Mono" &&
        found == weight)
      path = reinterpret_cast<const char*>(file);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return path;
}

}  // namespace

bool FindPdfFonts(std::string& regular, std::string& bold, std::string& problem) {
  // Debian's place first: no font configuration to read.
  regular = std::string(DebianFontDir) + "DejaVuSansMono.ttf";
  bold = std::string(DebianFontDir) + "DejaVuSansMono-Bold.ttf";
  if (!Readable(regular)) regular = FontconfigFile(FC_WEIGHT_REGULAR);
  if (!Readable(bold)) bold = FontconfigFile(FC_WEIGHT_BOLD);
  if (Readable(regular) && Readable(bold)) return true;
  const std::string& missing = Readable(regular) ? bold : regular;
  struct stat st;
  if (!missing.empty() && ::stat(missing.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    problem = "the font " + missing + " (not a regular file)";
    return false;
  }
  problem = Readable(regular) ? "the font DejaVu Sans Mono Bold" : "the font DejaVu Sans Mono";
  problem += " (Debian package fonts-dejavu-core)";
  return false;
}

bool PaperKnown(std::string_view name) {
  paperinit();
  double width = 0, height = 0;
  const bool known = LibpaperSize(std::string(name).c_str(), width, height);
  paperdone();
  return known;
}

std::string KnownPaperNames() {
  std::string names;
  paperinit();
  for (const struct paper* p = paperfirst(); p != nullptr; p = papernext(p)) {
    if (!names.empty()) names += ", ";
    names += papername(p);
  }
  paperdone();
  return names;
}
