segment _TEXT public class=CODE
global start, finish
start: mov ax, 1
finish: ret
