global alpha_one
segment _TEXT class=CODE use16
alpha_one: times 3 nop
segment _DATA class=DATA use16
db 'data'
