// The listing as a web page: the page writer's lines in one <pre> per page, the page headers and
// file separators as headings, and links from every identifier to its cross-reference entry,
// from every line number of the cross reference and the tables to its line, and a contents at
// the top. A listing longer than a part (about 5,000 lines) becomes NAME.html, holding the
// contents and the first part, and a folder beside it holding the other parts.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "listing/listing_backend.h"

// For the tests: the points of a split listing where another run on the same page may come
// between: its run's folder just made, and its page just put in place, before the old folders
// are cleared away; and where an ending signal may come on another thread: the page about to
// be put in place.
enum class HtmlRunPoint { FolderMade, PageInPlace, PagePutting };

// The lines a file holds before the next part begins.
constexpr std::size_t DefaultHtmlPartLines = 5000;

struct HtmlOptions {
  std::size_t PartLines = DefaultHtmlPartLines;   // at least 1; tests make it small
  void (*RunHook)(HtmlRunPoint point) = nullptr;  // called at those points, for the tests
};

// A back-end for one run.
std::unique_ptr<ListingBackend> MakeHtmlBackend(const HtmlOptions& options = {});

// The folder of parts that goes with the page at outputPath (NAME_parts): it holds a folder for
// each run that split its listing ("run-" and six letters or digits), the one the page names
// among them.
std::string HtmlPartsFolder(std::string_view outputPath);
// The run's folder the page at pagePath names (read from its head), or "" for a page of one
// part or a file that is no such page.
std::string HtmlRunFolder(std::string_view pagePath);
