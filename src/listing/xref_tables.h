// The alphabetic tables of unit files, include files, functions and procedures.
#pragma once

void PrintXrefTables();
void SortXrefEntries(int first, int last);
