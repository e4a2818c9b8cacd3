
P<¿const B = 2;
