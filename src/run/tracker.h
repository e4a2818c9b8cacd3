// The block-structure tracker: follows BEGIN/END and the other block words token by token,
// takes for every listing line what its prefix is made of (nesting, declaration part), and
// notices routine names and the units of USES clauses on the way, which it gives with the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "listing/xref.h"
#include "run/lexed_line.h"
#include "text/short_string.h"

// What of the tracker's state other files read (its tests set some of it): the level of the
// innermost open block, whether the lines are in a declaration part, whether a USES clause is
// being read.
struct StructureState {
  uint8_t BlockLevel = 0;
  bool InDeclarations = false;
  bool InUses = false;
};

// Frames of the open blocks. Every frame adds at least one level and the depth stays within
// 0 to 255, so a fixed stack of 255 frames always suffices. A block that would take the depth
// past 255 gets no frame and is not opened: nothing ever pops a frame that was not pushed.
struct LevelFrame {
  uint8_t BlockLevel;
  uint8_t PendingIndent;
};
constexpr int MaxLevelFrames = 255;

// A capitalised token with the code of the block word it is (0 for none), so that the three
// steps of one token classify it once.
struct TrackedWord {
  std::string_view Text;
  uint8_t Keyword;
};
TrackedWord TrackWord(std::string_view word);
// The same in the modern dialect, with its own words.
TrackedWord TrackModernWord(std::string_view word);

// What of the state the columns in front of a listing line show, taken when they are due, so
// that the renderer (PrefixBuilder, run/prefix.h), on another thread, can make them later.
struct PrefixState {
  uint16_t Depth;
  bool InDeclarations;
};

// What the tracker finds in a line's words for the run's lists, in the order it finds them: a
// unit a USES clause names (the modern dialect's with the path after IN), a routine's entry for
// the cross reference. The stage that owns the lists files them (FileTrackedFinds).
enum class TrackedFindKind : uint8_t { Unit, ModernUnit, Entry };
struct TrackedFind {
  TrackedFindKind What;
  uint8_t EntryKind;  // an entry's XrefKind
  int32_t Line;       // where the name stands
  std::string Name;
  std::string Path;      // a modern unit's path after IN
  std::string FileName;  // the file the name stands in
};
// The tracker's output for one line.
struct TrackedLine {
  bool Prefixed = false;  // false: the line has no prefix (a page marker, a line of no tokens)
  PrefixState Prefix{0, false};
  std::vector<TrackedFind> Finds;
};

// The nesting a conditional's branches start from and go on from: the open blocks and what
// the tracker knows of the declaration or statement it is in. The names being gathered (a
// routine's, a unit's) go on across the branches.
struct NestingSnapshot {
  uint8_t BlockLevel;
  uint8_t PendingIndent;
  bool InDeclarations;
  bool InUses;
  bool InRecord;
  bool ElsePending;
  bool JustClosed;
  bool ClassPending;
  bool ClassExternal;
  bool AfterEquals;
  bool AfterEqualsType;
  bool ReopenPending;
  uint8_t LabelPending;
  uint8_t LabelIfs;
  int LabelLevel;
  uint8_t ReopenKind;
  int ClassParens;
  int LevelCount;
  LevelFrame LevelStack[MaxLevelFrames];
  uint8_t LevelKinds[MaxLevelFrames];
};

// The open conditionals, innermost last: the state at {$if...} and, once an {$else} has come,
// the state the first branch ended in. Those nested deeper than the stack holds are counted
// and otherwise left alone.
constexpr int MaxConditionals = 16;
struct ConditionalFrame {
  NestingSnapshot AtIf;
  NestingSnapshot AfterFirst;
  bool ElseSeen;
};
struct ConditionalStack {
  int Count = 0;
  int Deeper = 0;
  ConditionalFrame Frames[MaxConditionals];
};

// The tracker's whole state: the part other files read (StructureState), then the rest.
struct TrackerState : StructureState {
  uint8_t PendingIndent = 0;
  bool InRecord = false;
  bool ElsePending = false;
  bool JustClosed = false;
  bool ProcedurePending = false;
  bool FunctionPending = false;
  int LevelCount = 0;
  LevelFrame LevelStack[MaxLevelFrames];
  // The modern dialect's: the kind of every open block (BlockKind).
  uint8_t LevelKinds[MaxLevelFrames];
  // A class, object or interface type whose first words tell whether it has a body: a forward
  // declaration ("= class;", "= class(TBase);") or a class reference ("= class of") opens
  // nothing.
  bool ClassPending = false;
  int ClassParens = 0;           // open brackets of its ancestor list
  bool ClassExternal = false;    // EXTERNAL came after the keyword
  bool AfterEquals = false;      // the last word of program text was "=" (or PACKED after it)
  bool AfterEqualsType = false;  // ... then TYPE: "= type helper for"
  bool AfterReference = false;   // ... then REFERENCE: "= reference to procedure"
  uint8_t LabelPending = 0;      // the pending level of a CASE label's statement (0 or 1)
  uint8_t LabelIfs = 0;          // IFs of that statement still without their ELSE
  bool LabelFresh = false;       // the label's colon is on the line being read
  int LabelLevel = 0;            // the open blocks where the label stands (its CASE's)
  bool ExceptElse = false;       // the ELSE being tracked is an EXCEPT block's
  bool AfterColon = false;       // the last word of program text ended in ":"
  bool AfterClassWord = false;   // the last block word was CLASS, not a type's ("class var")
  bool LooseMembers = false;     // a visibility word outside any class: a class's members
  bool RoutinesNest = false;     // in a program or a unit's implementation: routines have bodies
  uint8_t ReopenKind = 0;        // EXCEPT, FINALLY, FINALIZATION: the block to open again
  bool ReopenPending = false;
  // A routine's name, gathered over its dotted parts (TFoo.Bar) before it is entered.
  ShortString<63> RoutineName;
  bool RoutinePending = false;
  bool RoutineDot = false;
  uint8_t RoutineKind = XrefProcedure;
  int32_t RoutineLine = 0;
  String255 RoutineFile;
  // The unit of a USES clause being read: its dotted name and the path after IN.
  String255 UsesName;
  String255 UsesPath;
  bool UsesDot = false;
  bool UsesInPath = false;
  int32_t UsesLine = 0;  // the line of the name's first word
  // The modern dialect's open conditionals.
  ConditionalStack Conditionals;
  // What the words since the last line given out found.
  std::vector<TrackedFind> Found;
};

// The format stage: one object for a run, given the lexed lines in their order.
class Tracker {
 public:
  // Start of a run: the state back to its start values.
  void Reset();
  // The line's words through the tracker (the classic or the modern dialect's, as the settings
  // say): into out what its prefix is made of, taken at its first token after what that token
  // does before its text, and what its words found. False when the line has no prefix.
  bool Track(const LexedView& line, int32_t lineNo, std::string_view fileName, TrackedLine& out);
  // The three steps of one word of the classic dialect's program text, one at a time (a test's
  // reference formatter takes them); what they find waits for the next Track.
  void BeforeText(const TrackedWord& word, int32_t lineNo, std::string_view fileName);
  void AfterText(const TrackedWord& word);
  void TokenDone(const TrackedWord& word);
  // What the columns of a line would be made of now.
  PrefixState CurrentPrefix() const;
  // Frames currently on the level stack.
  int LevelDepth() const { return state_.LevelCount; }
  // The state other files read (tests set some of it).
  StructureState& Structure() { return state_; }

 private:
  TrackerState state_;
};
