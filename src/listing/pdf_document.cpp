#include "listing/pdf_backend.h"

#include <unistd.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "listing/pdf_internal.h"
#include "listing/title.h"

namespace pdf_internal {

// --- the file ----------------------------------------------------------------------------------

void PdfDocument::WriteAll(const char* p, std::size_t n) {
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

void PdfDocument::FlushOut() {
  WriteAll(Out.Buffer.data(), Out.Fill);
  Out.Flushed += Out.Fill;
  Out.Fill = 0;
}

void PdfDocument::BeginObject(uint32_t number) {
  NoteOffset(number, Position());
  ObjectHead(number);
}

void PdfDocument::ObjectHead(uint32_t number) {
  char head[32];
  const int n = std::snprintf(head, sizeof head, "%u 0 obj\n", number);
  Emit(std::string_view(head, static_cast<std::size_t>(n)));
}

void PdfDocument::EndObject() { Emit("\nendobj\n"); }

void AppendFormat(std::string& out, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n > 0) out.append(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1));
}

libdeflate_compressor* NewCompressor() {
  libdeflate_compressor* z = libdeflate_alloc_compressor(DeflateLevel);
  if (z == nullptr) throw std::bad_alloc();
  return z;
}

// Compresses in into out, whose first `size` bytes it fills; out keeps its largest size, so that
// a buffer used page after page is neither zeroed nor grown again.
bool Deflate(libdeflate_compressor* z, std::string_view in, std::string& out, std::size_t& size) {
  const std::size_t bound = libdeflate_zlib_compress_bound(z, in.size());
  if (out.size() < bound) out.resize(bound);
  size = libdeflate_zlib_compress(z, in.data(), in.size(), out.data(), out.size());
  return size != 0;
}

// A stream object: the dictionary's entries (without Length and Filter) and the bytes, which
// are compressed here.
void PdfDocument::EmitStream(uint32_t number, std::string_view entries, std::string_view bytes) {
  libdeflate_compressor* z = NewCompressor();
  std::string packed;
  std::size_t size = 0;
  Deflate(z, bytes, packed, size);
  packed.resize(size);
  libdeflate_free_compressor(z);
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

namespace {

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

// --- the links of a page, noted with its lines ---

}  // namespace

// The number of a named destination (made on first use).
uint32_t PdfDocument::NameNumber(std::string name) {
  std::lock_guard<std::mutex> hold(NamesLock);
  auto [it, made] = D.NameOf.try_emplace(std::move(name), static_cast<uint32_t>(D.Names.size()));
  if (made) {
    D.Names.push_back(it->first);
    D.Targets.emplace_back();
  }
  return it->second;
}

// The named destination lands on the row (its first place only).
void PdfDocument::DefineName(std::string name, RowPlace at) {
  RowPlace& target = D.Targets[NameNumber(std::move(name))];
  if (target.Page == NoPage) target = at;
}

namespace {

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

}  // namespace

void PdfDocument::CloseChain() { D.ChainOpen = false; }

// The entry being cut ends: its name lands on its first line.
void PdfDocument::CloseEntryCut() {
  if (D.EntryCut.empty()) return;
  DefineName(EntryDestination(D.EntryCut), D.EntryCutAt);
  D.EntryCut.clear();
}

// The entries of the index and the rows of the file tables are where links land.
void PdfDocument::NoteLandings(const PageLine& line, RowPlace here) {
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
void PdfDocument::NoteLinks(const PageLine& line, std::size_t spans, uint32_t columns, char* owns,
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
  // A link to the row of listing line n (a declaration's, or a number's of the index and tables).
  auto rowOf = [&](int32_t n) {
    const auto at = static_cast<std::size_t>(n);
    const RowPlace to = at < D.LinePlaces.size() ? D.LinePlaces[at] : D.LinePlaces.back();
    PageLink link{LinkKind::Row};
    link.Page = to.Page;
    link.Row = to.Row;
    return link;
  };
  for (std::size_t i = 0; i < spans; ++i) {
    const LineSpan& sp = line.Spans[i];
    if ((sp.Marks & SpanCode) != 0 || sp.Length == 0 || sp.From >= text.size()) continue;
    const std::size_t end = std::min<std::size_t>(text.size(), sp.From + sp.Length);
    // A use whose declaration the run found goes to the declaring line's row (placed already:
    // a declaration comes before its uses), each piece of a cut one alike.
    const bool declared = line.Role == LineRole::Source &&
                          (sp.Marks & (SpanIdentifier | SpanLineRef)) ==
                              (SpanIdentifier | SpanLineRef) &&
                          sp.Value > 0 && !D.LinePlaces.empty();
    if (declared) {
      slot.Links.push_back(rowOf(sp.Value));
      owns[i] = SpanLinked;
      if (i == 0) D.ChainOpen = false;
    } else if (line.Role == LineRole::Source && (sp.Marks & SpanIdentifier) != 0) {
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
      } else if ((sp.Marks & SpanLineRef) != 0 && IsLateUse(sp.Value)) {
        // Resolved at the run's end: through a name that lands on the declaration's row, or
        // on the entry's; one name for the uses of a ticket (the same question, the same
        // name in the same place).
        const uint32_t ticket = LateTicket(sp.Value);
        if (ticket >= D.LateNames.size()) D.LateNames.resize(ticket + 1, UINT32_MAX);
        uint32_t& name = D.LateNames[ticket];
        if (name == UINT32_MAX) {
          name = NameNumber("U." + std::to_string(ticket));
          D.Lates.push_back({name, ticket, std::string(piece)});
        }
        slot.Links.push_back({LinkKind::Named, name});
      } else {
        slot.Links.push_back({LinkKind::Entry});
      }
      owns[i] = SpanLinked;
    } else if ((sp.Marks & SpanLineRef) != 0 && sp.Value > 0 && !D.LinePlaces.empty()) {
      slot.Links.push_back(rowOf(sp.Value));
      owns[i] = SpanLinked | SpanQuietRule;
    }
  }
}

// The view of a row of a listing page: its sheet, the top of the row at the listing page's left.
void PdfDocument::AppendView(std::string& out, uint32_t page, uint32_t row) {
  const PagePlace& p = D.Places[std::min<std::size_t>(page, D.Places.size() - 1)];
  AppendFormat(out, "[%u 0 R/XYZ ", D.SheetObjects[p.Sheet]);
  AppendNumber(out, p.Left);
  out += ' ';
  AppendNumber(out, RowTop(p, row));
  out += " null]";
}

void PdfDocument::AppendDestination(std::string& out, uint32_t page, uint32_t row) {
  out += "/Dest";
  AppendView(out, page, row);
}

void PdfDocument::EmitOutline() {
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
RowPlace PdfDocument::FallbackLanding() {
  for (const MarkPlace& m : D.Marks)
    if (m.Kind == ListingMark::CrossReference) return {m.Page, m.Row};
  return {0, 1};
}

// The named destinations the links go to: the entries of the index, the rows of the file tables,
// the cut identifiers (each the entry of the whole), the uses resolved at the run's end (their
// declaration's row, or their entry); a name with nowhere of its own to land
// lands where FallbackLanding says.
uint32_t PdfDocument::EmitDestinations() {
  for (const auto& [name, text] : D.Chains) {
    const std::string entry = EntryDestination(text);
    auto found = D.NameOf.find(entry);
    if (found != D.NameOf.end()) D.Targets[name] = D.Targets[found->second];
  }
  // In their order, not the painters': the document is the same from run to run.
  std::vector<std::string> referenced(D.Referenced.begin(), D.Referenced.end());
  std::sort(referenced.begin(), referenced.end());
  for (std::string& name : referenced) NameNumber(std::move(name));
  for (const Doc::LateLink& late : D.Lates) {
    const int32_t line = late.Ticket < D.LateAnswers.size() ? D.LateAnswers[late.Ticket] : 0;
    if (line > 0 && !D.LinePlaces.empty()) {
      const auto at = static_cast<std::size_t>(line);
      D.Targets[late.Name] = at < D.LinePlaces.size() ? D.LinePlaces[at] : D.LinePlaces.back();
    } else if (auto found = D.NameOf.find(EntryDestination(late.Text)); found != D.NameOf.end()) {
      D.Targets[late.Name] = D.Targets[found->second];
    }
  }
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

// --- the cross-reference stream ---

void XrefStream::Reset() {
  if (Started) deflateEnd(&Z);
  Started = false;
  Z = z_stream{};
  for (Entry& e : Low) e = Entry();
  Packed.clear();
  Fill = 0;
  std::memset(Before, 0, sizeof Before);
  First = true;
  Next = FirstFree;
  Adler = adler32(0, nullptr, 0);
  Length = 0;
}

// Row n of the table; n from FirstFree on comes after every number before it (a number not
// noted is a free object's).
void XrefStream::Note(uint32_t number, uint8_t type, uint64_t field, uint16_t index) {
  const Entry e{type, field, index};
  if (number < FirstFree) {
    Low[number] = e;
    return;
  }
  if (number < Next) return;  // noted already (nothing is written twice)
  while (Next < number) {
    PutRow(Entry());
    ++Next;
  }
  PutRow(e);
  ++Next;
}

// A row, as its difference from the row before (the filter Up: a sheet's links differ in their
// last byte alone, and deflate packs the runs of zeros at speed); the later part's first as it is.
void XrefStream::PutRow(const Entry& e) {
  if (Fill + 9 > sizeof Rows) Pack(Z_NO_FLUSH);
  unsigned char row[8] = {e.Type};
  for (int i = 0; i < 5; ++i) row[1 + i] = static_cast<unsigned char>(e.Field >> (32 - 8 * i));
  row[6] = static_cast<unsigned char>(e.Index >> 8);
  row[7] = static_cast<unsigned char>(e.Index);
  unsigned char* p = Rows + Fill;
  p[0] = First ? 0 : 2;
  for (int i = 0; i < 8; ++i) {
    p[1 + i] = static_cast<unsigned char>(First ? row[i] : row[i] - Before[i]);
    Before[i] = row[i];
  }
  First = false;
  Fill += 9;
}

void XrefStream::Pack(int flush) {
  if (!Started) {
    // A raw deflate stream: the zlib stream's head and check are put around both parts.
    if (deflateInit2(&Z, DeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::bad_alloc();
    Started = true;
  }
  Adler = adler32(Adler, Rows, static_cast<uInt>(Fill));
  Length += Fill;
  Z.next_in = Rows;
  Z.avail_in = static_cast<uInt>(Fill);
  do {
    unsigned char out[65536];
    Z.next_out = out;
    Z.avail_out = sizeof out;
    deflate(&Z, flush);
    Packed.append(reinterpret_cast<const char*>(out), sizeof out - Z.avail_out);
  } while (Z.avail_out == 0);
  Fill = 0;
}

std::string XrefStream::Finish(uint32_t size) {
  if (Next < size) Note(size - 1, 0, 0, 65535);  // the numbers not noted are free
  Pack(Z_FINISH);
  // The rows below FirstFree, from row 0 (a free object's), the first against a row of zeros.
  unsigned char low[FirstFree * 9];
  unsigned char before[8] = {};
  for (uint32_t n = 0; n < FirstFree; ++n) {
    const Entry& e = n == 0 ? Entry() : Low[n];
    unsigned char row[8] = {e.Type};
    for (int i = 0; i < 5; ++i) row[1 + i] = static_cast<unsigned char>(e.Field >> (32 - 8 * i));
    row[6] = static_cast<unsigned char>(e.Index >> 8);
    row[7] = static_cast<unsigned char>(e.Index);
    low[9 * n] = 2;
    for (int i = 0; i < 8; ++i) {
      low[9 * n + 1 + i] = static_cast<unsigned char>(row[i] - before[i]);
      before[i] = row[i];
    }
  }
  z_stream z{};
  if (deflateInit2(&z, DeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
  unsigned char head[2 * sizeof low + 64];
  z.next_in = low;
  z.avail_in = sizeof low;
  z.next_out = head;
  z.avail_out = sizeof head;
  deflate(&z, Z_SYNC_FLUSH);  // ends on a byte, and not as the last block
  const std::size_t headSize = sizeof head - z.avail_out;
  deflateEnd(&z);
  const uLong check =
      adler32_combine(adler32(adler32(0, nullptr, 0), low, sizeof low), Adler, Length);
  std::string out = "\x78\x01";  // deflate with a 32 KB window, the fastest level
  out.append(reinterpret_cast<const char*>(head), headSize);
  out += Packed;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((check >> shift) & 0xFF);
  Reset();
  return out;
}

// The cross-reference stream: each object's place in the file or in its object stream.
void PdfDocument::EmitCrossReference() {
  const uint32_t number = D.NextObject++;
  const uint64_t at = Position();
  NoteOffset(number, at);
  const std::string packed = Xref.Finish(number + 1);
  std::string dict;
  ObjectHead(number);
  AppendFormat(dict,
               "<</Type/XRef/Size %u/W[1 5 2]/Root %u 0 R/Info %u 0 R/Length %zu/Filter/"
               "FlateDecode/DecodeParms<</Predictor 12/Columns 8>>>>\nstream\n",
               number + 1, ObjCatalog, ObjInfo, packed.size());
  Emit(dict);
  Emit(packed);
  Emit("\nendstream");
  EndObject();
  std::string tail;
  AppendFormat(tail, "startxref\n%llu\n%%%%EOF\n", static_cast<unsigned long long>(at));
  Emit(tail);
}

void PdfDocument::EmitTail() {
  EmitEncoding();
  EmitToUnicode();
  EmitFace(0);
  EmitFace(1);
  const bool fallback = std::any_of(Fonts.FallbackWidth.begin(), Fonts.FallbackWidth.end(),
                                    [](uint16_t w) { return w != 0; });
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

}  // namespace pdf_internal
