ÿÿÿÿÿÿÿÿÿprogram P;
begin
  x := 1 { begin }
end.
