// A back-end for tests: it keeps every call, so that a test can read the document's pages as the
// page writer gave them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "listing/listing_backend.h"
#include "settings/session.h"

struct RecordedLine {
  std::string Text;
  std::vector<LineSpan> Spans;
  LineRole Role;
  bool Continuation;
  int32_t SourceLine;
  std::string FileName;
  // The bytes that are drawn: Text without the printer codes.
  std::string Drawn() const {
    std::string out;
    std::size_t at = 0;
    for (const LineSpan& s : Spans) {
      if ((s.Marks & SpanCode) == 0) continue;
      out += Text.substr(at, s.From - at);
      at = s.From + s.Length;
    }
    return out + Text.substr(at);
  }
  std::string SpanText(const LineSpan& s) const { return Text.substr(s.From, s.Length); }
};

struct RecordedMark {
  ListingMark Mark;
  std::string Name;
  std::size_t Page;  // index into Pages
  std::size_t Line;  // index of the line put next on that page
};

struct RecordedPage {
  uint32_t Number;
  std::vector<RecordedLine> Lines;
  bool Ended = false;
};

struct Recording {
  DocumentInfo Info{};
  std::string InfoTitle, InfoDate, Path;
  std::vector<RecordedPage> Pages;
  std::vector<RecordedMark> Marks;
  std::vector<std::string> Errors;   // calls out of order
  std::vector<int32_t> LateAnswers;  // as SettleLateUses gave them
  bool Begun = false;
  bool Ended = false;

  // The text listing these pages stand for, from its first header (or its first line) on: the
  // lines with CR LF, a form feed line at every page end when the listing has page breaks.
  std::string AsText() const {
    std::string out;
    for (const RecordedPage& page : Pages) {
      for (const RecordedLine& line : page.Lines) out += line.Text + "\r\n";
      if (Info.PageBreaksHeaders) out += "\f\r\n";
    }
    return out;
  }
};

inline Recording& TheRecording() {
  static Recording r;
  return r;
}

// Each call kept in TheRecording().
class RecordingBackend final : public ListingBackend {
 public:
  bool Begin(const DocumentInfo& info, std::string_view path) override {
    Recording& r = TheRecording();
    r = Recording{};
    r.Info = info;
    r.InfoTitle = std::string(info.Title);
    r.InfoDate = std::string(info.DateText);
    r.Info.Title = r.InfoTitle;
    r.Info.DateText = r.InfoDate;
    r.Path = std::string(path);
    r.Begun = true;
    return true;
  }
  void StartPage(uint32_t pageNo) override {
    Recording& r = TheRecording();
    if (!r.Pages.empty() && !r.Pages.back().Ended) r.Errors.push_back("StartPage before EndPage");
    r.Pages.push_back(RecordedPage{pageNo, {}, false});
  }
  void PutLine(const PageLine& line) override {
    Recording& r = TheRecording();
    if (r.Pages.empty() || r.Pages.back().Ended) {
      r.Errors.push_back("PutLine outside a page");
      return;
    }
    RecordedLine out{std::string(line.Text),
                     std::vector<LineSpan>(line.Spans, line.Spans + line.SpanCount),
                     line.Role,
                     line.Continuation,
                     line.SourceLine,
                     std::string(line.FileName)};
    std::size_t end = 0;
    for (const LineSpan& s : out.Spans) {
      if (s.From < end || s.Length == 0 || s.From + s.Length > out.Text.size())
        r.Errors.push_back("span out of order or outside its line: " + out.Text);
      end = s.From + s.Length;
    }
    r.Pages.back().Lines.push_back(std::move(out));
  }
  void Mark(ListingMark mark, std::string_view name) override {
    Recording& r = TheRecording();
    if (r.Pages.empty() || r.Pages.back().Ended) r.Errors.push_back("Mark outside a page");
    r.Marks.push_back(RecordedMark{mark, std::string(name), r.Pages.size() - 1,
                                   r.Pages.empty() ? 0 : r.Pages.back().Lines.size()});
  }
  void EndPage() override {
    Recording& r = TheRecording();
    if (r.Pages.empty() || r.Pages.back().Ended) r.Errors.push_back("EndPage without a page");
    if (!r.Pages.empty()) r.Pages.back().Ended = true;
  }
  void SettleLateUses(std::vector<int32_t> answers) override {
    TheRecording().LateAnswers = std::move(answers);
  }
  bool End() override {
    Recording& r = TheRecording();
    if (!r.Pages.empty() && !r.Pages.back().Ended) r.Errors.push_back("End inside a page");
    r.Ended = true;
    return true;
  }
};

// For Options().Backend: a recording back-end for every document.
inline std::unique_ptr<ListingBackend> MakeRecordingBackend(uint8_t /*format*/) {
  return std::make_unique<RecordingBackend>();
}
