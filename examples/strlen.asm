; strlen.asm: length and end of a zero-terminated string (small model).

        global  _strlen
        global  _strend

segment _TEXT class=CODE use16

; unsigned strlen(const char *s): the string's length, from the stack.
_strlen:
        push    bp
        mov     bp, sp
        push    di
        mov     di, [bp+4]
        call    find_end
        mov     ax, di
        sub     ax, [bp+4]
        pop     di
        pop     bp
        ret

; char *strend(const char *s): the address of the terminating zero.
_strend:
        push    bp
        mov     bp, sp
        push    di
        mov     di, [bp+4]
        call    find_end
        mov     ax, di
        pop     di
        pop     bp
        ret

; Leaves DI on the first zero byte at or after DS:DI.
find_end:
        push    es
        push    ds
        pop     es
        xor     al, al
        mov     cx, 0FFFFh
        cld
        repne   scasb
        dec     di
        pop     es
        ret
