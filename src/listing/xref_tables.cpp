#include "listing/xref_tables.h"

#include <utility>

#include "listing/page_writer.h"
#include "listing/xref_index.h"
#include "settings/settings.h"
#include "text/strings.h"

namespace {

// Name, then FirstLine. Negative, zero or positive like a comparison.
int CompareKey(const XrefEntry& e, const ShortString<63>& name, int32_t firstLine) {
  auto order = e.Name.View() <=> name.View();
  if (order < 0) return -1;
  if (order > 0) return 1;
  if (e.FirstLine < firstLine) return -1;
  if (e.FirstLine > firstLine) return 1;
  return 0;
}

struct TableLayout {
  uint8_t Kind;
  std::string_view Title;
  std::string_view Column;  // the column line without its name label, or the whole line
  bool HasFileColumn;
};

// In the order the tables are printed.
constexpr TableLayout Layouts[] = {
    {XrefUnitFile, "      Alphabetic Sort of Unit Files", "     1st Line Unit File Name", false},
    {XrefIncludeFile, "      Alphabetic Sort of Include Files", "     1st Line Include File Name",
     false},
    {XrefFunction, "      Alphabetic Sort of Functions", "Function", true},
    {XrefProcedure, "       Alphabetic Sort of Procedures", "Procedure", true},
};

// A line of the tables; a row's number is noted for a document.
void WriteTableLine(PageWriter& pages, std::string_view line, const LineSpan* number = nullptr) {
  pages.PutLineAs(
      PageLine{line, number, number != nullptr ? 1u : 0u, LineRole::Table, false, 0, {}});
}

void PrintTable(PageWriter& pages, XrefEntry* const* entries, int count, const TableLayout& layout,
                std::size_t width) {
  if (width < 15) width = 15;
  WriteTableLine(pages, "");
  // The table's title begins it (the blank line may still end the page before).
  pages.Mark(ListingMark::Table, layout.Title.substr(layout.Title.find_first_not_of(' ')));
  WriteTableLine(pages, layout.Title);
  String255 line;
  if (layout.HasFileColumn) {
    line.Assign("     1st Line ");
    line.Append(layout.Column);
    if (layout.Column.size() < width) line.AppendFill(' ', width - layout.Column.size());
    line.Append(" ListingFile");
  } else {
    line.Assign(layout.Column);
  }
  WriteTableLine(pages, line.View());
  WriteTableLine(pages, "");

  ShortString<63> lastName;
  ShortString<12> lastFile;
  for (int i = 1; i <= count; ++i) {
    const XrefEntry& e = *entries[i];
    if (e.Kind != layout.Kind) continue;
    line.Assign("     ");
    line.Append(LongToStrWidth(e.FirstLine, 8).View());
    const std::size_t digits = LongLength(e.FirstLine);
    const LineSpan number{static_cast<uint16_t>(line.Length() - digits),
                          static_cast<uint16_t>(digits), SpanLineRef, e.FirstLine};
    if (e.Name != lastName || e.FileName != lastFile) {
      lastName = e.Name;
      lastFile = e.FileName;
      line.Append(' ');
      line.Append(e.Name.View());
      if (e.Name.Length() < width) line.AppendFill(' ', width - e.Name.Length());
      line.Append(' ');
      line.Append(e.FileName.View());
    }
    WriteTableLine(pages, line.View(), &number);
  }
  WriteTableLine(pages, "");
}

}  // namespace

void PrintXrefTables(PageWriter& pages, XrefIndex& index) {
  XrefEntry** entries = index.Entries();
  const int entryCount = index.EntryCount();
  SortXrefEntries(entries, 1, entryCount);
  uint16_t count[4] = {0, 0, 0, 0};
  uint8_t width[4] = {0, 0, 0, 0};
  for (int i = 1; i <= entryCount; ++i) {
    const XrefEntry& e = *entries[i];
    if (e.Kind > 3) continue;
    ++count[e.Kind];
    auto w = static_cast<uint8_t>(e.Name.Length() + 2);
    if (w > width[e.Kind]) width[e.Kind] = w;
  }
  for (const TableLayout& layout : Layouts) {
    if (count[layout.Kind] > 0) PrintTable(pages, entries, entryCount, layout, width[layout.Kind]);
  }
}

// A quicksort whose pivot is the greater of the first two different keys. The order it leaves
// entries with equal keys in shows in the listing, so it must stay exactly this sort.
void SortXrefEntries(XrefEntry** entries, int first, int last) {
  while (first < last) {
    const XrefEntry& head = *entries[first];
    int pivot = 0;
    for (int k = first + 1; k <= last; ++k) {
      int order = CompareKey(*entries[k], head.Name, head.FirstLine);
      if (order != 0) {
        pivot = order > 0 ? k : first;
        break;
      }
    }
    if (pivot == 0) return;
    ShortString<63> pivotName = entries[pivot]->Name;
    int32_t pivotLine = entries[pivot]->FirstLine;
    int l = first;
    int r = last;
    do {
      std::swap(entries[l], entries[r]);
      while (CompareKey(*entries[l], pivotName, pivotLine) < 0) ++l;
      while (CompareKey(*entries[r], pivotName, pivotLine) >= 0) --r;
    } while (l <= r);
    SortXrefEntries(entries, first, l - 1);
    first = l;  // the second half, without a second level of recursion
  }
}
