#pragma once

#include "analysis/triggerview.h"

#include <QToolBar>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QSpinBox;

// The live trigger's controls, as a tool bar above the plot: on/off, the channel it watches,
// edge, level, hysteresis, pre-trigger share and mode. It holds no state beyond its widgets;
// changed() is emitted on every edit.
class TriggerBar : public QToolBar
{
    Q_OBJECT

public:
    explicit TriggerBar(QWidget *parent = nullptr);

    // The channels to choose from, by name, in channel order; keeps the chosen one by name
    // where it is still there.
    void setChannels(const QStringList &names);
    bool triggerOn() const;
    void setTriggerOn(bool on);
    // The settings the controls show; channel is the index in the list last set (-1: none).
    TriggerView::Settings settings() const;
    void setSettings(const TriggerView::Settings &settings);
    // The state line at the end of the bar ("等待触发", "已触发 3 次", ...).
    void setState(const QString &text);
    QString state() const;

signals:
    void changed();

private:
    QCheckBox *m_on;
    QComboBox *m_channel;
    QComboBox *m_edge;
    QDoubleSpinBox *m_level;
    QDoubleSpinBox *m_hysteresis;
    QSpinBox *m_pre;
    QComboBox *m_mode;
    QLabel *m_state;
};
