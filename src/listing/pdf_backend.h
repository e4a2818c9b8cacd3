// The listing as a PDF document: every page of the text listing one page of the document, in a
// fixed-pitch face whose advance is 1/Cpi inch on lines 1/LinesPerInch inch apart, bold and
// underlined where the text listing has its codes, the text extractable, with an outline of the
// files, the cross reference and the tables. The objects are written directly (libdeflate for the
// streams, on a few threads; the fonts DejaVu Sans Mono and its bold, cut to the glyphs used by
// HarfBuzz), page by page as the pages are made.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "listing/listing_backend.h"

// A back-end for one run. painters: the threads that draw and compress the pages beside the one
// that makes them: -1 chooses from the processors, 0 draws them on the making thread.
std::unique_ptr<ListingBackend> MakePdfBackend(int painters = -1);

// The font files the document is drawn with: true and their paths, or false and what is missing
// in words.
bool FindPdfFonts(std::string& regular, std::string& bold, std::string& problem);

// Whether libpaper knows a paper by that name (any letter case), and the names it knows, in its
// order, for a message.
bool PaperKnown(std::string_view name);
std::string KnownPaperNames();
