#pragma once

#include <QtGlobal>

// Finds trigger samples in one channel's stream of values, the way an oscilloscope's edge
// trigger does, looking at every sample (a spike of one sample triggers).
//
// The rule, with level L and hysteresis H >= 0:
//   - a sample below L - H arms the rising edge; an armed rising edge fires on the first
//     sample >= L;
//   - a sample above L + H arms the falling edge; an armed falling edge fires on the first
//     sample <= L;
//   - firing disarms that edge: it fires again only after the signal has gone back past the
//     hysteresis band. Edge::Both watches both edges.
// The first sample never fires: the signal must have been seen on the other side first (a
// capture that starts above the level does not trigger on a rising edge at once). A sample
// that is not a number changes nothing. With H = 0 a rising edge is a sample >= L after the
// signal was below L; a signal resting at exactly L after firing fires no more.
class TriggerDetector
{
public:
    enum class Edge { Rising, Falling, Both };

    TriggerDetector(Edge edge, double level, double hysteresis = 0);

    // Looks at values[0 .. count) in order, continuing where the last call ended; returns the
    // offset in values of the first sample that fires, or -1. Looking stops at that sample:
    // pass the values after it to look for the next trigger.
    qint64 feed(const double *values, qint64 count);
    // One sample; true when it fires.
    bool feed(double value);

    // Samples looked at since construction or reset(); the index of the next sample.
    qint64 position() const { return m_position; }
    // Forgets the samples seen: the next one is a first sample again.
    void reset();

    Edge edge() const { return m_edge; }
    double level() const { return m_level; }
    double hysteresis() const { return m_hysteresis; }

private:
    Edge m_edge;
    double m_level;
    double m_hysteresis;
    bool m_risingArmed = false;
    bool m_fallingArmed = false;
    qint64 m_position = 0;
};
