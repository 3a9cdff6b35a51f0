global _f32, _v
segment _TEXT32 use32 class=CODE
_f32: mov eax, [dword _v]
ret
segment _BSS32 use32 class=BSS
resb 70000
_v: resd 1
