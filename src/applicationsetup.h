#pragma once

class QApplication;

// Gives the application its fixed look: the Fusion style (whatever "-style" asked for), the
// tool-tip style sheet and the window icon.
void setupApplication(QApplication &app);
