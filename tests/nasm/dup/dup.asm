global alpha_one
segment _TEXT class=CODE use16
alpha_one: ret
