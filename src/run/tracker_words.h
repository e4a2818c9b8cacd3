// The tracker's own: its words and the steps on its state that both dialects' files take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "run/tracker.h"
#include "text/strings.h"

namespace track {

// The words the tracker acts on. A token is classified once per call by its length and
// bytes, instead of being compared with every keyword in turn.
enum Keyword : uint8_t {
  KwNone,
  KwSemicolon,
  KwDo,
  KwEnd,
  KwVar,
  KwUses,
  KwType,
  KwElse,
  KwCase,
  KwThen,
  KwUntil,
  KwConst,
  KwLabel,
  KwBegin,
  KwRecord,
  KwRepeat,
  KwObject,
  KwFunction,
  KwProcedure,
  KwInterface,
  KwDestructor,
  KwConstructor,
  KwImplementation,
  // The modern dialect's words, which Classify never gives.
  KwOf,
  KwIn,
  KwTry,
  KwAsm,
  KwClass,
  KwExcept,
  KwPacked,
  KwHelper,
  KwFinally,
  KwExternal,
  KwBitpacked,
  KwThreadvar,
  KwObjcclass,
  KwFinalization,
  KwObjcprotocol,
  KwObjccategory,
  KwDispinterface,
  KwResourcestring,
  KwInitialization,
  KwVisibility,  // PRIVATE, PROTECTED, PUBLIC, PUBLISHED, STRICT, AUTOMATED
  KwForward,
  KwProgram,  // PROGRAM, LIBRARY
  KwIf,
};

template <std::size_t N>
bool Is(std::string_view w, const char (&k)[N]) {
  return std::memcmp(w.data(), k, N - 1) == 0;
}

// For each first byte, the lengths of the block words that begin with it (bit n: n bytes), so
// that most tokens are told at one look that they are none.
struct KeywordLengths {
  uint16_t Of[256];
};
constexpr KeywordLengths BuildKeywordLengths(bool modern) {
  const char* const classic[] = {
      ";",         "DO",         "END",         "VAR",           "USES",     "TYPE",
      "ELSE",      "CASE",       "THEN",        "UNTIL",         "CONST",    "LABEL",
      "BEGIN",     "RECORD",     "REPEAT",      "OBJECT",        "FUNCTION", "PROCEDURE",
      "INTERFACE", "DESTRUCTOR", "CONSTRUCTOR", "IMPLEMENTATION"};
  const char* const added[] = {"OF",
                               "IN",
                               "TRY",
                               "ASM",
                               "CLASS",
                               "EXCEPT",
                               "PACKED",
                               "HELPER",
                               "FINALLY",
                               "EXTERNAL",
                               "BITPACKED",
                               "THREADVAR",
                               "OBJCCLASS",
                               "FINALIZATION",
                               "OBJCPROTOCOL",
                               "OBJCCATEGORY",
                               "DISPINTERFACE",
                               "RESOURCESTRING",
                               "INITIALIZATION",
                               "PRIVATE",
                               "PROTECTED",
                               "PUBLIC",
                               "PUBLISHED",
                               "STRICT",
                               "AUTOMATED",
                               "OTHERWISE",
                               "FORWARD",
                               "PROGRAM",
                               "LIBRARY",
                               "IF"};
  KeywordLengths t{};
  auto add = [&t](const char* w) {
    std::size_t n = 0;
    while (w[n] != '\0') ++n;
    t.Of[static_cast<unsigned char>(w[0])] |= static_cast<uint16_t>(1u << n);
  };
  for (const char* w : classic) add(w);
  if (modern)
    for (const char* w : added) add(w);
  return t;
}
constexpr KeywordLengths ClassicLengths = BuildKeywordLengths(false);
constexpr KeywordLengths ModernLengths = BuildKeywordLengths(true);

// The block word a token is, by its length and bytes, in one look. The classic dialect's words
// are compared first, in the same order in both; the modern dialect's follow (if constexpr).
template <bool Modern>
Keyword ClassifyWord(std::string_view w) {
  static_assert(sizeof("IMPLEMENTATION") - 1 < 16);
  const KeywordLengths& lengths = Modern ? ModernLengths : ClassicLengths;
  if (w.empty() || w.size() >= 16 ||
      (lengths.Of[static_cast<unsigned char>(w[0])] >> w.size() & 1u) == 0)
    return KwNone;
  switch (w.size()) {
    case 1:
      return w[0] == ';' ? KwSemicolon : KwNone;
    case 2:
      if (Is(w, "DO")) return KwDo;
      if constexpr (Modern) {
        if (Is(w, "OF")) return KwOf;
        if (Is(w, "IN")) return KwIn;
        if (Is(w, "IF")) return KwIf;
      }
      return KwNone;
    case 3:
      if (Is(w, "END")) return KwEnd;
      if (Is(w, "VAR")) return KwVar;
      if constexpr (Modern) {
        if (Is(w, "TRY")) return KwTry;
        if (Is(w, "ASM")) return KwAsm;
      }
      return KwNone;
    case 4:
      if (Is(w, "USES")) return KwUses;
      if (Is(w, "TYPE")) return KwType;
      if (Is(w, "ELSE")) return KwElse;
      if (Is(w, "CASE")) return KwCase;
      if (Is(w, "THEN")) return KwThen;
      return KwNone;
    case 5:
      if (Is(w, "UNTIL")) return KwUntil;
      if (Is(w, "CONST")) return KwConst;
      if (Is(w, "LABEL")) return KwLabel;
      if (Is(w, "BEGIN")) return KwBegin;
      if constexpr (Modern) {
        if (Is(w, "CLASS")) return KwClass;
      }
      return KwNone;
    case 6:
      if (Is(w, "RECORD")) return KwRecord;
      if (Is(w, "REPEAT")) return KwRepeat;
      if (Is(w, "OBJECT")) return KwObject;
      if constexpr (Modern) {
        if (Is(w, "EXCEPT")) return KwExcept;
        if (Is(w, "PACKED")) return KwPacked;
        if (Is(w, "HELPER")) return KwHelper;
        if (Is(w, "PUBLIC") || Is(w, "STRICT")) return KwVisibility;
      }
      return KwNone;
    case 7:
      if constexpr (Modern) {
        if (Is(w, "FINALLY")) return KwFinally;
        if (Is(w, "PRIVATE")) return KwVisibility;
        if (Is(w, "FORWARD")) return KwForward;
        if (Is(w, "PROGRAM") || Is(w, "LIBRARY")) return KwProgram;
      }
      return KwNone;
    case 8:
      if (Is(w, "FUNCTION")) return KwFunction;
      if constexpr (Modern) {
        if (Is(w, "EXTERNAL")) return KwExternal;
      }
      return KwNone;
    case 9:
      if (Is(w, "PROCEDURE")) return KwProcedure;
      if (Is(w, "INTERFACE")) return KwInterface;
      if constexpr (Modern) {
        if (Is(w, "BITPACKED")) return KwBitpacked;
        if (Is(w, "THREADVAR")) return KwThreadvar;
        if (Is(w, "OBJCCLASS")) return KwObjcclass;
        if (Is(w, "PROTECTED") || Is(w, "PUBLISHED") || Is(w, "AUTOMATED")) return KwVisibility;
        if (Is(w, "OTHERWISE")) return KwElse;  // a CASE's other branch, as ELSE
      }
      return KwNone;
    case 10:
      return Is(w, "DESTRUCTOR") ? KwDestructor : KwNone;
    case 11:
      return Is(w, "CONSTRUCTOR") ? KwConstructor : KwNone;
    case 12:
      if constexpr (Modern) {
        if (Is(w, "FINALIZATION")) return KwFinalization;
        if (Is(w, "OBJCPROTOCOL")) return KwObjcprotocol;
        if (Is(w, "OBJCCATEGORY")) return KwObjccategory;
      }
      return KwNone;
    case 13:
      if constexpr (Modern) {
        if (Is(w, "DISPINTERFACE")) return KwDispinterface;
      }
      return KwNone;
    case 14:
      if (Is(w, "IMPLEMENTATION")) return KwImplementation;
      if constexpr (Modern) {
        if (Is(w, "RESOURCESTRING")) return KwResourcestring;
        if (Is(w, "INITIALIZATION")) return KwInitialization;
      }
      return KwNone;
    default:
      return KwNone;
  }
}

inline Keyword Classify(std::string_view w) { return ClassifyWord<false>(w); }
inline Keyword ClassifyModern(std::string_view w) { return ClassifyWord<true>(w); }

// Closing a block restores the state in force when it opened; an empty stack gives 0 and 0.
inline void PopLevel(TrackerState& t) {
  if (t.LevelCount == 0) {
    t.BlockLevel = 0;
    t.PendingIndent = 0;
    return;
  }
  --t.LevelCount;
  t.BlockLevel = t.LevelStack[t.LevelCount].BlockLevel;
  t.PendingIndent = t.LevelStack[t.LevelCount].PendingIndent;
}

inline int Depth(const TrackerState& t) { return t.BlockLevel + t.PendingIndent; }

// What a word that stands for a statement block (BEGIN) or ELSE, and the semicolon, do to the
// pending indents before the word's text.
inline void PendingBefore(TrackerState& t, Keyword k, bool block) {
  if (!t.JustClosed && t.PendingIndent > 0 && (block || k == KwElse)) {
    --t.PendingIndent;
    t.ElsePending = false;
  }
  if (k == KwSemicolon) {
    t.InUses = false;
    t.ElsePending = false;
    t.PendingIndent = 0;
  }
}

// What a word found, for the line the tracker gives out next.
inline void FoundUnit(TrackerState& t, std::string_view name, std::string_view fileName,
                      int32_t lineNo) {
  t.Found.push_back(
      TrackedFind{TrackedFindKind::Unit, 0, lineNo, std::string(name), {}, std::string(fileName)});
}
inline void FoundModernUnit(TrackerState& t, std::string_view name, std::string_view path,
                            std::string_view fileName, int32_t lineNo) {
  t.Found.push_back(TrackedFind{TrackedFindKind::ModernUnit, 0, lineNo, std::string(name),
                                std::string(path), std::string(fileName)});
}
inline void FoundEntry(TrackerState& t, uint8_t kind, std::string_view name,
                       std::string_view fileName, int32_t lineNo) {
  t.Found.push_back(TrackedFind{
      TrackedFindKind::Entry, kind, lineNo, std::string(name), {}, std::string(fileName)});
}

PrefixState CurrentPrefixState(const TrackerState& t);

// The modern dialect's steps (tracker_modern.cpp): the three of every token of program text;
// string tokens go to ModernStringToken; ModernLineDone ends each line (a routine's heading is
// on one line).
void ModernBeforeText(TrackerState& t, const TrackedWord& word, int32_t lineNo,
                      std::string_view fileName);
void ModernAfterText(TrackerState& t, const TrackedWord& word);
void ModernTokenDone(TrackerState& t, const TrackedWord& word);
void ModernStringToken(TrackerState& t, std::string_view token);
// A compiler directive's comment ("{$ifdef X}"): the branches of a conditional are each read
// from the state its {$if...} found, and {$endif} goes on from where the first branch ended.
void ModernDirective(TrackerState& t, std::string_view token);
void ResetModernStructure(TrackerState& t);
void ModernLineDone(TrackerState& t);
// The state a modern line's prefix is made of, taken at its first token (after what that token
// does before its text). A first token may tell the tracker something of the lines around it
// (PRIVATE outside any class: the members of a class whose heading is elsewhere).
PrefixState ModernFirstState(TrackerState& t, const TrackedWord& word);

}  // namespace track
