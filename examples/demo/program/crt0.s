# Start-up code of the demonstration program: the reset vector, placed by
# the built-in script at the device's reset address (0xbfc00000).  It sets
# the stack and global pointers the script defines and jumps to the C
# start-up in program memory, which initialises data memory.
  .set noreorder
  .section .reset,"ax",@progbits
  .globl _reset
  .ent _reset
_reset:
  la $sp, _stack
  la $gp, _gp
  la $2, start_c
  jr $2
  nop
  .end _reset
