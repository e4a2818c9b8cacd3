#include "listing/html_internal.h"

namespace html_page {

HtmlBackend::HtmlBackend(const HtmlOptions& options)
    : PartLimit(std::max<std::size_t>(options.PartLines, 1)),
      RunHook(options.RunHook),
      ReplayBytes(std::make_unique<LineBytes>()),
      InLineBytes(std::make_unique<LineBytes>()) {}

// A listing left without its End (a run cut short by an exception): no part of it is made any
// more, nothing of it stays.
HtmlBackend::~HtmlBackend() { Discard(); }

void HtmlBackend::AppendContents(std::string& out) {
  Put(out, "<nav id=\"contents\"><h1>");
  AppendText(out, ListingTitle(S.Title), IsValidUtf8(S.Title));
  Put(out, "</h1>\n<p>");
  AppendText(out, S.DateText, true);
  Put(out, "</p>\n<ol>\n");
  // A file is listed once, at its first start, with the times its lines begin (an include file
  // included again and again).
  std::map<std::string_view, std::size_t> starts;
  for (const MarkRecord& m : S.Marks)
    if (m.Kind == ListingMark::FileStart) ++starts[m.Name];
  std::set<std::string_view> listed;
  for (std::size_t i = 0; i < S.Marks.size(); ++i) {
    const MarkRecord& m = S.Marks[i];
    if (m.Kind == ListingMark::FileStart && !listed.insert(m.Name).second) continue;
    Put(out, "<li><a href=\"");
    out += Address(std::string(), m.File);
    Put(out, "#M");
    AppendNumber(out, static_cast<long>(i));
    Put(out, "\">");
    if (m.Kind == ListingMark::CrossReference) {
      Put(out, "Cross reference");
    } else {
      AppendText(out, m.Name, IsValidUtf8(m.Name));
    }
    Put(out, "</a>");
    if (m.Kind == ListingMark::FileStart) {
      if (const std::size_t times = starts[m.Name]; times > 1) {
        Put(out, " (");
        AppendNumber(out, static_cast<long>(times));
        Put(out, " times)");
      }
    }
    Put(out, "</li>\n");
  }
  Put(out, "</ol>\n");
  if (S.Split) {
    // The page's part begins at its first source line; one cut before any (parts shorter than
    // a page) begins with the contents.
    Put(out, "<p>Parts: <a href=\"#");
    if (S.PageFirstLine > 0) {
      Put(out, "L");
      AppendNumber(out, S.PageFirstLine);
    } else {
      Put(out, "contents");
    }
    Put(out, "\">1</a>");
    for (const std::string& f : S.FolderFiles) {
      Put(out, " <a href=\"");
      out += Address(std::string(), f);
      Put(out, "\">");
      out += f.substr(0, f.size() - 5);
      Put(out, "</a>");
    }
    Put(out, "</p>\n");
  }
  Put(out, "</nav>\n");
}

void HtmlBackend::Discard() {
  Makers.Finish();  // the parts handed on are closed by then
  if (S.Maker.Fd >= 0) ::close(S.Maker.Fd);
  S.Maker.Fd = -1;
  int named = FolderNamed;
  Unfinished.State.compare_exchange_strong(named, FolderNone);
  if (!S.RunFolder.empty()) {
    RemoveFolder(S.RunFolder);
    if (!S.FolderWasThere) ::rmdir(S.FolderPath.c_str());
  }
  if (S.RunLock >= 0) ::close(S.RunLock);
  S.RunLock = -1;
  if (S.Page.Fd >= 0) AbandonReplacement(S.Page);
  S.RunFolder.clear();
}

bool HtmlBackend::Finish() {
  CloseLines();
  // Separator links whose file has no row of its own (the table was full) land on the tables.
  if (S.Links && !S.Failed) {
    std::vector<std::string> missing;
    for (const std::string& name : S.SeparatorNames)
      if (S.FileAnchors.count(name) == 0) missing.push_back(name);
    if (!missing.empty()) {
      if (!S.TablesStarted && S.Split) StartFolderPart("tables.html");
      S.TablesStarted = true;
      std::string anchors;
      for (const std::string& name : missing) {
        Put(anchors, "<span id=\"F.");
        AppendAnchorName(anchors, name);
        Put(anchors, "\"></span>");
      }
      if (S.InLine) {
        *S.Maker.Out += anchors;
      } else {
        const auto size = static_cast<uint32_t>(anchors.size());
        AddRecord(CallBytes, &size, 4);
        S.Records += anchors;
      }
    }
  }
  if (!S.Failed && S.Split) EndPart(std::string());
  if (const int err = Makers.Finish(); err != 0) Fail(err);
  if (!S.Failed && !S.SourcePartFiles.empty()) {
    for (const EntryRun& run : S.EntryRuns) S.EntryKeys.push_back(NameKey(run.First));
    // The parts are settled on a few threads: the pass reads every byte of them.
    std::atomic<int> failure{0};
    ShareOnProcessors(S.SourcePartFiles.size(), [&](std::size_t i) {
      if (SettleFolderPart(S.SourcePartFiles[i])) return;
      int none = 0;  // the first failure is the one reported
      failure.compare_exchange_strong(none, errno != 0 ? errno : EIO);
    });
    if (failure.load() != 0) Fail(failure.load());
  }
  std::string page;
  if (!S.Failed) {
    page.reserve(S.First.size() + 4096);
    if (S.Split) {
      AppendHead(page, "", PartsMeta, S.RunName);
    } else {
      AppendHead(page, "");
    }
    AppendContents(page);
    static const std::string None;
    const std::string& next = S.Split ? S.FolderFiles.front() : None;
    AppendPartNav(page, std::string(), false, std::string(), next);
    Put(page, "<main>\n");
    AppendSettled(page, S.First);
    Put(page, "</main>\n");
    AppendPartNav(page, std::string(), false, std::string(), next);
    Put(page, "</body></html>\n");
    if (!WriteAll(S.Page.Fd, page)) Fail(errno);
  }
  // One rename puts the page in place, and with it the run's folder it names: until then the
  // old page stands with its own folder, which nothing here has touched.
  if (!S.Failed) {
    // From here a run cut short leaves its folder to the next run: the page may be in place.
    // An ending signal on another thread may have taken the folder first: it is being removed,
    // and a page naming it must not be put in place.
    if (RunHook != nullptr && S.Split) RunHook(HtmlRunPoint::PagePutting);
    int named = FolderNamed;
    if (!Unfinished.State.compare_exchange_strong(named, FolderNone) && named == FolderRemoving &&
        !S.RunFolder.empty())
      Fail(EINTR);
  }
  if (!S.Failed) {
    // The page goes in place while no other run's can (see ClearOldParts).
    const int parent =
        S.NoFolder ? -1 : ::open(S.FolderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent >= 0) ::flock(parent, LOCK_EX);
    if (CommitReplacement(S.Page)) {
      if (parent >= 0) ClearOldParts(parent);
      S.RunFolder.clear();  // named by the page in place
    } else {
      Fail(S.Page.TargetRead ? 0 : errno);
    }
    if (parent >= 0) ::close(parent);
  }
  const int err = S.Err;
  const bool ok = !S.Failed;
  LastFailedPlace = ok ? std::string() : S.FailedPlace;
  Discard();
  Reset();
  if (!ok) errno = err;
  return ok;
}

// A part maker's thread's own: its state and its line's bytes, kept from part to part.
struct PartMakers::Worker {
  PartMaker Maker;
  LineBytes Bytes;
};

PartMakers::PartMakers(HtmlBackend& owner) : Owner(owner) {}
PartMakers::~PartMakers() { Finish(); }

void PartMakers::Make(Worker& w, const PartJob& job) {
  // After a failure the listing is not kept: no more parts are made.
  if (Err.load() != 0) return;
  Owner.MakePart(w.Maker, w.Bytes, job);
  if (w.Maker.Err != 0) {
    int none = 0;
    Err.compare_exchange_strong(none, w.Maker.Err);
  }
  if (w.Maker.Fd >= 0) ::close(w.Maker.Fd);
  w.Maker.Fd = -1;
  // A part's bytes are many; the buffer is kept at the room of one write.
  if (w.Maker.Buf.capacity() > (512u << 10)) std::string().swap(w.Maker.Buf);
}

// Two processors fewer than there are, from one to four; none on one processor. The run's other
// threads wait on each other much of the time: on four processors a single maker held up the
// whole run.
static std::size_t MakerThreads() {
  const int processors = UsableProcessors();
  if (processors <= 1) return 0;
  return static_cast<std::size_t>(std::clamp(processors - 2, 1, 4));
}

bool PartMakers::Start() {
  if (!Started) {
    Started = true;
    Stop = false;
    Threads.Start(static_cast<int>(MakerThreads()), Run, this);
  }
  return Threads.Workers() != 0;
}

void PartMakers::Submit(PartJob& job) {
  if (!Start()) {
    if (Here == nullptr) Here = std::make_unique<Worker>();
    Make(*Here, job);
    job.Records.clear();
    return;
  }
  std::unique_lock<std::mutex> lock(Lock);
  while (Jobs.size() >= static_cast<std::size_t>(Threads.Workers()))
    Done.wait(lock);  // memory stays small
  Jobs.push_back(std::move(job));
  job = PartJob();
  if (!Spare.empty()) {
    job.Records.swap(Spare.back());
    Spare.pop_back();
  }
  Came.notify_one();
}

void PartMakers::Run(void* self) {
  auto* pool = static_cast<PartMakers*>(self);
  auto w = std::make_unique<Worker>();
  std::unique_lock<std::mutex> lock(pool->Lock);
  while (true) {
    while (pool->Jobs.empty() && !pool->Stop) pool->Came.wait(lock);
    if (pool->Jobs.empty()) return;
    PartJob job = std::move(pool->Jobs.front());
    pool->Jobs.pop_front();
    ++pool->Busy;
    lock.unlock();
    pool->Make(*w, job);
    job.Records.clear();
    lock.lock();
    --pool->Busy;
    if (pool->Spare.size() < 4) pool->Spare.push_back(std::move(job.Records));
    pool->Done.notify_all();
  }
}

void HtmlBackend::ReplayCalls() {
  if (CallsFill != 0) ReplayBlock(Calls.data(), CallsFill);
  CallsFill = 0;
}

void HtmlBackend::ReplayBlock(const unsigned char* data, std::size_t size) {
  const unsigned char* p = data;
  const unsigned char* end = data + size;
  PageLine line;
  S.KeptTo = data;
  while (p < end) {
    S.RecordAt = p;
    const unsigned char call = *p++;
    if (call == CallPutLine) {
      bool plain = false;
      p = ReadLine(p, line, plain, *ReplayBytes);
      TakeLine(line, plain);
    } else if (call == CallStartPage) {
      TakeStartPage(Load<uint32_t>(p));
    } else if (call == CallEndPage) {
      TakeEndPage();
    } else {
      const auto mark = static_cast<ListingMark>(*p++);
      const auto nameSize = Load<uint16_t>(p);
      TakeMark(mark, std::string_view(reinterpret_cast<const char*>(p), nameSize));
      p += nameSize;
    }
    // A part made here has made the record; a part gathered keeps it with the next ones.
    if (S.InLine) S.KeptTo = p;
  }
  S.RecordAt = nullptr;
  KeepRecords(end);  // the block is filled again
}

// The bytes of a CallPutLine record: their size, and where they are taken from. The record is
// [CallPutLine][role][continuation][name size: 2][blanks in front: 2][blanks at the end: 2]
// [plain], the line between its blanks with the spans (span_codec), and the file name.
struct LineRecord {
  std::string_view Whole;  // the text, cut to 1024
  std::size_t Front, Back, Name, Spans, Size;
  bool Plain;
};

constexpr std::size_t LineHeadBytes = 1 + 2 + 2 + 2 + 2 + 1;

static LineRecord MeasureLine(const PageLine& line) {
  LineRecord r;
  r.Whole = line.Text.substr(0, 1024);
  r.Front = BlanksInFront(r.Whole);
  r.Back = r.Front == r.Whole.size() ? 0 : BlanksAtEnd(r.Whole);
  const std::string_view text = r.Whole.substr(r.Front, r.Whole.size() - r.Front - r.Back);
  // Only a separator's file name is drawn.
  r.Name = line.Role == LineRole::Separator ? std::min<std::size_t>(line.FileName.size(), 1024) : 0;
  r.Spans = std::min<std::size_t>(line.SpanCount, String255Capacity + 1);
  r.Plain = IsPlainText(text);
  r.Size = LineHeadBytes + span_codec::Measure(text, line.Spans, r.Spans) + r.Name;
  return r;
}

static void StoreLine(const PageLine& line, const LineRecord& r, unsigned char* p) {
  *p++ = CallPutLine;
  *p++ = static_cast<unsigned char>(line.Role);
  *p++ = line.Continuation ? 1 : 0;
  const uint16_t sizes[3] = {static_cast<uint16_t>(r.Name), static_cast<uint16_t>(r.Front),
                             static_cast<uint16_t>(r.Back)};
  Store(p, sizes, sizeof sizes);
  *p++ = r.Plain ? 1 : 0;
  const std::string_view text = r.Whole.substr(r.Front, r.Whole.size() - r.Front - r.Back);
  p = span_codec::Encode(p, line.SourceLine, text, line.Spans, r.Spans);
  Store(p, line.FileName.data(), r.Name);
}

void HtmlBackend::ReleaseHeld() {
  if (!Holding) return;
  Holding = false;
  if (!Held.empty()) std::memcpy(Room(Held.size()), Held.data(), Held.size());
  Held.clear();
}

static bool KeepsPageHeld(LineRole role) {
  return role == LineRole::Header || role == LineRole::Blank;
}

void HtmlBackend::PutLine(const PageLine& line) {
  const LineRecord r = MeasureLine(line);
  if (Holding && KeepsPageHeld(line.Role)) {
    const std::size_t at = Held.size();
    Held.resize(at + r.Size);
    StoreLine(line, r, reinterpret_cast<unsigned char*>(Held.data() + at));
    return;
  }
  ReleaseHeld();
  StoreLine(line, r, Room(r.Size));
}


void HtmlBackend::StartPage(uint32_t pageNo) {
  ReleaseHeld();  // a page of only its header, yet not the last
  Holding = true;
  Held.push_back(static_cast<char>(CallStartPage));
  Held.append(reinterpret_cast<const char*>(&pageNo), sizeof pageNo);
}

void HtmlBackend::EndPage() {
  if (Holding) {
    Held.push_back(static_cast<char>(CallEndPage));
    return;
  }
  *Room(1) = CallEndPage;
}

void HtmlBackend::Mark(ListingMark mark, std::string_view name) {
  ReleaseHeld();
  const std::size_t n = std::min<std::size_t>(name.size(), 1024);
  unsigned char* p = Room(4 + n);
  *p++ = CallMark;
  *p++ = static_cast<unsigned char>(mark);
  const auto size = static_cast<uint16_t>(n);
  Store(p, &size, 2);
  Store(p, name.data(), n);
}

bool HtmlBackend::Begin(const DocumentInfo& info, std::string_view outputPath) {
  Holding = false;  // what a listing left without its End held
  Held.clear();
  return Open(info, outputPath);
}

bool HtmlBackend::End() {
  Holding = false;  // the last page held nothing but its header
  Held.clear();
  ReplayCalls();
  return Finish();
}

}  // namespace html_page

using namespace html_page;

std::unique_ptr<ListingBackend> MakeHtmlBackend(const HtmlOptions& options) {
  return std::make_unique<HtmlBackend>(options);
}

std::string HtmlRunFolder(std::string_view pagePath) {
  const std::string page(pagePath);
  const int fd = ::open(page.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  // The name stands in the first lines of the head.
  char head[1024];
  std::size_t n = 0;
  while (n < sizeof head) {
    const ssize_t got = ::read(fd, head + n, sizeof head - n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    n += static_cast<std::size_t>(got);
  }
  ::close(fd);
  const std::string_view text(head, n);
  const std::size_t at = text.find(PartsMeta);
  if (at == std::string_view::npos) return {};
  std::string_view name = text.substr(at + PartsMeta.size());
  name = name.substr(0, name.find('"'));
  if (!IsRunName(name)) return {};
  return HtmlPartsFolder(page) + "/" + std::string(name);
}

std::string HtmlPartsFolder(std::string_view outputPath) {
  std::string path(outputPath);
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
    std::string ext = path.substr(dot);
    for (char& c : ext)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (ext == ".HTM" || ext == ".HTML") path.resize(dot);
  }
  return path + "_parts";
}
