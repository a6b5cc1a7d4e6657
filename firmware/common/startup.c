/* Start-up code for the Cortex-M firmware of this project: the vector table, the reset handler
 * that prepares .data and .bss before main, and default handlers. Cortex-M0 code, so it runs
 * on every emulated core. */

#include <stdint.h>

extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss, _estack;

int main(void);

void Reset_Handler(void);
void Default_Handler(void);
void NMI_Handler(void) __attribute__((weak, alias("Default_Handler")));
void HardFault_Handler(void) __attribute__((weak, alias("Default_Handler")));
void SVC_Handler(void) __attribute__((weak, alias("Default_Handler")));
void PendSV_Handler(void) __attribute__((weak, alias("Default_Handler")));
void SysTick_Handler(void) __attribute__((weak, alias("Default_Handler")));

/* The 16 system exceptions followed by the 32 external interrupts of the MPS2 boards. */
__attribute__((section(".vectors"), used)) void (*const vectorTable[16 + 32])(void) = {
    (void (*)(void))(&_estack),
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    Default_Handler, /* MemManage (Cortex-M3/M4) */
    Default_Handler, /* BusFault */
    Default_Handler, /* UsageFault */
    0,
    0,
    0,
    0,
    SVC_Handler,
    Default_Handler, /* DebugMon */
    0,
    PendSV_Handler,
    SysTick_Handler,
    [16 ... 47] = Default_Handler,
};

void Reset_Handler(void)
{
    /* Copy through volatile pointers so that the compiler does not turn the loops into library
     * calls before the C environment exists. */
    volatile uint32_t *src = &_sidata;
    volatile uint32_t *dst = &_sdata;
    while (dst < &_edata) {
        *dst++ = *src++;
    }
    for (dst = &_sbss; dst < &_ebss;) {
        *dst++ = 0;
    }
    main();
    for (;;) { }
}

/* An unexpected exception stops here; a debugger shows the core waiting in this loop. */
void Default_Handler(void)
{
    for (;;) { }
}
