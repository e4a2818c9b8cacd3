
P<¿program P;
begin
  x := 1 { begin }
end.
