
P<¿const Hidden = 1;
