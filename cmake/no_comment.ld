/* Added to the linker's own script: the program carries no .comment section, which only
   names the compilers of the C runtime's objects. */
SECTIONS { /DISCARD/ : { *(.comment) } }
INSERT AFTER .bss;
