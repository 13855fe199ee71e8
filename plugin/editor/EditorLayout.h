#pragma once

// The window's geometry in base units: the window is designed 800 wide and
// scales every position by width / 800.
namespace editor_layout
{
constexpr int baseWidth = 800;
constexpr int hostBaseHeight = 630;
// The standalone application's window has room for Load Audio and Export.
constexpr int standaloneBaseHeight = 676;
// Resize limits, as factors of the base size.
constexpr float smallestScale = 0.7f;
constexpr float largestScale = 1.5f;
// A window off the base aspect by more than this is brought back to it.
constexpr float aspectTolerance = 0.01f;

// Settings button: size and margin in base units, left of the framework's
// resize corner (in pixels), which would take its clicks.
constexpr int settingsButtonSize = 25;
constexpr int settingsButtonMargin = 10;
constexpr int resizeCornerPixels = 18;

// Logo, top left.
constexpr int logoTop = 25;
constexpr int logoWidth = 180;
constexpr int logoHeight = 72;

// Stem strips: the row they hang on, the knob column, the mute and solo
// buttons' offsets within a column, and the width the strips leave free.
constexpr int hostKnobRow = 429;
constexpr int standaloneKnobRow = 495;
constexpr int knobColumnWidth = 105;
constexpr int muteOffset = 33;
constexpr int soloOffset = 87;
constexpr int panelButtonWidth = 89;
constexpr int stripsSideMargin = 50;
// Points of each stem's display history.
constexpr int stemHistoryPoints = 178;
}
