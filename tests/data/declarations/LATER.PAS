program Later;
{ A variable whose type is declared after a body that uses it. }
var
  X: TLater;
procedure Before;
begin
  X.F := 1;
end;
type
  TLater = record
    F: Integer;
  end;
procedure After;
begin
  X.F := 2;
end;
begin
  X.F := 3;
end.
