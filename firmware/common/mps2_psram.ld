/* Memory layout for the MPS2 boards (AN385 Cortex-M3, AN386 Cortex-M4) as QEMU emulates them:
 * code and constants in the 4 MB SSRAM at 0x00000000, initialised data, zeroed data and the
 * stack in the 16 MB PSRAM at 0x21000000. A probe that sees the PSRAM sees every variable. */

ENTRY(Reset_Handler)

MEMORY
{
    CODE (rx)  : ORIGIN = 0x00000000, LENGTH = 4M
    PSRAM (rwx): ORIGIN = 0x21000000, LENGTH = 16M
}

STACK_SIZE = 0x2000;

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        *(.text*)
        *(.rodata*)
        . = ALIGN(4);
    } > CODE

    .ARM.exidx :
    {
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    } > CODE

    /* Initial values of .data live behind the code; the start-up code copies them. */
    _sidata = LOADADDR(.data);

    .data :
    {
        . = ALIGN(8);
        _sdata = .;
        *(.data*)
        . = ALIGN(8);
        _edata = .;
    } > PSRAM AT > CODE

    .bss (NOLOAD) :
    {
        . = ALIGN(8);
        _sbss = .;
        *(.bss*)
        *(COMMON)
        . = ALIGN(8);
        _ebss = .;
    } > PSRAM

    .stack (NOLOAD) :
    {
        . = ALIGN(8);
        . = . + STACK_SIZE;
        _estack = .;
    } > PSRAM

    end = .;
    _end = .;
}
