#pragma once

#include "frequencyanalyser.h"
#include "samplerange.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QCustomPlot;
class QLabel;
class QListWidget;

// The spectrum dock's content: which channels, which window and averaging, and the plot of
// their spectra (dB against Hz) with the three largest peaks of each marked; the spectra shown
// can be saved as a CSV file. The computation is its owner's.
class FrequencyView : public QWidget
{
    Q_OBJECT

public:
    explicit FrequencyView(QWidget *parent = nullptr);

    // Lists the channels by name; ticks stay with their names, the first channel is ticked
    // when none is.
    void setChannels(const QStringList &names);
    QVector<int> chosenChannels() const;
    void setChosenChannels(const QVector<int> &channels);
    FrequencyAnalyser::Window window() const;
    void setWindow(FrequencyAnalyser::Window window);
    // Length of the averaged segments; 0: no averaging.
    int segmentLength() const;
    void setSegmentLength(int length);

    // Shows spectra of the channels named, computed over range.
    void showSpectra(const QStringList &names, const QVector<FrequencyAnalyser::Spectrum> &spectra,
                     const SampleRange &range);
    // Says why there is nothing to show.
    void showNothing(const QString &reason);

    QCustomPlot *plot() const { return m_plot; }
    QString captionText() const;
    const QVector<FrequencyAnalyser::Spectrum> &shownSpectra() const { return m_shown; }
    // The spectra shown as CSV text (empty when none are).
    QString csvText() const;
    // Writes csvText() to path; false when it cannot be written.
    bool exportCsv(const QString &path);
    // Asks for the file to export to; a test replaces it. Empty: cancelled.
    std::function<QString()> askExportPath;

signals:
    // Channels, window or averaging changed: the spectra must be computed again.
    void settingsChanged();

private:
    void onExportClicked();

    QListWidget *m_channels;
    QComboBox *m_window;
    QComboBox *m_segments;
    QLabel *m_caption;
    QCustomPlot *m_plot;
    QStringList m_shownNames;
    QVector<FrequencyAnalyser::Spectrum> m_shown;
};
