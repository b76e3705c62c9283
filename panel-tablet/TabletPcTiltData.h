// The pen data the system keeps per user for a Tablet PC digitizer ("Control Panel\TabletPC" under the
// current user: the "PenTiltData" tree and the "TiltData" entries named "Korvanta USB"), which a new
// calibration makes stale, and the log-off question that makes its removal take effect.
//
// The keys are never created here; a key that cannot be opened holds no value, and failures to delete
// are ignored. Each operation opens every key on its own and closes it before the next.
#pragma once

#include <functional>

// Deletes the "PenTiltData" tree and the "Korvanta USB" value of the four display-orientation keys.
void ClearTabletPcTiltData();

// True when any value of the data exists as it is before a calibration: "PenTilt" in
// "PenTiltData\Landscape" or "PenTiltData\Portrait", or "Korvanta USB" in an orientation key.
bool TabletPcTiltDataExists();

// True when any value of the data exists as it is looked for after a calibration: "PenTiltData" in
// "TiltData\Landscape" or "TiltData\Portrait", or "Korvanta USB" in an orientation key.
bool TabletPcTiltDataRemains();

// Asks whether to log off now (Yes/No); Yes asks the system to log the user off.
void OfferLogOff();

// Runs one calibration run between the two probes: when the data was there before the run and
// neither probe finds any of it afterwards, the log-off is offered. Without data before the run
// nothing is probed afterwards.
void RunOfferingLogOff(const std::function<void()>& run);
