
P<¿unit U1;
interface
uses U2, U3;
procedure Run;
implementation
procedure Run;
begin end;
end.
