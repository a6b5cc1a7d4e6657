/*
 * Polls the process's channel table every 250 ms and turns its store and sampling period into a
 * label's text. The constructor leaves the label hidden until a tick, or a direct update(), yields
 * text; empty text hides it again.
 */
#include "capturememorystatus.h"

#include "sampling/capturebudget.h"
#include "sampling/channeltable.h"

#include <QBoxLayout>
#include <QLabel>
#include <QTimer>

CaptureMemoryStatus::CaptureMemoryStatus(QLabel *beside, QObject *parent)
    : QObject(parent)
{
    // Owned by the strip, not by this object, yet each tick dereferences it: the strip must
    // outlive the timer.
    m_label = new QLabel(beside->parentWidget());
    m_label->setObjectName(QStringLiteral("labelMemory"));
    m_label->setFrameShape(beside->frameShape());
    m_label->setFrameShadow(beside->frameShadow());
    // Fixed at the longest text, so that the strip's other fields keep their place.
    m_label->setFixedWidth(
        m_label->fontMetrics().horizontalAdvance(QStringLiteral(" 内存余量 9999:59:59 ")) +
        2 * m_label->frameWidth() + 2 * m_label->margin());
    if (auto *layout = qobject_cast<QBoxLayout *>(beside->parentWidget()->layout())) {
        // An index of 2 inserts at 3; if beside is not directly in this layout, -1 becomes 0, the
        // front.
        const int at = layout->indexOf(beside);
        layout->insertWidget(at + 1, m_label);
    }
    m_label->hide();
    // Often enough for a countdown in seconds, seldom enough to cost nothing.
    m_timer = new QTimer(this);
    m_timer->setInterval(250);
    connect(m_timer, &QTimer::timeout, this, &CaptureMemoryStatus::update);
    m_timer->start();
}

void CaptureMemoryStatus::update()
{
    const ChannelTable &table = channelTable();
    const bool running = table.readerRunning.load();
    // Stays true after the reader stops, which keeps the text of a rolled capture visible.
    const bool rolled = table.store.atBudget() == CaptureStore::AtBudget::Roll &&
        table.store.firstReadableRecord() > 0;
    const QString text = running || rolled
        ? CaptureBudget::statusText(table.store, table.periodUs.load())
        : QString();
    // The label's text is padded with blanks, so it is trimmed before comparing; otherwise every
    // tick would set unchanged text again.
    if (text != m_label->text().trimmed())
        m_label->setText(text.isEmpty() ? QString() : QLatin1Char(' ') + text + QLatin1Char(' '));
    m_label->setVisible(!text.isEmpty());
}
