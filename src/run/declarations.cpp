/*
 * Runs the declaration stage over one listing: Reset builds a new state, ReadLine feeds it the
 * lines in listing order, and Finish answers the uses that had to wait. For each line the state is
 * pointed at the caller's buffer, which it fills with the values known by then. Finish walks the
 * waiting questions by ticket, writes their answers and builds the table of declarations. The
 * table and the late answers are therefore empty until Finish has run, and after it ReadLine gives
 * nothing until the next Reset.
 */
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

// Reset replaces the state made here with one that has its words and root scope, so a new object
// can read lines at once in the classic dialect.
DeclarationResolver::DeclarationResolver() : S(std::make_unique<State>()) { Reset(false); }
// Defined here because State is incomplete in the header and unique_ptr needs the whole type to
// delete it.
DeclarationResolver::~DeclarationResolver() = default;

// Drops the previous state whole, so references obtained earlier from Declarations, LateAnswers or
// Kept no longer hold.
void DeclarationResolver::Reset(bool modern, bool keepOccurrences) {
  S = std::make_unique<State>();
  S->Modern = modern;
  S->Keep = keepOccurrences;
  // In a row: CLASS, TRY, then the words that begin a class's sections.
  S->ClassId = S->Intern("CLASS");
  S->TryId = S->Intern("TRY");
  // Each pass overwrites VisibilityLast, which ends as the id of STRICT, the last of the row.
  // PUBLIC is also a directive, so this loop must stay ahead of the one that interns the
  // directives, or its id would fall outside the row.
  for (std::string_view w : {"PROPERTY", "PUBLIC", "PROTECTED", "PUBLISHED", "STRICT"})
    S->VisibilityLast = S->Intern(w);
  for (std::string_view r : RootMembers) {
    S->Roots.push_back(S->Intern(r));
    S->Info[S->Roots.back()].Root = true;
  }
  for (std::string_view d : Directives) S->DirectiveIds.push_back(S->Intern(d));
  S->SelfId = S->Intern("SELF");
  S->ResultId = S->Intern("RESULT");
  S->DefaultId = S->Intern("DEFAULT");
  S->StartRoot();
}

// A line that is not program text, or one that comes after Finish, gives 0 and leaves out
// untouched.
std::size_t DeclarationResolver::ReadLine(const LexedView& line, int32_t lineNo,
                                          DeclarationRef* out) {
  State& s = *S;
  if (line.Kind != LexedText || s.Finished) return 0;
  s.MakeRoom();
  s.Line = &line;
  s.LineNo = lineNo;
  s.Out = out;
  s.OutCount = 0;
  s.Read(line);
  // The held slot lies in the caller's buffer, so it has to be settled before this call returns.
  if (s.Held) {
    // a heading's name at the line's end: the routine's
    s.ResolveHeld(false);
    s.LastInBody = false;
  }
  s.DropEmptySlots();
  s.Line = nullptr;
  return s.OutCount;
}

// A second call returns at once; otherwise the waiting uses would be added to Done twice.
void DeclarationResolver::Finish() {
  State& s = *S;
  if (s.Finished) return;
  s.MakeRoom();
  ++s.BodyEpoch;
  std::vector<int32_t>& answers = s.Answers;
  // Answers has the order of Waits, so a ticket is its index; 0 stands for a use that stays
  // unresolved.
  answers.assign(s.Waits.size(), 0);
  for (std::size_t i = 0; i < s.Waits.size(); ++i) {
    const Pending& p = s.Waits[i];
    int32_t value = 0;
    switch (p.What) {
      case Pending::UnitName: {
        const int32_t u = s.UnitOf(p.Name);
        value = u >= 0 ? s.Decls[u].Line : p.Fallback;
        if (value < 0) s.Declared.emplace_back(p.Name, p.Line);
        break;
      }
      case Pending::Plain: {
        const int32_t d = s.InUnits(p.Where, p.Name);
        if (d >= 0) value = s.ValueOf(d);
        break;
      }
      case Pending::Qualified: {
        // For this kind of question Where holds the name of the unit.
        const int32_t u = s.UnitOf(static_cast<uint32_t>(p.Where));
        if (u >= 0) {
          const int32_t d = s.Find(s.Decls[u].Members, p.Name);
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
    // One entry may stand for several equal uses, and each of them counts as resolved.
    if (value != 0) s.Done += p.Times;
    answers[i] = value;
  }
  // Only Value is filled in; Given stays 0, as the line went out without an answer.
  for (const auto& [wait, kept] : s.WaitKept) s.KeptList[kept].Value = answers[wait];
  // The units declared by their uses clauses came last: the table goes by the lines again.
  std::stable_sort(s.Declared.begin(), s.Declared.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  // The names must outlive this call, since NameOf is still needed to build the table below.
  s.Release();
  s.Table.reserve(s.Declared.size());
  for (const auto& [name, line] : s.Declared)
    s.Table.push_back(Declaration{std::string(s.NameOf(name)), line});
  s.Declared = {};
  s.Finished = true;
}

const std::vector<Declaration>& DeclarationResolver::Declarations() const { return S->Table; }
const std::vector<int32_t>& DeclarationResolver::LateAnswers() const { return S->Answers; }

uint64_t DeclarationResolver::Occurrences() const { return S->Count; }
uint64_t DeclarationResolver::Resolved() const { return S->Done; }
const std::vector<DeclarationOccurrence>& DeclarationResolver::Kept() const { return S->KeptList; }
