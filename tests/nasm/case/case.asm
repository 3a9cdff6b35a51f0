global zeta, Alpha, _main, _MAIN
segment MAIN_TEXT class=CODE use16
zeta: db 1
Alpha: db 2
_main: db 3
_MAIN: times 297 db 4
