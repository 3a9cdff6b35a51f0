segment _TEXT class=CODE use16
ret
