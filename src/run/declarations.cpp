#include "run/declarations.h"

#include <algorithm>
#include <memory>

#include "run/declaration_model.h"

namespace {

// The members a class of the modern dialect has from its root class when it names no ancestor:
// a use of one inside a method stays unresolved rather than found outside.
constexpr std::string_view RootMembers[] = {
    "CREATE",
    "DESTROY",
    "FREE",
    "CLASSNAME",
    "CLASSTYPE",
    "CLASSPARENT",
    "CLASSINFO",
    "INHERITSFROM",
    "INSTANCESIZE",
    "AFTERCONSTRUCTION",
    "BEFOREDESTRUCTION",
    "DISPATCH",
    "DEFAULTHANDLER",
    "NEWINSTANCE",
    "FREEINSTANCE",
    "METHODADDRESS",
    "METHODNAME",
    "FIELDADDRESS",
    "GETINTERFACE",
    "EQUALS",
    "GETHASHCODE",
    "TOSTRING",
    "UNITNAME",
    "CLASSNAMEIS",
    "QUALIFIEDCLASSNAME",
};

// The routine directives that may follow a heading's semicolon.
constexpr std::string_view Directives[] = {
    "FORWARD",
    "EXTERNAL",
    "OVERLOAD",
    "VIRTUAL",
    "ABSTRACT",
    "OVERRIDE",
    "REINTRODUCE",
    "STATIC",
    "CDECL",
    "STDCALL",
    "PASCAL",
    "REGISTER",
    "SAFECALL",
    "INLINE",
    "ASSEMBLER",
    "EXPORT",
    "FAR",
    "NEAR",
    "DEPRECATED",
    "PLATFORM",
    "DYNAMIC",
    "INTERRUPT",
    "VARARGS",
    "NORETURN",
    "EXPERIMENTAL",
    "FINAL",
    "CPPDECL",
    "MWPASCAL",
    "MESSAGE",
    "NAME",
    "INDEX",
    "PUBLIC",
    "ALIAS",
    "SYSCALL",
    "WINAPI",
    "LOCAL",
    "NOSTACKFRAME",
    "COMPILERPROC",
    "UNIMPLEMENTED",
    "HARDFLOAT",
    "MS_ABI_DEFAULT",
    "SYSV_ABI_DEFAULT",
    "VECTORCALL",
    "IOCHECK",
    "RTLPROC",
    "INTERNPROC",
    "OLDFPCCALL",
};

}  // namespace

DeclarationResolver::DeclarationResolver() : S(std::make_unique<State>()) { Reset(false); }
DeclarationResolver::~DeclarationResolver() = default;

void DeclarationResolver::Reset(bool modern, bool keepOccurrences) {
  S = std::make_unique<State>();
  S->Modern = modern;
  S->Keep = keepOccurrences;
  // In a row: CLASS, TRY, then the words that begin a class's sections.
  S->ClassId = S->Intern("CLASS");
  S->TryId = S->Intern("TRY");
  for (std::string_view w : {"PROPERTY", "PUBLIC", "PROTECTED", "PUBLISHED", "STRICT"})
    S->VisibilityLast = S->Intern(w);
  for (std::string_view r : RootMembers) {
    S->Roots.push_back(S->Intern(r));
    S->RootName[S->Roots.back()] = 1;
  }
  for (std::string_view d : Directives) S->DirectiveIds.push_back(S->Intern(d));
  S->SelfId = S->Intern("SELF");
  S->ResultId = S->Intern("RESULT");
  S->DefaultId = S->Intern("DEFAULT");
  S->StartRoot();
}

std::size_t DeclarationResolver::ReadLine(const LexedView& line, int32_t lineNo,
                                          DeclarationRef* out) {
  State& s = *S;
  if (line.Kind != LexedText) return 0;
  s.Line = &line;
  s.LineNo = lineNo;
  s.Out = out;
  s.OutCount = 0;
  s.Read(line);
  if (s.Held) {
    // a heading's name at the line's end: the routine's
    s.ResolveHeld(false);
  }
  s.DropEmptySlots();
  s.Line = nullptr;
  return s.OutCount;
}

void DeclarationResolver::Finish() {
  State& s = *S;
  for (const Pending& p : s.Waits) {
    int32_t value = 0;
    switch (p.What) {
      case Pending::UnitName: {
        auto u = s.Units.find(p.Name);
        value = u != s.Units.end() ? s.Decls[u->second].Line : p.Fallback;
        if (value < 0) s.Table.push_back(Declaration{s.Names[p.Name], p.Line});
        break;
      }
      case Pending::Plain: {
        const int32_t d = s.InUnits(p.Where, p.Name);
        if (d >= 0) value = s.ValueOf(d);
        break;
      }
      case Pending::Qualified: {
        auto u = s.Units.find(static_cast<uint32_t>(p.Where));
        if (u != s.Units.end()) {
          const int32_t d = s.Find(s.Decls[u->second].Members, p.Name);
          if (d >= 0) value = s.ValueOf(d);
        }
        break;
      }
      case Pending::Member: {
        const int32_t d = s.Member(p.Type, p.Name);
        if (d >= 0) value = s.ValueOf(d);
        break;
      }
      case Pending::InScope: {
        const int32_t d = s.LookupFrom(p.Where, p.Name);
        if (d >= 0) value = s.ValueOf(d);
        break;
      }
    }
    if (value != 0) ++s.Done;
    if (p.Kept >= 0) s.KeptList[p.Kept].Value = value;
  }
  s.Waits.clear();
  // The units declared by their uses clauses came last: the table goes by the lines again.
  std::stable_sort(s.Table.begin(), s.Table.end(),
                   [](const Declaration& a, const Declaration& b) { return a.Line < b.Line; });
  std::stable_sort(s.Texts.begin(), s.Texts.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

const std::vector<Declaration>& DeclarationResolver::Declarations() const { return S->Table; }

std::string_view DeclarationResolver::LineText(int32_t line) const {
  auto it = std::lower_bound(S->Texts.begin(), S->Texts.end(), line,
                             [](const auto& e, int32_t l) { return e.first < l; });
  return it != S->Texts.end() && it->first == line ? std::string_view(it->second)
                                                   : std::string_view();
}

uint64_t DeclarationResolver::Occurrences() const { return S->Count; }
uint64_t DeclarationResolver::Resolved() const { return S->Done; }
const std::vector<DeclarationOccurrence>& DeclarationResolver::Kept() const { return S->KeptList; }
