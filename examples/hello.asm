; hello.asm: prints a greeting through DOS (INT 21h, function 09h).
; Two publics: the routine and its message.

        global  _hello
        global  _greeting

segment _DATA class=DATA use16

_greeting:
        db      'Hello from a MOXLAR library', 13, 10, '$'

segment _TEXT class=CODE use16

; void hello(void): writes the greeting to standard output.
_hello:
        push    ds
        mov     ax, seg _greeting
        mov     ds, ax
        mov     dx, _greeting
        mov     ah, 09h
        int     21h
        pop     ds
        ret
