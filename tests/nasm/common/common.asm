global _main
segment _TEXT class=CODE use16
_main: ret
common _buf 64
common _farbuf 300:far
