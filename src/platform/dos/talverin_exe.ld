/* TALVERIN.EXE: an MZ header without relocations, the code segment, the
 * data segment (constants, data, then the uninitialised data and the stack,
 * which the file does not hold) and, behind it, the 64 KB file buffer's
 * segment, which the header's minimum allocation reserves. Code and data
 * each start at offset 0 of their own segment. */

OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_BYTES = 6144;
HEADER_BYTES = 32;

SECTIONS
{
    .header 0 : AT(0)
    {
        SHORT(0x5A4D)                                   /* "MZ" */
        SHORT(__file_bytes % 512)                       /* bytes in the last page */
        SHORT((__file_bytes + 511) / 512)               /* pages */
        SHORT(0)                                        /* relocations */
        SHORT(HEADER_BYTES / 16)                        /* header paragraphs */
        SHORT(__min_extra_paragraphs)                   /* minimum allocation */
        SHORT(0xFFFF)                                   /* maximum allocation */
        SHORT(__code_paragraphs)                        /* SS, from the load segment */
        SHORT(__stack_top)                              /* SP */
        SHORT(0)                                        /* checksum */
        SHORT(_start)                                   /* IP */
        SHORT(0)                                        /* CS, from the load segment */
        SHORT(0x1C)                                     /* relocation table */
        SHORT(0)                                        /* overlay */
        . = HEADER_BYTES;
    }

    .text 0 : AT(HEADER_BYTES)
    {
        *(.start)
        *(.text .text.*)
        . = ALIGN(16);
    }
    __code_bytes = SIZEOF(.text);
    __code_paragraphs = __code_bytes / 16;

    .data 0 : AT(HEADER_BYTES + __code_bytes)
    {
        /* Offset 0 holds nothing, so no object's address is a null pointer. */
        LONG(0) LONG(0) LONG(0) LONG(0)
        *(.rodata .rodata.*)
        *(.data .data.*)
        /* Nothing may need running before dos_main: no start-up code runs
         * constructors of static objects. */
        __init_start = .;
        KEEP(*(.init_array*)) KEEP(*(.ctors*))
        __init_end = .;
        . = ALIGN(16);
    }
    __data_file_bytes = SIZEOF(.data);
    __file_bytes = HEADER_BYTES + __code_bytes + __data_file_bytes;

    .bss (NOLOAD) : ALIGN(16)
    {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(16);
        . += STACK_BYTES;
        __stack_top = .;
    }
    __bss_bytes = __stack_top - __bss_start;
    __data_paragraphs = __stack_top / 16;
    __min_extra_paragraphs = (__stack_top - __data_file_bytes) / 16 + 0x1000;

    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }

    ASSERT(__init_end == __init_start, "a static object needs a constructor run")
    ASSERT(__stack_top <= 0x10000, "the data segment is over 64 KB")
    ASSERT(__code_bytes <= 0x10000, "the code segment is over 64 KB")
}
