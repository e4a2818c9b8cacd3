// The alphabetic tables of unit files, include files, functions and procedures.
#pragma once

class PageWriter;
class XrefIndex;
struct XrefEntry;

// The tables of the index's entries on the pages of the listing (the entries sorted).
void PrintXrefTables(PageWriter& pages, XrefIndex& index);
// Entries first to last of entries, by name, then first line.
void SortXrefEntries(XrefEntry** entries, int first, int last);
