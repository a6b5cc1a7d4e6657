#pragma once

#include <QObject>

class QLabel;
class QTimer;

// The status strip's memory field beside the capture time: while a capture with a memory
// budget runs, how long it can still grow within the budget ("内存余量 H:MM:SS"), or, once a
// rolling capture drops its oldest records, the span it keeps ("滚动保留 H:MM:SS"); after
// the capture the kept span of a rolled one. Reads the process's channel table.
class CaptureMemoryStatus : public QObject
{
    Q_OBJECT

public:
    // Places its label right after beside (a label in a box layout).
    CaptureMemoryStatus(QLabel *beside, QObject *parent);

    QLabel *label() const { return m_label; }
    // Shows the store's figures now.
    void update();

private:
    QLabel *m_label = nullptr;
    QTimer *m_timer = nullptr;
};
