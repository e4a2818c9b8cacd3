ÿÿÿÿÿÿÿÿÿprogram Second;
function Beta: integer;
begin Beta := b1 end;
begin
end.
