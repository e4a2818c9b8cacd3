// A large Pascal source made the same for every run, for the tests of whole runs.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/test_dir.h"

// A source of every kind of line the engine treats apart, made the same for every run: nested
// blocks of all kinds, declarations, records with variant parts, routine headings, comments and
// strings across lines, include directives (some nested, some missing, some in comments or
// strings), units, dot commands, tabs, long lines, bytes above 7Fh, and identifiers in many
// lengths and cases, some of them on hundreds of lines.
struct SourceMaker {
  uint32_t State = 12345;
  int Depth = 0;  // blocks opened and not yet closed, roughly

  uint32_t Next(uint32_t n) {
    State = State * 1103515245u + 12345u;
    return (State >> 8) % n;
  }
  std::string Name() {
    static const char* const Stems[] = {"Count",   "x", "Buffer", "i",     "LineNo", "Table_2",
                                        "_Hidden", "e", "E1",     "Value", "Houses", "MouseState"};
    std::string name = Stems[Next(12)];
    if (Next(3) == 0) name += std::to_string(Next(400));
    if (Next(200) == 0) name += std::string(60 + Next(30), 'Q');
    switch (Next(3)) {
      case 0:
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        break;
      case 1:
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        break;
    }
    return name;
  }
  std::string Indent() {
    switch (Next(4)) {
      case 0:
        return "";
      case 1:
        return std::string(Next(12), ' ');
      case 2:
        return "\t\t";
      default:
        return " \t ";
    }
  }
  // One line of program text, with the include files it may name among files.
  std::string Line(const std::vector<std::string>& files) {
    std::string n = Name();
    switch (Next(34)) {
      case 0:
        ++Depth;
        return "begin";
      case 1:
        ++Depth;
        return "BEGIN " + n + " := " + Name() + ';';
      case 2:
      case 3:
        if (Depth > 0) --Depth;
        return Next(2) ? "end;" : "End";
      case 4:
        return "if " + n + " > $FF then";
      case 5:
        return "else";
      case 6:
        return "end else if " + n + " then begin";
      case 7:
        return "while " + n + " <> #13 do";
      case 8:
        ++Depth;
        return "repeat";
      case 9:
        if (Depth > 0) --Depth;
        return "until " + n + " = 1.5E-3;";
      case 10:
        ++Depth;
        return "case " + n + " of";
      case 11:
        return "1..10: " + n + " := 'It''s {not} a (* comment';";
      case 12:
        return "const Max" + n + " = 10;";
      case 13:
        return "type T" + n + " = record";
      case 14:
        return "a, b: integer; case k: byte of 0: (c: char);";
      case 15:
        return "var " + n + ": array[1..10] of " + Name() + ';';
      case 16:
        return "procedure " + n + "(var a: integer);";
      case 17:
        return "function " + n + ": boolean; forward;";
      case 18:
        return "procedure(x: integer) " + n + ';';
      case 19:
        return "{ a comment that goes on";
      case 20:
        return "  over lines with begin and end } " + n + ';';
      case 21:
        return "(* note *) begin " + n;
      case 22:
        return "'a string left open " + n;
      case 23:
        return "closed here' + " + n + ';';
      case 24:
        return "";
      case 25:
        return " \t  ";
      case 26:
        return "{.PAGE}";
      case 27:
        return "x := 1; {.LIST OFF} y";
      case 28:
        return "{.list on}";
      case 29: {
        std::string s = n + " :=";
        const std::size_t length = 100 + Next(260);
        while (s.size() < length) s += Next(5) ? ' ' + Name() + ',' : " \x84\xE1x\t+";
        return s;
      }
      case 30:  // one line in a thousand or so, so that the included lines stay a few
        if (files.empty() || Next(30) != 0) return n + " := " + n + " + 1;";
        return "{$I " + files[Next(static_cast<uint32_t>(files.size()))] + '}';
      case 31:
        return "writeln('{$I NOTFOLLOWED.INC}'); { {$I ALSONOT.INC} }";
      case 32:
        return "object " + n + " procedure Init; constructor Make; end;";
      default:
        return n + ":=" + Name() + '(' + Name() + ')' + ";\t{ " + Name() + " }";
    }
  }
  std::string Lines(int count, const std::vector<std::string>& files) {
    std::string text;
    for (int i = 0; i < count; ++i) text += Indent() + Line(files) + "\r\n";
    return text;
  }
};

// The files of a large run in dir: MAIN.PAS using two units (one using the other), include files
// that include others, and one include file that is missing.
inline void WriteGeneratedRun(TempDir& dir) {
  SourceMaker maker;
  dir.Write("INNER.INC", maker.Lines(300, {}));
  dir.Write("OUTER.INC", maker.Lines(400, {"INNER.INC"}));
  const std::vector<std::string> includes = {"OUTER.INC", "INNER.INC", "MISSING.INC"};
  dir.Write("UNITB.PAS", "unit UnitB;\r\ninterface\r\n" + maker.Lines(2000, includes));
  dir.Write("UNITA.PAS", "unit UnitA;\r\nuses UnitB;\r\n" + maker.Lines(3000, includes));
  dir.Write("MAIN.PAS",
            "program Main;\r\nuses UnitA, Crt, UnitB;\r\n" + maker.Lines(30000, includes));
}
