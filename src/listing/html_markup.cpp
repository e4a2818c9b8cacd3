#include "listing/html_internal.h"

namespace html_page {

// --- the page's frame --------------------------------------------------------------------------

// The page's style: light colours, dark ones where the reader prefers them, and for print the
// light ones kept, the navigation hidden, and every listing page on a sheet of its own in a type
// small enough for its lines and columns (PrintStyle). The listing scrolls sideways in its
// <main>, not the page. The kinds of text: c a comment, d a directive, s a string, n a number.
constexpr std::string_view Style =
    ":root{color-scheme:light dark}"
    "body{margin:1em 1.5em;background:#fff;color:#111;font-family:monospace}"
    "main{overflow-x:auto}"
    "pre{margin:0;font:inherit;line-height:1.3}"
    ".hd,h2.sep{font:inherit;line-height:1.3;white-space:pre;margin:0;color:#555}"
    ".hd{margin-top:1em;padding-top:.3em;border-top:1px solid #bbb;font-weight:bold}"
    ".sr{position:absolute;width:1px;height:1px;overflow:hidden;clip-path:inset(50%);"
    "white-space:nowrap}"
    "a{color:inherit;text-decoration:none}"
    "a[href]{color:#1f4e99}a[href]:hover{text-decoration:underline}a.ln{color:inherit}"
    ":target{background:#fff3a0}"
    ".c{color:#5f6b78;font-style:italic}.d{color:#7a3e9d}.s{color:#0d7034}.n{color:#a34f00}"
    "nav{font-family:sans-serif;font-size:.9em;margin:.5em 0}"
    "nav h1,body>h1{font-family:sans-serif;font-size:1.2em;margin:.2em 0}nav li{margin:.1em 0}"
    "@media (prefers-color-scheme:dark){"
    "body{background:#16181d;color:#d9dce0}.hd,h2.sep{color:#9aa1a9}.hd{border-top-color:#474c55}"
    "a[href]{color:#8fb8f6}a.ln{color:inherit}:target{background:#4d4418}"
    ".c{color:#939ca7}.d{color:#d0a6f5}.s{color:#86d98f}.n{color:#f2a561}}"
    "@media print{"
    "*{-webkit-print-color-adjust:exact;print-color-adjust:exact}"
    "nav,body>h1{display:none}main{overflow:visible}"
    "body{margin:0;background:#fff;color:#000}.hd,h2.sep{color:#333}a[href],a.ln{color:inherit}"
    ".hd{break-before:page;margin:0;padding:0;border:0}pre{break-inside:avoid}"
    ".c{color:#5f6b78}.d{color:#7a3e9d}.s{color:#0d7034}.n{color:#a34f00}}";

// The type of a printed sheet: a listing page of lines by columns in a size that fits it
// (a character is 0.6 of the type wide, a line 1.3 high) on the smaller of A4 and letter with a
// margin of 12 mm, at most 10 points.
std::string PrintStyle(int lines, int columns) {
  constexpr double Margin = 12 / 25.4 * 72;  // points
  const double width = 8.27 * 72 - 2 * Margin;
  const double height = 11 * 72 - 2 * Margin;
  double size =
      std::min({10.0, width / (0.6 * std::max(columns, 1)), height / (1.3 * std::max(lines, 1))});
  size = static_cast<double>(static_cast<int>(size * 10)) / 10;  // down to a tenth
  char text[160];
  std::snprintf(text, sizeof text, "@page{margin:12mm}@media print{body{font-size:%.1fpt}}", size);
  return text;
}

// The head of a file; the page of a split listing names its run's folder in it (runName).
void HtmlBackend::AppendHead(std::string& out, std::string_view subtitle, std::string_view meta,
                             std::string_view value) {
  out += HeadStart;
  if (!meta.empty()) {
    out += meta;
    out += value;
    Put(out, "\">\n");
  }
  Put(out, "<title>");
  AppendText(out, ListingTitle(S.Title), IsValidUtf8(S.Title));
  out += subtitle;
  Put(out, "</title>\n<style>");
  out += Style;
  out += S.PrintStyle;
  Put(out, "</style></head>\n<body>\n");
}

void ClosePre(PartMaker& m) {
  if (!m.InPre) return;
  Put(*m.Out, "</pre>\n");
  m.InPre = false;
}

void HtmlBackend::OpenPre(PartMaker& m) {
  if (m.InPre && m.PreLines >= S.LinesPerPage) ClosePre(m);
  if (m.InPre) return;
  Put(*m.Out, "<pre>");
  m.InPre = true;
  m.PreLines = 0;
}

void HtmlBackend::AppendNextLink(std::string& out, const std::string& from,
                                 const std::string& next) {
  if (next.empty()) return;
  Put(out, " | <a rel=\"next\" href=\"");
  out += Address(from, next);
  Put(out, "\">Next</a>");
}

std::string PartName(char kind, int n) {
  char name[] = "?0000.html";
  name[0] = kind;
  PutPartNumber(name + 1, n);
  return name;
}

// The links at the top and at the bottom of the part from: the contents, the part before it
// (none for the page) and the part after it (none for the last). nextAt, when given: where a
// link to the next part goes in out, for a part whose next is not known yet.
void HtmlBackend::AppendPartNav(std::string& out, const std::string& from, bool hasPrev,
                                const std::string& prev, const std::string& next,
                                std::size_t* nextAt) {
  Put(out, "<nav class=\"parts\"><a href=\"");
  out += Address(from, "");
  Put(out, "#contents\">Contents</a>");
  if (hasPrev) {
    Put(out, " | <a rel=\"prev\" href=\"");
    out += Address(from, prev);
    Put(out, "\">Previous</a>");
  }
  if (nextAt != nullptr) *nextAt = out.size();
  AppendNextLink(out, from, next);
  Put(out, "</nav>\n");
}

// A folder part's bytes go out in large writes, but not while a cut name's link or anchor may
// still be rewritten; all: the rest.
void FlushMaker(PartMaker& m, bool all) {
  if (m.Fd < 0 || (!all && (m.Buf.size() < (256u << 10) || !m.ChainLinks.empty() ||
                            !m.EntryCut.empty() || m.NextLinkAt != SIZE_MAX)))
    return;
  if (m.Err == 0 && !WriteAll(m.Fd, m.Buf)) m.Err = errno;
  m.Buf.clear();
}

// A fresh m for the folder part name at path (made now), which follows prev; next: the part
// after it, or nullptr while that is not known (the part is then kept whole in memory, until
// its end says).
bool HtmlBackend::BeginFolderMaker(PartMaker& m, const std::string& path, const std::string& name,
                                   const std::string& prev, Stage phase, const std::string* next) {
  ResetMaker(m);
  m.CurFile = name;
  m.Phase = phase;
  // The program is ending and its folder being removed.
  if (Unfinished.State.load() == FolderRemoving) {
    m.Err = EINTR;
    return false;
  }
  m.Fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (m.Fd < 0) {
    m.Err = errno;
    return false;
  }
  std::string sub = " (";
  sub += name.substr(0, 5);
  Put(sub, ")");
  AppendHead(m.Buf, sub, PartOfMeta, S.PageUrl);
  Put(m.Buf, "<h1>");
  AppendText(m.Buf, ListingTitle(S.Title), IsValidUtf8(S.Title));
  m.Buf += sub;
  Put(m.Buf, "</h1>\n");
  static const std::string None;
  AppendPartNav(m.Buf, m.CurFile, true, prev, next != nullptr ? *next : None,
                next != nullptr ? nullptr : &m.NextLinkAt);
  Put(m.Buf, "<main>\n");
  m.Prev = prev;
  return true;
}

// Ends the folder part m makes, written and closed; next is the one after it, if any.
void HtmlBackend::EndFolderMaker(PartMaker& m, const std::string& next) {
  if (m.Fd < 0) return;
  FinishChain(m);
  ClosePre(m);
  Put(m.Buf, "</main>\n");
  if (m.NextLinkAt != SIZE_MAX) {
    std::string link;
    AppendNextLink(link, m.CurFile, next);
    m.Buf.insert(m.NextLinkAt, link);
    m.NextLinkAt = SIZE_MAX;
  }
  AppendPartNav(m.Buf, m.CurFile, true, m.Prev, next);
  Put(m.Buf, "</body></html>\n");
  FlushMaker(m, true);
  if (::close(m.Fd) != 0 && m.Err == 0) m.Err = errno;
  m.Fd = -1;
}

// The listed line a reference to line n lands on: n, or the nearest listed line before it.
int32_t HtmlBackend::ListedLine(PartMaker& m, int32_t n) {
  const auto& listed = m.Listed != nullptr ? *m.Listed : S.Listed;
  if (listed.empty()) return 0;
  const std::size_t at =
      RunOf(listed, n, m.ListedAt, [](const std::pair<int32_t, int32_t>& r) { return r.first; });
  if (at == SIZE_MAX) return listed.front().first;
  return std::min(n, listed[at].second);
}

const std::string& HtmlBackend::FileOfEntry(std::string_view name) const {
  static const std::string Page;
  if (S.EntryRuns.empty()) return Page;
  std::size_t after;  // the first run whose first name is past name
  if (S.EntryKeys.size() == S.EntryRuns.size()) {
    // The runs are all known (the parts are being settled): the search compares numbers, and
    // without a branch to guess at each step, and only runs whose first eight bytes are the
    // name's need the names compared.
    const uint64_t key = NameKey(name);
    const uint64_t* keys = S.EntryKeys.data();
    const uint64_t* base = keys;
    for (std::size_t n = S.EntryKeys.size(); n > 1;) {
      const std::size_t half = n / 2;
      base = base[half] <= key ? base + half : base;
      n -= half;
    }
    after = static_cast<std::size_t>(base - keys) + (*base <= key ? 1 : 0);
    if (after > 0 && keys[after - 1] == key) {
      // Among the runs of the same key, the first whose first name is past name.
      const std::size_t from =
          static_cast<std::size_t>(std::lower_bound(keys, keys + after, key) - keys);
      after = static_cast<std::size_t>(
          std::upper_bound(S.EntryRuns.begin() + static_cast<std::ptrdiff_t>(from),
                           S.EntryRuns.begin() + static_cast<std::ptrdiff_t>(after), name,
                           [](std::string_view v, const EntryRun& r) { return v < r.First; }) -
          S.EntryRuns.begin());
    }
  } else {
    after = static_cast<std::size_t>(
        std::upper_bound(S.EntryRuns.begin(), S.EntryRuns.end(), name,
                         [](std::string_view v, const EntryRun& r) { return v < r.First; }) -
        S.EntryRuns.begin());
  }
  return S.EntryRuns[after == 0 ? 0 : after - 1].File;
}

const std::string& HtmlBackend::TablesFile() {
  static const std::string Page;
  static const std::string Folder = "tables.html";
  return S.Split ? Folder : Page;
}

// A link to line n up to the end of its address, its attribute left open.
template <class Out>
void HtmlBackend::AppendLineAddress(PartMaker& m, Out& out, int32_t n) {
  const int32_t target = ListedLine(m, n);
  const std::vector<LineRun>& runs = m.LineRuns != nullptr ? *m.LineRuns : S.LineRuns;
  // The file of the run holding it: before the first run, the first run's file.
  std::size_t run = runs.empty() ? SIZE_MAX
                                 : RunOf(runs, target, m.LineRunAt,
                                         [](const LineRun& r) { return r.First; });
  if (run == SIZE_MAX && !runs.empty()) run = 0;
  if (run != m.HrefRun || m.HrefStart.empty()) {
    static const std::string Page;
    m.HrefRun = run;
    m.HrefStart.clear();
    Put(m.HrefStart, "<a href=\"");
    AppendAddress(m.HrefStart, m.CurFile, run == SIZE_MAX ? Page : runs[run].File);
    Put(m.HrefStart, "#L");
  }
  out += std::string_view(m.HrefStart);
  AppendNumber(out, target);
}

// A late use's declaration, as a link from m's file names it.
std::string HtmlBackend::LateAddress(PartMaker& m, uint32_t ticket) {
  if (ticket >= S.LateAnswers.size() || S.LateAnswers[ticket] <= 0 || S.Listed.empty()) return {};
  std::string link;
  AppendLineAddress(m, link, S.LateAnswers[ticket]);
  constexpr std::string_view Open = "<a href=\"";
  return link.substr(Open.size());
}

template <class Out>
void HtmlBackend::AppendLineHref(PartMaker& m, Out& out, int32_t n) {
  AppendLineAddress(m, out, n);
  Put(out, "\">");
}

// A use's link to the line of its declaration, titled with that line's text (the next of the
// part's titles).
template <class Out>
void HtmlBackend::AppendDeclarationHref(PartMaker& m, Out& out, int32_t n, bool utf8) {
  AppendLineAddress(m, out, n);
  Put(out, "\" title=\"");
  if (m.TitleAt + 2 <= m.Titles.size()) {
    uint16_t size;
    std::memcpy(&size, m.Titles.data() + m.TitleAt, 2);
    m.TitleAt += 2;
    size = static_cast<uint16_t>(std::min<std::size_t>(size, m.Titles.size() - m.TitleAt));
    AppendText(out, std::string_view(m.Titles).substr(m.TitleAt, size), utf8);
    m.TitleAt += size;
  }
  Put(out, "\">");
}

// The text a declaring line shows in the titles of its uses' links: the source without the
// listing's prefix (the line and nesting numbers, the bars) and without the printer codes.
static std::string DeclarationTitle(const PageLine& line) {
  std::string text;
  std::size_t at = 0;
  for (std::size_t i = 0; i < line.SpanCount; ++i) {
    const LineSpan& sp = line.Spans[i];
    if ((sp.Marks & SpanCode) == 0 || sp.From < at || sp.From > line.Text.size()) continue;
    text.append(line.Text.substr(at, sp.From - at));
    at = std::min<std::size_t>(line.Text.size(), sp.From + sp.Length);
  }
  text.append(line.Text.substr(std::min(at, line.Text.size())));
  std::size_t i = 0;
  for (int numbers = 0; numbers < 2; ++numbers) {
    std::size_t j = text.find_first_not_of(' ', i);
    if (j == std::string::npos) break;
    std::size_t k = j;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
    if (k == j || k >= text.size() || text[k] != ' ') break;
    i = k;
  }
  i = std::min(text.find_first_not_of(" |", i), text.size());
  text.erase(0, i);
  return text;
}

// Gives where the anchor name stands in out.
// A folder part's link to an entry reads the entries' runs only past the source, and such a
// part is made on the page's thread (PutLine).
// A late use's (late: its span's value) is settled at the end too: to the declaration's line,
// or to the entry.
template <class Out>
std::size_t HtmlBackend::AppendEntryHref(PartMaker& m, Out& out, std::string_view text,
                                         const int32_t* late) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  char ticket[8];
  if (late != nullptr) {
    const uint32_t t = LateTicket(*late);
    for (int i = 0; i < 8; ++i) ticket[i] = Hex[(t >> (28 - 4 * i)) & 15];
  }
  Put(out, "<a href=\"");
  if (m.CurFile.empty()) {
    if (late != nullptr) {
      out += LateUseMark;
      out += std::string_view(ticket, 8);
    }
    out += EntryFileMark;
  } else if (m.Phase == Stage::Source) {
    out += late != nullptr ? LatePlaceholder : EntryPlaceholder;
  } else {
    AppendAddress(out, m.CurFile, FileOfEntry(EntryName(text)));
  }
  Put(out, "#I.");
  const std::size_t at = out.size();
  AppendEntryAnchor(out, text);
  if (late != nullptr && !m.CurFile.empty() && m.Phase == Stage::Source) {
    Put(out, "\"");
    out += LateTicketAttribute;
    out += std::string_view(ticket, 8);
  }
  Put(out, "\">");
  return at;
}

// The links of a cut identifier's pieces all name the whole identifier's entry.
void FinishChain(PartMaker& m) {
  if (m.ChainLinks.size() > 1) {
    std::string anchor;
    AppendAnchorName(anchor, EntryName(m.ChainName));
    for (auto it = m.ChainLinks.rbegin(); it != m.ChainLinks.rend(); ++it)
      m.Out->replace(it->first, it->second, anchor);
  }
  m.ChainLinks.clear();
  m.ChainName.clear();
}

// A wrapped line's piece that goes on with the identifier the piece before it ended in.
bool ContinuesIdentifier(const PageLine& line) {
  return line.Continuation && line.SpanCount > 0 && (line.Spans[0].Marks & SpanIdentifier) != 0 &&
         line.Spans[0].From == 10;
}

// A folder part is made only once the listing is split: its tables are in the folder.
void HtmlBackend::AppendTablesHref(const PartMaker& m, std::string& out) {
  if (m.CurFile.empty()) {
    out += TablesFileMark;
  } else {
    out += Address(m.CurFile, "tables.html");
  }
}

// --- lines -------------------------------------------------------------------------------------

static bool IsAscii(std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  uint64_t high = 0;
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    high |= word;
  }
  for (; p < end; ++p) high |= static_cast<unsigned char>(*p);
  return (high & 0x8080808080808080ULL) == 0;
}

// A line's markup gathers here and goes into the page's bytes in one append: a line is many short
// pieces, and each costs a call on a string. Its size() counts the bytes of the string before it,
// so that the places the chains note are places in the string.
class LineOut {
 public:
  explicit LineOut(std::string& to) : to_(to) {}
  LineOut(const LineOut&) = delete;
  LineOut& operator=(const LineOut&) = delete;
  // No flush in a destructor: one that found no memory would end the program through
  // std::terminate. The line's maker flushes it at its end.

  std::size_t size() const { return to_.size() + static_cast<std::size_t>(p_ - buf_); }
  __attribute__((always_inline)) void append(const char* s, std::size_t n) {
    if (static_cast<std::size_t>(buf_ + sizeof buf_ - p_) < n) {
      Spill(s, n);
      return;
    }
    // Most pieces of a line are a few bytes: words that may overlap, in place of a call.
    if (n <= 16) {
      CopyInWords(p_, s, n);
    } else {
      std::memcpy(p_, s, n);
    }
    p_ += n;
  }
  LineOut& operator+=(char c) {
    if (p_ == buf_ + sizeof buf_) Flush();
    *p_++ = c;
    return *this;
  }
  LineOut& operator+=(std::string_view s) {
    append(s.data(), s.size());
    return *this;
  }
  __attribute__((noinline)) void Spill(const char* s, std::size_t n) {
    Flush();
    if (n > sizeof buf_) {
      to_.append(s, n);
    } else {
      std::memcpy(p_, s, n);
      p_ += n;
    }
  }
  // The bytes so far into the string.
  void Flush() {
    to_.append(buf_, static_cast<std::size_t>(p_ - buf_));
    p_ = buf_;
  }

 private:
  std::string& to_;
  char* p_ = buf_;
  char buf_[4096];
};

// The element that opens a stretch of each kind of text (TextKind), by its class: c a comment,
// d a compiler directive, s a string, n a number.
constexpr std::string_view KindOpen[] = {"", "<span class=\"c\">", "<span class=\"s\">",
                                         "<span class=\"d\">", "<span class=\"n\">"};
static_assert(std::size(KindOpen) == static_cast<std::size_t>(TextKind::Number) + 1);

// The line's text with its spans as markup. Code bytes are left out. plain: the line came with
// no byte that needs more than a copy. What is linked here is what CountLinks counts.
void HtmlBackend::AppendLine(PartMaker& m, std::string& page, const PageLine& line, bool links,
                             bool plain, std::size_t from) {
  LineOut out(page);
  // A chain's links are made whole in the string.
  auto finishChain = [&out, &m] {
    if (!m.ChainLinks.empty()) out.Flush();
    FinishChain(m);
  };
  const bool entries = links && line.Role == LineRole::Source;
  const std::string_view text = line.Text;
  auto shown = [&](std::string_view bytes, bool utf8) {
    if (plain) {
      out.append(bytes.data(), bytes.size());
    } else {
      AppendText(out, bytes, utf8);
    }
  };
  // Only the bytes that are shown decide; code bytes split the line into stretches.
  bool utf8 = true;
  if (!plain && !IsAscii(text)) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < line.SpanCount && utf8; ++i) {
      const LineSpan& sp = line.Spans[i];
      if ((sp.Marks & SpanCode) == 0 || sp.From < from || sp.From > text.size()) continue;
      utf8 = IsValidUtf8(text.substr(from, sp.From - from));
      from = std::min<std::size_t>(text.size(), sp.From + sp.Length);
    }
    if (utf8) utf8 = IsValidUtf8(text.substr(from));
  }
  std::size_t at = std::min(from, text.size());
  for (std::size_t i = 0; i < line.SpanCount; ++i) {
    const LineSpan& sp = line.Spans[i];
    if (sp.From < at || sp.From >= text.size()) continue;
    const std::size_t end = std::min<std::size_t>(text.size(), sp.From + sp.Length);
    shown(text.substr(at, sp.From - at), utf8);
    at = end;
    if ((sp.Marks & SpanCode) != 0) continue;
    const std::string_view piece = text.substr(sp.From, end - sp.From);
    const bool declared = entries && UsesDeclaration(line, sp);
    const bool entry = entries && (sp.Marks & SpanIdentifier) != 0 && !declared;
    const bool lineRef = links && (sp.Marks & SpanLineRef) != 0 && sp.Value > 0 && !declared &&
                         !S.Listed.empty();
    if (declared) {
      finishChain();
      AppendDeclarationHref(m, out, sp.Value, utf8);
    }
    if (entry) {
      const bool joins = i == 0 && !m.ChainLinks.empty() && ContinuesIdentifier(line);
      const bool reachesEnd = i + 1 == line.SpanCount && end == text.size();
      if (!joins) finishChain();
      // A cut identifier's links are made whole later and stay the entry's.
      const bool late = !joins && !reachesEnd && UsesLateDeclaration(line, sp);
      const std::size_t name = AppendEntryHref(m, out, piece, late ? &sp.Value : nullptr);
      if (joins || reachesEnd) {
        m.ChainName += piece;
        m.ChainLinks.emplace_back(name, out.size() - 2 - name);
      }
      if (!reachesEnd) finishChain();
    }
    if (lineRef) AppendLineHref(m, out, sp.Value);
    TextKind kind = SpanKind(sp.Marks);
    if (static_cast<std::size_t>(kind) >= std::size(KindOpen)) kind = TextKind::None;
    if (kind != TextKind::None) {
      const std::string_view open = KindOpen[static_cast<std::size_t>(kind)];
      out.append(open.data(), open.size());
    }
    if ((sp.Marks & SpanBold) != 0) Put(out, "<b>");
    if ((sp.Marks & SpanUnderline) != 0) Put(out, "<u>");
    shown(piece, utf8);
    if ((sp.Marks & SpanUnderline) != 0) Put(out, "</u>");
    if ((sp.Marks & SpanBold) != 0) Put(out, "</b>");
    if (kind != TextKind::None) Put(out, "</span>");
    if (entry || lineRef || declared) Put(out, "</a>");
  }
  if (at < text.size()) shown(text.substr(at), utf8);
  out.Flush();
}

// A source line's own number, in front of it, as a link to the line (its permalink): the blanks
// before the number and the link into out; gives where the rest of the line starts, or 0 when
// the line does not begin with its number.
static std::size_t AppendOwnLineLink(std::string& out, const PageLine& line) {
  const std::string_view text = line.Text;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::size_t end = i;
  int64_t n = 0;
  while (end < text.size() && end - i < 10 && text[end] >= '0' && text[end] <= '9')
    n = n * 10 + (text[end++] - '0');
  if (end == i || n != line.SourceLine || (line.SpanCount != 0 && line.Spans[0].From < end))
    return 0;
  out.append(text.data(), i);
  Put(out, "<a class=\"ln\" href=\"#L");
  out.append(text.data() + i, end - i);
  Put(out, "\">");
  out.append(text.data() + i, end - i);
  Put(out, "</a>");
  return end;
}

void HtmlBackend::NoteListed(int32_t n) {
  // The parts with line links read these runs: none is being made while they change (they
  // change no more once the cross reference has begun).
  if (!S.InLine && S.PartRefs) GoInLine();
  if (S.RefsOut) {
    Makers.Wait();
    S.RefsOut = false;
  }
  if (!S.Listed.empty() && S.Listed.back().second + 1 == n) {
    S.Listed.back().second = n;
  } else {
    S.Listed.emplace_back(n, n);
  }
  if (S.LineRuns.empty() || S.LineRuns.back().File != S.CurFile)
    S.LineRuns.push_back({n, S.CurFile});
}


// The title of a link to the declaration on line n, for the maker of the part in hand, in the
// order of the links.
void HtmlBackend::NoteDeclarationTitle(int32_t n) {
  std::string& titles = S.InLine ? S.Maker.Titles : S.PartTitles;
  S.PartDecls = S.PartDecls || !S.InLine;
  auto it = std::lower_bound(S.DeclTexts.begin(), S.DeclTexts.end(), n,
                             [](const auto& e, int32_t l) { return e.first < l; });
  std::string_view text;
  if (it != S.DeclTexts.end() && it->first == n) text = it->second;
  text = text.substr(0, UINT16_MAX);
  const auto size = static_cast<uint16_t>(text.size());
  titles.append(reinterpret_cast<const char*>(&size), 2);
  titles.append(text);
}

LineLinks HtmlBackend::CountLinks(const PageLine& line, bool links) {
  LineLinks found;
  const bool entries = links && line.Role == LineRole::Source;
  const std::size_t size = line.Text.size();
  std::size_t at = 0;
  for (std::size_t i = 0; i < line.SpanCount; ++i) {
    const LineSpan& sp = line.Spans[i];
    if (sp.From < at || sp.From >= size) continue;
    const std::size_t end = std::min<std::size_t>(size, sp.From + sp.Length);
    at = end;
    if ((sp.Marks & SpanCode) != 0) continue;
    if (entries && DeclaresName(line, sp) &&
        (S.DeclTexts.empty() || S.DeclTexts.back().first < line.SourceLine))
      S.DeclTexts.emplace_back(line.SourceLine, DeclarationTitle(line));
    if (entries && UsesDeclaration(line, sp)) {
      NoteDeclarationTitle(sp.Value);
      S.ChainOpen = false;
      ++found.Count;
      continue;
    }
    if (entries && (sp.Marks & SpanIdentifier) != 0) {
      // The chain (joined or begun here) goes on past this identifier only when it ends the line.
      S.ChainOpen = i + 1 == line.SpanCount && end == size;
      ++found.Count;
      found.Entries = true;
    }
    if (links && (sp.Marks & SpanLineRef) != 0 && sp.Value > 0) {
      // Its maker reads the listed lines, even to find none.
      found.Lines = true;
      if (!S.Listed.empty()) ++found.Count;
    }
  }
  return found;
}

void HtmlBackend::PutHeading(PartMaker& m, const PageLine& line, bool plain) {
  ClosePre(m);
  std::string& out = *m.Out;
  if (line.Role == LineRole::Header) {
    Put(out, "<div class=\"hd\">");
    AppendLine(m, out, line, false, plain);
    Put(out, "</div>\n");
    return;
  }
  Put(out, "<h2 class=\"sep\">");
  if (S.Links) {
    Put(out, "<a href=\"");
    AppendTablesHref(m, out);
    Put(out, "#F.");
    AppendAnchorName(out, line.FileName);
    Put(out, "\">");
    AppendLine(m, out, line, false, plain);
    Put(out, "</a>");
  } else {
    AppendLine(m, out, line, false, plain);
  }
  Put(out, "</h2>\n");
}

// A line's markup in the part m makes, with the anchor the page's thread decided.
void HtmlBackend::MakeLine(PartMaker& m, const PageLine& line, uint8_t anchorKind, bool plain) {
  if (!m.ChainLinks.empty() && line.Role != LineRole::Header && line.Role != LineRole::Blank &&
      line.Role != LineRole::Separator && !ContinuesIdentifier(line))
    FinishChain(m);
  if (line.Role == LineRole::Header || line.Role == LineRole::Separator) {
    PutHeading(m, line, plain);
    return;
  }
  if (line.Role == LineRole::Xref && !m.EntryCut.empty()) {
    // The rest of a cut name begins the piece after it.
    if (line.Continuation && line.Text.size() > 10) {
      std::string_view rest = line.Text.substr(10);
      rest = rest.substr(0, rest.find(' '));
      m.EntryCut += rest;
      std::string id = "I.";
      AppendAnchorName(id, EntryName(m.EntryCut));
      m.Out->replace(m.EntryAnchorAt, m.EntryAnchorLength, id);
      m.EntryAnchorLength = id.size();
      // Cut again, or whole.
      if (rest.size() != line.Text.size() - 10) m.EntryCut.clear();
    } else {
      m.EntryCut.clear();
    }
  }
  std::string anchor;
  // The entry's name: beside the five blanks of its line, or beginning the piece after a first
  // one of blanks.
  const std::string_view entry = (anchorKind & AnchorOnPiece) != 0
                                     ? PieceName(line.Text)
                                     : EntryOf(line.Text, line.Continuation);
  switch (anchorKind & ~(AnchorCut | AnchorOnPiece)) {
    case AnchorLine:
      anchor = "L";
      AppendNumber(anchor, line.SourceLine);
      break;
    case AnchorEntry:
      anchor = "I.";
      AppendAnchorName(anchor, EntryName(entry));
      break;
    case AnchorFile:
      anchor = "F.";
      AppendAnchorName(anchor, TableFileOf(line));
      break;
    default:
      break;
  }
  OpenPre(m);
  std::string& out = *m.Out;
  if (!anchor.empty()) {
    Put(out, "<span id=\"");
    if ((anchorKind & AnchorCut) != 0) {
      m.EntryCut = std::string(entry);
      m.EntryAnchorAt = out.size();
      m.EntryAnchorLength = anchor.size();
    }
    out += anchor;
    Put(out, "\">");
  }
  const std::size_t from =
      (anchorKind & ~AnchorCut) == AnchorLine && S.LineNumbers ? AppendOwnLineLink(out, line) : 0;
  AppendLine(m, out, line, S.Links, plain, from);
  if (!anchor.empty()) Put(out, "</span>");
  out += '\n';
  ++m.PreLines;
}

void MakeMark(PartMaker& m, Stage phase, uint32_t number) {
  FinishChain(m);
  m.Phase = phase;
  ClosePre(m);
  Put(*m.Out, "<a id=\"M");
  AppendNumber(*m.Out, static_cast<long>(number));
  Put(*m.Out, "\"></a>");
}

// Reads the CallPutLine record at p (past its call byte) into line, which then points into
// bytes and the record; gives the record's end.
const unsigned char* ReadLine(const unsigned char* p, PageLine& line, bool& plain,
                              LineBytes& bytes) {
  char* const place = bytes.Bytes + 1024;
  line = PageLine{};
  line.Role = static_cast<LineRole>(*p++);
  line.Continuation = *p++ != 0;
  const auto nameSize = Load<uint16_t>(p);
  const auto front = Load<uint16_t>(p);
  const auto back = Load<uint16_t>(p);
  plain = *p++ != 0;
  p = span_codec::Decode(p, line, bytes.Spans);
  // Copied sixteen bytes at a time (a short memset or memcpy may store under a mask, and the
  // line's first reads wait for such a store to land).
  const std::size_t textSize = line.Text.size();
  CopyInWords(place, line.Text.data(), textSize);
  PutBlanks(place + textSize, back);
  line.Text = std::string_view(place - front, front + textSize + back);
  line.FileName = std::string_view(reinterpret_cast<const char*>(p), nameSize);
  return p + nameSize;
}

// Makes the markup of a part's records, in m.
void HtmlBackend::MakeRecords(PartMaker& m, LineBytes& bytes, const std::string& records,
                              const std::string& extras) {
  const auto* p = reinterpret_cast<const unsigned char*>(records.data());
  const auto* end = p + records.size();
  std::size_t x = 0;
  auto extra = [&](void* to, std::size_t n) {
    if (x + n > extras.size()) return;  // none short: the page's thread gives one for each
    std::memcpy(to, extras.data() + x, n);
    x += n;
  };
  PageLine line;
  while (p < end) {
    const unsigned char call = *p++;
    if (call == CallPutLine) {
      uint8_t anchor = AnchorNone;
      extra(&anchor, 1);
      bool plain = false;
      p = ReadLine(p, line, plain, bytes);
      MakeLine(m, line, anchor, plain);
      FlushMaker(m, false);
    } else if (call == CallStartPage) {
      p += 4;
    } else if (call == CallEndPage) {
      ClosePre(m);
    } else if (call == CallMark) {
      ++p;  // the kind: the page's thread has kept what the part needs of it
      const auto nameSize = Load<uint16_t>(p);
      p += nameSize;
      char mark[5] = {};
      extra(mark, sizeof mark);
      uint32_t number;
      std::memcpy(&number, mark + 1, 4);
      MakeMark(m, static_cast<Stage>(mark[0]), number);
    } else if (call == CallClose) {
      FinishChain(m);
      ClosePre(m);
    } else {
      const auto size = Load<uint32_t>(p);
      m.Out->append(reinterpret_cast<const char*>(p), size);
      p += size;
    }
  }
}

void HtmlBackend::MakePart(PartMaker& m, LineBytes& bytes, const PartJob& job) {
  if (!BeginFolderMaker(m, job.Path, job.Name, job.Prev, job.Phase, &job.Next)) return;
  m.Titles = job.Titles;
  if (job.Snapshot) {
    m.Listed = &job.Listed;
    m.LineRuns = &job.LineRuns;
  }
  MakeRecords(m, bytes, job.Records, job.Extras);
  EndFolderMaker(m, job.Next);
}

}  // namespace html_page
