// The resolver's reading of a line's tokens: declaration sections, types, records and classes.
#include "run/declaration_model.h"

// Reads Pascal source token by token and records what it declares. Read splits a line into
// reserved words, identifiers and symbols for Word, Ident and Symbol, which act on the top frame
// by its section and phase. Frames for the root, units, records and headings nest, and their state
// carries over from line to line, so lines must come in source order. Declared names gather in the
// frame's Group until their type has been read; FinishGroup then gives all of them the type
// MadeType builds. Names in bodies are passed to Use, and a held name is settled by the token
// after it.
TypeRef DeclarationResolver::State::MadeType(FrameState& f) {
  TypeBuild& t = f.T;
  if (t.Structured >= 0) return TypeRef{t.Structured, 0, 0, -1};
  if (t.Name == 0 || t.Other) return TypeRef{};
  TypeRef base{-1, t.Name, t.Qual, f.Scope};
  if (!t.Pointer && !t.Array) return base;
  // The pointer or array gets a nameless declaration of its own, with the named type beneath it,
  // which is what Deref and Element step to.
  const int32_t d = NewDecl(0, Kind::Type, LineNo);
  Decls[d].Form = t.Pointer ? Shape::Pointer : Shape::Array;
  Decls[d].Type = base;
  return TypeRef{d, 0, 0, -1};
}

// Ends the current declaration. Types are handed out only if the phase is still InType, but the
// group and the half-built type are dropped in every case, so nothing leaks into the next
// declaration. Paren is left as it is; callers that need it reset do so themselves.
void DeclarationResolver::State::FinishGroup(FrameState& f) {
  if (f.Ph == Phase::InType && !f.Group.empty()) {
    const TypeRef t = MadeType(f);
    for (int32_t d : f.Group) {
      // A declared type becomes an alias of what was built: T = ^Node makes T an alias of a
      // nameless pointer to Node, and ResolveKept walks through it.
      if (f.TypeDecl) {
        Decls[d].Form = Shape::Alias;
        Decls[d].Type = t;
      } else if (Decls[d].What != Kind::Routine) {
        Decls[d].Type = t;
      }
    }
  }
  f.Group.clear();
  f.TypeDecl = false;
  f.Ph = Phase::Name;
  f.T = TypeBuild{};
}

// Opens a record or class body. The members' scope is a child of the current one, so names used
// inside can still be found outside. When END pops the new frame, the outer frame is still in its
// type and holds the finished structure in T.Structured.
void DeclarationResolver::State::StartRecord(FrameState& f, bool isClass, bool classWord) {
  const int32_t d = NewDecl(0, Kind::Type, LineNo);
  Decls[d].Form = Shape::Structured;
  Decls[d].Members = NewScope(f.Scope);
  Decls[d].RootAncestor = isClass && Modern;
  // The type is placed at the line of the name it is declared under, which may stand above the
  // word RECORD.
  if (!f.Group.empty()) Decls[d].Line = Decls[f.Group.front()].Line;
  // The outer frame must be written before the push below, which can move it.
  f.T.Structured = d;
  f.T.Started = true;
  FrameState r;
  r.What = Frame::Record;
  r.Scope = Decls[d].Members;
  r.RecordType = d;
  r.IsClass = classWord;
  r.Sec = Section::Var;
  Frames.push_back(std::move(r));
}

void DeclarationResolver::State::Ident(uint8_t token, uint32_t name) {
  if (Held) ResolveHeld(false);  // which may end a frame
  // Words the classic dialect's list does not hold but its sources may use as the modern
  // dialect does: a class type, a property, a try block (its END closes it).
  if (name <= VisibilityLast && name >= ClassId) {
    const FrameState& g = Top();
    // Elsewhere these are plain names: TRY counts only in a body, CLASS only where a type begins,
    // and the others only where a record's member may begin.
    const bool word = name == TryId     ? g.Sec == Section::Body && !WithCollect
                      : name == ClassId ? g.Ph == Phase::InType && !g.T.Started
                                        : g.What == Frame::Record && g.Ph == Phase::Name;
    if (word) {
      Note(token, name, 0);
      return Word(NameOf(name));
    }
  }
  FrameState& f = Top();
  if (f.What == Frame::Heading) return HeadingIdent(token, name);
  if (f.Asm) return (void)Note(token, name, 0);
  if (WithCollect || f.Sec == Section::Body) return Use(token, name);
  switch (f.Sec) {
    case Section::Uses: {
      const int32_t scope = f.Scope;
      int32_t d = Find(scope, name);
      // A unit already bound here is not declared again, but each mention is still added to the
      // uses list.
      if (d == NotFound) {
        d = NewDecl(name, Kind::UnitRef, LineNo);
        Bind(scope, name, d);
      }
      UsesLists[UsesList()].push_back(name);
      // A longer uses list can change what InUnits answers.
      ++Epoch;
      const int32_t u = UnitOf(name);
      if (u >= 0) {
        Note(token, name, Decls[u].Line);
      } else {
        Wait(token, name, Pending::UnitName, 0, -LineNo);
      }
      return;
    }
    case Section::Parents:
      // Only the first name is the ancestor: in class(TBase, IThing), TBase is kept and IThing is
      // merely used. The ancestor is looked up from the scope around the class, not among the
      // class's own members.
      if (f.Paren == 1 && Decls[f.RecordType].Type.Name == 0)
        Decls[f.RecordType].Type = TypeRef{-1, name, 0, Scopes[f.Scope].Parent};
      return Use(token, name);
    case Section::None:
      if (f.What == Frame::Root && f.Ph == Phase::AfterName) {
        // the program's heading: the name, then its parameters
        f.Ph = Phase::Done;
        Declare(NewScope(-1), name, Kind::Program);  // hidden by any name of the program
        return NoteDeclares(token, name);
      }
      // The first name after UNIT. The scope at this point becomes the unit's Members, the one
      // that InUnits searches for other units.
      if (f.What == Frame::Unit && f.UnitDecl < 0) {
        f.UnitDecl = Declare(f.Scope, name, Kind::Unit);
        Decls[f.UnitDecl].Members = f.Scope;
        // Counts names that have a unit, not declarations: a second unit of the same name replaces
        // the first and leaves the count alone.
        if (Info[name].Unit < 0) ++UnitCount;
        Info[name].Unit = f.UnitDecl;
        ++Epoch;
        // This unit's names may be bound in no outermost scope, so the shortcut in InUnits that
        // relies on that has to be switched off.
        if (Scopes[f.Scope].Parent >= 0) UnitsOutermost = false;
        return NoteDeclares(token, name);
      }
      return (void)Note(token, name, 0);
    default:
      break;
  }
  if (f.What == Frame::Record && f.Sec == Section::Var && f.Variant && f.Ph == Phase::Name &&
      f.Paren == 0) {
    // a variant's tag (followed by a colon) or the type it is chosen by
    Hold(token, name);
    return;
  }
  switch (f.Ph) {
    case Phase::Name: {
      // After a property's semicolon, DEFAULT is a directive and not a field's name.
      if (f.What == Frame::Record && f.AfterProperty && name == DefaultId)
        return (void)Note(token, name, 0);
      f.AfterProperty = false;
      // A property's index parameters each get a scope of their own, so they cannot clash with the
      // members of the class.
      const int32_t d = Declare(f.Sec == Section::Property && f.Paren > 0 ? NewScope(-1) : f.Scope,
                                name, GroupKind(f));
      f.Group.push_back(d);
      f.Ph = Phase::AfterName;
      return NoteDeclares(token, name);
    }
    case Phase::Enum: {
      const int32_t d = Declare(ValueScope(), name, Kind::Value);
      (void)d;
      return NoteDeclares(token, name);
    }
    case Phase::InType: {
      TypeBuild& t = f.T;
      // A name right after CLASS is the first member of a body that lists no parents.
      if (t.ClassWord) BeginClassBody(f);
      // The body's frame is now on top, so the name is read again there.
      if (&Top() != &f) return Ident(token, name);
      // Names in brackets or parentheses are only used: in array[TIndex] of TItem the type's name
      // is TItem.
      if (t.Brackets == 0 && f.Paren == 0) {
        // For Lists.TItem the first name read is Lists; the full stop sets AfterDot, and TItem
        // then moves Lists to Qual.
        if (t.AfterDot) {
          t.Qual = t.Name;
          t.AfterDot = false;
        } else {
          t.Qual = 0;
        }
        t.Name = name;
        t.Started = true;
        // a pointer's target may be declared further on in the same section
        const int32_t known = t.Pointer && !t.Array && t.Qual == 0 && !AfterDot ? Lookup(name) : 0;
        // A target not found yet is left waiting in this scope, so a later declaration can still
        // answer it.
        if (known == NotFound || known == Waiting) {
          SetCur(-1);
          return Wait(token, name, Pending::InScope, f.Scope, 0);
        }
      }
      return Use(token, name);
    }
    case Phase::InValue:
      // Names inside a value's parentheses can be field names, as in (X: 1; Y: 2), so they are not
      // passed to Use.
      if (f.Paren > 0 && f.Sec != Section::Property) return (void)Note(token, name, 0);
      return Use(token, name);
    case Phase::Labels:
    case Phase::AfterName:
    case Phase::Done:
      return Use(token, name);
  }
}

void DeclarationResolver::State::BeginClassBody(FrameState& f) {
  f.T.ClassWord = false;
  const bool object = f.T.ClassIsObject;
  // StartRecord pushes the body's frame, which may move f: the type is the new frame's.
  StartRecord(f, true, true);
  // An OBJECT type has no implicit root class, unlike a CLASS.
  if (object) Decls[Frames.back().RecordType].RootAncestor = false;
}

// Takes the word in upper case, as Read passes it. A word that ends a heading or opens a class
// body is read a second time, so that the frame then on top can act on it.
void DeclarationResolver::State::Word(std::string_view w) {
  FrameState* f = &Top();
  if (Held) {
    ResolveHeld(false);
    // Settling the held name may have ended a frame, so the top is fetched again.
    f = &Top();
  }
  const bool inherited = w == "INHERITED";
  if (w == "DO" && WithCollect) {
    WithCollect = false;
    PushWith();
  }
  // Any word but INHERITED ends the designator being followed.
  if (!inherited) {
    AfterDot = false;
    CurValid = false;
    CurUnit = -1;
  }
  if (f->What == Frame::Heading) {
    if (f->HPhase == HDirectives) {
      if (w == "FORWARD" || w == "EXTERNAL") {
        // The routine's block is elsewhere, so none is to be expected after this heading.
        f->NoBody = true;
        return;
      }
      if (w == "INLINE" || w == "ASSEMBLER" || w == "INTERRUPT" || w == "VIRTUAL" ||
          w == "ABSTRACT" || w == "OVERRIDE" || w == "OVERLOAD" || w == "REINTRODUCE" ||
          w == "CDECL" || w == "STDCALL" || w == "SAFECALL" || w == "DYNAMIC" ||
          w == "DEPRECATED" || w == "EXPERIMENTAL" || w == "PUBLIC" || w == "EXPORT")
        return;
      // A word that is no directive belongs to what follows the heading.
      EndHeading();
      return Word(w);
    }
    if (f->HPhase == HParams) {
      if (w == "VAR" || w == "CONST" || w == "OUT" || w == "CONSTREF") return;
      if (w == "ARRAY") f->T.Array = true;
      // STRING and FILE are reserved words with no declaration to find, so the parameter's type
      // counts as Other; OF changes nothing.
      if (w == "OF" || w == "STRING" || w == "FILE") f->T.Other = f->T.Other || w != "OF";
      return;
    }
    if (f->HPhase == HResult && (w == "STRING" || w == "FILE")) f->T.Other = true;
    return;  // OF OBJECT of a procedural type, and the rest
  }
  if (f->What == Frame::Record) {
    if (w == "END") {
      // The last field needs no semicolon before END, so its type is handed out here.
      FinishGroup(*f);
      Frames.pop_back();
      return;
    }
    if (w == "PROCEDURE" || w == "FUNCTION" || w == "CONSTRUCTOR" || w == "DESTRUCTOR" ||
        w == "OPERATOR") {
      // A procedural type, as in "OnDone: procedure", and not a method of the record.
      if (f->Ph == Phase::InType && !f->T.Started) {
        f->T.Other = true;
        f->T.Started = true;
        return StartHeading(w == "FUNCTION", true);
      }
      FinishGroup(*f);
      f->Sec = Section::Var;
      return StartHeading(w == "FUNCTION" || w == "OPERATOR", false);
    }
    if (w == "PROPERTY") {
      FinishGroup(*f);
      f->Sec = Section::Property;
      return;
    }
    if (w == "PRIVATE" || w == "PUBLIC" || w == "PROTECTED" || w == "PUBLISHED" || w == "STRICT" ||
        w == "VAR" || w == "CLASS" || w == "THREADVAR") {
      // CLASS inside a type begins a class type and is handled further down; elsewhere it only
      // comes before a class member.
      if (f->Ph != Phase::InType || w != "CLASS") {
        FinishGroup(*f);
        f->Sec = Section::Var;
        return;
      }
    }
    if (w == "CONST" || w == "TYPE") {
      FinishGroup(*f);
      f->Sec = w == "CONST" ? Section::Const : Section::Type;
      return;
    }
    if (w == "CASE" && f->Ph == Phase::Name) {
      f->Variant = true;
      return;
    }
    // Ends the tag and gives it its type. The OF of an array field inside a variant is not
    // mistaken for this one, as Paren is 1 there.
    if (w == "OF" && f->Variant && f->Paren == 0) {
      FinishGroup(*f);
      f->Ph = Phase::Labels;
      return;
    }
  }
  if (f->Ph == Phase::InType) {
    TypeBuild& t = f->T;
    if (t.ClassWord) {
      // CLASS OF names a reference to a class and has no body; any other word opens the body and
      // is then its first word.
      if (w == "OF") {
        t.ClassWord = false;
        t.Other = true;
        return;
      }
      BeginClassBody(*f);
      return Word(w);
    }
    if (w == "RECORD") return StartRecord(*f, false, false);
    if ((w == "CLASS" || w == "OBJECT") && !t.Started) {
      t.ClassWord = true;
      t.ClassIsObject = w == "OBJECT";
      t.Started = true;
      return;
    }
    // Only after "Name =" in a type section is this an interface type; otherwise the word opens a
    // unit's interface section.
    if ((w == "INTERFACE" || w == "DISPINTERFACE") && !t.Started && f->TypeDecl)
      return StartRecord(*f, true, true);
    if (w == "ARRAY") {
      t.Array = true;
      t.Started = true;
      return;
    }
    if (w == "SET" || w == "FILE" || w == "STRING") {
      t.Other = true;
      t.Started = true;
      return;
    }
    if (w == "PROCEDURE" || w == "FUNCTION") {
      t.Other = true;
      t.Started = true;
      return StartHeading(w == "FUNCTION", true);
    }
    if (w == "PACKED" || w == "OF" || w == "BITPACKED") return;
  }
  if (f->Asm) {
    // Within assembler code END is the one word that counts.
    if (w == "END") {
      f->Asm = false;
      EndBlock(*f);
    }
    return;
  }
  if (w == "PROGRAM" || w == "LIBRARY") {
    StartRoot();
    Top().Ph = Phase::AfterName;
    return;
  }
  if (w == "UNIT") {
    // A new unit starts from a bare root; frames still open from an earlier source are dropped.
    if (Frames.size() != 1) StartRoot();
    FrameState u;
    u.What = Frame::Unit;
    u.Scope = NewScope(-1);
    u.InterfaceScope = u.Scope;
    u.InInterface = true;
    Frames.push_back(std::move(u));
    return;
  }
  if (w == "INTERFACE" && f->What == Frame::Unit) {
    FinishGroup(*f);
    f->InInterface = true;
    f->Sec = Section::None;
    return;
  }
  if (w == "IMPLEMENTATION" && f->What == Frame::Unit) {
    FinishGroup(*f);
    f->InInterface = false;
    // The child scope sees the interface's names, but its own stay out of the unit's Members, so
    // other units do not find them.
    f->Scope = NewScope(f->InterfaceScope);
    f->Sec = Section::None;
    return;
  }
  if (f->Sec == Section::Body) return BodyWord(*f, w);
  if (w == "USES") {
    FinishGroup(*f);
    f->Sec = Section::Uses;
    return;
  }
  if (w == "LABEL" || w == "CONST" || w == "TYPE" || w == "VAR" || w == "THREADVAR" ||
      w == "RESOURCESTRING") {
    if (f->Ph == Phase::InType || f->Ph == Phase::InValue) {
      if (f->Sec == Section::Const || f->Sec == Section::Var || f->Sec == Section::Type) {
        if (f->Paren > 0) return;  // array of const
      }
    }
    FinishGroup(*f);
    f->Declared = true;
    f->Sec = w == "LABEL"                            ? Section::Label
             : w == "CONST" || w == "RESOURCESTRING" ? Section::Const
             : w == "TYPE"                           ? Section::Type
                                                     : Section::Var;
    return;
  }
  if (w == "PROCEDURE" || w == "FUNCTION" || w == "CONSTRUCTOR" || w == "DESTRUCTOR" ||
      w == "OPERATOR") {
    FinishGroup(*f);
    f->Sec = Section::None;
    return StartHeading(w == "FUNCTION" || w == "OPERATOR", false);
  }
  if (w == "CLASS") return;  // a class method's heading follows
  if (w == "BEGIN" || w == "INITIALIZATION" || w == "ASM") {
    FinishGroup(*f);
    f->Sec = Section::Body;
    // The opening word itself counts as one level, which the closing END takes back.
    f->Depth = 1;
    f->Asm = w == "ASM";
    return;
  }
  // Reached only when the unit has no body, since body words have gone to BodyWord above.
  if (w == "END" && f->What == Frame::Unit) {
    Frames.pop_back();
    return;
  }
}

void DeclarationResolver::State::Symbol(char c, char next) {
  FrameState& f = Top();
  // A lone colon or a lone full stop settles the held name as true; :=, a range's two full stops
  // and every other symbol settle it as false.
  if (Held) ResolveHeld(c == ':' && next != '=' ? true : c == '.' && next != '.');
  FrameState& g = Top();
  // Settling the name changed the top frame, so the symbol is read again by the new one.
  if (&g != &f) return Symbol(c, next);
  if (f.Asm) return;
  if (f.What == Frame::Heading) return HeadingSymbol(f, c, next);
  if (f.Sec == Section::Body || WithCollect) return BodySymbol(f, c, next);
  // These four can continue a designator such as P^.Items[1]; any other symbol ends it.
  const bool designator = c == '.' || c == '^' || c == '[' || c == ']';
  if (!designator) {
    AfterDot = false;
    CurValid = false;
    CurUnit = -1;
  }
  if (f.T.ClassWord && f.Ph == Phase::InType) {
    // As in "TNode = class;": there is no body to open, and marking the type Other makes MadeType
    // give an empty reference.
    if (c == ';') {  // a class declared ahead of its body
      f.T.ClassWord = false;
      f.T.Other = true;
    } else {
      BeginClassBody(f);
      // The list of parents belongs to the new body's frame, so Section and Paren are set there
      // and not on f.
      if (c == '(') {
        FrameState& r = Top();
        r.Sec = Section::Parents;
        r.Paren = 1;
        return;
      }
      return Symbol(c, next);
    }
  }
  switch (c) {
    case ';':
      if (f.Sec == Section::Uses) {
        f.Sec = Section::None;
        return;
      }
      if (f.What == Frame::Root && f.Sec == Section::None) {
        f.Ph = Phase::Name;
        return;
      }
      // A semicolon in parentheses does not end the declaration. In a variant's list it does end
      // one field: in 1: (A: Integer; B: Byte) it gives A its type.
      if (f.Paren > 0) {
        if (f.What == Frame::Record && f.Variant) {
          FinishGroup(f);
          f.Ph = Phase::Name;
        }
        return;
      }
      if (f.What == Frame::Record && f.Sec == Section::Property) {
        // The property's name is dropped without a type, as its type was read as a plain use.
        f.Group.clear();
        f.Ph = Phase::Name;
        f.Sec = Section::Var;
        f.AfterProperty = true;
        return;
      }
      if (f.What == Frame::Record && f.Variant && f.Ph == Phase::Labels) return;
      FinishGroup(f);
      return;
    case ':':
      if (next == '=') return;
      if (f.Ph == Phase::AfterName) {
        if (f.Sec == Section::Property) {
          f.Ph = Phase::InValue;  // the property's type and its accessors: uses
          return;
        }
        StartType(f);
        return;
      }
      if (f.Ph == Phase::Labels && f.What == Frame::Record) return;
      return;
    case '=':
      if (f.Ph == Phase::AfterName) {
        if (f.Sec == Section::Type) {
          f.TypeDecl = true;
          StartType(f);
        } else {
          f.Ph = Phase::InValue;
        }
        return;
      }
      // A typed constant such as X: Integer = 5. The type has to be handed out now, because
      // FinishGroup does so only in InType and the phase is about to change.
      if (f.Ph == Phase::InType && f.Paren == 0 && f.T.Brackets == 0 &&
          (f.Sec == Section::Const || f.Sec == Section::Var)) {
        const TypeRef t = MadeType(f);
        for (int32_t d : f.Group) Decls[d].Type = t;
        f.Group.clear();
        f.Ph = Phase::InValue;
      }
      return;
    case ',':
      // In A, B: Integer the group keeps A while B is read, so both get the type.
      if (f.Ph == Phase::AfterName) f.Ph = Phase::Name;
      return;
    case '(':
      // A parenthesis that begins a type opens an enumeration, whose names are declared as values
      // until the matching one closes it.
      if (f.Ph == Phase::InType && !f.T.Started && f.Paren == 0) {
        f.T.Other = true;
        f.T.Started = true;
        f.Ph = Phase::Enum;
        f.Paren = 1;
        return;
      }
      // After a variant's labels the parenthesis opens its list of fields.
      if (f.What == Frame::Record && f.Variant && f.Ph == Phase::Labels && f.Paren == 0) {
        f.Paren = 1;
        f.Ph = Phase::Name;
        return;
      }
      ++f.Paren;
      return;
    case ')':
      if (f.Ph == Phase::Enum && f.Paren == 1) {
        f.Paren = 0;
        f.Ph = Phase::InType;
        return;
      }
      if (f.Sec == Section::Parents && f.Paren == 1) {
        f.Paren = 0;
        f.Sec = Section::Var;
        f.Ph = Phase::Name;
        return;
      }
      // The variant's last field needs no semicolon. Further labels may follow, so the phase
      // returns to Labels and not to Name.
      if (f.What == Frame::Record && f.Variant && f.Paren == 1) {
        FinishGroup(f);
        f.Paren = 0;
        f.Ph = Phase::Labels;
        return;
      }
      if (f.Paren > 0) --f.Paren;
      return;
    case '[':
      if (f.Ph == Phase::InType) ++f.T.Brackets;
      // Opens a property's index parameters, which are declared like names: Items[Index: Integer].
      if (f.Sec == Section::Property) ++f.Paren, f.Ph = Phase::Name;
      return;
    case ']':
      if (f.Ph == Phase::InType && f.T.Brackets > 0) --f.T.Brackets;
      if (f.Sec == Section::Property && f.Paren > 0) {
        --f.Paren;
        // The parameters are done; the phase goes back to AfterName so that the next colon begins
        // the property's own type.
        f.Group.clear();
        f.Ph = Phase::AfterName;
      }
      return;
    case '^':
      // Only a caret that begins the type makes a pointer.
      if (f.Ph == Phase::InType && !f.T.Started) {
        f.T.Pointer = true;
        f.T.Started = true;
      }
      return;
    case '.':
      if (next == '.') {
        if (f.Ph == Phase::InType) f.T.Other = true;
        return;
      }
      if (f.Ph == Phase::InType && f.T.Brackets == 0) f.T.AfterDot = true;
      StartDot();
      return;
    default:
      return;
  }
}

// Walks the tokens by their lengths; the same offset serves Text and its upper-case copy. Section
// and phase live in the frames, so a declaration may run over many lines, while rangeDot starts
// anew on each line.
void DeclarationResolver::State::Read(const LexedView& line) {
  std::size_t at = 0;
  bool rangeDot = false;
  for (std::size_t i = 0; i < line.Count; ++i) {
    const std::size_t n = line.Lengths[i];
    const uint8_t flags = line.Flags[i];
    const std::string_view text = line.Text.substr(at, n);
    const std::size_t from = at;
    at += n;
    if ((flags & TokenIsText) != 0) {
      // A string counts as a value and so settles a held name or ends a designator; other text
      // tokens are skipped without touching any state.
      if (TokenKind(flags) == TextKind::String) {
        NextToken();
        Symbol('\'', ' ');
      }
      continue;
    }
    NextToken();
    if ((flags & TokenIsReserved) != 0) {
      Word(std::string_view(line.Upper + from, n));
      continue;
    }
    if ((flags & TokenIsIdentifier) != 0) {
      std::string_view upper(line.Upper + from, n);
      // The escape sign is not part of the name: &Type and Type get the same id.
      if (!upper.empty() && upper[0] == '&') upper.remove_prefix(1);
      if (upper.empty()) continue;
      Ident(static_cast<uint8_t>(i), Intern(upper));
      continue;
    }
    if (TokenKind(flags) != TextKind::None ||
        (!text.empty() && (text[0] == '$' || (text[0] >= '0' && text[0] <= '9')))) {
      // The number's value does not matter, so one symbol stands for all of them.
      Symbol('0', ' ');
      // "1." of "1..9": the range's second full stop is the next token's
      rangeDot = text.size() > 1 && text.back() == '.';
      continue;
    }
    std::size_t k = 0;
    // For 1..9 read as "1." and ".", the second full stop is skipped here; otherwise it would look
    // like the start of a member's name.
    if (rangeDot && !text.empty() && text[0] == '.') k = 1;
    rangeDot = false;
    for (; k < text.size(); ++k) {
      const char c = text[k];
      if (c == ' ' || c == '\t') {
        if (Held) continue;
        continue;
      }
      // A space stands for "nothing follows", so := or .. is seen as a pair only within one token.
      const char next = k + 1 < text.size() ? text[k + 1] : ' ';
      Symbol(c, next);
      // Symbol has already seen both characters of the pair, so the second must not be read as a
      // symbol of its own.
      if ((c == ':' || c == '.' || c == '<' || c == '>') && (next == '=' || next == '.')) ++k;
    }
  }
}
