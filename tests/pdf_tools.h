// The tools the PDF tests read documents with (poppler-utils, qpdf, mupdf-tools; see
// setup/test-packages), and the text a document must give back.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"

// The command's standard output; its exit status in *status.
inline std::string RunTool(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    if (status != nullptr) *status = -1;
    return out;
  }
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline std::string Quoted(const std::string& path) {
  std::string q = "'";
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Empty when the tools are there; else which is missing and where it comes from.
inline std::string MissingPdfTools() {
  const char* tools[][2] = {{"qpdf", "qpdf"},
                            {"pdftotext", "poppler-utils"},
                            {"pdfinfo", "poppler-utils"},
                            {"mutool", "mupdf-tools"}};
  for (const auto& t : tools) {
    int status = 0;
    RunTool(std::string("command -v ") + t[0] + " >/dev/null 2>&1", &status);
    if (status != 0) return std::string(t[0]) + " is missing: install the Debian package " + t[1];
  }
  return "";
}

using TextPages = std::vector<std::vector<std::string>>;

inline std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

// Each page's lines without their trailing blanks, without the empty lines that begin and end
// it (pdftotext shows no blank line above a page's first text) and without the blanks in front
// that all its lines have (the margin of the paper).
inline void TrimPages(TextPages& pages) {
  for (auto& page : pages) {
    std::size_t margin = std::string::npos;
    for (auto& line : page) {
      line = TrimRight(line);
      if (!line.empty()) margin = std::min(margin, line.find_first_not_of(' '));
    }
    for (auto& line : page) line.erase(0, std::min(margin, line.size()));
    while (!page.empty() && page.back().empty()) page.pop_back();
    std::size_t lead = 0;
    while (lead < page.size() && page[lead].empty()) ++lead;
    page.erase(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(lead));
  }
}

// The text poppler reads from the document, with a character every `pitch` points.
inline TextPages PdfTextPages(const std::string& pdf, double pitch) {
  char arg[32];
  std::snprintf(arg, sizeof arg, "%.4f", pitch);
  const std::string text =
      RunTool("pdftotext -q -fixed " + std::string(arg) + " " + Quoted(pdf) + " -");
  TextPages pages(1);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find_first_of("\n\f", at);
    if (end == std::string::npos) {
      pages.back().push_back(text.substr(at));
      break;
    }
    pages.back().push_back(text.substr(at, end - at));
    if (text[end] == '\f') pages.emplace_back();
    at = end + 1;
  }
  if (!pages.empty() && pages.back().empty()) pages.pop_back();  // after the last form feed
  TrimPages(pages);
  return pages;
}

// A line as the document shows it: UTF-8 when it is that, else code page 437; control bytes
// as their pictures.
inline std::string AsShown(std::string_view line) {
  const bool utf8 = IsValidUtf8(line);
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (utf8 && b >= 0x80) {
      const std::size_t from = i;
      DecodeUtf8(line, i);
      out.append(line.substr(from, i - from));
      continue;
    }
    ++i;
    if (b == 0) {
      out += ' ';
    } else if (b < 0x20 || b >= 0x7F) {
      AppendUtf8(out, Cp437ToUnicode[b]);
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

// The pages of a text listing as its document must show them: the set-up codes before the first
// line and the given emphasis codes taken out, the encoding rule applied. A listing without page
// breaks is cut into pages of linesPerPage lines.
inline TextPages ListingTextPages(std::string bytes, const std::vector<std::string>& codes,
                                  std::string_view firstLine, bool pageBreaks,
                                  std::size_t linesPerPage) {
  const std::size_t head = bytes.find("\r\n");
  if (head != std::string::npos && head >= firstLine.size())
    bytes.erase(0, head - firstLine.size());
  TextPages pages(1);
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    at = end + 2;
    if (line == "\f") {
      pages.emplace_back();
      continue;
    }
    for (const std::string& code : codes) {
      if (code.empty()) continue;
      for (std::size_t c = line.find(code); c != std::string::npos; c = line.find(code, c))
        line.erase(c, code.size());
    }
    if (!pageBreaks && pages.back().size() == linesPerPage) pages.emplace_back();
    pages.back().push_back(AsShown(line));
  }
  if (pageBreaks && !pages.empty() && pages.back().empty()) pages.pop_back();
  TrimPages(pages);
  // A document leaves out a last page that holds nothing but its header.
  if (pageBreaks && pages.size() > 1 && pages.back().size() <= 1) pages.pop_back();
  return pages;
}
