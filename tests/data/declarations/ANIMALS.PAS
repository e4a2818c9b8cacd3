unit Animals;
{$mode objfpc}

interface

type
  TPoint = record
    X, Y: Integer;
  end;

  TAnimal = class
  private
    FName: string;
    FLegs: Integer;
  public
    constructor Create(const AName: string);
    function Speak: string; virtual;
    property Name: string read FName;
    property Legs: Integer read FLegs write FLegs;
  end;

  TDog = class(TAnimal)
  public
    function Speak: string; override;
    procedure Bark;
  end;

procedure Describe(A: TAnimal);

implementation

var
  Origin: TPoint;

constructor TAnimal.Create(const AName: string);
begin
  FName := AName;
  Self.FLegs := 4
end;

function TAnimal.Speak: string;
begin
  Result := '...'
end;

function TDog.Speak: string;
begin
  Result := 'Woof'
end;

procedure TDog.Bark;
var
  X: Integer;
begin
  X := Legs;
  with Origin do
    X := X + Y;
  WriteLn(Speak, X)
end;

procedure Describe(A: TAnimal);
begin
  WriteLn(A.Speak)
end;

end.
