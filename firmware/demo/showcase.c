/* Data structures worth watching: every scalar type the watcher samples, bit fields, unions,
 * short and long arrays, an array of structures, a linked list of tasks and pointers into
 * them. Everything changes once per tick from the tick counter and the motor. */

#include "demo.h"

/* A fixed pattern in initialised data: the start-up code copies it into RAM. */
uint32_t firmwareMagic = 0x54454E4Cu; /* "TENL" */
char firmwareName[16] = "Tenlarix demo";

uint8_t heartbeatLed; /* toggles every 500 ms */
char signedByte; /* -128 ... 127, one step per tick */
short signedShort; /* follows the sine wave, +/-30000 */
int speedErrorRpm; /* set-point minus speed, negative when too fast */
uint64_t cpuCycles64; /* processor clock cycles since start, 25 000 per tick */
int64_t countdown64 = 1099511627776LL; /* counts down from 2^40 by 3 per tick */
double uptimeSeconds; /* tick count / 1000 */
double energyJoules; /* electrical energy delivered to the motor */
float motorPowerWatts;

struct StatusFlags
{
    uint32_t running : 1;
    uint32_t atSpeed : 1;
    uint32_t overload : 1;
    uint32_t reverse : 1;
    uint32_t heartbeat : 1;
    uint32_t state : 3; /* MotorState */
    uint32_t seconds : 6; /* 0 ... 59 */
    uint32_t reserved : 2;
    int32_t errorClass : 4; /* signed: -1, 0 or 1 by the sign of the speed error */
    uint32_t minutes : 12;
} statusFlags;

/* One 32-bit word seen as a number, as bytes or as half-words. */
union PackedWord {
    uint32_t word;
    uint8_t bytes[4];
    struct
    {
        uint16_t low;
        uint16_t high;
    } halves;
} packedWord;

/* Eight simulated ADC inputs (a short array), the motor speed over the last 32 ms and the
 * square wave over the last 24 ms (long arrays). */
uint16_t adcRaw[8];
float speedHistory[32];
int32_t squareHistory[24];

typedef struct AnalogChannel
{
    uint16_t raw;
    float volts;
    struct
    {
        float min;
        float max;
    } range; /* lowest and highest voltage seen */
    uint8_t saturated;
} AnalogChannel;

AnalogChannel analogChannels[4];

/* A cooperative scheduler's task list: the tick walks it and runs every due task. */
typedef struct TaskNode
{
    const char *name;
    uint32_t periodMs;
    uint32_t runCount;
    void (*run)(struct TaskNode *self);
    struct TaskNode *next;
} TaskNode;

static void blinkTask(TaskNode *self);
static void adcTask(TaskNode *self);
static void historyTask(TaskNode *self);
static void statusTask(TaskNode *self);

TaskNode taskNodes[4] = {
    {"blink", 500, 0, blinkTask, &taskNodes[1]},
    {"adc", 10, 0, adcTask, &taskNodes[2]},
    {"history", 1, 0, historyTask, &taskNodes[3]},
    {"status", 100, 0, statusTask, 0},
};
TaskNode *taskListHead = &taskNodes[0];
TaskNode *lastTaskRun;

static uint32_t currentTick;

static void blinkTask(TaskNode *self)
{
    (void)self;
    heartbeatLed ^= 1u;
}

static void adcTask(TaskNode *self)
{
    for (uint32_t i = 0; i < sizeof adcRaw / sizeof adcRaw[0]; ++i) {
        /* A ramp per input, each with its own slope, 12 bits like the converter. */
        adcRaw[i] = (uint16_t)((self->runCount * (i + 1u) * 7u) & 0x0FFFu);
    }
    for (uint32_t i = 0; i < sizeof analogChannels / sizeof analogChannels[0]; ++i) {
        AnalogChannel *ch = &analogChannels[i];
        ch->raw = adcRaw[i];
        ch->volts = (float)ch->raw * (3.3f / 4095.0f);
        if (self->runCount == 0 || ch->volts < ch->range.min) {
            ch->range.min = ch->volts;
        }
        if (self->runCount == 0 || ch->volts > ch->range.max) {
            ch->range.max = ch->volts;
        }
        ch->saturated = ch->raw >= 0x0FF0u;
    }
}

static void historyTask(TaskNode *self)
{
    (void)self;
    for (uint32_t i = sizeof speedHistory / sizeof speedHistory[0] - 1u; i > 0; --i) {
        speedHistory[i] = speedHistory[i - 1u];
    }
    speedHistory[0] = motor.mechanical.speedRpm;
    squareHistory[currentTick % (sizeof squareHistory / sizeof squareHistory[0])] = squareWave;
}

static void statusTask(TaskNode *self)
{
    (void)self;
    const uint32_t seconds = currentTick / TICK_RATE_HZ;
    statusFlags.seconds = seconds % 60u;
    statusFlags.minutes = (seconds / 60u) & 0x0FFFu;
}

void showcaseTick(uint32_t tick)
{
    currentTick = tick;
    for (TaskNode *node = taskListHead; node; node = node->next) {
        if (tick % node->periodMs == 0u) {
            node->run(node);
            ++node->runCount;
            lastTaskRun = node;
        }
    }

    signedByte = (char)(int8_t)(tick & 0xFFu);
    signedShort = (short)(sineWave * 30000.0f);
    const float error = speedPid.setpoint - motor.mechanical.speedRpm;
    speedErrorRpm = (int)error;
    cpuCycles64 += CPU_CLOCK_HZ / TICK_RATE_HZ;
    countdown64 -= 3;
    uptimeSeconds = (double)tick / (double)TICK_RATE_HZ;
    motorPowerWatts = motor.electrical.voltage * motor.electrical.current;
    energyJoules += (double)motorPowerWatts / (double)TICK_RATE_HZ;

    statusFlags.running = motor.state != MOTOR_STOPPED;
    statusFlags.atSpeed = motor.state == MOTOR_AT_SPEED;
    statusFlags.overload = motor.state == MOTOR_OVERLOAD;
    statusFlags.reverse = motor.mechanical.speedRpm < 0.0f;
    statusFlags.heartbeat = heartbeatLed;
    statusFlags.state = (uint32_t)motor.state;
    statusFlags.errorClass = error > 0.5f ? 1 : (error < -0.5f ? -1 : 0);

    packedWord.halves.low = (uint16_t)tick;
    packedWord.halves.high = sawtoothCounter;
}
