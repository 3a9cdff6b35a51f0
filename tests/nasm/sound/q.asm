global q
segment _TEXT class=CODE use16
q: ret
