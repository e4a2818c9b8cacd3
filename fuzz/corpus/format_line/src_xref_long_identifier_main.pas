ÿÿÿÿÿÿÿÿÿprogram P;
var LongLongLongLongLongLongLongLongLongLongLongLongLongLongLongLong, x: integer;
begin
  LongLongLongLongLongLongLongLongLongLongLongLongLongLongLongLong := 1;
  x := LongLongLongLongLongLongLongLongLongLongLongLongLongLongLongLong
end.
