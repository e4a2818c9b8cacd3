// A listing written into a scratch directory and read back, for the tests of this folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "listing/listing_writer.h"
#include "platform/test_dir.h"
#include "settings/printers.h"
#include "settings/settings.h"

// Factory settings, no printer codes, no pages, and a fixed date: the listing is then two
// empty lines followed by exactly the lines written.
inline void PlainListingSettings() {
  SetDefaultSettings();
  ResetPrinterTable();
  Settings.PrinterModel = 3;
  Settings.PageBreaksHeaders = false;
  SetListingDate(1990, 8, 4);
}

struct ListingFile {
  TempDir Dir;
  std::string Path = Dir / "out.lst";
  void Open(std::string_view mainFileName = "A.PAS") { OpenListing(mainFileName, Path); }
  std::string Close() {
    CloseListing();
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
