// Reading back the web page of a listing, for the tests: its files, whether each is well formed,
// and whether every link lands.
#pragma once

#include <dirent.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "listing/html_backend.h"
#include "platform/test_dir.h"

// Loads the page and the files of its parts folder into memory, then checks that snapshot without
// going back to the disk. ReadHtmlListing fills the struct, and its map then stands for the file
// system: BrokenLinks counts a link's file as present only when its path is a key there.
// MarkupFaults takes the bytes of one file at a time and returns its findings as text, so a test
// can expect an empty list and print what it got instead.
struct HtmlFiles {
  // Path of each file: the page, then the files of its folder in name order.
  std::vector<std::string> Paths;
  std::map<std::string, std::string> Bytes;
};

inline HtmlFiles ReadHtmlListing(const std::string& page) {
  HtmlFiles files;
  files.Paths.push_back(page);
  files.Bytes[page] = ReadAll(page);
  // The files of the run's folder the page names, if any.
  const std::string folder = HtmlRunFolder(page);
  std::vector<std::string> names;
  if (DIR* d = folder.empty() ? nullptr : opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string path = folder + "/" + n;
    files.Paths.push_back(path);
    files.Bytes[path] = ReadAll(path);
  }
  return files;
}

inline std::string PercentDecoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs both digits inside the string: in "A%20B" the '%' is at 1 and 3 < 5, so a
    // blank comes out, while a trailing "%2" is copied as it stands. Digits that are not
    // hexadecimal make std::stoi throw.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The values of attribute `name` in the markup of html (the page's markup quotes every value).
inline std::vector<std::string> AttributeValues(const std::string& html, const std::string& name) {
  std::vector<std::string> values;
  // The leading blank keeps a longer name from matching: "id" does not find data-id="x".
  const std::string key = " " + name + "=\"";
  for (std::size_t at = html.find(key); at != std::string::npos; at = html.find(key, at + 1)) {
    const std::size_t from = at + key.size();
    values.push_back(html.substr(from, html.find('"', from) - from));
  }
  return values;
}

inline bool IsWholeUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes the lead byte calls for; 9 marks a byte that cannot
    // start a character, such as a lone continuation byte or 0xC0.
    std::size_t n = c < 0x80                 ? 0
                    : c >= 0xC2 && c <= 0xDF ? 1
                    : c >= 0xE0 && c <= 0xEF ? 2
                    : c >= 0xF0 && c <= 0xF4 ? 3
                                             : 9;
    // A character cut off by the end fails here: a lone 0xC3 at 0 gives 0 + 1 >= 1. For n == 0 the
    // bound is one higher, so a final ASCII byte passes.
    if (n == 9 || i + n >= s.size() + (n == 0 ? 1 : 0)) return false;
    for (std::size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

// The faults of one file's markup: bytes that are not UTF-8, control bytes, an '&' that starts
// no entity, a tag outside the page's few, tags that do not nest.
inline std::vector<std::string> MarkupFaults(const std::string& html) {
  std::vector<std::string> faults;
  if (!IsWholeUtf8(html)) faults.push_back("not UTF-8");
  static const std::set<std::string> Tags = {"html", "head", "meta", "title", "style", "body",
                                             "nav",  "main", "h1",   "h2",    "div",   "p",
                                             "ol",   "li",   "pre",  "a",     "span",  "b",
                                             "u"};
  static const std::set<std::string> Void = {"meta"};
  std::vector<std::string> open;
  for (std::size_t i = 0; i < html.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(html[i]);
    if (c < 0x20 && c != '\n') {
      faults.push_back("control byte " + std::to_string(c) + " at " + std::to_string(i));
    } else if (c == '&') {
      const std::size_t semi = html.find(';', i);
      const std::string entity = semi == std::string::npos ? "" : html.substr(i, semi - i + 1);
      if (entity != "&amp;" && entity != "&lt;" && entity != "&gt;" && entity != "&quot;" &&
          entity != "&#39;")
        faults.push_back("stray & at " + std::to_string(i));
    } else if (c == '>') {
      faults.push_back("stray > at " + std::to_string(i));
    } else if (c == '<') {
      const std::size_t close = html.find('>', i);
      if (close == std::string::npos) {
        faults.push_back("unclosed tag");
        break;
      }
      std::string tag = html.substr(i + 1, close - i - 1);
      i = close;
      if (tag.rfind("!DOCTYPE", 0) == 0) continue;
      if (tag.find('<') != std::string::npos) faults.push_back("< inside a tag: " + tag);
      if (tag.rfind("style>", 0) == 0) continue;
      const bool closing = !tag.empty() && tag[0] == '/';
      std::string name =
          tag.substr(closing ? 1 : 0, tag.find_first_of(" >", closing ? 1 : 0) - (closing ? 1 : 0));
      if (Tags.count(name) == 0) faults.push_back("tag " + name);
      if (name == "style") {
        const std::size_t end = html.find("</style>", i);
        i = end == std::string::npos ? html.size() : end + 7;
        continue;
      }
      if (Void.count(name) != 0) continue;
      if (!closing) {
        open.push_back(name);
      } else if (open.empty() || open.back() != name) {
        faults.push_back("</" + name + "> does not close <" + (open.empty() ? "" : open.back()) +
                         ">");
        if (!open.empty()) open.pop_back();
      } else {
        open.pop_back();
      }
    }
  }
  if (!open.empty()) faults.push_back("unclosed <" + open.back() + ">");
  return faults;
}

// The file an href of the file at path names (path itself for none).
inline std::string HrefFile(const std::string& path, const std::string& href) {
  const std::string file = PercentDecoded(href.substr(0, href.find('#')));
  if (file.empty()) return path;
  // Folder parts name the page as ../../NAME: each ../ takes a folder off.
  std::string from = path.substr(0, path.rfind('/') + 1);
  std::string rest = file;
  while (rest.rfind("../", 0) == 0 && from.size() > 1) {
    from = from.substr(0, from.rfind('/', from.size() - 2) + 1);
    rest = rest.substr(3);
  }
  return from + rest;
}

// Every link of the listing whose file or anchor is not there; empty when all land.
inline std::vector<std::string> BrokenLinks(const HtmlFiles& files) {
  std::map<std::string, std::set<std::string>> ids;
  for (const auto& [path, html] : files.Bytes)
    for (const std::string& id : AttributeValues(html, "id")) ids[path].insert(id);
  std::vector<std::string> broken;
  for (const auto& [path, html] : files.Bytes) {
    for (const std::string& href : AttributeValues(html, "href")) {
      const std::size_t hash = href.find('#');
      const std::string target = HrefFile(path, href);
      if (files.Bytes.count(target) == 0) {
        broken.push_back(path + ": " + href + " (no file)");
      } else if (hash != std::string::npos && ids[target].count(href.substr(hash + 1)) == 0) {
        broken.push_back(path + ": " + href);
      }
    }
  }
  return broken;
}

// Overlapping matches count, as the search resumes one byte on: "aa" is found twice in "aaa".
inline std::size_t CountOf(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}
