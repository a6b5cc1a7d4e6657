/* Signal generators sampled once per tick: a 1 Hz sine, a 0.5 Hz triangle, a 2 Hz square wave
 * and a sawtooth that counts milliseconds from 0 to 999. */

#include "demo.h"

#define PI_F 3.14159265f

float sineWave;
float triangleWave;
int16_t squareWave;
uint16_t sawtoothCounter;

/* sin(x) for x in [-pi, pi]: folded onto [-pi/2, pi/2], then a Taylor polynomial of degree 9
 * (error below 4e-6). The Cortex-M0 instruction set has no FPU, so this keeps the tick short. */
static float sinePi(float x)
{
    if (x > PI_F / 2.0f) {
        x = PI_F - x;
    } else if (x < -PI_F / 2.0f) {
        x = -PI_F - x;
    }
    const float x2 = x * x;
    return x * (1.0f - x2 / 6.0f * (1.0f - x2 / 20.0f * (1.0f - x2 / 42.0f * (1.0f - x2 / 72.0f))));
}

void signalsTick(uint32_t tick)
{
    const uint32_t ms = tick % 1000u;
    sineWave = sinePi(2.0f * PI_F * (float)ms / 1000.0f - PI_F) * -1.0f;

    const uint32_t t2 = tick % 2000u;
    triangleWave = t2 < 1000u ? (float)t2 / 1000.0f : (float)(2000u - t2) / 1000.0f;
    triangleWave = triangleWave * 2.0f - 1.0f;

    squareWave = (tick % 500u) < 250u ? 1000 : -1000;
    sawtoothCounter = (uint16_t)ms;
}
