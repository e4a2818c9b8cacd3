ÿÿÿÿÿÿÿÿÿProgram Emph;
begin
  { begin } writeln('end'); If x Then
End.
