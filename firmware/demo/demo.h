/* Demo application for the virtual target: a 1 kHz SysTick drives signal generators, a DC motor
 * under a PID speed controller and a few data structures worth watching live. */

#ifndef DEMO_H
#define DEMO_H

#include <stdint.h>

#define TICK_RATE_HZ 1000u

/* Clock of the SysTick counter with the processor clock selected (the MPS2 system clock). */
#define CPU_CLOCK_HZ 25000000u

/* ---- signals.c ---- */

extern float sineWave;
extern float triangleWave;
extern int16_t squareWave;
extern uint16_t sawtoothCounter;

void signalsTick(uint32_t tick);

/* ---- motor.c ---- */

typedef enum MotorState {
    MOTOR_STOPPED, /* set-point and speed near zero */
    MOTOR_ACCELERATING, /* well below the set-point */
    MOTOR_AT_SPEED, /* within the tolerance band of the set-point */
    MOTOR_DECELERATING, /* well above the set-point */
    MOTOR_OVERLOAD /* current above its limit for longer than the overload time */
} MotorState;

typedef struct PidController
{
    float kp; /* V per rpm */
    float ki; /* V per rpm and second */
    float kd; /* V per rpm per second */
    float setpoint; /* rpm; written live by the user */
    float integral;
    float previousError;
    float output; /* V, the motor voltage */
    struct
    {
        float min;
        float max;
    } limit; /* output limits in V */
} PidController;

typedef struct DcMotor
{
    struct
    {
        float voltage; /* V */
        float current; /* A */
        float resistance; /* Ohm */
        float inductance; /* H */
    } electrical;
    struct
    {
        float speedRpm;
        float positionDeg;
        float inertia; /* kg m^2 */
        float friction; /* N m s */
        float loadTorque; /* N m */
    } mechanical;
    /* In SI units the torque constant (N m/A) equals the back-EMF constant (V s/rad). */
    union {
        float torqueConstant;
        float backEmfConstant;
    };
    MotorState state;
    uint16_t overloadMs;
} DcMotor;

extern PidController speedPid;
extern DcMotor motor;
extern MotorState motorState;

void motorTick(uint32_t tick);

/* ---- showcase.c ---- */

void showcaseTick(uint32_t tick);

/* ---- main.c ---- */

extern uint32_t tickCount;

#endif
