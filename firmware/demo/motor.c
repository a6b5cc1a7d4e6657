/* A brushed DC motor and its PID speed controller, both computed once per tick. The motor model
 * integrates the armature current and the shaft speed in four sub-steps per millisecond; the
 * load torque steps every four seconds so that the controller has something to correct. */

#include "demo.h"

/* This is 60 / (2 pi): one radian per second is about 9.55 revolutions per minute. */
#define RPM_PER_RAD_S 9.5492966f
#define SUPPLY_VOLTAGE 24.0f
#define CURRENT_LIMIT_A 8.0f
#define OVERLOAD_MS 200u
#define SUBSTEPS 4

/* The members not named here start at zero, so the first step takes the whole set-point as its
   error. */
PidController speedPid = {
    .kp = 0.02f,
    .ki = 0.25f,
    .kd = 0.0f,
    .setpoint = 1500.0f,
    .limit = {-SUPPLY_VOLTAGE, SUPPLY_VOLTAGE},
};

/* The union makes torqueConstant set the back-EMF constant too. State, counter, current and speed
   start at zero. */
DcMotor motor = {
    .electrical = {.resistance = 1.0f, .inductance = 0.005f},
    .mechanical = {.inertia = 2.0e-4f, .friction = 1.0e-4f, .loadTorque = 0.01f},
    .torqueConstant = 0.05f,
};

MotorState motorState;

static float clamp(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

/* The integral is kept in volts, with ki already applied, so a new ki affects only later errors.
   First tick: the error is 1500, so the sum is 30 + 0.375 = 30.375 V, the output is clamped to 24
   V and the integral stays 0. */
static float pidStep(PidController *pid, float measured, float dt)
{
    const float error = pid->setpoint - measured;
    const float derivative = (error - pid->previousError) / dt;
    pid->previousError = error;

    const float unclamped =
        pid->kp * error + pid->integral + pid->ki * error * dt + pid->kd * derivative;
    /* clamp() returns a value within the limits unchanged, which is why the exact float comparison
       below detects saturation. */
    pid->output = clamp(unclamped, pid->limit.min, pid->limit.max);
    /* Integrate only while the output is not saturated (anti-windup). */
    if (unclamped == pid->output) {
        pid->integral += pid->ki * error * dt;
    }
    return pid->output;
}

/* One Euler step. The current is updated first and the torque uses the new value, while omega
   stays that of the start of the step. */
static void motorStep(DcMotor *m, float dt)
{
    const float omega = m->mechanical.speedRpm / RPM_PER_RAD_S;
    const float dI = (m->electrical.voltage - m->electrical.resistance * m->electrical.current -
                      m->backEmfConstant * omega) /
        m->electrical.inductance;
    m->electrical.current += dI * dt;

    float load = m->mechanical.loadTorque;
    /* The load opposes the rotation. At standstill it is dropped, or it would turn a resting shaft
       by itself. */
    if (omega < 0.0f) {
        load = -load;
    } else if (omega == 0.0f) {
        load = 0.0f;
    }
    const float torque =
        m->torqueConstant * m->electrical.current - m->mechanical.friction * omega - load;
    const float newOmega = omega + torque / m->mechanical.inertia * dt;
    m->mechanical.speedRpm = newOmega * RPM_PER_RAD_S;
    m->mechanical.positionDeg += newOmega * dt * (180.0f / 3.14159265f);
    /* One correction is enough at working speeds: 1500 rpm is 9000 degrees per second, or 2.25
       degrees per sub-step of 0.25 ms. */
    if (m->mechanical.positionDeg >= 360.0f) {
        m->mechanical.positionDeg -= 360.0f;
    } else if (m->mechanical.positionDeg < 0.0f) {
        m->mechanical.positionDeg += 360.0f;
    }
}

/* The order of the tests decides: overload wins over everything, and stopped wins over at speed,
   whose band also covers a motor at rest. At a set-point of 1500 rpm the band is 0.02 * 1500 + 10
   = 40 rpm. */
static MotorState nextState(const DcMotor *m, const PidController *pid)
{
    const float current =
        m->electrical.current < 0.0f ? -m->electrical.current : m->electrical.current;
    if (current > CURRENT_LIMIT_A && m->overloadMs >= OVERLOAD_MS) {
        return MOTOR_OVERLOAD;
    }
    const float error = pid->setpoint - m->mechanical.speedRpm;
    const float band = 0.02f * (pid->setpoint < 0.0f ? -pid->setpoint : pid->setpoint) + 10.0f;
    if (pid->setpoint > -1.0f && pid->setpoint < 1.0f && m->mechanical.speedRpm > -10.0f &&
        m->mechanical.speedRpm < 10.0f) {
        return MOTOR_STOPPED;
    }
    if (error > band) {
        return MOTOR_ACCELERATING;
    }
    if (error < -band) {
        return MOTOR_DECELERATING;
    }
    return MOTOR_AT_SPEED;
}

void motorTick(uint32_t tick)
{
    const float dt = 1.0f / (float)TICK_RATE_HZ;
    motor.electrical.voltage = pidStep(&speedPid, motor.mechanical.speedRpm, dt);
    for (int i = 0; i < SUBSTEPS; ++i) {
        motorStep(&motor, dt / SUBSTEPS);
    }
    /* Set after the sub-steps, so a new load acts from the next tick. Ticks 4000 to 7999 give
       0.03, 8000 to 11999 give 0.01; a value written from outside lasts one tick at most. */
    motor.mechanical.loadTorque = (tick / 4000u) % 2u ? 0.03f : 0.01f;

    const float current = motor.electrical.current;
    if (current > CURRENT_LIMIT_A || current < -CURRENT_LIMIT_A) {
        /* Stops at the maximum, because a wrap to 0 would end the overload state while the current
           is still too high. */
        if (motor.overloadMs < 0xFFFFu) {
            ++motor.overloadMs;
        }
    } else {
        motor.overloadMs = 0;
    }
    motor.state = nextState(&motor, &speedPid);
    motorState = motor.state;
}
