unit Geometry;
{ Areas of the shapes. Crt has no source here and is passed over. }

interface

uses Crt;

{$I SHAPES.INC}

function Area(const S: TShape): Real;

implementation

function Area(const S: TShape): Real;
begin
  if S.Kind = Circle then
    Area := Pi * Sqr(S.Width)
  else
    Area := S.Width * S.Height
end;

end.
