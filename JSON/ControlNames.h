#pragma once

// The object names of the window's controls in the interface file (MainMenu.ui): the start
// connects the controller's outlets by them, and tests and benchmarks find the controls by them.
namespace marlet::controls {

inline constexpr char latitudeText[] = "latitudeText";   // QLineEdit, the latitude typed
inline constexpr char longitudeText[] = "longitudeText"; // QLineEdit, the longitude typed
inline constexpr char lookupButton[] = "lookupButton";   // QPushButton, "Look up"
inline constexpr char loadButton[] = "loadButton";       // QPushButton, "Load…"
inline constexpr char executeButton[] = "executeButton"; // QPushButton, "Convert"
inline constexpr char progress[] = "progress";           // QProgressBar, the batch's progress
inline constexpr char statusLabel[] = "statusLabel";     // QLabel, the status line
inline constexpr char zipcodes[] = "zipcodes";           // QPlainTextEdit, the results field
inline constexpr char quitAction[] = "actionQuit";       // QAction, File > Quit (Ctrl+Q)
inline constexpr char aboutAction[] = "actionAbout";     // QAction, Help > About Marlet

} // namespace marlet::controls
