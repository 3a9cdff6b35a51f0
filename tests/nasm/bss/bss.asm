segment _TEXT class=CODE use16
ret
times 4 nop
segment _BSS class=BSS use16
resb 1000
