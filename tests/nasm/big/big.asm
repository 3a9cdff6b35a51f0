global fill
segment FILL class=FAR_DATA use16
fill: times 65536 db 0
segment _TEXT class=CODE use16
times 7 db 0
