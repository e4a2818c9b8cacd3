// A listing's title, as its page headers, the web page's title and contents, and the PDF's
// document information give it.
#pragma once

#include <string>
#include <string_view>

inline std::string ListingTitle(std::string_view mainFile) {
  std::string title = "TZ-OLM Listing For : ";
  title += mainFile;
  return title;
}
