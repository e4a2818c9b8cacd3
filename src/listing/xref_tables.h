// The alphabetic tables of unit files, include files, functions and procedures.
#pragma once

class PageWriter;

// On the pages of the listing.
void PrintXrefTables(PageWriter& pages);
void SortXrefEntries(int first, int last);
