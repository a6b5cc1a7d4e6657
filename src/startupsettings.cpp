/*
 * Turns the stored link settings, partly text, into typed start values.
 */
#include "startupsettings.h"

StartupSettings readStartupSettings(const QString &iniPath)
{
    // Every field of the result is assigned from this, so fallback values come from
    // readLinkSettings, not from the initialisers in StartupSettings.
    const LinkSettings stored = readLinkSettings(iniPath);
    StartupSettings result;
    // readLinkSettings hands back only numbers in range, in decimal.
    result.linkSpeed = stored.linkSpeed.toInt();
    result.refreshPoints = stored.refreshPoints.toInt();
    result.samplingRate = stored.samplingRate.toInt();
    result.linkType = stored.linkType;
    result.gdbServer = stored.gdbServer;
    result.gdbHalt = stored.gdbHalt;
    result.memoryBudgetMB = stored.memoryBudget.toInt();
    result.rollingCapture = stored.rollingCapture;
    return result;
}
