#pragma once

#include "samplerange.h"

#include <QWidget>

class CaptureStore;
class QComboBox;
class QCPCurve;
class QCustomPlot;
class QLabel;

// The XY dock's content: one channel's samples against another's, sample by sample in order,
// over the samples in view of the waveform plot (a phase portrait, a current locus).
class XYView : public QWidget
{
    Q_OBJECT

public:
    // Points drawn at most: a longer range is thinned to every n-th sample, so that a whole
    // capture draws in a few milliseconds.
    static constexpr qint64 MaxPoints = 20000;

    explicit XYView(QWidget *parent = nullptr);

    // Lists the channels by name in both choosers, keeping the chosen names; X takes the first
    // channel and Y the second when there is no choice yet.
    void setChannels(const QStringList &names);
    int xChannel() const;
    int yChannel() const;
    void setChannelPair(int x, int y);

    // Draws the chosen pair's samples of range from store.
    void showSamples(const CaptureStore &store, const SampleRange &range);

    QCustomPlot *plot() const { return m_plot; }
    QCPCurve *curve() const { return m_curve; }
    QString captionText() const;

signals:
    // Another channel was chosen for an axis.
    void settingsChanged();

private:
    QComboBox *m_x;
    QComboBox *m_y;
    QLabel *m_caption;
    QCustomPlot *m_plot;
    QCPCurve *m_curve;
};
