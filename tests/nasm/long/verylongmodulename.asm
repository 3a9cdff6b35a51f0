global vl
segment _TEXT class=CODE use16
vl: ret
