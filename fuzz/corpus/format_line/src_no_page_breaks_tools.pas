
P<¿unit Tools;
end.
