#include "listing/html_internal.h"
#include "settings/session.h"

namespace html_page {

// The records of the block being read from KeptTo up to `to` go to the part in hand's, in one
// copy: a part's lines come as a run of the block's records, most of a block or several. A part
// made here has made them already.
void HtmlBackend::KeepRecords(const unsigned char* to) {
  if (to == nullptr) return;
  if (!S.InLine && to > S.KeptTo)
    S.Records.append(reinterpret_cast<const char*>(S.KeptTo),
                     static_cast<std::size_t>(to - S.KeptTo));
  S.KeptTo = to;
}

// Ends the part in hand; next is the one after it. The page's part stays in memory; a folder
// part made here is written now, one whose records were gathered goes to a part maker.
void HtmlBackend::EndPart(const std::string& next) {
  if (S.CurFile.empty()) {
    FinishChain(S.Maker);
    ClosePre(S.Maker);
    return;
  }
  if (S.InLine) {
    EndFolderMaker(S.Maker, next);
    if (S.Maker.Err != 0) Fail(S.Maker.Err);
    return;
  }
  KeepRecords(S.RecordAt);
  PartJob job;
  job.Records.swap(S.Records);
  job.Extras.swap(S.Extras);
  job.Path = S.RunFolder + "/" + S.CurFile;
  job.Name = S.CurFile;
  job.Prev = S.PrevFile;
  job.Next = next;
  job.Phase = S.PartPhase;
  job.Titles.swap(S.PartTitles);
  S.PartTitles.clear();
  job.Snapshot = S.PartDecls;
  if (job.Snapshot) {
    job.Listed = S.Listed;
    job.LineRuns = S.LineRuns;
  }
  S.RefsOut = S.RefsOut || S.PartRefs;
  Makers.Submit(job);
  S.Records.swap(job.Records);
  S.Extras.clear();
  if (const int err = Makers.Error(); err != 0) Fail(err);
}

// The lines from here on go to a new file of the folder: their records are gathered, and the
// part is made when it is complete.
void HtmlBackend::StartFolderPart(const std::string& name) {
  if (S.Failed) return;
  std::string previous = S.CurFile;
  S.Split = true;
  if (!MakeFolder()) return;
  EndPart(name);
  if (S.Failed) return;
  Unfinished.SourceParts.store(S.SourceParts);
  Unfinished.XrefParts.store(S.XrefParts);
  S.CurFile = name;
  S.FolderFiles.push_back(name);
  S.PartLines = 0;
  S.PartLinks = 0;
  S.PrevFile = std::move(previous);
  S.PartPhase = S.Phase;
  S.PartRefs = false;
  S.PartDecls = false;
  S.PartTitles.clear();
  S.Records.clear();
  S.Extras.clear();
  // Without a thread to make it on, the part is made here as its lines come, as the page's is.
  S.InLine = !Makers.Start();
  if (S.InLine &&
      !BeginFolderMaker(S.Maker, S.RunFolder + "/" + name, name, S.PrevFile, S.Phase, nullptr))
    Fail(S.Maker.Err);
}

// The part in hand is full: of lines, or of links.
bool HtmlBackend::PartFull(std::size_t slack) {
  if (S.NoFolder) return false;
  return S.PartLines >= PartLimit + slack || S.PartLinks >= PartLimit + slack;
}

void HtmlBackend::NextSourcePart() {
  if (S.SourceParts >= MaxPartNumber) return;
  ++S.SourceParts;
  const std::string name = PartName('p', S.SourceParts);
  StartFolderPart(name);
  S.SourcePartFiles.push_back(name);
}

void HtmlBackend::AddRecord(unsigned char kind, const void* bytes, std::size_t size) {
  KeepRecords(S.RecordAt);
  S.Records += static_cast<char>(kind);
  if (size != 0) S.Records.append(static_cast<const char*>(bytes), size);
}

// A line the page writer put; its record is kept with the part's (KeepRecords).
void HtmlBackend::TakeLine(const PageLine& line, bool plain) {
  if (S.Failed) return;
  if (S.ChainOpen && line.Role != LineRole::Header && line.Role != LineRole::Blank &&
      line.Role != LineRole::Separator && !ContinuesIdentifier(line))
    S.ChainOpen = false;
  uint8_t anchor = AnchorNone;
  if (line.Role == LineRole::Header || line.Role == LineRole::Separator) {
    if (line.Role == LineRole::Separator && S.Links)
      S.SeparatorNames.insert(std::string(line.FileName));
  } else if (line.Role == LineRole::Source && !line.Continuation) {
    if (S.Phase == Stage::Source && PartFull(300) && !S.ChainOpen) NextSourcePart();
    if (line.SourceLine > S.LastAnchor) {
      S.LastAnchor = line.SourceLine;
      NoteListed(line.SourceLine);
      anchor = AnchorLine;
      if (S.PageFirstLine == 0 && S.CurFile.empty()) S.PageFirstLine = line.SourceLine;
    }
  } else if (line.Role == LineRole::Xref) {
    // A name pending from a piece of blanks begins this one. A piece that begins with a number
    // holds an entry's line numbers instead: with a name column wider than the page, a line of
    // numbers wraps as blanks and then the numbers, and no name begins with a digit.
    const std::string_view piece = PieceName(line.Text);
    const bool onPiece =
        line.Continuation && S.EntryPending && !piece.empty() && (piece[0] < '0' || piece[0] > '9');
    const std::string_view entry = onPiece ? piece : EntryOf(line.Text, line.Continuation);
    S.EntryPending = false;
    if (!S.EntryCut.empty()) {
      // The rest of a cut name begins the piece after it.
      if (line.Continuation && line.Text.size() > 10) {
        std::string_view rest = line.Text.substr(10);
        rest = rest.substr(0, rest.find(' '));
        S.EntryCut += rest;
        if (S.EntryRunCut) S.EntryRuns.back().First = EntryName(S.EntryCut);
        // Cut again, or whole.
        if (rest.size() != line.Text.size() - 10) S.EntryCut.clear();
      } else {
        S.EntryCut.clear();
      }
    }
    if (IsBlankEntryStart(line.Text, line.Continuation)) {
      // The entry begins here, its name in the next piece: a part is cut before it.
      if (PartFull() && S.XrefParts < MaxPartNumber) StartFolderPart(PartName('x', ++S.XrefParts));
      S.EntryPending = true;
    } else if (!entry.empty()) {
      std::string name = EntryName(entry);
      if (!onPiece && PartFull() && S.XrefParts < MaxPartNumber) {
        StartFolderPart(PartName('x', ++S.XrefParts));
      }
      S.EntryRunCut = S.EntryRuns.empty() || S.EntryRuns.back().File != S.CurFile;
      if (S.EntryRunCut) S.EntryRuns.push_back({std::move(name), S.CurFile});
      anchor = onPiece ? AnchorEntry | AnchorOnPiece : AnchorEntry;
      // The name may go on in the next piece: its anchor is made whole then.
      if (entry.size() + (onPiece ? 10 : 5) == line.Text.size()) {
        anchor |= AnchorCut;
        S.EntryCut = std::string(entry);
      }
    } else if (!line.Continuation && PartFull(300) && S.XrefParts < MaxPartNumber) {
      // An entry longer than a part goes on in the next one.
      StartFolderPart(PartName('x', ++S.XrefParts));
    }
  } else if (line.Role == LineRole::Table && S.FileTable && !line.Continuation) {
    std::string name(TableFileOf(line));
    if (!name.empty() && S.FileAnchors.insert(std::move(name)).second) anchor = AnchorFile;
  }
  if (S.Failed) return;
  ++S.PartLines;
  if (line.Role != LineRole::Header && line.Role != LineRole::Separator) {
    const LineLinks links = CountLinks(line, S.Links);
    S.PartLinks += links.Count;
    S.PartRefs = S.PartRefs || links.Lines;
    // A folder part's entry links past the source read the entries' runs, which grow with the
    // cross reference: the part is made here, in the lines' order.
    if (links.Entries && !S.CurFile.empty() && S.Phase != Stage::Source) GoInLine();
  }
  if (S.InLine) {
    MakeLine(S.Maker, line, anchor, plain);
    FlushMaker(S.Maker, false);
    return;
  }
  S.Extras += static_cast<char>(anchor);
}

void HtmlBackend::Reset() {
  S.~HtmlState();
  new (&S) HtmlState();
}

bool HtmlBackend::Open(const DocumentInfo& info, std::string_view outputPath) {
  Discard();  // a listing left without its End: no part of it is made any more, nothing stays
  Reset();
  S.Title = std::string(info.Title);
  S.DateText = std::string(info.DateText);
  S.LinesPerPage = info.LinesPerPage < 10 ? 10 : info.LinesPerPage;
  S.PrintStyle = PrintStyle(S.LinesPerPage, info.CharsPerLine);
  S.LineNumbers = Settings().LineNumbers;
  S.Links = Settings().CrossReference;
  // Named as the text listing is: an existing file under any letter case is the one replaced.
  S.OutPath = ResolveForCreate(outputPath);
  if (S.OutPath.empty()) {
    errno = ENOENT;
    return false;
  }
  // The page's temporary file is made now, so that a directory that cannot be written is
  // reported before the run.
  if (!BeginReplacement(S.Page, S.OutPath)) return false;
  // The folder goes beside the file the page's bytes go to (a symbolic link's target), which
  // its links are relative to; a device or FIFO has no place beside it.
  S.NoFolder = S.Page.Direct;
  S.FolderPath = HtmlPartsFolder(S.Page.Target);
  struct stat folder;
  S.FolderWasThere = ::lstat(S.FolderPath.c_str(), &folder) == 0;
  AppendUrlName(S.PageUrl, BaseOf(S.Page.Target));
  S.First.reserve(1 << 20);
  S.Maker.Out = &S.First;
  return true;
}

void HtmlBackend::TakeStartPage(uint32_t) {
  // A part never begins inside a cut identifier: its links are made whole in this part.
  if (S.Phase == Stage::Source && PartFull() && !S.ChainOpen) NextSourcePart();
}

void HtmlBackend::TakeEndPage() {
  if (S.InLine) ClosePre(S.Maker);  // else its maker reads the call
}

// The end of the lines of the part in hand: its cut identifier made whole, its <pre> closed.
void HtmlBackend::CloseLines() {
  S.ChainOpen = false;
  if (S.InLine) {
    FinishChain(S.Maker);
    ClosePre(S.Maker);
  } else {
    AddRecord(CallClose);
  }
}

void HtmlBackend::TakeMark(ListingMark mark, std::string_view name) {
  if (S.Failed) return;
  // The chain ends here; in a part cut here, with the part.
  S.ChainOpen = false;
  if (S.InLine) FinishChain(S.Maker);
  if (mark == ListingMark::CrossReference) {
    S.Phase = Stage::Xref;
    if (S.Split && S.XrefParts < MaxPartNumber) StartFolderPart(PartName('x', ++S.XrefParts));
  } else if (mark == ListingMark::Table) {
    if (!S.TablesStarted) {
      S.TablesStarted = true;
      if (S.Split) StartFolderPart("tables.html");
    }
    S.Phase = Stage::Tables;
    S.FileTable = name.find("Unit File") != std::string_view::npos ||
                  name.find("Include File") != std::string_view::npos;
  }
  if (S.Failed) return;
  const auto number = static_cast<uint32_t>(S.Marks.size());
  if (S.InLine) {
    MakeMark(S.Maker, S.Phase, number);
    // A file's lines begin under a separator heading, but the main file's (the first mark): it
    // has a heading for the screen readers alone.
    if (mark == ListingMark::FileStart && number == 0 && S.CurFile.empty()) {
      Put(*S.Maker.Out, "<h2 class=\"sr\">");
      AppendText(*S.Maker.Out, name, IsValidUtf8(name));
      Put(*S.Maker.Out, "</h2>\n");
    }
  } else {
    char bytes[5] = {static_cast<char>(S.Phase)};
    std::memcpy(bytes + 1, &number, 4);
    S.Extras.append(bytes, sizeof bytes);
  }
  S.Marks.push_back({mark, std::string(name), S.CurFile});
}

// The part in hand is made here from now on: its records so far first.
void HtmlBackend::GoInLine() {
  if (S.InLine) return;
  KeepRecords(S.RecordAt);  // the records before the one being read, which is made here
  S.InLine = true;
  if (!BeginFolderMaker(S.Maker, S.RunFolder + "/" + S.CurFile, S.CurFile, S.PrevFile, S.PartPhase,
                        nullptr)) {
    Fail(S.Maker.Err);
    return;
  }
  S.Maker.Titles.swap(S.PartTitles);
  S.PartTitles.clear();
  MakeRecords(S.Maker, *InLineBytes, S.Records, S.Extras);
  S.Records.clear();
  S.Extras.clear();
}

}  // namespace html_page
