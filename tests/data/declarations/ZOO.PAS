program Zoo;
{$mode objfpc}
{ Where each name is declared: a modern-dialect program and its unit. }

uses Animals;

type
  PNode = ^TNode;
  TNode = record
    Value: Integer;
    Next: PNode
  end;

var
  Pet: TAnimal;
  Count: Integer;
  Head: PNode;

procedure Show(const A: TAnimal);
var
  Count: Integer;
  procedure Line(N: Integer);
  begin
    Count := N;
    WriteLn(A.Name, N)
  end;
begin
  Line(A.Legs)
end;

function Twice(X: Integer): Integer; overload;
begin
  Result := 2 * X
end;

function Twice(const S: string): string; overload;
begin
  Result := S + S
end;

var
  Spot: TDog;

begin
  Count := 0;
  New(Head);
  Head^.Next := nil;
  with Head^ do
  begin
    Value := Count;
    Next := Head
  end;
  Spot := TDog.Create('Rex');
  Pet := Spot;
  Spot.Bark;
  Show(Pet);
  WriteLn(Twice(2));
  Animals.Describe(Pet);
  Pet.Free
end.
