global zed_one, zed_two
segment _TEXT class=CODE use16
zed_one: times 10 nop
zed_two: ret
