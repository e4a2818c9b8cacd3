// The resolver's uses: what an occurrence gives, designators, with statements and blocks.
#include "run/declaration_model.h"

#include "listing/listing_backend.h"

// Counts one occurrence and, when its value is known, gives it a slot in the line's output; a
// value of 0 is counted but takes no slot. The result is the index in KeptList, or -1 when
// occurrences are not kept, so that Wait can tie the entry to an answer that Finish fills in.
int64_t DeclarationResolver::State::Note(uint8_t token, uint32_t name, int32_t value) {
  ++Count;
  if (value != 0) ++Done;
  if (value != 0) Out[OutCount++] = DeclarationRef{token, value};
  if (!Keep) return -1;
  KeptList.push_back(DeclarationOccurrence{LineNo, token, std::string(NameOf(name)), value, value});
  return static_cast<int64_t>(KeptList.size() - 1);
}

// A name from a uses clause stands for the unit's own heading, so it gives the heading's line. It
// gives 0 while that unit has not been listed, which Use takes as the sign to wait.
int32_t DeclarationResolver::State::ValueOf(int32_t d) {
  if (Decls[d].What == Kind::UnitRef) {
    const int32_t u = UnitOf(Decls[d].Name);
    return u >= 0 ? Decls[u].Line : 0;
  }
  return Decls[d].Line;
}

// Puts off a use until Finish. Equal questions share one entry of Waits, whose index is the
// ticket; a UnitName question gets its own entry each time, because its line and fallback are part
// of the answer.
void DeclarationResolver::State::Wait(uint8_t token, uint32_t name, uint8_t what, int32_t where,
                                      int32_t fallback) {
  const int64_t kept = Note(token, name, 0);
  Pending p{
      static_cast<decltype(Pending::What)>(what), LineNo, name, TypeRef{}, where, fallback, 1};
  int32_t at = -1;
  if (what != Pending::UnitName) {
    // the same question as an earlier use's: the line and the fallback do not change its answer
    p.Line = 0;
    p.Fallback = 0;
    if (what == Pending::Member) p.Type = Dot;
    // The shifted parts overlap, so different questions may share a hash. The comparison below
    // checks each distinguishing field, and only that decides whether two questions are one.
    const uint64_t key = (static_cast<uint64_t>(what) << 56) ^ (uint64_t{name} << 24) ^
                         static_cast<uint32_t>(where) ^
                         (static_cast<uint64_t>(static_cast<uint32_t>(p.Type.Decl)) << 40) ^
                         (uint64_t{p.Type.Name} << 8) ^ (uint64_t{p.Type.Qual} << 20) ^
                         (static_cast<uint64_t>(static_cast<uint32_t>(p.Type.Scope)) << 32);
    const uint32_t hash = static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
    at = WaitIndex.Find(hash, [&](uint32_t i) {
      const Pending& q = Waits[i];
      return q.What == p.What && q.Name == p.Name && q.Where == p.Where &&
             q.Type.Decl == p.Type.Decl && q.Type.Name == p.Type.Name &&
             q.Type.Qual == p.Type.Qual && q.Type.Scope == p.Type.Scope;
    });
    if (at >= 0) {
      ++Waits[at].Times;
    } else {
      // The index stored is the one the push_back below will give the entry, so nothing may be
      // added to Waits in between.
      WaitIndex.Insert(hash, static_cast<uint32_t>(Waits.size()));
    }
  }
  if (at < 0) {
    at = static_cast<int32_t>(Waits.size());
    Waits.push_back(p);
  }
  // The line goes on with the question's ticket; its answer comes at the run's end.
  if (static_cast<uint32_t>(at) < LateUseTickets)
    Out[OutCount++] = DeclarationRef{token, LateUse(static_cast<uint32_t>(at))};
  // Done even when the ticket was too large to go on the line, so the kept occurrence still gets
  // its answer.
  if (kept >= 0) WaitKept.emplace_back(static_cast<uint32_t>(at), static_cast<std::size_t>(kept));
}

// Sets what a following dot, caret or bracket applies to: a unit in CurUnit, a type in Cur, or
// neither. A type's name stands for itself, any other declaration for its type.
void DeclarationResolver::State::SetCur(int32_t d) {
  CurValid = false;
  CurUnit = -1;
  if (d < 0) return;
  const Decl& x = Decls[d];
  if (x.What == Kind::Unit || x.What == Kind::UnitRef) {
    CurUnit = d;
  } else if (x.What == Kind::Type) {
    Cur = TypeRef{d, 0, 0, -1};
    CurValid = true;
  } else if (x.Type.Name != 0 || x.Type.Decl >= 0) {
    TypeDecl(Decls[d].Type);  // found once for every use of the declaration
    Cur = Decls[d].Type;
    CurValid = true;
  }
}

// Resolves one identifier of a body in one of three ways: in the ancestor after INHERITED, in the
// type or unit before a dot, or by scope. Inherited and AfterDot are cleared as they are read, so
// each serves a single identifier.
void DeclarationResolver::State::Use(uint8_t token, uint32_t name) {
  int32_t d;
  if (Inherited) {
    Inherited = false;
    d = Unresolvable;
    for (int32_t s = Top().Scope; s >= 0; s = Scopes[s].Parent) {
      if (Scopes[s].Self < 0) continue;
      const Decl& c = Decls[Resolve(TypeRef{Scopes[s].Self, 0, 0, -1}) >= 0
                                ? Resolve(TypeRef{Scopes[s].Self, 0, 0, -1})
                                : Scopes[s].Self];
      if (c.Type.Name != 0) d = Member(c.Type, name);  // the ancestor
      break;
    }
    if (d == NotFound) d = Unresolvable;
  } else if (AfterDot) {
    AfterDot = false;
    if (DotUnit >= 0) {
      const Decl& u = Decls[DotUnit];
      const int32_t unit = u.What == Kind::Unit ? DotUnit : UnitOf(u.Name);
      if (unit < 0) {
        // Where carries the unit's name here, not a scope; Finish looks the unit up by it.
        Wait(token, name, Pending::Qualified, static_cast<int32_t>(u.Name), 0);
        SetCur(-1);
        return;
      }
      d = Find(Decls[unit].Members, name);
    } else if (DotValid) {
      d = Member(Dot, name);
      if (d == Unresolvable && Resolve(Dot) < 0 && Dot.Name != 0) {
        // a type not known yet: maybe of a unit listed later
        Wait(token, name, Pending::Member, 0, 0);
        SetCur(-1);
        return;
      }
    } else {
      d = Unresolvable;
    }
  } else {
    d = Lookup(name);
  }
  if (d == Waiting) {
    Wait(token, name, Pending::Plain, UsesList(), 0);
    SetCur(-1);
    return;
  }
  if (d >= 0) {
    const int32_t v = ValueOf(d);
    // The unit is known only from a uses clause so far. That clause's line goes along as the
    // answer should the unit never be listed.
    if (v == 0 && Decls[d].What == Kind::UnitRef) {
      Wait(token, name, Pending::UnitName, 0, Decls[d].Line);
    } else {
      Note(token, name, v);
    }
  } else {
    Note(token, name, 0);
  }
  SetCur(d);
}

// Puts off the value of a heading's name until what follows shows what it is. The occurrence is
// counted here, so Settle adds only to Done.
void DeclarationResolver::State::Hold(uint8_t token, uint32_t name) {
  Held = true;
  HeldName = name;
  HeldToken = token;
  HeldSlot = OutCount;
  // A slot kept in place so that the line's refs stay in the order of the tokens.
  Out[OutCount++] = DeclarationRef{token, 0};
  ++Count;
  HeldKept = -1;
  if (Keep) {
    KeptList.push_back(DeclarationOccurrence{LineNo, token, std::string(NameOf(name)), 0, 0});
    HeldKept = static_cast<int64_t>(KeptList.size() - 1);
  }
}

// HeldSlot is an index into the current line's output, so this must run before DropEmptySlots
// moves the entries.
void DeclarationResolver::State::Settle(int32_t value) {
  Held = false;
  if (value != 0) ++Done;
  Out[HeldSlot].Value = value;
  if (HeldKept >= 0) {
    KeptList[HeldKept].Value = value;
    KeptList[HeldKept].Given = value;
  }
}

// Closes the gaps in place and keeps the order: values 12, 0, -7 become 12, -7 and OutCount goes
// from 3 to 2.
void DeclarationResolver::State::DropEmptySlots() {
  std::size_t n = 0;
  for (std::size_t i = 0; i < OutCount; ++i)
    if (Out[i].Value != 0) Out[n++] = Out[i];
  OutCount = n;
}

// An inner END or UNTIL only ends the with statements it closes. At depth 0 the body itself is
// over: a routine's or unit's frame is popped, while another frame stays, marked as done.
void DeclarationResolver::State::EndBlock(FrameState& f) {
  if (--f.Depth > 0) {
    PopWiths(f.Depth, true);
    return;
  }
  Withs.clear();
  if (f.What == Frame::Routine) {
    Frames.pop_back();
  } else if (f.What == Frame::Unit) {
    Frames.pop_back();
  } else {
    f.Sec = Section::None;
    f.Ph = Phase::Done;
  }
}

// A block's end closes the withs whose body was that block, a semicolon those whose body was a
// single statement. In "with A do begin X; end" begun at depth 1, the inner semicolon comes at
// depth 2 and leaves A open; END returns to depth 1 and pops it.
void DeclarationResolver::State::PopWiths(int depth, bool blockEnd) {
  while (!Withs.empty()) {
    const With& w = Withs.back();
    if (!w.Decided) break;
    if (w.Depth > depth || (blockEnd && w.Block && w.Depth == depth) ||
        (!blockEnd && !w.Block && w.Depth == depth))
      Withs.pop_back();
    else
      break;
  }
}

// The undecided withs are the innermost ones, so the walk stops at the first decided one.
void DeclarationResolver::State::DecideWiths(bool block, int depth) {
  for (auto w = Withs.rbegin(); w != Withs.rend() && !w->Decided; ++w) {
    w->Decided = true;
    w->Block = block;
    w->Depth = depth;
  }
}

void DeclarationResolver::State::PushWith() {
  Withs.push_back(With{CurValid, Cur, 0, false, false, 0});
  CurValid = false;
}

void DeclarationResolver::State::BodyWord(FrameState& f, std::string_view w) {
  // Must come before Depth is raised, since a with is recorded at the depth of its own statement.
  // REPEAT does not count as a block: the condition after UNTIL still lies inside the with, which
  // the next semicolon ends.
  if (Undecided()) DecideWiths(w == "BEGIN" || w == "TRY" || w == "CASE", f.Depth);
  if (w == "INHERITED") {
    Inherited = true;
    return;
  }
  if (w == "BEGIN" || w == "CASE" || w == "TRY" || w == "REPEAT") {
    ++f.Depth;
    return;
  }
  if (w == "ASM") {
    ++f.Depth;
    f.Asm = true;
    return;
  }
  if (w == "END" || w == "UNTIL") return EndBlock(f);
  if (w == "WITH") {
    WithCollect = true;
    return;
  }
  if (w == "IF") {
    for (auto& x : Withs)
      if (x.Decided && !x.Block && x.Depth == f.Depth) ++x.Ifs;
    return;
  }
  // In "with A do if X then P else Q" the IF raised Ifs to 1, so ELSE lowers it to 0 and A stays
  // open for Q. In "if X then with A do P else Q" Ifs is 0, so ELSE ends the with.
  if (w == "ELSE") {
    while (!Withs.empty() && Withs.back().Decided && !Withs.back().Block &&
           Withs.back().Depth == f.Depth) {
      if (Withs.back().Ifs > 0) {
        --Withs.back().Ifs;
        break;
      }
      Withs.pop_back();
    }
    return;
  }
}

// Moves the value before the dot aside for Use and clears the current one, which the name after
// the dot sets anew.
void DeclarationResolver::State::StartDot() {
  AfterDot = true;
  DotValid = CurValid;
  Dot = Cur;
  DotUnit = CurUnit;
  CurValid = false;
  CurUnit = -1;
}

// Cases that return keep the expression's value going; those that break reach the end, where it is
// dropped.
void DeclarationResolver::State::BodySymbol(FrameState& f, char c, char next) {
  if (Undecided() && c != ' ') DecideWiths(false, f.Depth);
  switch (c) {
    case '.':
      if (next == '.') break;
      StartDot();
      return;
    case '^':
      CurValid = Deref(CurValid, Cur);
      return;
    case '[':
      Brackets.push_back(Bracket{CurValid, Cur, true});
      CurValid = false;
      AfterDot = false;
      return;
    case ']':
      if (!Brackets.empty()) {
        Bracket b = Brackets.back();
        Brackets.pop_back();
        CurValid = Element(b.Valid, b.Type);
        Cur = b.Type;
      }
      return;
    case ',':
      // Inside brackets a comma separates indexes, not the records of a with.
      if (WithCollect && Brackets.empty()) {
        PushWith();
        return;
      }
      break;
    case ';':
      // Brackets left open must not reach into the next statement.
      Brackets.clear();
      PopWiths(f.Depth, false);
      break;
    case ' ':
      return;
    default:
      break;
  }
  AfterDot = false;
  CurValid = false;
  CurUnit = -1;
}
