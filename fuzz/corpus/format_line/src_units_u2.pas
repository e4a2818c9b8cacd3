ÿÿÿÿÿÿÿÿÿunit U2;
interface
uses U1;
function Two: integer;
implementation
function Two: integer;
begin Two := 2 end;
end.
