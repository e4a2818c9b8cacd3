/*
 * Takes one source line at a time through lexer, tracker and renderer over one set of buffers,
 * filing the identifiers and the tracker's finds between the stages; lines must come in their
 * order, as state carries over from line to line.
 */
#include "run/listing_run.h"
#include "run/line_formatter.h"

#include "listing/xref_index.h"

void FileTrackedFinds(const TrackedLine& line, UnitQueue& units) {
  for (const TrackedFind& f : line.Finds) {
    switch (f.What) {
      case TrackedFindKind::Unit:
        units.Add(f.Name, f.FileName, f.Line);
        break;
      case TrackedFindKind::ModernUnit:
        units.AddModern(f.Name, f.Path, f.FileName, f.Line);
        break;
      case TrackedFindKind::Entry:
        RunIndex().AddEntry(f.EntryKind, f.Name, f.FileName, f.Line);
        break;
    }
  }
}

void LineFormatter::Reset() {
  Lex.Reset();
  Track.Reset();
  Render.Reset();
  Units.Reset();
}

void LineFormatter::SetSpans(bool on) {
  Lex.SetKinds(on);
  Render.SetSpans(on);
}

void LineFormatter::Format(const String255& line, int32_t lineNo, std::string_view fileName) {
  Lex.LexLine(line.View(), Line);
  RunIndex().AddLineIdentifiers(Line.Upper, Line.Identifiers, Line.IdentifierCount, lineNo);
  const bool prefixed = Track.Track(Line.View(), lineNo, fileName, Tracked);
  FileTrackedFinds(Tracked, Units);
  // The prefix goes to the renderer when Track returned true; otherwise the renderer gets a null
  // pointer.
  Render.Render(Line.View(), lineNo, prefixed ? &Tracked.Prefix : nullptr);
}
