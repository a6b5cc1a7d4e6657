/*
 * Builds the trigger controls and translates between what the widgets show and a
 * TriggerView::Settings. Each control's own change signal is forwarded to changed(), so a listener
 * gets one parameterless notice and then reads the state back through settings(), channelName() or
 * triggerOn(). The setters write to the same widgets and therefore also raise changed() when a
 * value really differs; a caller that wants silence has to block the bar's signals. The channel
 * list has to be filled with setChannels() before a channel can be chosen by name or index.
 */
#include "triggerbar.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>

#include <limits>

namespace {

QDoubleSpinBox *valueBox(QWidget *parent, double minimum)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setDecimals(6);
    box->setRange(minimum, std::numeric_limits<double>::max());
    box->setMinimumWidth(90);
    // Typing a level re-arms the trigger once, not at every digit.
    box->setKeyboardTracking(false);
    return box;
}

} // namespace

TriggerBar::TriggerBar(QWidget *parent)
    : QToolBar(QStringLiteral("触发"), parent)
    , m_on(new QAction(QStringLiteral("触发"), this))
    , m_channel(new QComboBox(this))
    , m_edge(new QComboBox(this))
    , m_level(valueBox(this, std::numeric_limits<double>::lowest()))
    , m_hysteresis(valueBox(this, 0))
    , m_pre(new QSpinBox(this))
    , m_mode(new QComboBox(this))
{
    // QMainWindow::saveState() identifies a tool bar by its object name, so a changed name loses a
    // saved position.
    setObjectName(QStringLiteral("triggerBar"));
    m_on->setObjectName(QStringLiteral("actionTrigger"));
    m_on->setCheckable(true);
    m_on->setToolTip(QStringLiteral("按触发条件选取波形窗口；关闭后跟随最新数据"));
    m_channel->setObjectName(QStringLiteral("triggerChannel"));
    m_channel->setMinimumContentsLength(12);
    // The box is sized for the 12 characters set above, not for its longest item, so long
    // expressions do not stretch the bar.
    m_channel->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_edge->setObjectName(QStringLiteral("triggerEdge"));
    // settings() casts the item index straight to the enum, so the order of these items must match
    // the enumerators; the same holds for the modes below.
    m_edge->addItems({QStringLiteral("上升沿"), QStringLiteral("下降沿"), QStringLiteral("双沿")});
    m_level->setObjectName(QStringLiteral("triggerLevel"));
    m_hysteresis->setObjectName(QStringLiteral("triggerHysteresis"));
    m_pre->setObjectName(QStringLiteral("triggerPre"));
    m_pre->setRange(0, 100);
    m_pre->setSuffix(QStringLiteral(" %"));
    m_pre->setValue(50);
    m_pre->setKeyboardTracking(false);
    m_mode->setObjectName(QStringLiteral("triggerMode"));
    m_mode->addItems({QStringLiteral("自动"), QStringLiteral("常规"), QStringLiteral("单次")});

    addAction(m_on);
    addWidget(new QLabel(QStringLiteral(" 通道"), this));
    addWidget(m_channel);
    addWidget(m_edge);
    addWidget(new QLabel(QStringLiteral(" 电平"), this));
    addWidget(m_level);
    addWidget(new QLabel(QStringLiteral(" 迟滞"), this));
    addWidget(m_hysteresis);
    addWidget(new QLabel(QStringLiteral(" 预触发"), this));
    addWidget(m_pre);
    addWidget(new QLabel(QStringLiteral(" 模式"), this));
    addWidget(m_mode);

    // Connected last, so that filling the controls above emits nothing.
    connect(m_on, &QAction::toggled, this, &TriggerBar::changed);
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
    // An unchanged list leaves the combo box alone, so repeated calls cost no rebuild and no
    // signal.
    if (names == channels())
        return;
    const QString chosen = m_channel->currentText();
    {
        // Clearing and refilling would pass through several current indices; blocked here, they
        // reach nobody, and the one comparison at the end decides whether changed() is due.
        const QSignalBlocker block(m_channel);
        m_channel->clear();
        m_channel->addItems(names);
        const int kept = names.indexOf(chosen);
        m_channel->setCurrentIndex(kept >= 0 ? kept : (names.isEmpty() ? -1 : 0));
    }
    // Compared by name, not index: going from a, b, c with c chosen to c, a moves the index from 2
    // to 0 but emits nothing.
    if (m_channel->currentText() != chosen)
        emit changed();
}

QStringList TriggerBar::channels() const
{
    QStringList names;
    for (int i = 0; i < m_channel->count(); ++i)
        names << m_channel->itemText(i);
    return names;
}

QString TriggerBar::channelName() const
{
    return m_channel->currentText();
}

void TriggerBar::setChannelName(const QString &name)
{
    const int index = m_channel->findText(name);
    // An unknown name leaves the present choice standing.
    if (index >= 0)
        m_channel->setCurrentIndex(index);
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
    // The channel is an index into the list shown now, so setChannels() has to come first. Each of
    // these six setters emits changed() for itself if its value differs.
    m_channel->setCurrentIndex(settings.channel);
    m_edge->setCurrentIndex(static_cast<int>(settings.edge));
    m_level->setValue(settings.level);
    m_hysteresis->setValue(settings.hysteresis);
    // Rounded because the share is a binary fraction: 29 % is stored as 0.29, and 0.29 * 100.0
    // gives 28.999999999999996, which truncation would turn into 28.
    m_pre->setValue(qRound(settings.preShare * 100.0));
    m_mode->setCurrentIndex(static_cast<int>(settings.mode));
}
