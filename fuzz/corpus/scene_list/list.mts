a.lws
; comment "x
b.lws second
"a.lws" ; c
