; putc.asm: character output through DOS (INT 21h, function 02h).

        global  _putc
        global  _putcrlf

segment _TEXT class=CODE use16

; void putc(int c): writes one character to standard output.
_putc:
        push    bp
        mov     bp, sp
        mov     dl, [bp+4]
        mov     ah, 02h
        int     21h
        pop     bp
        ret

; void putcrlf(void): writes a carriage return and a line feed.
_putcrlf:
        mov     dl, 13
        mov     ah, 02h
        int     21h
        mov     dl, 10
        int     21h
        ret
