// The resolver's routine headings: names, parameters, results and directives.
#include "run/declaration_model.h"

// Reads routine headings token by token through a Heading frame on top of Frames, whose HPhase
// goes from the name through parameters and result to the directives; HeadingIdent and
// HeadingSymbol move it on. A first name outside a class body is held until ResolveHeld learns
// from the next token whether it is a class's name or the routine's own, which NameRoutine then
// declares or matches to an earlier heading. A procedural type has no name and starts after it.
// EndHeading swaps the frame for a Routine frame when a body is due, and the token that ended the
// directives is read again by the frame then on top.
void DeclarationResolver::State::StartHeading(bool function, bool procedural) {
  FrameState& f = Top();
  FrameState h;
  h.What = Frame::Heading;
  h.Procedural = procedural;
  h.Method = f.What == Frame::Record;
  h.Function = function;
  h.Scope = NewScope(f.Scope);
  h.HPhase = procedural ? HAfterParams : HName;
  h.Ph = Phase::Done;
  const FrameState* u = UnitFrame();
  h.InInterface = u != nullptr && u->What == Frame::Unit && u->InInterface;
  Frames.push_back(std::move(h));
}

void DeclarationResolver::State::NameRoutine(uint8_t token, uint32_t name, bool held) {
  // A routine's heading again before its body began and before anything was declared in it:
  // another branch of a conditional ({$ifdef}) heading the same body, not a routine nested
  // in it. The routine's frame gives way to this heading, whose name uses the first's.
  if (Frames.size() >= 3) {
    const FrameState& open = Frames[Frames.size() - 2];
    if (open.What == Frame::Routine && open.Sec == Section::None && open.Routine >= 0 &&
        Decls[open.Routine].Name == name && !open.Declared) {
      // Copied first, because erasing from the middle of the deque invalidates the reference open.
      const int32_t routine = open.Routine;
      // StartHeading made this scope inside the replaced routine's; moving it out keeps that
      // heading's parameters from being seen here.
      Scopes[Top().Scope].Parent = Scopes[open.Scope].Parent;
      Frames.erase(Frames.end() - 2);
      Top().Routine = routine;
      if (held) {
        // A held name already has its occurrence, which Settle fills in; otherwise Note makes one.
        Settle(Decls[routine].Line);
      } else {
        Note(token, name, Decls[routine].Line);
      }
      if (Modern && Top().Function) Declare(Top().Scope, ResultId, Kind::Implicit, false);
      return;
    }
  }
  FrameState& h = Top();
  FrameState& outer = Frames[Frames.size() - 2];
  // Find looks in this one scope, so a routine of the same name further out is not taken for an
  // earlier heading. For a unit past its interface part, the interface's scope is tried next.
  int32_t existing = Find(outer.Scope, name);
  if (existing == NotFound && outer.What == Frame::Unit && !outer.InInterface)
    existing = Find(outer.InterfaceScope, name);
  int32_t value;
  // The test for existing >= 0 also keeps Unresolvable, the mark of a name declared twice, from
  // being used as an index.
  if (!h.Method && existing >= 0 && Decls[existing].What == Kind::Routine &&
      Decls[existing].NoBody) {
    Decls[existing].NoBody = false;  // the first heading declares
    h.Routine = existing;
    value = Decls[existing].Line;
  } else {
    h.Routine = Declare(outer.Scope, name, Kind::Routine);
    value = existing == NotFound ? -LineNo : -LineNo;
  }
  if (held) {
    Settle(value);
  } else {
    Note(token, name, value);
  }
  if (Modern && h.Function) Declare(h.Scope, ResultId, Kind::Implicit, false);
}

// The frame is moved out before the pop because its fields still decide what follows. Without a
// body no frame is pushed, and reading goes on in the enclosing one.
void DeclarationResolver::State::EndHeading() {
  FrameState h = std::move(Top());
  Frames.pop_back();
  const bool noBody = h.NoBody || h.Method || h.InInterface || h.Procedural;
  if (h.Routine >= 0 && !h.Procedural) {
    Decl& r = Decls[h.Routine];
    // A method outside an interface part is left unmarked: its body's heading is qualified and
    // finds it through Member.
    if (noBody && (h.InInterface || h.NoBody)) r.NoBody = true;
  }
  if (noBody) return;
  FrameState r;
  r.What = Frame::Routine;
  // The body goes on in the heading's scope, so parameters, Self and Result are found there.
  r.Scope = h.Scope;
  r.Routine = h.Routine;
  Frames.push_back(std::move(r));
}

void DeclarationResolver::State::HeadingIdent(uint8_t token, uint32_t name) {
  FrameState& h = Top();
  switch (h.HPhase) {
    case HName:
      if (h.Routine >= 0 || h.Qualified) {
        if (!AfterDot) return (void)Note(token, name, 0);
        // the routine's name after its class's: a use of the method's declaration
        const int32_t d = DotValid ? Member(Dot, name) : Unresolvable;
        AfterDot = false;
        // Both failures, NotFound and Unresolvable, become -1, so that a Routine of 0 or more is a
        // valid index into Decls.
        h.Routine = d >= 0 ? d : -1;
        Note(token, name, d >= 0 ? Decls[d].Line : 0);
        if (DotValid) {
          const int32_t c = Resolve(Dot);
          if (c >= 0 && Decls[c].Form == Shape::Structured) {
            h.SelfType = TypeDecl(Dot);
            // Lets look-ups from the body reach the class's members without a qualifier.
            Scopes[h.Scope].Self = c;
            if (Modern && h.Function) Declare(h.Scope, ResultId, Kind::Implicit, false);
            // Self takes the class's line, not the current one, so it is made with NewDecl and
            // Bind instead of Declare.
            const int32_t self = NewDecl(SelfId, Kind::Implicit, Decls[c].Line);
            Decls[self].Type = TypeRef{c, 0, 0, -1};
            Bind(h.Scope, SelfId, self);
          }
        }
        h.Routine = std::max(h.Routine, int32_t{-1});
        h.ExpectName = false;
        return;
      }
      // In a class body the name cannot be a class's qualifier, so it needs no holding.
      if (h.Method) return NameRoutine(token, name, false);
      Hold(token, name);
      h.ExpectName = false;
      return;
    case HParams:
      if (h.Ph == Phase::Name) {
        const int32_t d = Declare(h.Scope, name, Kind::Value);
        // The names wait in Group until their type is read: in "A, B: Integer" both get it from
        // one FinishGroup.
        h.Group.push_back(d);
        h.Ph = Phase::AfterName;
        return NoteDeclares(token, name);
      }
      // Names within brackets are plain uses: in "array[0..Max] of Integer", Max is read with
      // Brackets at 1 and passed over, and Integer becomes the type's name.
      if (h.Ph == Phase::InType && h.T.Brackets == 0 && h.Paren == 1) {
        h.T.Name = name;
        h.T.Started = true;
      }
      return Use(token, name);
    case HResult:
      if (h.T.Brackets == 0) {
        h.T.Name = name;
        h.T.Started = true;
      }
      return Use(token, name);
    // The word after MESSAGE, NAME, INDEX or ALIAS is its operand, noted as unresolved even if it
    // is spelled like a directive.
    case HSkipOne:
      h.HPhase = HDirectives;
      return (void)Note(token, name, 0);
    case HDirectives:
      if (IsDirective(name)) {
        if (NameOf(name) == "FORWARD" || NameOf(name) == "EXTERNAL") h.NoBody = true;
        if (NameOf(name) == "MESSAGE" || NameOf(name) == "NAME" || NameOf(name) == "INDEX" ||
            NameOf(name) == "ALIAS")
          h.HPhase = HSkipOne;
        return (void)Note(token, name, 0);
      }
      // This identifier belongs to what follows the heading. EndHeading pops the frame h refers
      // to, so h must not be touched afterwards.
      EndHeading();
      return Ident(token, name);
    default:
      return Use(token, name);
  }
}

void DeclarationResolver::State::ResolveHeld(bool colonOrDot) {
  FrameState& f = Top();
  if (f.What == Frame::Heading && f.HPhase == HName) {
    if (colonOrDot) {
      // a class's name before the method's: a use
      const int32_t d = Lookup(HeldName);
      Settle(d >= 0 ? Decls[d].Line : 0);
      SetCur(d);
      // Makes HeadingIdent take the next name as a member of this class.
      f.Qualified = true;
    } else {
      const uint32_t name = HeldName;
      NameRoutine(HeldToken, name, true);
    }
    return;
  }
  // a variant's tag
  if (colonOrDot) {
    // "case Kind: TKind of" declares the field Kind, whereas "case TKind of" just uses the type
    // and goes straight to the labels.
    const int32_t d = Declare(f.Scope, HeldName, Kind::Value);
    f.Group.push_back(d);
    f.Ph = Phase::AfterName;
    Settle(-LineNo);
  } else {
    const int32_t d = Lookup(HeldName);
    Settle(d >= 0 ? Decls[d].Line : 0);
    f.Ph = Phase::Labels;
  }
}

void DeclarationResolver::State::HeadingSymbol(FrameState& h, char c, char next) {
  const bool designator = c == '.';
  if (!designator) {
    AfterDot = false;
    CurValid = false;
    CurUnit = -1;
  }
  if (h.HPhase == HSkipOne) {
    h.HPhase = HDirectives;
    if (c != ';') return;
  }
  if (h.HPhase == HDirectives) {
    // A semicolon separates directives, so the heading stays open in case another follows.
    if (c == ';' || c == ' ') return;
    EndHeading();
    return Symbol(c, next);
  }
  if (h.Procedural && h.Paren == 0 && (c == ';' || (c == '=' && next != '=') || c == ')')) {
    if (h.HPhase != HParams || c == ';') {
      // The symbol ends the surrounding declaration too, so the frame is dropped without
      // EndHeading and the symbol is read again below.
      Frames.pop_back();
      return Symbol(c, next);
    }
  }
  switch (c) {
    case '.':
      if (h.HPhase == HName) StartDot();
      return;
    case '(':
      if (h.HPhase == HName || (h.Procedural && h.HPhase == HAfterParams && h.Paren == 0)) {
        h.HPhase = HParams;
        h.Ph = Phase::Name;
        h.Paren = 1;
        return;
      }
      ++h.Paren;
      return;
    case ')':
      // In "(X: Integer = (1 + 2))" Paren goes 1, 2, 1, so just the last parenthesis closes the
      // list.
      if (h.HPhase == HParams && h.Paren == 1) {
        FinishGroup(h);
        h.Paren = 0;
        h.HPhase = HAfterParams;
        h.Ph = Phase::Done;
        return;
      }
      if (h.Paren > 0) --h.Paren;
      return;
    case ';':
      if (h.HPhase == HParams) {
        if (h.Paren == 1) FinishGroup(h);
        return;
      }
      if (h.HPhase == HResult) {
        // The result type is stored as a name and a scope, to be looked up when first needed.
        if (h.Routine >= 0 && h.T.Name != 0)
          Decls[h.Routine].Type = TypeRef{-1, h.T.Name, 0, h.Scope};
      }
      h.HPhase = HDirectives;
      return;
    case ':':
      if (next == '=') return;
      if (h.HPhase == HParams && h.Ph == Phase::AfterName) {
        StartType(h);
        return;
      }
      // A function without parameters comes here straight from HName.
      if (h.HPhase == HName || h.HPhase == HAfterParams) {
        h.HPhase = HResult;
        h.T = TypeBuild{};
      }
      return;
    case ',':
      if (h.HPhase == HParams && h.Ph == Phase::AfterName) h.Ph = Phase::Name;
      return;
    case '=':
      if (h.HPhase == HParams && h.Paren == 1) {
        // The type ends at the equals sign, so the group is finished before the phase changes;
        // names in the default value are then plain uses.
        FinishGroup(h);
        h.Ph = Phase::InValue;
      }
      return;
    case '[':
      if (h.Ph == Phase::InType) ++h.T.Brackets;
      return;
    case ']':
      if (h.Ph == Phase::InType && h.T.Brackets > 0) --h.T.Brackets;
      return;
    default:
      return;
  }
}
