// The listing as a web page: the page writer's lines in one <pre> per page, the page headers and
// file separators as headings, and links from every identifier to its cross-reference entry,
// from every line number of the cross reference and the tables to its line, and a contents at
// the top. A listing longer than a part (about 5,000 lines) becomes NAME.html, holding the
// contents and the first part, and a folder beside it holding the other parts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "listing/listing_backend.h"

extern const ListingBackend HtmlBackend;

// The lines a file holds before the next part begins; tests make it small.
constexpr std::size_t DefaultHtmlPartLines = 5000;
void SetHtmlPartLines(std::size_t lines);

// The folder of parts that goes with the page at outputPath.
std::string HtmlPartsFolder(std::string_view outputPath);
