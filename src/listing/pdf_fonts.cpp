/*
 * Loads the font faces through HarfBuzz, gives each non-ASCII character a code with its glyphs,
 * and at the document's end writes the encoding, the text map and the embedded fonts. The parts
 * meet in one order of CIDs: 0 to 127 for ASCII, then 128 + k for Others[k]. Each loaded face's
 * Glyphs follows that order, and the CMaps, the widths and the CID-to-glyph map are written from
 * it. So the faces are loaded first, the codes reset, characters assigned while pages are made,
 * and the font objects emitted once no more codes will come.
 */
#include "listing/pdf_backend.h"

#include <hb-ot.h>
#include <hb-subset.h>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "listing/pdf_internal.h"

namespace pdf_internal {

namespace {

// Font tables are big-endian. The bytes go through unsigned char so that a low byte of 80h or more
// does not spread its sign over the high one: FF 38 gives FF38h, that is -200.
int16_t ReadInt16(const char* p) {
  return static_cast<int16_t>(static_cast<unsigned char>(p[0]) << 8 |
                              static_cast<unsigned char>(p[1]));
}

}  // namespace

// Lets go of the font, then the face, then the blob, the reverse of the order LoadFace makes them
// in.
void ReleaseFace(Face& f) {
  if (f.Font != nullptr) hb_font_destroy(f.Font);
  if (f.HbFace != nullptr) hb_face_destroy(f.HbFace);
  if (f.Blob != nullptr) hb_blob_destroy(f.Blob);
  // The null pointers make a second release harmless. The path, metrics and glyph list go back to
  // their defaults too.
  f = Face();
}

// Fills the face from a file, without its Glyphs, which the caller must build. After a false
// return the face may still hold handles and a path; the next load or ReleaseFace lets them go.
bool LoadFace(Face& f, const std::string& path, bool bold, unsigned index) {
  ReleaseFace(f);
  f.Path = path;
  f.Bold = bold;
  // Read whole by the program (HarfBuzz's own opening would wait for ever on a FIFO).
  auto* bytes = new std::string;
  // A blob's length is an unsigned int, so a longer file is refused rather than cut by the cast
  // below.
  if (!ReadRegularFile(path, *bytes) || bytes->size() > UINT_MAX) {
    delete bytes;
    return false;
  }
  // The blob reads the string's bytes in place and owns the string from here on. HarfBuzz calls
  // the deleter when the last reference goes, and also when the creation fails, so the return
  // below must not delete it.
  f.Blob = hb_blob_create_or_fail(bytes->data(), static_cast<unsigned>(bytes->size()),
                                  HB_MEMORY_MODE_READONLY, bytes,
                                  [](void* held) { delete static_cast<std::string*>(held); });
  if (f.Blob == nullptr) return false;
  f.HbFace = hb_face_create(f.Blob, index);
  f.Font = hb_font_create(f.HbFace);
  f.Upem = hb_face_get_upem(f.HbFace);
  hb_codepoint_t m = 0;
  // FontUnits divides by Upem, so zero is refused. The advance of M stands for the whole face, so
  // a face without it is of no use, even as a fallback.
  if (f.Upem == 0 || !hb_font_get_nominal_glyph(f.Font, 'M', &m)) return false;
  f.Advance = static_cast<int>(hb_font_get_glyph_h_advance(f.Font, m));
  hb_position_t v = 0;
  // A metric the font does not state leaves the field at the default that ReleaseFace restored,
  // which is 0 for these.
  if (hb_ot_metrics_get_position(f.Font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &v)) f.Ascender = v;
  if (hb_ot_metrics_get_position(f.Font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &v))
    f.Descender = v;
  if (hb_ot_metrics_get_position(f.Font, HB_OT_METRICS_TAG_CAP_HEIGHT, &v)) f.CapHeight = v;
  if (hb_ot_metrics_get_position(f.Font, HB_OT_METRICS_TAG_UNDERLINE_OFFSET, &v))
    f.UnderlinePosition = v;
  if (hb_ot_metrics_get_position(f.Font, HB_OT_METRICS_TAG_UNDERLINE_SIZE, &v))
    f.UnderlineThickness = v;
  // The rule needs a thickness above zero and a place below the base line. At 2048 units to the em
  // the substitutes are 102 and -204.
  if (f.UnderlineThickness <= 0) f.UnderlineThickness = static_cast<int>(f.Upem / 20);
  if (f.UnderlinePosition >= 0) f.UnderlinePosition = -static_cast<int>(f.Upem / 10);
  hb_blob_t* head = hb_face_reference_table(f.HbFace, HB_TAG('h', 'e', 'a', 'd'));
  unsigned length = 0;
  const char* data = hb_blob_get_data(head, &length);
  // The bounding box is four 16-bit numbers at offsets 36 to 43 of the head table, hence at least
  // 44 bytes. With a shorter table the box stays all zeros.
  if (length >= 44) {
    for (int i = 0; i < 4; ++i) f.BBox[i] = ReadInt16(data + 36 + 2 * i);
  }
  hb_blob_destroy(head);
  char name[128];
  unsigned size = sizeof name;
  if (hb_ot_name_get_utf8(f.HbFace, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size,
                          name) > 0) {
    // EmitFace puts this name into PDF names without escaping, so blanks, brackets, slashes and
    // the like are dropped: "A B(1)" becomes "AB1".
    for (char* p = name; *p != 0; ++p) {
      const bool ok = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') ||
                      (*p >= '0' && *p <= '9') || *p == '-';
      if (ok) f.PostScriptName += *p;
    }
  }
  if (f.PostScriptName.empty()) f.PostScriptName = bold ? "DejaVuSansMono-Bold" : "DejaVuSansMono";
  return true;
}

namespace {

// Glyph 0 is the font's picture for a missing character, so here it means that the face lacks the
// character or is not loaded.
uint16_t GlyphOf(const Face& f, char32_t c) {
  hb_codepoint_t g = 0;
  if (f.Font == nullptr) return 0;
  if (!hb_font_get_nominal_glyph(f.Font, c, &g)) return 0;
  return static_cast<uint16_t>(g);
}

}  // namespace

// A face that fontconfig knows to have the character, in TrueType outlines, loaded as the
// fallback face (a fixed-pitch one first, then by file name, so the choice is the same from run
// to run); its glyphs for the codes given out so far are found.
void PdfFonts::LoadFallbackFace(char32_t c) {
  if (FallbackConfig == nullptr) FallbackConfig = FcInitLoadConfigAndFonts();
  if (FallbackConfig == nullptr) return;
  FcPattern* pattern = FcPatternCreate();
  // EmitFace embeds every face as a TrueType font file, so faces with other outlines are left out.
  FcPatternAddString(pattern, FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
  FcObjectSet* fields = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_SPACING, FC_CHARSET, nullptr);
  FcFontSet* fonts = FcFontList(FallbackConfig, pattern, fields);
  struct Candidate {
    bool Proportional;
    std::string File;
    int Index;
    // false sorts before true, so fixed-pitch faces come first; the file and the index then settle
    // ties, whatever order fontconfig lists them in.
    bool operator<(const Candidate& o) const {
      return std::tie(Proportional, File, Index) < std::tie(o.Proportional, o.File, o.Index);
    }
  };
  std::vector<Candidate> candidates;
  for (int i = 0; fonts != nullptr && i < fonts->nfont; ++i) {
    FcChar8* file = nullptr;
    FcCharSet* has = nullptr;
    // A face that states no spacing counts as proportional, and one without an index is taken as
    // face 0 of its file.
    int index = 0, spacing = FC_PROPORTIONAL;
    if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch ||
        FcCharSetHasChar(has, c) == FcFalse)
      continue;
    FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index);
    FcPatternGetInteger(fonts->fonts[i], FC_SPACING, 0, &spacing);
    candidates.push_back({spacing != FC_MONO, reinterpret_cast<const char*>(file), index});
  }
  // The file names were copied into the candidates, since fontconfig's strings die with this set.
  if (fonts != nullptr) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(fields);
  FcPatternDestroy(pattern);
  std::sort(candidates.begin(), candidates.end());
  Face& f = Faces[FallbackFace];
  // The first candidate that loads and truly maps the character wins. The glyph is looked up again
  // because fontconfig's character set and HarfBuzz's lookup may differ.
  for (const Candidate& candidate : candidates) {
    if (LoadFace(f, candidate.File, false, static_cast<unsigned>(candidate.Index)) &&
        GlyphOf(f, c) != 0) {
      // Loading emptied Glyphs, so it is rebuilt in CID order. AssignCode has already put the new
      // character in Others, so the list ends with that character's entry.
      f.Glyphs.assign(128, 0);
      for (char32_t a = 0x20; a < 0x7F; ++a) f.Glyphs[a] = GlyphOf(f, a);
      for (char32_t other : Others) f.Glyphs.push_back(GlyphOf(f, other));
      return;
    }
    ReleaseFace(f);
  }
}

// Gives the character its code, on the making thread.
void PdfFonts::AssignCode(char32_t c) {
  // Printable ASCII is its own one-byte code and needs no entry.
  if (c >= 0x20 && c < 0x7F) return;
  // Held to the end, the search for a fallback included, so a painter in CodeOf never finds a code
  // whose width is not yet settled.
  std::lock_guard<std::mutex> held(OthersLock);
  // A character already met keeps its code. Past MaxOthers a new one gets none, since 8000h + k
  // must stay within FFFFh, and CodeOf then answers NoCode.
  if (OtherOf.count(c) != 0 || Others.size() >= MaxOthers) return;
  const auto k = static_cast<uint16_t>(Others.size());
  Others.push_back(c);
  OtherOf.emplace(c, k);
  // Every face gets an entry, 0 where it lacks the character, and FallbackWidth gets one too,
  // since CodeOf indexes it by k.
  for (Face& f : Faces) f.Glyphs.push_back(GlyphOf(f, c));
  FallbackWidth.push_back(0);
  // The regular face alone decides whether the fallback is needed.
  if (Faces[0].Glyphs.back() != 0) return;
  Face& fallback = Faces[FallbackFace];
  // A few looks for a face that has what the main one lacks; the first found serves the rest.
  if (fallback.Font == nullptr && FallbackLookups < 16) {
    ++FallbackLookups;
    LoadFallbackFace(c);
  }
  const uint16_t g = GlyphOf(fallback, c);
  // This return also guards the next line: after a search without result the fallback's Glyphs is
  // empty and has no last entry.
  if (g == 0) return;
  fallback.Glyphs.back() = g;
  const double width = FontUnits(fallback, hb_font_get_glyph_h_advance(fallback.Font, g));
  // Rounded to whole units and at least 1, because 0 means that the main faces draw the character.
  // An advance of 1233 at 2048 to the em is 602.05 and gives 602.
  FallbackWidth.back() = static_cast<uint16_t>(std::clamp(width + 0.5, 1.0, 4000.0));
}

// Starts the codes afresh but keeps the loaded faces, a fallback found earlier among them. It
// takes no lock, so no painter may be looking up codes meanwhile.
void PdfFonts::ResetCodes() {
  Others.clear();
  OtherOf.clear();
  FallbackWidth.clear();
  FallbackLookups = 0;
  std::fill(std::begin(Cp437Other), std::end(Cp437Other), NoCode);
  for (Face& f : Faces) {
    f.Glyphs.assign(128, 0);
    for (char32_t c = 0x20; c < 0x7F; ++c) f.Glyphs[c] = GlyphOf(f, c);
  }
}

void PdfFonts::Release() {
  for (Face& f : Faces) ReleaseFace(f);
  if (FallbackConfig != nullptr) FcConfigDestroy(FallbackConfig);
  FallbackConfig = nullptr;
}

// --- the end of the document: fonts, outline, catalog, cross-reference table --------------------

namespace {

void EmitCMapHead(std::string& out, const char* ordering, const char* name, int type) {
  out += "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n";
  AppendFormat(out, "/CIDSystemInfo << /Registry (Adobe) /Ordering (%s) /Supplement 0 >> def\n",
               ordering);
  AppendFormat(out, "/CMapName /%s def\n/CMapType %d def\n", name, type);
  // The first byte tells a code's length: below 80h it stands alone, from 80h on a second byte
  // follows.
  out += "2 begincodespacerange\n<00> <7F>\n<8000> <FFFF>\nendcodespacerange\n";
}

void EmitCMapTail(std::string& out) {
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

// Code k's two bytes.
void AppendCode(std::string& out, std::size_t k) {
  AppendFormat(out, "<%04X>", static_cast<unsigned>(0x8000 + k));
}

}  // namespace

void PdfDocument::EmitEncoding() {
  std::string cmap;
  EmitCMapHead(cmap, "Identity", "TZOLM-Listing", 1);
  // Rounded up to whole blocks of 256, because a range of two-byte codes must keep to one first
  // byte. With 300 characters there are two: 8000h on from CID 128 and 8100h on from CID 384. So k
  // = 300 would be code 812Ch and CID 384 + 44 = 428, again 128 + k.
  const std::size_t blocks = (Fonts.Others.size() + 255) / 256;
  std::vector<std::string> ranges;
  ranges.push_back("<20> <7E> 32");
  for (std::size_t b = 0; b < blocks; ++b) {
    std::string r;
    AppendFormat(r, "<%04X> <%04X> %zu", static_cast<unsigned>(0x8000 + b * 256),
                 static_cast<unsigned>(0x8000 + b * 256 + 255), 128 + b * 256);
    ranges.push_back(r);
  }
  // A CMap section may hold at most 100 entries. A full table has 129 ranges and so is written as
  // 100 and 29.
  for (std::size_t i = 0; i < ranges.size(); i += 100) {
    const std::size_t n = std::min<std::size_t>(100, ranges.size() - i);
    AppendFormat(cmap, "%zu begincidrange\n", n);
    for (std::size_t j = 0; j < n; ++j) cmap += ranges[i + j] + "\n";
    cmap += "endcidrange\n";
  }
  EmitCMapTail(cmap);
  EmitStream(ObjEncoding,
             "/Type/CMap/CMapName/TZOLM-Listing/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/"
             "Supplement 0>>",
             cmap);
}

void PdfDocument::EmitToUnicode() {
  std::string cmap;
  EmitCMapHead(cmap, "UCS", "Adobe-Identity-UCS", 2);
  cmap += "1 beginbfrange\n<20> <7E> <0020>\nendbfrange\n";
  for (std::size_t i = 0; i < Fonts.Others.size(); i += 100) {
    const std::size_t n = std::min<std::size_t>(100, Fonts.Others.size() - i);
    AppendFormat(cmap, "%zu beginbfchar\n", n);
    for (std::size_t k = i; k < i + n; ++k) {
      AppendCode(cmap, k);
      const char32_t c = Fonts.Others[k];
      // Characters past FFFFh are written in UTF-16 as a surrogate pair: 1F600h less 10000h is
      // F600h, which gives D83D and DE00.
      if (c >= 0x10000) {
        AppendFormat(cmap, " <%04X%04X>\n", static_cast<unsigned>(0xD800 + ((c - 0x10000) >> 10)),
                     static_cast<unsigned>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      } else {
        AppendFormat(cmap, " <%04X>\n", static_cast<unsigned>(c));
      }
    }
    cmap += "endbfchar\n";
  }
  EmitCMapTail(cmap);
  EmitStream(ObjToUnicode, "", cmap);
}

namespace {

// Six capitals that tell this subset from another of the same face.
std::string SubsetTag(const Face& f) {
  // A hash of the glyph list, written as six base-26 digits, so the same characters met in the
  // same order give the same tag in every run.
  uint32_t h = 2166136261u;
  for (uint16_t g : f.Glyphs) h = (h ^ g) * 16777619u;
  std::string tag;
  for (int i = 0; i < 6; ++i) {
    tag += static_cast<char>('A' + h % 26);
    h /= 26;
  }
  return tag;
}

// The face cut to the glyphs the document uses, the glyph numbers kept; false when it cannot be.
bool SubsetFace(const Face& f, std::string& bytes) {
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (input == nullptr) return false;
  hb_set_t* glyphs = hb_subset_input_glyph_set(input);
  hb_set_add(glyphs, 0);
  // The set swallows the repeated zeros of characters the face lacks.
  for (uint16_t g : f.Glyphs) hb_set_add(glyphs, g);
  hb_set_t* unicodes = hb_subset_input_unicode_set(input);
  hb_set_clear(unicodes);
  // What a PDF reader needs of the face: its outlines and metrics, no layout tables or hints.
  hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (hb_tag_t t :
       {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
        HB_TAG('k', 'e', 'r', 'n'), HB_TAG('h', 'd', 'm', 'x'), HB_TAG('V', 'D', 'M', 'X'),
        HB_TAG('L', 'T', 'S', 'H'), HB_TAG('g', 'a', 's', 'p')})
    hb_set_add(drop, t);
  // The glyph numbers must be retained because EmitFace writes the numbers of the uncut face into
  // the CID-to-glyph map.
  hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
  hb_face_t* subset = hb_subset_or_fail(f.HbFace, input);
  hb_subset_input_destroy(input);
  if (subset == nullptr) return false;
  hb_blob_t* blob = hb_face_reference_blob(subset);
  unsigned length = 0;
  const char* data = hb_blob_get_data(blob, &length);
  // Copied out, since the data belongs to the blob destroyed next.
  bytes.assign(data, length);
  hb_blob_destroy(blob);
  hb_face_destroy(subset);
  return !bytes.empty();
}

}  // namespace

// Writes the face's five objects at fixed numbers from base: the Type0 font, the CID font, the
// descriptor, the font file and the glyph map. They refer to one another by these offsets, so the
// order must match the enum's; the fallback's base is ObjFaces + 10.
void PdfDocument::EmitFace(int index) {
  const Face& f = Fonts.Faces[index];
  const uint32_t base = ObjFaces + FaceObjects * static_cast<uint32_t>(index);
  std::string font;
  if (!SubsetFace(f, font)) {
    // The whole face, when it cannot be cut.
    unsigned length = 0;
    const char* data = hb_blob_get_data(f.Blob, &length);
    font.assign(data, length);
  }
  const std::string name = SubsetTag(f) + "+" + f.PostScriptName;
  std::string dict;
  BeginObject(base);
  AppendFormat(dict,
               "<</Type/Font/Subtype/Type0/BaseFont/%s/Encoding %u 0 R/DescendantFonts[%u 0 "
               "R]/ToUnicode %u 0 R>>",
               name.c_str(), ObjEncoding, base + 1, ObjToUnicode);
  Emit(dict);
  EndObject();
  BeginObject(base + 1);
  dict.clear();
  // The fallback face's characters have their own widths (each is squeezed into its column as
  // it is drawn); every other is as wide as the main face's.
  const bool fallback = index == FallbackFace;
  AppendFormat(dict,
               "<</Type/Font/Subtype/CIDFontType2/BaseFont/%s/CIDSystemInfo<</Registry(Adobe)/"
               "Ordering(Identity)"
               "/Supplement 0>>/FontDescriptor %u 0 R/DW %d/CIDToGIDMap %u 0 R",
               name.c_str(), base + 2, StatedAdvance(fallback ? Fonts.Faces[0] : f), base + 4);
  if (fallback) {
    // Each entry is a CID and its own width, so k = 5 with an advance of 1000 gives 133[1000].
    // Characters with width 0 are left out and take the default DW.
    dict += "/W[";
    for (std::size_t k = 0; k < Fonts.FallbackWidth.size(); ++k)
      if (Fonts.FallbackWidth[k] != 0)
        AppendFormat(dict, "%zu[%u]\n", 128 + k, Fonts.FallbackWidth[k]);
    dict += ']';
  }
  dict += ">>";
  Emit(dict);
  EndObject();
  BeginObject(base + 2);
  dict.clear();
  // The flags are 32 for nonsymbolic, 1 for fixed pitch (not claimed for the fallback) and bit 19
  // for bold: 33 for the regular face, 262177 for the bold. The metrics are scaled to 1000 to the
  // em.
  AppendFormat(
      dict,
      "<</Type/FontDescriptor/FontName/%s/Flags %d/FontBBox[%d %d %d %d]/ItalicAngle 0/Ascent "
      "%d/Descent %d"
      "/CapHeight %d/StemV %d%s/FontFile2 %u 0 R>>",
      name.c_str(), (f.Bold ? 1 << 18 : 0) + 32 + (fallback ? 0 : 1),
      static_cast<int>(FontUnits(f, f.BBox[0])), static_cast<int>(FontUnits(f, f.BBox[1])),
      static_cast<int>(FontUnits(f, f.BBox[2])), static_cast<int>(FontUnits(f, f.BBox[3])),
      static_cast<int>(FontUnits(f, f.Ascender)), static_cast<int>(FontUnits(f, f.Descender)),
      static_cast<int>(FontUnits(f, f.CapHeight)), f.Bold ? 140 : 80,
      f.Bold ? "/FontWeight 700" : "", base + 3);
  Emit(dict);
  EndObject();
  std::string entries;
  AppendFormat(entries, "/Length1 %zu", font.size());
  EmitStream(base + 3, entries, font);
  std::string map;
  map.reserve((128 + Fonts.Others.size()) * 2);
  // Two bytes for each CID, high byte first, so the glyph of CID n stands at byte 2n; glyph 300 is
  // written 01 2C.
  for (uint16_t g : f.Glyphs) {
    map += static_cast<char>(g >> 8);
    map += static_cast<char>(g & 0xFF);
  }
  EmitStream(base + 4, "", map);
}

namespace {

// The file of the face of that family and weight that fontconfig knows, or "".
std::string FontconfigFile(int weight) {
  std::string path;
  if (FcInit() == FcFalse) return path;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("DejaVu Sans Mono"));
  FcPatternAddInteger(pattern, FC_WEIGHT, weight);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // The path is copied before the match is destroyed, as the string belongs to it.
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* family = nullptr;
    FcChar8* file = nullptr;
    int found = -1;
    // fontconfig always offers something: only the family itself, in that weight, will do.
    if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
        FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
        FcPatternGetInteger(match, FC_WEIGHT, 0, &found) == FcResultMatch &&
        std::string_view(reinterpret_cast<const char*>(family)) == "DejaVu Sans Mono" &&
        found == weight)
      path = reinterpret_cast<const char*>(file);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return path;
}

}  // namespace

}  // namespace pdf_internal

using namespace pdf_internal;

// On success both paths can be read; on failure problem names what is lacking. Each weight is
// looked for on its own, so one may come from Debian's directory and the other from fontconfig.
bool FindPdfFonts(std::string& regular, std::string& bold, std::string& problem) {
  // Debian's place first: no font configuration to read.
  regular = std::string(DebianFontDir) + "DejaVuSansMono.ttf";
  bold = std::string(DebianFontDir) + "DejaVuSansMono-Bold.ttf";
  if (!Readable(regular)) regular = FontconfigFile(FC_WEIGHT_REGULAR);
  if (!Readable(bold)) bold = FontconfigFile(FC_WEIGHT_BOLD);
  if (Readable(regular) && Readable(bold)) return true;
  // When both are lacking, the regular one is reported.
  const std::string& missing = Readable(regular) ? bold : regular;
  struct stat st;
  // A path that exists but is a directory or a FIFO is named itself, since advice to install the
  // package would mislead.
  if (!missing.empty() && ::stat(missing.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    problem = "the font " + missing + " (not a regular file)";
    return false;
  }
  problem = Readable(regular) ? "the font DejaVu Sans Mono Bold" : "the font DejaVu Sans Mono";
  problem += " (Debian package fonts-dejavu-core)";
  return false;
}
