ÿÿÿÿÿÿÿÿÿprogram ListOff;
x := 1; {.LIST OFF}
{.LIST OFF}
hidden := 1;
{.PAGE}
hidden2 := 2;
{.list on}
shown := 3;
begin
  {.LIST OFF}
end.
