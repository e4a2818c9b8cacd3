// A listing written into a scratch directory and read back, for the tests of this folder.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "listing/page_writer.h"
#include "platform/test_dir.h"
#include "settings/printers.h"
#include "settings/session.h"

// Factory settings, no printer codes, no pages, and a fixed date: the listing is then two
// empty lines followed by exactly the lines written.
inline void PlainListingSettings() {
  SetDefaultSettings();
  ResetPrinterTable();
  Settings().PrinterModel = 3;
  Settings().PageBreaksHeaders = false;
}

// The date of the tests' page headers.
constexpr ListingDate TestDate{1990, 8, 4};

// The text file writer of the tests' listings, kept from listing to listing as a run keeps its
// own (its thread lives as long as the process).
inline TextWriter& TestListingFile() {
  static TextWriter file;
  return file;
}

// A listing of its own page writer (a document's, with a back-end), read back at its Close; the
// writer stays for a look at its counters.
struct ListingFile {
  TempDir Dir;
  std::string Path = Dir / "out.lst";
  std::unique_ptr<PageWriter> Writer;
  PageWriter& Pages() { return *Writer; }
  PageWriter& Open(std::string_view mainFileName = "A.PAS",
                   ListingBackend* backend = nullptr) {
    Writer = std::make_unique<PageWriter>(backend, TestListingFile(), TestDate);
    Writer->Open(mainFileName, Path);
    return *Writer;
  }
  std::string Close() {
    Writer->Close();
    return ReadAll(Path);
  }
};

// The lines of a listing written with PlainListingSettings, without the two leading empty ones.
inline std::vector<std::string> BodyOf(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t pos = bytes.rfind("\r\n\r\n", 0) == 0 ? 4 : 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}
