global zed_one, zed_three
segment _TEXT class=CODE use16
zed_one: times 100 nop
zed_three: ret
