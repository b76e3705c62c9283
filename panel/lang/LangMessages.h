// The message keys of the control panel with their English texts, which show when no language file
// holds the key.
#pragma once

struct LangMessage {
  const char* Key;
  const char* English;
};

// Second start of the panel (tablet edition): text and caption of the box.
inline constexpr LangMessage MsgAlreadyRunning{"Message1", "Korvanta Control Panel is already running."};
inline constexpr LangMessage MsgInfoCaption{"Message2", "INFO"};
// Monitor mapping: a touch from no known device, text and caption.
inline constexpr LangMessage MsgErrorCaption{"Message6", "Error"};
inline constexpr LangMessage MsgDeviceNotFound{"Message7", "Failed to find your device."};
// Monitor mapping with a single monitor: text and caption of the warning.
inline constexpr LangMessage MsgOneMonitorOnly{"Message8", "Only one monitor is detected. Please check your multiple monitor setting."};
inline constexpr LangMessage MsgWarningCaption{"Message9", "WARNING"};
// Calibration window.
inline constexpr LangMessage MsgTouchRedSquare{"Message10", "Touch the red square."};
inline constexpr LangMessage MsgTouchToStartCalibration{"Message11", "Touch this screen to start its calibration"};
inline constexpr LangMessage MsgCalibrationInProgress{"Message12", "Calibration in progress. Please wait"};
inline constexpr LangMessage MsgCalibrationFailed{"Message13", "Calibration failed."};
inline constexpr LangMessage MsgTouchToExit{"Message14", "Touch to exit"};
inline constexpr LangMessage MsgHold{"Message15", "Hold"};
inline constexpr LangMessage MsgLiftOff{"Message16", "Lift off to proceed"};
// Monitor mapping prompt.
inline constexpr LangMessage MsgTouchThisMonitor{"Message17", "Please touch this monitor. Press 'S' to skip."};
// Log-off question (tablet edition): text and caption.
inline constexpr LangMessage MsgLogoutQuestion{"Message18", "The Setting will not take effect unitil your next login. Logout now?"};
inline constexpr LangMessage MsgLogoutCaption{"Message19", "Logout"};

// Every message above, in key order.
inline constexpr LangMessage kLangMessages[] = {
    MsgAlreadyRunning,   MsgInfoCaption,           MsgErrorCaption,          MsgDeviceNotFound,
    MsgOneMonitorOnly,   MsgWarningCaption,        MsgTouchRedSquare,        MsgTouchToStartCalibration,
    MsgCalibrationInProgress, MsgCalibrationFailed, MsgTouchToExit,          MsgHold,
    MsgLiftOff,          MsgTouchThisMonitor,      MsgLogoutQuestion,        MsgLogoutCaption,
};
