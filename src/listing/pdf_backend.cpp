#include "listing/pdf_backend.h"

#include <paper.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "listing/pdf_internal.h"
#include "listing/title.h"
#include "platform/processors.h"
#include "platform/run_error.h"
#include "platform/text_file.h"
#include "settings/session.h"

namespace pdf_internal {

// --- the lines of a page, on the making thread -------------------------------------------------

void PdfDocument::StartDocumentPage() {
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

// Into the page's record; the codes its characters need are given out here.
void PdfDocument::RecordLine(const PageLine& line) {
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
  char* owns =
      reinterpret_cast<char*>(span_codec::Encode(u + 1, line.SourceLine, text, line.Spans, spans));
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
        Fonts.AssignCode(DecodeUtf8(drawn, i));
        continue;
      }
      ++i;
      if ((b >= 0x20 && b < 0x7F) || b == 0) continue;
      if (Fonts.Cp437Other[b] == NoCode) {
        const char32_t c = Cp437Char(b);
        Fonts.AssignCode(c);
        Fonts.Cp437Other[b] = Fonts.CodeOf(c);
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

// Where each listing page of the sheet lies on it: on a named paper each in its share of the
// room inside the margins, scaled down to fit it when it must, and centred there; to fit, the
// sheet is the pages and the margins. Two pages stand side by side, or on fit's upright sheet
// one above the other (the first on top).
void PdfDocument::PlaceSlots(PageJob& job) {
  const uint32_t n = job.SlotCount;
  const uint32_t across = D.Stacked ? 1 : D.PagesPerSheet;
  const uint32_t down = D.Stacked ? D.PagesPerSheet : 1;
  // The glyphs of the first and last lines may reach past them: the margins are kept from them.
  const double reach = D.Above + D.Below;
  double share = 0, tall = 0;  // the room across and down for each listing page
  if (D.PaperWidth <= 0) {
    for (uint32_t s = 0; s < n; ++s) {
      share = std::max(share, job.Slots[s].ListWidth);
      tall = std::max(tall, job.Slots[s].ListHeight + reach);
    }
    job.Width = share * across + Margin * (across + 1);
    job.Height = tall * down + Margin * (down + 1);
  } else {
    job.Width = D.PaperWidth;
    job.Height = D.PaperHeight;
    share = (job.Width - Margin * (across + 1)) / across;
    tall = (job.Height - Margin * (down + 1)) / down;
  }
  for (uint32_t s = 0; s < n; ++s) {
    PageSlot& slot = job.Slots[s];
    PagePlace& place = slot.Place;
    const double high = slot.ListHeight + reach;
    const uint32_t column = D.Stacked ? 0 : s, row = D.Stacked ? s : 0;
    place.Sheet = D.PageCount;
    // Written with three decimals, rounded down: rounded to the nearest, a page scaled to the
    // width of its share came out up to half a thousandth wider, past the margin. (A scale of a
    // hair below 1 from the sums of fit's sheet is 1.)
    place.Scale =
        std::floor(std::min({1.0, share / slot.ListWidth, tall / high}) * 1000 + 1e-6) / 1000;
    place.Left = Margin + column * (share + Margin) + (share - slot.ListWidth * place.Scale) / 2;
    const double cellBottom = job.Height - (Margin + row * (tall + Margin) + tall);
    place.Bottom = cellBottom + (tall - high * place.Scale) / 2 + D.Below * place.Scale;
    place.ListHeight = slot.ListHeight;
  }
}

// The sheet is full, or the document ends: it is placed and handed in to be drawn.
void PdfDocument::FinishSheet() {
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
void PdfDocument::CommitSlot() {
  D.Held = false;
  ++Making->SlotCount;
  D.Places.emplace_back();
  if (Making->SlotCount == D.PagesPerSheet) FinishSheet();
}

// The page made: its size. A page that holds nothing but its header waits: the document
// leaves it out when nothing follows it.
void PdfDocument::FinishDocumentPage(bool mayHold) {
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

namespace {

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
  switch (Options().PaperChoice) {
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
      if (Options().PaperChoice == PaperNamed) {
        LibpaperSize(std::string(Options().PaperName.View()).c_str(), width, height);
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
  const bool landscape = Options().SheetChoice.Orientation == SheetLandscape ||
                         (Options().SheetChoice.Orientation == SheetUpright &&
                          Options().SheetChoice.PagesPerSheet == 2);
  if (landscape != (width > height)) std::swap(width, height);
}

}  // namespace

// --- the back-end's calls ----------------------------------------------------------------------

bool PdfDocument::Begin(const DocumentInfo& info, std::string_view outputPath) {
  std::string regular, bold, problem;
  if (!FindPdfFonts(regular, bold, problem)) RunTimeError(ErrFileNotFound, problem);
  if (!LoadFace(Fonts.Faces[0], regular, false))
    RunTimeError(ErrFileNotFound, "the font " + regular);
  if (!LoadFace(Fonts.Faces[1], bold, true)) RunTimeError(ErrFileNotFound, "the font " + bold);
  D = Doc();
  // The links go to the cross reference and the tables, and come with them.
  D.Links = Settings().CrossReference;
  D.Color = Options().SheetChoice.Color;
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
  D.PagesPerSheet = Options().SheetChoice.PagesPerSheet == 2 ? 2 : 1;
  // fit's sheet takes the shape of its pages: upright, two stand one above the other. (One
  // page's sheet is that page's shape whichever way it is asked for: turned, it would only
  // turn the text.)
  D.Stacked = D.PaperWidth <= 0 && D.PagesPerSheet == 2 &&
              Options().SheetChoice.Orientation == SheetPortrait;
  // The advance the document states (DW, whole thousandths of the size) times the size is
  // 1/Cpi inch, to well below a thousandth of a column over a line. A face that would be taller
  // than its line (10 characters per inch at 8 lines) keeps the line's height and is drawn
  // wider, as the printer's is.
  const double natural = Advance() * 1000 / StatedAdvance(Fonts.Faces[0]);
  D.FontSize = std::min(natural, LinePitch());
  D.Stretch = 100 * natural / D.FontSize;
  char size[32];
  D.FontSizeText.assign(
      size, static_cast<std::size_t>(std::snprintf(size, sizeof size, "%.5f", D.FontSize)));
  const Face& face = Fonts.Faces[0];
  const double descent = std::max(0.0, -FontUnits(face, face.Descender)) / 1000 * D.FontSize;
  D.Raise = std::max(0.0, (LinePitch() - D.FontSize) / 2) + std::min(descent, LinePitch() / 3);
  D.UnderlineThickness = FontUnits(face, face.UnderlineThickness) / 1000 * D.FontSize;
  for (const Face& f : Fonts.Faces) {
    const double top = FontUnits(f, std::max(f.Ascender, f.BBox[3])) / 1000 * D.FontSize;
    const double bottom = -FontUnits(f, std::min(f.Descender, f.BBox[1])) / 1000 * D.FontSize;
    D.Above = std::max(D.Above, D.Raise + top - LinePitch());
    D.Below = std::max(D.Below, bottom - D.Raise);
  }
  D.UnderlineBelow = FontUnits(face, face.UnderlinePosition) / 1000 * D.FontSize;
  Fonts.ResetCodes();

  Out = OutputFile();
  if (!BeginOutput(Out.File, outputPath)) return false;
  Out.Buffer.resize(1 << 20);
  Xref.Reset();
  Emit("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
  StartCompressor();
  return true;
}

void PdfDocument::StartPage(uint32_t) { StartDocumentPage(); }

void PdfDocument::PlaceMarks() {
  for (; D.MarksPlaced < D.Marks.size(); ++D.MarksPlaced) {
    D.Marks[D.MarksPlaced].Page = static_cast<uint32_t>(D.Places.size());
    D.Marks[D.MarksPlaced].Row = D.Rows + 1;
  }
}

void PdfDocument::PutLine(const PageLine& line) {
  // One stream without page breaks is cut into pages here.
  if (!D.PageBreaksHeaders && D.Rows >= D.LinesPerPage) {
    FinishDocumentPage(false);
    StartDocumentPage();
  }
  if (D.MarksPlaced < D.Marks.size()) PlaceMarks();
  RecordLine(line);
}

void PdfDocument::Mark(ListingMark mark, std::string_view name) {
  D.Marks.push_back(MarkPlace{mark, std::string(name), 0, 1});
  CloseChain();
  CloseEntryCut();
  if (mark == ListingMark::Table)
    D.FileTable = name.find("Unit File") != std::string_view::npos ||
                  name.find("Include File") != std::string_view::npos;
}

void PdfDocument::EndPage() {
  if (D.MarksPlaced < D.Marks.size()) PlaceMarks();
  FinishDocumentPage();
}

bool PdfDocument::End() {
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
  Fonts.Release();
  Xref.Reset();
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

}  // namespace pdf_internal

using namespace pdf_internal;

namespace {

// The run's back-end: its calls go to its document's.
class PdfRun final : public ListingBackend {
 public:
  explicit PdfRun(int painters) : Doc(painters) {}
  bool Begin(const DocumentInfo& info, std::string_view path) override {
    return Doc.Begin(info, path);
  }
  void StartPage(uint32_t pageNo) override { Doc.StartPage(pageNo); }
  void PutLine(const PageLine& line) override { Doc.PutLine(line); }
  void Mark(ListingMark mark, std::string_view name) override { Doc.Mark(mark, name); }
  void EndPage() override { Doc.EndPage(); }
  bool End() override { return Doc.End(); }
  void SettleLateUses(std::vector<int32_t> answers) override {
    Doc.SettleLateUses(std::move(answers));
  }

 private:
  PdfDocument Doc;
};

}  // namespace

std::unique_ptr<ListingBackend> MakePdfBackend(int painters) {
  return std::make_unique<PdfRun>(painters);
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
