global _hello, _greeting
segment _DATA class=DATA use16
_greeting: times 30 db 'x'
segment _TEXT class=CODE use16
_hello: times 15 nop
