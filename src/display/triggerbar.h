#pragma once

#include "analysis/triggerview.h"

#include <QToolBar>

class QAction;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;

// The live trigger's controls, as a tool bar above the plot: on/off, the channel it watches
// (by expression), edge, level, hysteresis, pre-trigger share and mode. It holds no state beyond
// its widgets; changed() is emitted on every edit.
class TriggerBar : public QToolBar
{
    Q_OBJECT

public:
    explicit TriggerBar(QWidget *parent = nullptr);

    // The checkable "触发" action at the bar's start: the trigger on or off.
    QAction *onAction() const { return m_on; }

    // The channels to choose from, by expression, in channel order; keeps the chosen one by
    // name where it is still there, else the first.
    void setChannels(const QStringList &names);
    QStringList channels() const;
    // The chosen channel's expression; empty when there is none to choose.
    QString channelName() const;
    void setChannelName(const QString &name);
    bool triggerOn() const;
    void setTriggerOn(bool on);
    // The settings the controls show; channel is the index in the list last set (-1: none).
    TriggerView::Settings settings() const;
    void setSettings(const TriggerView::Settings &settings);

signals:
    void changed();

private:
    QAction *m_on;
    QComboBox *m_channel;
    QComboBox *m_edge;
    QDoubleSpinBox *m_level;
    QDoubleSpinBox *m_hysteresis;
    QSpinBox *m_pre;
    QComboBox *m_mode;
};
