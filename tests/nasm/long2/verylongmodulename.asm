global vl, vl2
segment _TEXT class=CODE use16
vl: nop
vl2: ret
