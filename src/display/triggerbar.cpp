#include "triggerbar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>

#include <limits>

namespace {

QDoubleSpinBox *valueBox(QWidget *parent, double minimum)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setDecimals(6);
    box->setRange(minimum, std::numeric_limits<double>::max());
    box->setMinimumWidth(90);
    return box;
}

} // namespace

TriggerBar::TriggerBar(QWidget *parent)
    : QToolBar(QStringLiteral("触发"), parent)
    , m_on(new QCheckBox(QStringLiteral("触发"), this))
    , m_channel(new QComboBox(this))
    , m_edge(new QComboBox(this))
    , m_level(valueBox(this, std::numeric_limits<double>::lowest()))
    , m_hysteresis(valueBox(this, 0))
    , m_pre(new QSpinBox(this))
    , m_mode(new QComboBox(this))
    , m_state(new QLabel(this))
{
    setObjectName(QStringLiteral("triggerBar"));
    m_on->setObjectName(QStringLiteral("triggerOn"));
    m_channel->setObjectName(QStringLiteral("triggerChannel"));
    m_channel->setMinimumContentsLength(12);
    m_channel->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_edge->setObjectName(QStringLiteral("triggerEdge"));
    m_edge->addItems({QStringLiteral("上升沿"), QStringLiteral("下降沿"), QStringLiteral("双沿")});
    m_level->setObjectName(QStringLiteral("triggerLevel"));
    m_hysteresis->setObjectName(QStringLiteral("triggerHysteresis"));
    m_pre->setObjectName(QStringLiteral("triggerPre"));
    m_pre->setRange(0, 100);
    m_pre->setSuffix(QStringLiteral(" %"));
    m_pre->setValue(50);
    m_mode->setObjectName(QStringLiteral("triggerMode"));
    m_mode->addItems({QStringLiteral("自动"), QStringLiteral("常规"), QStringLiteral("单次")});
    m_state->setObjectName(QStringLiteral("triggerState"));

    addWidget(m_on);
    addWidget(m_channel);
    addWidget(m_edge);
    addWidget(new QLabel(QStringLiteral(" 电平"), this));
    addWidget(m_level);
    addWidget(new QLabel(QStringLiteral(" 回差"), this));
    addWidget(m_hysteresis);
    addWidget(new QLabel(QStringLiteral(" 预触发"), this));
    addWidget(m_pre);
    addWidget(new QLabel(QStringLiteral(" 模式"), this));
    addWidget(m_mode);
    addSeparator();
    addWidget(m_state);

    connect(m_on, &QCheckBox::toggled, this, &TriggerBar::changed);
    connect(m_channel, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &TriggerBar::changed);
    connect(m_edge, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &TriggerBar::changed);
    connect(m_level, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &TriggerBar::changed);
    connect(m_hysteresis, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &TriggerBar::changed);
    connect(m_pre, QOverload<int>::of(&QSpinBox::valueChanged), this, &TriggerBar::changed);
    connect(m_mode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &TriggerBar::changed);
}

void TriggerBar::setChannels(const QStringList &names)
{
    const QString chosen = m_channel->currentText();
    const QSignalBlocker block(m_channel);
    m_channel->clear();
    m_channel->addItems(names);
    const int kept = names.indexOf(chosen);
    m_channel->setCurrentIndex(kept >= 0 ? kept : (names.isEmpty() ? -1 : 0));
    emit changed();
}

bool TriggerBar::triggerOn() const
{
    return m_on->isChecked();
}

void TriggerBar::setTriggerOn(bool on)
{
    m_on->setChecked(on);
}

TriggerView::Settings TriggerBar::settings() const
{
    TriggerView::Settings s;
    s.channel = m_channel->currentIndex();
    s.edge = static_cast<TriggerDetector::Edge>(m_edge->currentIndex());
    s.level = m_level->value();
    s.hysteresis = m_hysteresis->value();
    s.preShare = m_pre->value() / 100.0;
    s.mode = static_cast<TriggerView::Mode>(m_mode->currentIndex());
    return s;
}

void TriggerBar::setSettings(const TriggerView::Settings &settings)
{
    m_channel->setCurrentIndex(settings.channel);
    m_edge->setCurrentIndex(static_cast<int>(settings.edge));
    m_level->setValue(settings.level);
    m_hysteresis->setValue(settings.hysteresis);
    m_pre->setValue(qRound(settings.preShare * 100.0));
    m_mode->setCurrentIndex(static_cast<int>(settings.mode));
}

void TriggerBar::setState(const QString &text)
{
    m_state->setText(text);
}

QString TriggerBar::state() const
{
    return m_state->text();
}
