/* Entry of the demo firmware: starts the 1 kHz SysTick and sleeps between ticks; all work is
 * done in the SysTick handler. */

#include "demo.h"

#define SYST_CSR (*(volatile uint32_t *)0xE000E010u)
#define SYST_RVR (*(volatile uint32_t *)0xE000E014u)
#define SYST_CVR (*(volatile uint32_t *)0xE000E018u)

#define SYST_CSR_ENABLE (1u << 0)
#define SYST_CSR_TICKINT (1u << 1)
#define SYST_CSR_CLKSOURCE_CPU (1u << 2)

/* Ticks since reset; increases by exactly one per SysTick. */
uint32_t tickCount;

void SysTick_Handler(void)
{
    const uint32_t tick = tickCount + 1u;
    signalsTick(tick);
    motorTick(tick);
    showcaseTick(tick);
    tickCount = tick;
}

int main(void)
{
    SYST_RVR = CPU_CLOCK_HZ / TICK_RATE_HZ - 1u;
    SYST_CVR = 0;
    SYST_CSR = SYST_CSR_ENABLE | SYST_CSR_TICKINT | SYST_CSR_CLKSOURCE_CPU;
    for (;;) {
        __asm__ volatile("wfi");
    }
}
