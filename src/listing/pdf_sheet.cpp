#include "listing/pdf_backend.h"

#include <cstdio>
#include <exception>

#include "listing/pdf_internal.h"
#include "platform/processors.h"

namespace pdf_internal {

// The start of a listing page's drawing: its place on the sheet, the face, the line pitch, and
// the text position above its first line.
void PdfDocument::BeginSlot(Painter& pt, const PageSlot& slot) {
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

namespace {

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

// Ends the open string with its show; end: the line's last, else one that an operator follows.
char* CloseShow(char* p, LineState& ls, bool end = false) {
  if (ls.Open) {
    p = Put(p, ls.First ? (end ? ")'" : ")' ") : (end ? ")Tj" : ")Tj "));
    ls.First = false;
    ls.Open = false;
  }
  return p;
}

}  // namespace

// Puts the characters of text[i, stop) into the open string; column counts them. A character
// of the fallback face is shown in it, squeezed into its column.
char* PdfDocument::PutRun(Painter& pt, char* p, LineState& ls, const RecordedLine& line,
                          std::size_t& i, std::size_t stop, uint32_t& column) {
  const std::string_view text = line.Text;
  while (i < stop) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F) {
      p = PutCodeByte(p, b);
      ++i;
    } else if (line.Utf8() && b >= 0x80) {
      uint16_t fallback = 0;
      const int32_t k = Fonts.CodeOf(DecodeUtf8(text, i), fallback);
      if (fallback == 0) {
        p = PutOther(p, k);
      } else {
        pt.Body.Done(p);
        p = pt.Body.Room(160 + 4 * (stop - i));
        p = CloseShow(p, ls);
        std::string show = "/F3 ";
        show += pt.FontSizeText;
        show += " Tf ";
        AppendNumber(show, D.Stretch * StatedAdvance(Fonts.Faces[0]) / fallback);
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
      p = PutOther(p, Fonts.Cp437Other[b]);
      ++i;
    }
    ++column;
  }
  return p;
}

// The text matrix at the column of the row's base line: slanted or upright.
char* PdfDocument::PutTextMatrix(Painter& pt, char* p, bool slanted, uint32_t column,
                                 uint32_t row) {
  std::string m = slanted ? "1 0 0.2 1 " : "1 0 0 1 ";
  AppendNumber(m, column * Advance());
  m += ' ';
  AppendNumber(m, pt.FirstBase - (row - 1) * LinePitch());
  m += " Tm";
  return Put(p, m);
}

// The face, the colour and the slant of the run about to be drawn at column.
char* PdfDocument::SetRunStyle(Painter& pt, char* p, LineState& ls, uint8_t marks, uint32_t column,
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
void PdfDocument::DrawLine(Painter& pt, const RecordedLine& line, uint32_t row) {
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
// the links to lines (half as thick, in a pale blue that prints as a light grey). They are drawn
// in a space of a column across and a line's pitch up, from the rule under the row above the
// first, so that each one's place and length are whole numbers.
void PdfDocument::DrawRules(Painter& pt, const PageSlot& slot, const std::vector<Underline>& under,
                            bool quiet) {
  if (under.empty()) return;
  const double thickness = D.UnderlineThickness * (quiet ? 0.5 : 1);
  char head[160], height[32];
  const int headSize = std::snprintf(
      head, sizeof head, "q %s%.6g 0 0 %.6g 0 %.6g cm\n", quiet ? "0.55 0.65 0.85 rg " : "",
      Advance(), LinePitch(),
      slot.ListHeight + D.Raise + D.UnderlineBelow - thickness);  // the font gives the top
  const int heightSize =
      std::snprintf(height, sizeof height, " %.4g re\n", thickness / LinePitch());
  if (headSize <= 0 || heightSize <= 0) return;
  char* p = pt.Body.Room(static_cast<std::size_t>(headSize) +
                         under.size() * (3 * 11 + static_cast<std::size_t>(heightSize)) + 8);
  p = Put(p, std::string_view(head, static_cast<std::size_t>(headSize)));
  for (const Underline& u : under) {
    p = PutUnsigned(p, u.From);
    p = Put(p, " -");
    p = PutUnsigned(p, u.Row);
    *p++ = ' ';
    p = PutUnsigned(p, u.To - u.From);
    p = Put(p, std::string_view(height, static_cast<std::size_t>(heightSize)));
  }
  p = Put(p, "f Q\n");
  pt.Body.Done(p);
}

namespace {

// The bytes a name holds as they are: printable ASCII but the delimiters and #.
struct NameBytes {
  bool Plain[256] = {};
  constexpr NameBytes() {
    for (int c = 0x21; c < 0x7F; ++c) Plain[c] = true;
    for (const char* d = "#()<>[]{}/%"; *d != 0; ++d) Plain[static_cast<unsigned char>(*d)] = false;
  }
};
constexpr NameBytes NameByte;

}  // namespace

// A name of the document: # and the bytes a name cannot hold as #XX, put at p (at most three
// bytes for each).
char* PutPdfName(char* p, std::string_view bytes) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    if (NameByte.Plain[c]) {
      *p++ = static_cast<char>(c);
    } else {
      *p++ = '#';
      *p++ = Hex[c >> 4];
      *p++ = Hex[c & 15];
    }
  }
  return p;
}

void AppendPdfName(std::string& out, std::string_view bytes) {
  const std::size_t size = out.size();
  out.resize(size + 3 * bytes.size());
  out.resize(static_cast<std::size_t>(PutPdfName(out.data() + size, bytes) - out.data()));
}

// The destination name of the index entry of an identifier: its text in capitals, cut as the
// cross reference cuts names (at most EntryNameRoom bytes).
char* PutEntryName(char* p, std::string_view identifier) {
  char name[MaxEntryName];
  const std::size_t n = std::min<std::size_t>(identifier.size(), sizeof name);
  for (std::size_t i = 0; i < n; ++i) {
    const char c = identifier[i];
    name[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  *p++ = 'I';
  *p++ = '.';
  return PutPdfName(p, std::string_view(name, n));
}

void AppendEntryName(std::string& out, std::string_view identifier) {
  const std::size_t size = out.size();
  out.resize(size + EntryNameRoom);
  out.resize(static_cast<std::size_t>(PutEntryName(out.data() + size, identifier) - out.data()));
}

namespace {

// The entry is one of those the painter's links go to (the recent names by their hash spare
// most of the set's look-ups).
void NoteReferenced(Painter& pt, std::string_view name) {
  std::string& recent = pt.Recent[std::hash<std::string_view>{}(name) % std::size(pt.Recent)];
  if (recent == name) return;
  pt.Referenced.emplace(name);
  recent = name;
}

}  // namespace

// The link annotations of a listing page, each an object of the sheet's object stream, with its
// number and place in the stream's table: the area the painter drew it in, no border, where it
// goes.
void PdfDocument::AddLinkObjects(Painter& pt, const PageSlot& slot) {
  const PagePlace& at = slot.Place;
  // Each link has its area (one of none would be an empty one: the page names them all).
  static const LinkArea None{1, 0, 0, {}};
  for (std::size_t i = 0; i < slot.Links.size(); ++i) {
    const PageLink& link = slot.Links[i];
    const LinkArea& area = i < pt.LinkAreas.size() ? pt.LinkAreas[i] : None;
    char* t = pt.Table.Room(2 * 20 + 2);
    t = PutUnsigned(t, pt.NextLink++);
    *t++ = ' ';
    t = PutUnsigned(t, pt.Objects.Size - pt.ObjectsStart);
    *t++ = ' ';
    pt.Table.Done(t);
    std::string_view name;
    if (link.Kind == LinkKind::Named) {
      std::lock_guard<std::mutex> hold(NamesLock);
      pt.Name = D.Names[link.Name];
      name = pt.Name;
    }
    // The numbers at most 24 bytes each, the words under 60.
    char* p = pt.Objects.Room(7 * 24 + 60 + std::max(name.size(), EntryNameRoom));
    const double top = at.Bottom + at.Scale * (slot.ListHeight - (area.Row - 1) * LinePitch());
    p = Put(p, "<</Subtype/Link/Rect[");
    // A tenth of a point is near enough for where a click lands.
    p = PutNumber(p, at.Left + at.Scale * area.From * Advance(), 1);
    *p++ = ' ';
    p = PutNumber(p, top - at.Scale * LinePitch(), 1);
    *p++ = ' ';
    p = PutNumber(p, at.Left + at.Scale * area.To * Advance(), 1);
    *p++ = ' ';
    p = PutNumber(p, top, 1);
    p = Put(p, "]/Border[0 0 0]/Dest");
    if (link.Kind == LinkKind::Row) {
      // The view's corner to a tenth of a point too: the row is 9 points high at 8 lines an
      // inch.
      *p++ = '[';
      p = PutUnsigned(p, link.Object);
      p = Put(p, " 0 R/XYZ ");
      p = PutNumber(p, link.X, 1);
      *p++ = ' ';
      p = PutNumber(p, link.Y, 1);
      p = Put(p, " null]");
    } else if (link.Kind == LinkKind::Entry) {
      *p++ = '/';
      char* nameStart = p;
      p = PutEntryName(p, area.Text);
      NoteReferenced(pt, std::string_view(nameStart, static_cast<std::size_t>(p - nameStart)));
    } else {
      *p++ = '/';
      p = Put(p, name);
    }
    p = Put(p, ">>\n");
    pt.Objects.Done(p);
  }
}

namespace {

// The page's dictionary but its annotations and its end.
void AppendPageHead(std::string& out, const PageJob& job) {
  out += "<</Type/Page/Parent 2 0 R/MediaBox[0 0 ";
  AppendNumber(out, job.Width);
  out += ' ';
  AppendNumber(out, job.Height);
  AppendFormat(out, "]/Resources 3 0 R/Contents %u 0 R", job.PageObject + 1);
}

// The page with its links (the objects after its content stream and object stream), put
// through a pointer: an index page names a thousand.
void PutPageWithLinks(Bytes& out, std::string& head, const PageJob& job) {
  head.clear();
  AppendPageHead(head, job);
  head += "/Annots[";
  out.Add(head);
  char* p = out.Room(std::size_t{job.LinkCount} * 16 + 4);
  for (uint32_t i = 0; i < job.LinkCount; ++i) {
    p = PutUnsigned(p, job.PageObject + 3 + i);
    p = Put(p, (i + 1) % 16 == 0 ? " 0 R\n" : " 0 R ");
  }
  out.Done(Put(p, "]>>\n"));
}

}  // namespace

// The content stream of the sheet: for each listing page the lines as text, then the underline
// rules; compressed into the job. With links, the page and its links as an object stream too:
// the objects are put behind room for the table of their numbers and places, which is put just
// in front of them at the end.
void PdfDocument::Paint(Painter& pt, PageJob& job) {
  pt.Body.Size = 0;
  pt.Objects.Size = 0;
  pt.Table.Size = 0;
  if (job.LinkCount > 0) {
    pt.ObjectsStart = (2 * 20 + 2) * (std::size_t{job.LinkCount} + 1);
    pt.Objects.Room(pt.ObjectsStart);
    pt.Objects.Size = pt.ObjectsStart;
    char* t = pt.Table.Room(24);
    t = PutUnsigned(t, job.PageObject);
    pt.Table.Done(Put(t, " 0 "));
    PutPageWithLinks(pt.Objects, pt.Name, job);
    pt.NextLink = job.PageObject + 3;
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
    const std::size_t table = pt.Table.Size;
    char* start = pt.Objects.Data.data() + pt.ObjectsStart - table;
    std::memcpy(start, pt.Table.Data.data(), table);
    job.ObjectsFirst = table;
    const std::size_t size = pt.Objects.Size - (pt.ObjectsStart - table);
    Deflate(pt.Z, std::string_view(start, size), job.Objects, job.ObjectsSize);
  }
}

void PdfDocument::StartPainter(Painter& pt) {
  pt.FontSizeText = D.FontSizeText;
  pt.Z = NewCompressor();
}

void PdfDocument::PaintLoop() {
  Painter pt;
  StartPainter(pt);
  std::unique_lock<std::mutex> held(C->Lock);
  while (true) {
    C->Work.wait(held, [this] { return C->Stop || C->Taken < C->Filled; });
    if (C->Taken == C->Filled) break;
    PageJob& job = C->Jobs[C->Taken++ % JobRing];
    held.unlock();
    Paint(pt, job);
    held.lock();
    job.Done = true;
    C->Finished.notify_all();
  }
  libdeflate_free_compressor(pt.Z);
  D.Referenced.merge(pt.Referenced);  // under the lock
}

void PdfDocument::WritePage(const PageJob& job) {
  std::string dict;
  const uint32_t stream = job.PageObject + 2;
  if (job.LinkCount > 0) Xref.InStream(job.PageObject, stream, 0);
  if (job.LinkCount == 0) {
    BeginObject(job.PageObject);
    AppendPageHead(dict, job);
    dict += ">>";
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
  BeginObject(stream);
  dict.clear();
  AppendFormat(dict, "<</Type/ObjStm/N %u/First %zu/Length %zu/Filter/FlateDecode>>\nstream\n",
               job.LinkCount + 1, job.ObjectsFirst, job.ObjectsSize);
  Emit(dict);
  Emit(std::string_view(job.Objects.data(), job.ObjectsSize));
  Emit("\nendstream");
  EndObject();
  for (uint32_t i = 0; i < job.LinkCount; ++i) Xref.InStream(job.PageObject + 3 + i, stream, 1 + i);
}

// Writes the finished pages at the head of the ring; with wait, the oldest one whatever it takes.
void PdfDocument::WriteDonePages(bool wait) {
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

PageJob& PdfDocument::FreeJob() {
  if (C->Filled - C->Written == JobRing) WriteDonePages(true);
  return C->Jobs[C->Filled % JobRing];
}

void PdfDocument::HandIn(PageJob& job) {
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

void PdfDocument::StartCompressor() {
  C = new Compressor;
  StartPainter(C->Own);
  int threads = WantedThreads;
  // A painter for every processor besides the making thread's, up to 4; none on one processor,
  // where the making thread paints each page as it is handed in (fewer, or none, too when a
  // thread cannot be made).
  if (threads < 0) threads = std::min(4, UsableProcessors() - 1);
  C->Painters.Start(
      threads, [](void* self) { static_cast<PdfDocument*>(self)->PaintLoop(); }, this);
}

PdfDocument::~PdfDocument() { StopCompressor(); }

void PdfDocument::StopCompressor() {
  if (C == nullptr) return;
  {
    std::lock_guard<std::mutex> held(C->Lock);
    C->Stop = true;
  }
  C->Work.notify_all();
  C->Painters.Join();
  libdeflate_free_compressor(C->Own.Z);
  D.Referenced.merge(C->Own.Referenced);
  delete C;
  C = nullptr;
}

}  // namespace pdf_internal
