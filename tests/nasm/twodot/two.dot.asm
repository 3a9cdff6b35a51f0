global x
segment _TEXT class=CODE use16
x: ret
