// The block-structure tracker: follows BEGIN/END and the other block words token by token,
// takes for every listing line what its prefix is made of (nesting, declaration part), and
// notices routine names and the words of USES clauses on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/short_string.h"

// What of the tracker's state other files read (its tests set some of it): the level of the
// innermost open block, whether the lines are in a declaration part, whether a USES clause is
// being read. The rest of the state is the tracker's own (block_structure.cpp).
struct StructureState {
  uint8_t BlockLevel = 0;
  bool InDeclarations = false;
  bool InUses = false;
};
extern StructureState& Structure;

// Frames of the open blocks. Every frame adds at least one level and the depth stays within
// 0 to 255, so a fixed stack of 255 frames always suffices. A block that would take the depth
// past 255 gets no frame and is not opened: nothing ever pops a frame that was not pushed.
struct LevelFrame {
  uint8_t BlockLevel;
  uint8_t PendingIndent;
};
constexpr int MaxLevelFrames = 255;

// Frames currently on the level stack.
int LevelDepth();

// Start of a run: the tracker's state back to its start values.
void ResetStructure();
void StructureBeforeText(std::string_view word, int32_t lineNo, std::string_view fileName);
void StructureAfterText(std::string_view word);
void StructureTokenDone(std::string_view word);

// A capitalised token with the code of the block word it is (0 for none), so that the three
// steps of one token classify it once.
struct TrackedWord {
  std::string_view Text;
  uint8_t Keyword;
};
TrackedWord TrackWord(std::string_view word);
void StructureBeforeText(const TrackedWord& word, int32_t lineNo, std::string_view fileName);
void StructureAfterText(const TrackedWord& word);
void StructureTokenDone(const TrackedWord& word);
// The same three steps in the modern dialect, with its own words (TrackModernWord); string tokens
// go to ModernStringToken; ModernLineDone ends each line (a routine's heading is on one line).
TrackedWord TrackModernWord(std::string_view word);
void ModernBeforeText(const TrackedWord& word, int32_t lineNo, std::string_view fileName);
void ModernAfterText(const TrackedWord& word);
void ModernTokenDone(const TrackedWord& word);
void ModernStringToken(std::string_view token);
// A compiler directive's comment ("{$ifdef X}"): the branches of a conditional are each read
// from the state its {$if...} found, and {$endif} goes on from where the first branch ended.
void ModernDirective(std::string_view token);
void ResetModernStructure();
void ModernLineDone();
// What of the state the columns in front of a listing line show, taken when they are due, so
// that the renderer (PrefixBuilder, run/prefix.h), on another thread, can make them later.
struct PrefixState {
  uint16_t Depth;
  bool InDeclarations;
};
PrefixState CurrentPrefixState();
// The state a modern line's prefix is made of, taken at its first token (after what that token
// does before its text). A first token may tell the tracker something of the lines around it
// (PRIVATE outside any class: the members of a class whose heading is elsewhere).
PrefixState ModernFirstState(const TrackedWord& word);
// The three steps for every token of a classic line (count tokens, their lengths and flags, the
// capitals of its text), the prefix's state taken at the first: TrackLexedState's token loop.
bool TrackClassicTokens(std::size_t count, const uint8_t* lengths, const uint8_t* flags,
                        const char* upper, int32_t lineNo, std::string_view fileName,
                        PrefixState& state);
