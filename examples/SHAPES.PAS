program Shapes;
{ Draws a few shapes as text and reports their areas.
  List it with:  tz-olm SHAPES.PAS  }

uses Crt, Geometry;

{$I SHAPES.INC}

var
  Shapes: array[1..MaxShapes] of TShape;
  Count, I: Integer;

procedure AddShape(K: TKind; A, B: Real);
begin
  if Count < MaxShapes then
  begin
    Count := Count + 1;
    with Shapes[Count] do
    begin
      Kind := K;
      Width := A;
      Height := B
    end
  end
  else
    WriteLn('Too many shapes')
end;

function Describe(const S: TShape): string;
begin
  case S.Kind of
    Square:   Describe := 'square';
    Rectangle: Describe := 'rectangle';
    Circle:   Describe := 'circle'
  else
    Describe := 'unknown'
  end
end;

procedure DrawRow(Width: Integer);
var
  J: Integer;
begin
  J := 0;
  repeat
    Write('#');
    J := J + 1
  until J >= Width;
  WriteLn
end;

begin
  Count := 0;
  AddShape(Square, 3, 3);
  AddShape(Rectangle, 5, 2);
  AddShape(Circle, 2, 0);
  for I := 1 to Count do
  begin
    WriteLn(Describe(Shapes[I]), ': area ', Area(Shapes[I]):0:2);
    if Shapes[I].Kind <> Circle then
      DrawRow(Round(Shapes[I].Width))
  end
end.
