#pragma once

#include <QString>

class CaptureStore;

// The memory budget of a capture as the window and the headless capture apply and tell it:
// the store's bound from the settings' megabytes, the status strip's text of how long the
// capture can still grow (or, rolling, how long a span it keeps), and the messages at the
// budget.
class CaptureBudget
{
public:
    static constexpr qint64 BytesPerMB = 1024 * 1024;

    // Bounds store to megabytes MB; rolling: drop the oldest records at the bound instead of
    // stopping.
    static void apply(CaptureStore &store, double megabytes, bool rolling);

    // "内存余量 H:MM:SS": the time the store can still grow within its budget at one record
    // every periodUs with its record width; once a rolling store has dropped records,
    // "滚动保留 H:MM:SS", the span it keeps. Empty without a budget.
    static QString statusText(const CaptureStore &store, quint32 periodUs);
    // Whole seconds as "H:MM:SS" (hours not wrapped).
    static QString durationText(qint64 seconds);

    // The status line when a capture stopped at its budget.
    static QString reachedText(const CaptureStore &store);
    // Appended to the status line of an export of a capture whose oldest records were
    // dropped; empty when none were.
    static QString droppedNote(const CaptureStore &store);
};
